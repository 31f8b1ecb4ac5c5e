// Tag heads of the form "keyword = value ... >": the one reader of the
// file, profile, program and socket tags.
//
// Keywords come in any order and are compared ignoring case; every keyword
// must be followed by the token "=" and a value (a double-quoted value keeps
// its blanks); tokens that are no keyword are passed over; ">" ends the
// head. A keyword given twice keeps its later value. A head that ends
// before ">", a keyword without "=", or a value too long for its buffer
// fails the head (a cut value could name another file or program).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/eval.h"
#include "lang/parser.h"

namespace zrn {

struct RequestContext;

// One keyword of a tag head and the buffer its value goes to.
struct TagKeyword {
  const char* name;
  char* value;
  int32_t size;
  bool signed_value = false;  // a lone sign is joined to the value after it
  bool given = false;
  int32_t given_at = 0;  // its place among the keywords given (from 1)
};

// Reads the head from the parser's position in text. 1 at ">", 0 on
// failure (logged).
int read_tag_head(RequestContext& ctx, Parser& p, const char* text, TagKeyword* keys, size_t count);

// Expands the #...# expressions of a given value in place; a result that
// would not fit fails (0) rather than being cut. The evaluation of a
// keyword whose name holds "password" leaves no trace in the log. 1 when
// the keyword was not given.
int expand_keyword(RequestContext& ctx, TagKeyword& key, const RowContext& row = kNoRow);

// Evaluates the value of a given keyword as an expression that must give a
// whole number of 32 bits: 1 with it in *number, 0 when the value is some
// other text, -1 when the evaluation failed (its error page stands).
int evaluate_whole_keyword(RequestContext& ctx, const TagKeyword& key, int32_t* number);

// Stores value into the variable a result keyword names, when it names one.
void set_result_variable(RequestContext& ctx, const TagKeyword& key, const char* value);

}  // namespace zrn
