// Built-ins of the query scope: ValueList(q.column) and
// QuotedValueList(q.column), the column of every row of a named query
// joined with "," (engine/db/query_scope.h runs the query).
#include <cstring>

#include "engine/core/builtin.h"
#include "engine/db/query_scope.h"
#include "lang/parser.h"

namespace zrn {
namespace {

// valuelist ( name . column ): the name tokens are not evaluated.
int value_list_call(BuiltinCall& call) {
  Parser p;
  Source src = Source::of_text(call.text);
  char name[kTokenBufferSize], column[kTokenBufferSize], token[kTokenBufferSize];
  if (!read_call_head(p, call.text)) return 0;
  if (next_token(p, src, name) == kTokEnd || next_token(p, src, token) == kTokEnd || std::strcmp(token, ".") != 0)
    return 0;
  if (next_token(p, src, column) == kTokEnd) return 0;
  return value_list(call.ctx, name, column, call.variant == 1, call.out, call.size);
}

const BuiltinRow kRows[] = {
    {.name = "valuelist", .fn = value_list_call, .raw = true},
    {.name = "quotedvaluelist", .fn = value_list_call, .variant = 1, .raw = true},
};

}  // namespace

extern const BuiltinLibrary kQueryLibrary{kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace zrn
