// Built-ins of text and lists: the HTML form of a text and the values
// kept as written in SQL texts.
//
// The values arrive collected (engine/builtin.h); each function writes its
// result with call.result, which cuts it to the call buffer (8,191
// characters).
#include "engine/builtin.h"
#include "engine/html_text.h"

namespace zrn {
namespace {

// Argument bits of BuiltinRow::unquote.
constexpr uint8_t kFirst = 1;

// PreserveSingleQuotes(x): the value unchanged. Its use is what it says:
// an expression whose text holds the name is not quote-doubled in an SQL
// text (engine/substitute.h).
int preserve_single_quotes(BuiltinCall& call) { return call.result(call.arg(0)); }

// HTMLCodeFormat(x) (variant 0) and HTMLEditFormat(x): the escaped value,
// cut at the last piece that fits the call buffer.
int html_format(BuiltinCall& call) {
  html_escape(call.arg(0), call.out, call.size, call.variant == 0 ? 1 : 0);
  return 1;
}

const BuiltinRow kRows[] = {
    {.name = "preservesinglequotes", .fn = preserve_single_quotes, .unquote = kFirst},
    {.name = "HTMLCodeFormat", .fn = html_format},
    {.name = "HTMLEditFormat", .fn = html_format, .variant = 1},
};

}  // namespace

extern const BuiltinLibrary kTextLibrary{kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace zrn
