/*
 * Escapes text for a page and measures how much of a text a page would show. Neither keeps state
 * between calls. Escaping goes byte by byte through one bounded append, which keeps the output
 * terminated and ends the run at the first piece that does not fit. Measuring first splits the
 * text into token spans, then looks at the spans after each "<" to choose whether the markup
 * counts as nothing, in part or in full.
 */
#include "engine/core/html_text.h"

#include <cstring>
#include <vector>

#include "base/text.h"
#include "lang/parser.h"
#include "lang/raw_token.h"

namespace zrn {
namespace {

// The entity of a byte, or null when the byte stands for itself.
const char* entity_of(unsigned char ch) {
  switch (ch) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '`': return "&#96;";
    default: return nullptr;
  }
}

// Appends piece when it fits whole below size; 0 when it does not.
int put_piece(char* out, int32_t size, int32_t& used, const char* piece, int32_t length) {
  // The ">=" keeps one byte for the terminator: with size 8 and 2 used, a piece of 6 is refused,
  // as its zero would land at out[8].
  if (used + length >= size) return 0;
  std::memcpy(out + used, piece, static_cast<size_t>(length));
  used += length;
  out[used] = '\0';
  return 1;
}

struct Span {
  int kind;
  int32_t blanks;  // white space from here
  int32_t start;   // the token from here
  int32_t end;
};

// Compares the token alone, ignoring ASCII case, so blanks before it do not stop a match.
bool span_is(const char* text, const Span& s, const char* word) {
  int32_t n = text_len(word);
  if (s.end - s.start != n) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (to_lower_ascii(static_cast<unsigned char>(text[s.start + i])) != to_lower_ascii(word[i])) return false;
  }
  return true;
}

int32_t whole(const char* text, const Span& s) { return text_char_count(text + s.blanks, s.end - s.blanks); }
int32_t white(const char* text, const Span& s) { return text_char_count(text + s.blanks, s.start - s.blanks); }

std::vector<Span> read_spans(const char* text) {
  std::vector<Span> spans;
  Parser p;
  RawToken t;
  while (read_raw_token(p, text, t) != kTokEnd) spans.push_back({t.kind, t.blanks, t.start, t.end});
  return spans;
}

}  // namespace

int html_escape(const char* text, char* out, int32_t size, EscapeLayout layout) {
  const bool code_format = layout == EscapeLayout::kPreBlock;
  // Without room for even the terminator, out is left untouched.
  if (size <= 0) return 0;
  int32_t used = 0;
  out[0] = '\0';
  if (code_format && !put_piece(out, size, used, "<PRE>", 5)) return 0;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text ? text : ""); *s; ++s) {
    if (*s == '\r') continue;
    const char* entity = entity_of(*s);
    char own = static_cast<char>(*s);
    int ok = entity ? put_piece(out, size, used, entity, text_len(entity)) : put_piece(out, size, used, &own, 1);
    if (!ok) return 0;
  }
  if (code_format && !put_piece(out, size, used, "</PRE>", 6)) return 0;
  return 1;
}

int32_t visible_text_length(const char* text) {
  if (text == nullptr) return 0;
  std::vector<Span> s = read_spans(text);
  const size_t n = s.size();
  int32_t count = 0;
  size_t i = 0;
  while (i < n) {
    if (!span_is(text, s[i], "<") || i + 1 >= n) {
      count += whole(text, s[i++]);
      continue;
    }
    const Span& lt = s[i];
    const Span& a = s[i + 1];
    if (span_is(text, a, "a") && i + 2 < n && span_is(text, s[i + 2], "href")) {
      count += white(text, lt);  // a link counts only its text
      size_t j = i + 3;
      while (j < n && !span_is(text, s[j], ">")) ++j;
      // When no ">" follows, j stops at n and the rest of the text counts nothing.
      i = j + 1;
      continue;
    }
    // Must precede the general identifier case: "<a>" counts its three characters, while "<b>"
    // counts none.
    if (span_is(text, a, "a")) {
      count += whole(text, lt) + whole(text, a);
      i += 2;
      continue;
    }
    if (a.kind == kTokIdentifier) {
      if (i + 2 < n && span_is(text, s[i + 2], ">")) {
        // The blanks before the "<" still show, so "x <B>" counts 2.
        count += white(text, lt);
        i += 3;
      } else {
        count += whole(text, lt) + whole(text, a);
        i += 2;
      }
      continue;
    }
    if (span_is(text, a, "/") && i + 2 < n && s[i + 2].kind == kTokIdentifier) {
      if (i + 3 < n && span_is(text, s[i + 3], ">")) {
        count += white(text, lt);
        i += 4;
      } else {
        count += whole(text, lt) + whole(text, a) + 1;  // the name counts as one character
        i += 3;
      }
      continue;
    }
    // Only the "<" is consumed, so the next token is judged afresh: in "<<b>" the first "<" counts
    // 1 and the tag after it nothing.
    count += whole(text, lt);
    ++i;
  }
  return count;
}

}  // namespace zrn
