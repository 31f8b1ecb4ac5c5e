// The raw-mode token reader: the template walk's view of a text.
//
// The interpreter, the block collectors, the compiled form of a text and
// the HTML text routines read a template in raw mode (hash mode -1): "#"
// is plain text and every token keeps the blanks before it. A RawToken says
// where the token stands in the text, so that the reader can copy it as
// written. Plain functions over the parser; nothing is shared.
#pragma once

#include <cstdint>

#include "lang/parser.h"

namespace zrn {

// One token of a template text read in raw mode, with where it stands:
// text[blanks, start) are the blanks before it, text[start, end) the token
// as written.
struct RawToken {
  int kind = kTokEnd;
  int32_t blanks = 0;
  int32_t start = 0;
  int32_t end = 0;
  char text[kTokenBufferSize] = {};
};

// Reads the next token of text in raw mode (hash mode -1). Its kind.
int read_raw_token(Parser& p, const char* text, RawToken& t);

// Whether the token reads exactly text.
bool is_token(const RawToken& t, const char* text);

}  // namespace zrn
