/*
 * Takes a function call's text apart and evaluates its arguments. The parser's position carries
 * over between calls, so read_call_head must run before the first collect_function_argument. Each
 * argument is rebuilt from its tokens, then copied as a constant or evaluated by compute_exp.
 */
#include "engine/builtin.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/text.h"
#include "engine/context.h"

namespace zrn {

int read_call_head(Parser& p, const char* call_text) {
  Source src = Source::of_text(call_text);
  char token[kTokenBufferSize];
  if (next_token(p, src, token) == kTokEnd) return 0;
  if (next_token(p, src, token) == kTokEnd) return 0;
  return std::strcmp(token, "(") == 0;
}

namespace {

// The opening "(" is already consumed, so depth 0 means inside this call's own parentheses. In
// f(g(a,b),c) the first comma is at depth 1 and stays in the argument; the second ends it.
int collect(RequestContext& ctx, Parser& p, const char* call_text, char* target, int32_t size,
            const RowContext& row) {
  Source src = Source::of_text(call_text);
  std::string argument = "#";
  char token[kTokenBufferSize];
  int32_t depth = 0;
  int result = kArgFailed;
  for (;;) {
    int kind = next_value(p, src, true, token, sizeof token);
    if (kind == kTokEnd) return kArgFailed;
    bool punct = kind != kTokQuoted;
    if (punct && std::strcmp(token, ",") == 0 && depth == 0) {
      result = kArgMore;
      break;
    }
    if (punct && std::strcmp(token, "(") == 0) {
      ++depth;
    } else if (punct && std::strcmp(token, ")") == 0) {
      if (--depth < 0) {
        result = kArgLast;
        break;
      }
    }
    argument += token;
  }
  const char* text = argument.c_str() + 1;
  if (is_constant(text)) {
    // The leading "#" and the opening quote take two characters and the closing quote one: #"abc"
    // has 6, so substr(2, 3) gives abc.
    if (is_quoted_string(text)) argument = argument.substr(2, argument.size() - 3);
    else argument.erase(0, 1);
    text_copy_bounded(target, size, argument.c_str());
    return result;
  }
  argument += "#";
  if (compute_exp(ctx, argument.c_str(), target, size, row) < 0) return kArgFailed;
  return result;
}

}  // namespace

int collect_function_argument(RequestContext& ctx, Parser& p, const char* call_text, char* target,
                              int32_t size, const RowContext& row) {
  if (call_text == nullptr || target == nullptr || size <= 0) return kArgFailed;
  try {
    return collect(ctx, p, call_text, target, size, row);
  } catch (const std::bad_alloc&) {
    return kArgFailed;
  }
}

int builtin_preserve_single_quotes(RequestContext& ctx, char* buffer, int32_t size, const RowContext& row,
                                   int variant) {
  Parser p;
  if (!read_call_head(p, buffer)) return 0;
  // The value needs its own buffer, because the parser still reads the call text in buffer while
  // the argument is evaluated.
  std::unique_ptr<char[]> value(new (std::nothrow) char[kValueBufferSize]);
  if (!value) return 0;
  if (collect_function_argument(ctx, p, buffer, value.get(), kValueBufferSize, row) == kArgFailed) return 0;
  // The length check leaves a lone quote as it is.
  if (text_len(value.get()) >= 2) strip_enclosing_char(value.get(), '"');
  text_copy_bounded(buffer, size, value.get());
  return 1;
}

}  // namespace zrn
