// Numbers of the template language: the readers that take a number from the
// start of a text and the writers that turn results into text.
//
// Integers have 32 bits and wrap around; they are written as "%ld" wrote
// them on a 32-bit platform. The readers work like the "%ld" and "%lf"
// conversions of scanf: leading white space is skipped, then the longest
// number is taken ("12abc" reads as 12). Only decimal forms are numbers:
// no hexadecimal, no inf or nan.
//
// Real results are written with "%.12lf" by format_real, the one routine
// for the whole system: at most 17 significant digits are exact and any
// digit after them is written as 0, so 2^70 gives
// "1180591620717411300000.000000000000".
#pragma once

#include <cstdint>

namespace zrn {

// Room for every text format_real can write (sign, 309 integer digits, the
// point, 12 decimals and the terminator), and for format_int.
constexpr int kRealTextSize = 336;
constexpr int kRealDecimals = 12;
constexpr int kRealSignificantDigits = 17;

// Reads an optional sign and decimal digits after leading white space; the
// value wraps modulo 2^32. 1 with the value when a digit was read, else 0
// (value untouched).
int read_int_prefix(const char* text, int32_t* value);
// As read_int_prefix, without wrapping: 1 with the value when the number
// lies within 32 bits, -1 when it does not (value untouched), 0 when no
// digit was read.
int read_int_prefix_exact(const char* text, int32_t* value);
// Reads an optional sign, digits with at most one ".", and an optional
// exponent after leading white space. A value too large for a double reads
// as an infinity of its sign, as strtod gives it. 1 when a number was read,
// else 0 (value untouched).
int read_real_prefix(const char* text, double* value);

// Writes value as "%ld" (decimal, "-" for negatives). Returns the length.
int format_int(int32_t value, char* out, int32_t size);
// Writes value as "%.*lf" with that many decimals (a negative count is 0)
// and at most 17 significant digits (the rest of the digits 0). Cuts to
// size like every bounded copy. Returns the length written. Callers reject
// infinities and NaN before formatting; they are written as "inf", "-inf"
// and "nan".
int format_fixed(double value, int32_t decimals, char* out, int32_t size);
// format_fixed with the 12 decimals of every real result.
int format_real(double value, char* out, int32_t size);

// 32-bit arithmetic with wrap-around.
inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace zrn
