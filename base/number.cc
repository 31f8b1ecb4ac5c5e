/*
 * Converts between decimal text and numbers in both directions. The readers share one shape: skip
 * white space, check the characters one by one, and store through value only when the number is
 * accepted, so a failed read leaves the caller's variable alone. The writers stop at size - 1
 * characters to leave room for the terminator. format_real goes through format_fixed, which
 * chooses between snprintf and its own digit expansion by how many digits the result needs.
 */
#include "base/number.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base/text.h"

namespace zrn {

namespace {

bool is_scan_space(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

const char* skip_scan_space(const char* p) {
  while (is_scan_space(*p)) ++p;
  return p;
}

}  // namespace

int read_int_prefix(const char* text, int32_t* value) {
  if (text == nullptr) return 0;
  const char* p = skip_scan_space(text);
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (!is_digit_char(*p)) return 0;
  // Unsigned arithmetic makes the wrap modulo 2^32 well defined, where a signed overflow would not
  // be: "4294967297" ends as 1.
  uint32_t magnitude = 0;
  while (is_digit_char(*p)) {
    magnitude = magnitude * 10u + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  if (negative) magnitude = 0u - magnitude;
  *value = static_cast<int32_t>(magnitude);
  return 1;
}

int read_int_prefix_exact(const char* text, int32_t* value) {
  if (text == nullptr) return 0;
  const char* p = skip_scan_space(text);
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (!is_digit_char(*p)) return 0;
  int64_t magnitude = 0;
  // The negative range reaches one further, to 2147483648. INT32_MIN is widened before the minus
  // because its negation does not fit in 32 bits.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  for (; is_digit_char(*p); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    // Checking after each digit also keeps magnitude far below the 64-bit range, however long the
    // digit run is. Leading zeros never trip it.
    if (magnitude > limit) return -1;
  }
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return 1;
}

int read_real_prefix(const char* text, double* value) {
  if (text == nullptr) return 0;
  const char* start = skip_scan_space(text);
  const char* p = start;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (is_digit_char(*p)) { ++p; ++digits; }
  if (*p == '.') {
    ++p;
    while (is_digit_char(*p)) { ++p; ++digits; }
  }
  if (digits == 0) return 0;
  if (*p == 'e' || *p == 'E') {
    // q looks ahead, and p follows only when the exponent has a digit, so "1e+" reads as 1 and
    // stops before the "e".
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (is_digit_char(*q)) {
      while (is_digit_char(*q)) ++q;
      p = q;
    }
  }
  // Only the characters checked above reach strtod, so it reads no
  // hexadecimal, inf or nan.
  std::string number(start, static_cast<size_t>(p - start));
  *value = std::strtod(number.c_str(), nullptr);
  return 1;
}

int format_int(int32_t value, char* out, int32_t size) {
  if (size <= 0) return 0;
  // The digits from the right, as "%ld" writes them.
  char text[16];
  char* at = text + sizeof text;
  *--at = '\0';
  // Negating as unsigned also works for INT32_MIN, whose magnitude 2147483648 has no int32_t form.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // The body runs at least once, so 0 is written as "0" and not as an empty text.
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--at = '-';
  const int32_t length = static_cast<int32_t>(text + sizeof text - 1 - at);
  if (length < size) {
    std::memcpy(out, at, static_cast<size_t>(length) + 1);
    return length;
  }
  text_copy_bounded(out, size, at);
  return size - 1;
}

namespace {

// Appends ch to out (size bytes) at *pos while room is left.
void put_char(char* out, int32_t size, int32_t* pos, char ch) {
  if (*pos < size - 1) out[(*pos)++] = ch;
}

}  // namespace

int format_fixed(double value, int32_t decimals, char* out, int32_t size) {
  if (size <= 0) return 0;
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(value)) {
    text_copy_bounded(out, size, std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"));
    return text_len(out);
  }
  // The 17 significant digits, correctly rounded, and the decimal exponent.
  char sci[40];
  // One digit stands before the point, so a precision of 16 gives 17 digits in all.
  std::snprintf(sci, sizeof sci, "%.*e", kRealSignificantDigits - 1, value);
  const char* p = sci;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[kRealSignificantDigits];
  int count = 0;
  for (; *p != 'e' && *p != '\0'; ++p) {
    if (is_digit_char(*p) && count < kRealSignificantDigits) digits[count++] = *p;
  }
  int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  // The left side counts the digits from the first significant one to the last decimal. 1.23 with
  // 2 decimals needs 0 + 1 + 2 = 3 and goes to snprintf; 2^70 with 12 needs 21 + 1 + 12 = 34 and
  // is expanded below, with zeros after the 17th digit.
  if (exponent + 1 + decimals <= kRealSignificantDigits) {
    // Every digit written is among the significant ones: at most 17 digits
    // before the point, or "0." and up to 16 - exponent decimals.
    char text[kRealSignificantDigits - std::numeric_limits<double>::min_exponent10 + 32];
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(decimals), value);
    text_copy_bounded(out, size, text);
    return text_len(out);
  }
  int32_t pos = 0;
  if (negative) put_char(out, size, &pos, '-');
  if (exponent < 0) put_char(out, size, &pos, '0');
  for (int i = 0; i <= exponent; ++i) put_char(out, size, &pos, i < count ? digits[i] : '0');
  if (decimals > 0) put_char(out, size, &pos, '.');
  for (int32_t j = 0; j < decimals && pos < size - 1; ++j) {
    // k is the index of the significant digit at decimal j. For 0.001234 the exponent is -3, so k
    // starts at -2 and two zeros come before digits[0].
    int64_t k = static_cast<int64_t>(exponent) + 1 + j;
    put_char(out, size, &pos, k >= 0 && k < count ? digits[k] : '0');
  }
  out[pos] = '\0';
  return pos;
}

int format_real(double value, char* out, int32_t size) { return format_fixed(value, kRealDecimals, out, size); }

}  // namespace zrn
