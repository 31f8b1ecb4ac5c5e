/*
 * Implements the heap texts, the UTF-8 character counting and the byte routines on NUL-terminated
 * texts. text_assign and text_append change a HeapText only after any new storage has been
 * obtained, so a failed allocation leaves the old text in place. CharCounter and text_char_prefix
 * share one reading of lead and continuation bytes and must agree on where a character ends. The
 * bounded append measures the buffer and leaves the work to text_cat_bounded_at.
 */
#include "base/text.h"

#include <cstring>
#include <new>

namespace zrn {

HeapText& HeapText::operator=(const HeapText& other) {
  if (this != &other) {
    if (other.text_) assign_copy(other.text_.get());
    else text_.reset();
  }
  return *this;
}

bool HeapText::assign_copy(const char* text) {
  size_t n = std::strlen(text) + 1;
  // The room is judged by the text now held and not by the size first allocated: after "hello" is
  // replaced by "hi", assigning "hey" allocates again.
  if (text_ && n <= std::strlen(text_.get()) + 1) {
    // A text no longer than the one held replaces it in place (it may be
    // a part of the held text).
    std::memmove(text_.get(), text, n);
    return true;
  }
  std::unique_ptr<char[]> copy(new (std::nothrow) char[n]);
  if (!copy) return false;
  std::memcpy(copy.get(), text, n);
  text_ = std::move(copy);  // the old text is freed only after the copy
  return true;
}

int32_t text_len(const char* text) {
  return text ? static_cast<int32_t>(std::strlen(text)) : 0;
}

namespace {

// Continuation bytes that a UTF-8 lead byte announces; 0 for any byte that
// leads no longer sequence.
int32_t announced_continuations(unsigned char ch) {
  // 0xC0, 0xC1 and everything from 0xF5 up never start a valid UTF-8 sequence, so they fall
  // through to 0 and count as single characters.
  if (ch >= 0xC2 && ch <= 0xDF) return 1;
  if (ch >= 0xE0 && ch <= 0xEF) return 2;
  if (ch >= 0xF0 && ch <= 0xF4) return 3;
  return 0;
}

bool is_continuation(unsigned char ch) { return (ch & 0xC0) == 0x80; }

}  // namespace

void CharCounter::add(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const auto ch = static_cast<unsigned char>(bytes[i]);
    // A continuation byte is absorbed only while one is awaited. Any other byte starts a new
    // character and overwrites awaited, so a broken sequence cannot swallow the text after it. The
    // bytes C3 A9 count once, even when they arrive in two calls.
    if (awaited > 0 && is_continuation(ch)) {
      --awaited;
      continue;
    }
    ++characters;
    awaited = announced_continuations(ch);
  }
}

int32_t text_char_count(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return 0;
  CharCounter counter;
  counter.add(text, static_cast<size_t>(length));
  return static_cast<int32_t>(counter.characters);
}

int32_t text_char_prefix(const char* text, int32_t chars) {
  if (text == nullptr) return 0;
  int32_t at = 0;
  // The terminator is not a continuation byte, so a sequence cut off by the end of the text stops
  // the inner loop there. With chars = 1, a text starting C3 A9 gives 2.
  for (int32_t n = 0; n < chars && text[at] != '\0'; ++n) {
    int32_t awaited = announced_continuations(static_cast<unsigned char>(text[at++]));
    while (awaited-- > 0 && is_continuation(static_cast<unsigned char>(text[at]))) ++at;
  }
  return at;
}

int32_t text_compare_nocase(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a ? a : "");
  const auto* y = reinterpret_cast<const unsigned char*>(b ? b : "");
  for (;; ++x, ++y) {
    int cx = to_lower_ascii(*x), cy = to_lower_ascii(*y);
    // Bytes are compared as unsigned, so 0x80 and above sort after ASCII. When one text is a
    // prefix of the other, its terminator makes it the smaller.
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == 0) return 0;
  }
}

bool text_same_secret(const char* given, const char* stored, bool ignore_case) {
  size_t a = std::strlen(given), b = std::strlen(stored);
  // The loop runs over the longer text and reads the shorter one as zeros past its end, so neither
  // array is overrun.
  size_t n = a > b ? a : b;
  unsigned diff = static_cast<unsigned>(a ^ b);
  for (size_t i = 0; i < n; ++i) {
    int x = i < a ? static_cast<unsigned char>(given[i]) : 0;
    int y = i < b ? static_cast<unsigned char>(stored[i]) : 0;
    if (ignore_case) {
      x = to_lower_ascii(x);
      y = to_lower_ascii(y);
    }
    // Differences are gathered instead of returned at once; an early exit would show in the
    // running time where the first mismatch lies.
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

void text_copy(char* buffer, const char* text) { std::strcpy(buffer, text); }

void text_cat(char* buffer, const char* text) { std::strcat(buffer, text); }

void text_copy_bounded(char* buffer, int32_t size, const char* text) {
  if (size <= 0) return;
  if (text == nullptr) {
    buffer[0] = '\0';
    return;
  }
  // strnlen looks at no more than size - 1 bytes, so a long source is not scanned to its end.
  // memmove allows text to overlap buffer.
  size_t n = ::strnlen(text, static_cast<size_t>(size - 1));
  std::memmove(buffer, text, n);
  buffer[n] = '\0';
}

void text_cat_bounded(char* buffer, int32_t size, const char* text) {
  if (size <= 0) return;
  // If the buffer has no terminator within size, strnlen gives size itself, and the call below
  // then appends nothing.
  text_cat_bounded_at(buffer, size, static_cast<int32_t>(::strnlen(buffer, static_cast<size_t>(size))), text);
}

int32_t text_cat_bounded_at(char* buffer, int32_t size, int32_t length, const char* text) {
  if (size <= 0 || text == nullptr || length >= size - 1) return length;
  // With size 8 and length 5, two more bytes fit: "abcd" adds "ab" and the result is 7.
  const size_t n = ::strnlen(text, static_cast<size_t>(size - 1 - length));
  std::memmove(buffer + length, text, n);
  buffer[length + static_cast<int32_t>(n)] = '\0';
  return length + static_cast<int32_t>(n);
}

const char* text_find_nocase(const char* searched, const char* sought) {
  size_t hay = std::strlen(searched), need = std::strlen(sought);
  if (need > hay) return nullptr;
  // The sum i + need is compared because hay - i - need is unsigned and would wrap. An empty
  // sought text leaves k at need at once and matches at 0.
  for (size_t i = 0; i + need <= hay; ++i) {
    size_t k = 0;
    while (k < need && to_upper_ascii(static_cast<unsigned char>(searched[i + k])) ==
                           to_upper_ascii(static_cast<unsigned char>(sought[k])))
      ++k;
    if (k == need) return searched + i;
  }
  return nullptr;
}

char* text_find_nocase(char* searched, const char* sought) {
  return const_cast<char*>(text_find_nocase(static_cast<const char*>(searched), sought));
}

int text_is_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

int text_assign(HeapText& slot, const char* text) {
  if (text == nullptr) return 1;
  return slot.assign_copy(text) ? 1 : 0;
}

int text_append(HeapText& slot, const char* text) {
  if (slot.is_null()) return text_assign(slot, text);
  if (text == nullptr) return 1;
  size_t a = std::strlen(slot.get()), b = std::strlen(text);
  // The joined text is complete before the old one is freed, so text may point into the slot's own
  // text.
  std::unique_ptr<char[]> joined(new (std::nothrow) char[a + b + 1]);
  if (!joined) return 0;
  std::memcpy(joined.get(), slot.get(), a);
  std::memcpy(joined.get() + a, text, b + 1);
  slot.text_ = std::move(joined);
  return 1;
}

int is_alnum_char(int ch) { return is_alpha_char(ch) || is_digit_char(ch); }

int strip_enclosing_char(char* text, char ch) {
  int32_t n = text_len(text);
  if (n == 0 || text[0] != ch || text[n - 1] != ch) return 0;
  // A single ch is both first and last and passes the test above; without this branch n - 2 would
  // be negative.
  if (n == 1) {
    text[0] = '\0';
    return 1;
  }
  std::memmove(text, text + 1, static_cast<size_t>(n - 2));
  text[n - 2] = '\0';
  return 1;
}

size_t fold_crlf(char* text, size_t length) {
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    // Only the CR is skipped; the next turn copies its LF. A CR in the last position stays, so a
    // pair split between two calls is not folded. No terminator is written, so the caller must use
    // the returned length.
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') continue;
    text[out++] = text[i];
  }
  return out;
}

}  // namespace zrn
