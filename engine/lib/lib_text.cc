// Built-ins of text and lists: measuring, cutting, searching, replacing,
// case, trimming, the HTML, URL and paragraph forms of a text, and the
// element count of a template variable.
//
// The values arrive collected (engine/core/builtin.h); each function writes its
// result with call.result, which cuts it to the call buffer (8,191
// characters). Positions and counts are 32-bit integer texts: anything
// else, a number beyond 32 bits too, fails the call. Bytes are characters:
// case changes and the "letters" of URL encoding are ASCII only.
#include <cstring>
#include <string>

#include "base/number.h"
#include "base/text.h"
#include "engine/core/builtin.h"
#include "engine/core/context.h"
#include "engine/core/html_text.h"
#include "engine/core/outside_value.h"
#include "engine/core/variables.h"
#include "runtime/log.h"

namespace zrn {
namespace {

constexpr size_t kResultChars = static_cast<size_t>(kValueBufferSize - 1);

// Argument bits of BuiltinRow::unquote.
constexpr uint8_t kFirst = 1;
constexpr uint8_t kSecond = 2;
constexpr uint8_t kThird = 4;
constexpr uint8_t kEvery = 0xF;

// PreserveSingleQuotes(x): the value unchanged. Its use is what it says:
// an expression whose text holds the name is not quote-doubled in an SQL
// text (engine/core/substitute.h).
int preserve_single_quotes(BuiltinCall& call) { return call.result(call.arg(0)); }

// HTMLCodeFormat(x) (variant 0) and HTMLEditFormat(x): the escaped value,
// cut at the last piece that fits the call buffer.
int html_format(BuiltinCall& call) {
  html_escape(call.arg(0), call.out, call.size, call.variant == 0 ? EscapeLayout::kPreBlock : EscapeLayout::kPlain);
  return 1;
}

// URLEncodedFormat(x): ASCII letters and digits stay, a blank becomes "+",
// every other byte (each byte of a UTF-8 character too) "%XX". A result
// longer than the call buffer stops before the first escape that does not
// fit whole.
int url_encoded_format(BuiltinCall& call) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(call.arg(0)); *s; ++s) {
    char piece[4] = {static_cast<char>(*s), '\0'};
    if (*s == ' ') {
      piece[0] = '+';
    } else if (!is_alnum_char(*s)) {
      piece[0] = '%';
      piece[1] = kHex[*s >> 4];
      piece[2] = kHex[*s & 0xF];
      piece[3] = '\0';
    }
    if (encoded.size() + std::strlen(piece) > kResultChars) break;
    encoded += piece;
  }
  return call.result(encoded);
}

// StripCR(x): x without its carriage returns.
int strip_cr(BuiltinCall& call) {
  std::string text = call.arg(0);
  std::erase(text, '\r');
  return call.result(text);
}

// StrReplace(text, search, replacement [, ignore-case]): every occurrence
// replaced, scanning on after the replacement.
int str_replace(BuiltinCall& call) {
  const std::string text = call.arg(0);
  const char* search = call.arg(1);
  const size_t search_len = std::strlen(search);
  int32_t flag = 0;
  const bool nocase = call.argc() > 3 && read_int_prefix(call.arg(3), &flag) && flag != 0;
  if (text.empty() || search_len == 0) return call.result(text);
  std::string out;
  size_t from = 0;
  while (out.size() <= kResultChars) {
    const char* rest = text.c_str() + from;
    const char* hit = nocase ? text_find_nocase(rest, search) : std::strstr(rest, search);
    if (hit == nullptr) break;
    out.append(rest, static_cast<size_t>(hit - rest));
    out += call.arg(2);
    from = static_cast<size_t>(hit - text.c_str()) + search_len;
  }
  if (out.size() <= kResultChars) out.append(text, from);
  return call.result(out);
}

// ParagraphFormat(x): a blank line (CR LF CR LF) becomes "<P>" and a line
// feed, a single CR LF a blank, and "<P>" ends the text. A result that does
// not fit the call buffer fails.
int paragraph_format(BuiltinCall& call) {
  const char* s = call.arg(0);
  std::string out;
  while (*s) {
    if (std::strncmp(s, "\r\n\r\n", 4) == 0) {
      out += "<P>\n";
      s += 4;
    } else if (std::strncmp(s, "\r\n", 2) == 0) {
      out += ' ';
      s += 2;
    } else {
      out += *s++;
    }
  }
  out += "<P>";
  if (out.size() >= static_cast<size_t>(call.size)) return 0;
  return call.result(out);
}

// Len(x): the length in bytes.
int len(BuiltinCall& call) {
  char number[kRealTextSize];
  format_int(text_len(call.arg(0)), number, sizeof number);
  return call.result(number);
}

// StrCat(x, ...): the values joined (the dispatcher keeps no more of them
// than fits).
int str_cat(BuiltinCall& call) {
  std::string joined;
  for (const std::string& value : call.args) joined += value;
  call.result(joined);
  ctx_log(call.ctx, kLogTrace, "Out Strcat: ", call.out, "\n");
  return 1;
}

// Left(text, n): the first n characters.
int left(BuiltinCall& call) {
  int32_t n = 0;
  if (!read_whole_int(call.arg(1), &n)) return 0;
  const std::string text = call.arg(0);
  return call.result(n <= 0 ? std::string() : text.substr(0, static_cast<size_t>(n)));
}

// Right(text, n): the last n characters; "" when n exceeds the length.
int right(BuiltinCall& call) {
  int32_t n = 0;
  if (!read_whole_int(call.arg(1), &n)) return 0;
  const std::string text = call.arg(0);
  if (n <= 0 || static_cast<size_t>(n) > text.size()) return call.result("");
  return call.result(text.substr(text.size() - static_cast<size_t>(n)));
}

// Mid(text, start [, count]): count characters from the 1-based start, the
// rest of the text without a count. A start below 1 fails.
int mid(BuiltinCall& call) {
  const std::string text = call.arg(0);
  int32_t start = 0;
  int32_t count = static_cast<int32_t>(text.size());
  if (!read_whole_int(call.arg(1), &start) || start < 1) return 0;
  if (call.argc() > 2 && !read_whole_int(call.arg(2), &count)) return 0;
  if (count <= 0 || static_cast<size_t>(start) > text.size()) return call.result("");
  return call.result(text.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(count)));
}

bool same_piece(const char* a, const char* b, size_t n, bool nocase) {
  if (!nocase) return std::memcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; ++i) {
    if (to_lower_ascii(static_cast<unsigned char>(a[i])) != to_lower_ascii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// InStr([start,] text, searched [, ignore-case]): the 1-based position of
// the first match at or after start, 0 when there is none. A first value
// that is an integer text is the start; a start below 1 searches from the
// first character.
int in_str(BuiltinCall& call) {
  RequestContext& ctx = call.ctx;
  Parser p;
  read_call_head(p, call.text);
  std::string first(static_cast<size_t>(kValueBufferSize), '\0');
  int got = collect_function_argument(ctx, p, call.text, first.data(), kValueBufferSize, call.row);
  if (got != kArgMore) return 0;
  first.resize(std::strlen(first.c_str()));
  int32_t start = 1;
  std::string text(static_cast<size_t>(kShortArgSize), '\0');
  if (read_whole_int(first.c_str(), &start)) {
    got = collect_function_argument(ctx, p, call.text, text.data(), kShortArgSize, call.row);
    if (got != kArgMore) return 0;
    text.resize(std::strlen(text.c_str()));
  } else {
    text = first;
  }
  strip_extra_quotes(text);
  std::string sought(static_cast<size_t>(kShortArgSize), '\0');
  got = collect_function_argument(ctx, p, call.text, sought.data(), kShortArgSize, call.row);
  if (got == kArgFailed) return 0;
  sought.resize(std::strlen(sought.c_str()));
  strip_extra_quotes(sought);
  bool nocase = false;
  if (got == kArgMore) {
    char flag[kShortArgSize];
    if (collect_function_argument(ctx, p, call.text, flag, sizeof flag, call.row) == kArgFailed) return 0;
    int32_t value = 0;
    nocase = read_whole_int(flag, &value) && value != 0;
  }
  size_t pos = start > 1 ? static_cast<size_t>(start) - 1 : 0;
  int32_t found = 0;
  for (; pos < text.size() && pos + sought.size() <= text.size(); ++pos) {
    if (same_piece(text.c_str() + pos, sought.c_str(), sought.size(), nocase)) {
      found = static_cast<int32_t>(pos) + 1;
      break;
    }
  }
  char number[kRealTextSize];
  format_int(found, number, sizeof number);
  return call.result(number);
}

// LCase(x) (variant 0) and UCase(x): the ASCII letters changed in case.
int change_case(BuiltinCall& call) {
  std::string text = call.arg(0);
  for (char& c : text) {
    int ch = static_cast<unsigned char>(c);
    c = static_cast<char>(call.variant == 0 ? to_lower_ascii(ch) : to_upper_ascii(ch));
  }
  return call.result(text);
}

// Asc(x): the first byte as a signed 8-bit number; 0 for the empty text.
int asc(BuiltinCall& call) {
  char number[kRealTextSize];
  format_int(static_cast<signed char>(call.arg(0)[0]), number, sizeof number);
  return call.result(number);
}

// Chr(n): the character of the low 8 bits of n; 0 gives the empty text.
int chr(BuiltinCall& call) {
  int32_t n = 0;
  if (!is_integer(call.arg(0)) || !read_int_prefix(call.arg(0), &n)) return 0;
  const char text[2] = {static_cast<char>(n & 0xFF), '\0'};
  return call.result(text);
}

// LTrim(x) (variant 0), RTrim(x) (1), Trim(x) (2): blanks (code 32 only)
// removed from the start, the end or both.
int trim(BuiltinCall& call) {
  const std::string text = call.arg(0);
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return call.result("");
  const size_t from = call.variant == 1 ? 0 : first;
  const size_t to = call.variant == 0 ? text.size() : text.find_last_not_of(' ') + 1;
  return call.result(text.substr(from, to - from));
}

// ArrayCount(name): the number of elements of the template variable of
// that name (not evaluated), 0 when there is none. The count carries the
// outside marks of the elements.
int array_count(BuiltinCall& call) {
  Parser p;
  Source src = Source::of_text(call.text);
  char name[kTokenBufferSize];
  if (!read_call_head(p, call.text) || next_token(p, src, name) == kTokEnd) return 0;
  const TemplateVariable* variable = find_variable(call.ctx, name);
  if (variable != nullptr) {
    for (const VariableElement& element : variable->elements) {
      if (element.outside) note_outside_value(call.ctx, element.outside);
    }
  }
  char number[kRealTextSize];
  format_int(variable ? static_cast<int32_t>(variable->elements.size()) : 0, number, sizeof number);
  return call.result(number);
}

// Escape(text): the text between the parentheses as written, less one pair
// of enclosing quotes; nothing is evaluated.
int escape(BuiltinCall& call) {
  Parser p;
  p.hash_mode = HashMode::kRaw;
  p.quote_flag = 1;
  Source src = Source::of_text(call.text);
  if (!read_call_head(p, call.text)) return 0;
  std::string text;
  char token[kTokenBufferSize];
  int32_t depth = 0;
  for (bool first = true;; first = false) {
    int kind = next_value(p, src, true, token, sizeof token);
    if (kind == kTokEnd) return 0;
    const bool punct = kind != kTokQuoted;
    if (punct && std::strcmp(token, ")") == 0 && depth-- == 0) break;
    if (punct && std::strcmp(token, "(") == 0) ++depth;
    if (!first || std::strcmp(token, "(") == 0) text += p.white;
    text += token;
  }
  strip_extra_quotes(text);
  return call.result(text);
}

const BuiltinRow kRows[] = {
    {.name = "preservesinglequotes", .fn = preserve_single_quotes, .unquote = kFirst},
    {.name = "URLEncodedFormat", .fn = url_encoded_format, .unquote = kFirst},
    {.name = "StripCR", .fn = strip_cr},
    {.name = "StrReplace", .fn = str_replace, .paren = false,
     .sizes = {0, kShortArgSize, kShortArgSize, kFlagArgSize}, .unquote = kSecond | kThird,
     .trace = "In StrReplace: "},
    {.name = "ParagraphFormat", .fn = paragraph_format},
    {.name = "HTMLCodeFormat", .fn = html_format},
    {.name = "HTMLEditFormat", .fn = html_format, .variant = 1},
    {.name = "Len", .fn = len, .unquote = kFirst},
    {.name = "StrCat", .fn = str_cat, .paren = false,
     .sizes = {kShortArgSize, kShortArgSize, kShortArgSize, kShortArgSize}, .unquote = kEvery,
     .trace = "In Strcat: "},
    {.name = "Left", .fn = left, .paren = false, .sizes = {0, kCountArgSize}, .unquote = kFirst},
    {.name = "Right", .fn = right, .paren = false, .sizes = {0, kCountArgSize}, .unquote = kFirst},
    {.name = "Mid", .fn = mid, .paren = false, .sizes = {0, kCountArgSize, kCountArgSize}, .unquote = kFirst},
    {.name = "InStr", .fn = in_str, .raw = true, .paren = false, .trace = "In InStr: "},
    {.name = "LCase", .fn = change_case, .unquote = kFirst},
    {.name = "UCase", .fn = change_case, .variant = 1, .unquote = kFirst},
    {.name = "Asc", .fn = asc, .unquote = kFirst},
    {.name = "Chr", .fn = chr},
    {.name = "LTrim", .fn = trim, .hash_mode = HashMode::kRaw},
    {.name = "RTrim", .fn = trim, .variant = 1, .hash_mode = HashMode::kRaw},
    {.name = "Trim", .fn = trim, .variant = 2, .hash_mode = HashMode::kRaw},
    {.name = "ArrayCount", .fn = array_count, .raw = true},
    {.name = "Escape", .fn = escape, .raw = true},
};

}  // namespace

extern const BuiltinLibrary kTextLibrary{kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace zrn
