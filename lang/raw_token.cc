/*
 * Reads one token in raw mode and finds its span by skipping blanks between the old and new
 * positions.
 */
#include "lang/raw_token.h"

#include <cstring>

namespace zrn {

int read_raw_token(Parser& p, const char* text, RawToken& t) {
  // The parser stays in raw mode after the call.
  p.hash_mode = HashMode::kRaw;
  Source src = Source::of_text(text);
  t.blanks = p.pos;
  t.kind = next_token(p, src, t.text);
  int32_t start = t.blanks;
  while (start < p.pos && is_blank_char(text[start])) ++start;
  t.start = start;
  t.end = p.pos;
  return t.kind;
}

bool is_token(const RawToken& t, const char* text) { return std::strcmp(t.text, text) == 0; }

}  // namespace zrn
