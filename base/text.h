// Text routines: the one way the system measures, copies, appends, compares
// and searches NUL-terminated texts, and replaces heap texts.
//
// A text is a NUL-terminated string of bytes. Case-insensitive comparisons
// fold the ASCII letters only; a byte of 0x80 or above is never a letter or
// digit and matches only itself. The bounded copy and append never overrun
// their buffer: a text that does not fit is cut and the result is always
// terminated.
//
// Texts are UTF-8. A character is a lead byte with the continuation bytes
// (10xxxxxx) that its lead announces and the text holds, or any other byte
// on its own: an ASCII text has as many characters as bytes, a UTF-8 text
// as many as code points, a stray or Latin-1 byte is one character, and no
// character is longer than kMaxCharBytes. Widths that users give in
// characters are measured and cut with the character routines, so a cut
// never splits a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zrn {

// A heap text owned by the record that holds it: null, or a heap copy.
class HeapText {
 public:
  HeapText() = default;
  HeapText(const HeapText& other) { if (other.text_) assign_copy(other.text_.get()); }
  HeapText& operator=(const HeapText& other);
  HeapText(HeapText&&) noexcept = default;
  HeapText& operator=(HeapText&&) noexcept = default;

  // The text, or null.
  const char* get() const { return text_.get(); }
  // The text, or "" when null.
  const char* c_str() const { return text_ ? text_.get() : ""; }
  bool is_null() const { return !text_; }
  void reset() { text_.reset(); }

 private:
  friend int text_assign(HeapText& slot, const char* text);
  friend int text_append(HeapText& slot, const char* text);
  bool assign_copy(const char* text);
  std::unique_ptr<char[]> text_;
};

int32_t text_len(const char* text);

constexpr int32_t kMaxCharBytes = 4;  // the longest UTF-8 character

// Counts the characters of a text that arrives in pieces: a character split
// between two pieces counts once.
struct CharCounter {
  int64_t characters = 0;
  int32_t awaited = 0;  // continuation bytes the last lead byte still announces
  void add(const char* bytes, size_t length);
};
// Characters of the first length bytes of text.
int32_t text_char_count(const char* text, int32_t length);
// Bytes of the first chars characters of text (all of it when it has
// fewer): a cut there keeps chars whole characters.
int32_t text_char_prefix(const char* text, int32_t chars);
// 0 when equal ignoring ASCII case; otherwise the sign orders a before b.
int32_t text_compare_nocase(const char* a, const char* b);
// True when the texts are equal (ignoring ASCII case when asked), in a
// time that depends on their lengths only: for passwords, so the time of a
// refusal tells nothing about how much of a guess was right.
bool text_same_secret(const char* given, const char* stored, bool ignore_case);
// Unbounded copy and append: callers guarantee the result fits.
void text_copy(char* buffer, const char* text);
void text_cat(char* buffer, const char* text);
// Copies at most size - 1 characters and always terminates; a null text
// gives "". Does nothing when size is 0 or less.
void text_copy_bounded(char* buffer, int32_t size, const char* text);
// Appends as much of text as fits in size - 1 characters in all; appends
// nothing when the buffer already holds size - 1 characters or more.
void text_cat_bounded(char* buffer, int32_t size, const char* text);
// The same append for a caller that knows the buffer's length (length
// characters before its terminator, at most size): returns the length
// after it, so a text built by many appends is not measured at each one.
int32_t text_cat_bounded_at(char* buffer, int32_t size, int32_t length, const char* text);
// First position of sought in searched ignoring ASCII case, or null. An
// empty sought text matches at the start.
const char* text_find_nocase(const char* searched, const char* sought);
char* text_find_nocase(char* searched, const char* sought);
// 1 for null or "", else 0.
int text_is_empty(const char* text);
// Replaces the slot's text by a copy of text (a null text leaves the slot as
// it is): written over the held text when it is no longer than that one,
// else a new heap copy. 1 on success, 0 when memory runs out (the slot is
// then unchanged).
int text_assign(HeapText& slot, const char* text);
// Appends text to the slot's text (a null slot takes a copy). 1 on success,
// 0 when memory runs out (the slot is then unchanged).
int text_append(HeapText& slot, const char* text);
// Removes the enclosing pair of ch in place when text starts and ends with
// it ("#a#" gives "a"; a lone ch gives ""). 1 when removed, else 0.
int strip_enclosing_char(char* text, char ch);
// Folds CR LF into LF in place (a lone CR stays); returns the new length.
size_t fold_crlf(char* text, size_t length);
// ASCII letter or digit.
int is_alnum_char(int ch);
// ASCII case folding; other bytes unchanged.
inline int to_upper_ascii(int ch) { return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch; }
inline int to_lower_ascii(int ch) { return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch; }
inline bool is_digit_char(int ch) { return ch >= '0' && ch <= '9'; }
inline bool is_alpha_char(int ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

}  // namespace zrn
