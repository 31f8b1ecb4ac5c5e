#include "base/number.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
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
  uint32_t magnitude = 0;
  while (is_digit_char(*p)) {
    magnitude = magnitude * 10u + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  if (negative) magnitude = 0u - magnitude;
  *value = static_cast<int32_t>(magnitude);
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
  char text[16];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
  text_copy_bounded(out, size, text);
  return text_len(out);
}

int format_real(double value, char* out, int32_t size) {
  if (size <= 0) return 0;
  char text[kRealTextSize];
  if (!std::isfinite(value)) {
    text_copy_bounded(out, size, std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"));
    return text_len(out);
  }
  // The 17 significant digits, correctly rounded, and the decimal exponent.
  char sci[40];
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
  if (exponent + 1 + kRealDecimals <= kRealSignificantDigits) {
    // Every digit up to the 12th decimal is among the significant ones.
    std::snprintf(text, sizeof text, "%.*f", kRealDecimals, value);
  } else {
    int pos = 0;
    if (negative) text[pos++] = '-';
    for (int i = 0; i <= exponent; ++i) text[pos++] = i < count ? digits[i] : '0';
    text[pos++] = '.';
    for (int j = 0; j < kRealDecimals; ++j) {
      int k = exponent + 1 + j;
      text[pos++] = k < count ? digits[k] : '0';
    }
    text[pos] = '\0';
  }
  text_copy_bounded(out, size, text);
  return text_len(out);
}

}  // namespace zrn
