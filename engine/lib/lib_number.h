// The number built-ins of the template language: IncrementValue,
// DecrementValue, Abs, Int, IsNumeric, Rnd, NumberFormat, DecimalFormat,
// DollarFormat, YesNoFormat and Format with its named styles and pictures.
//
// Numbers are texts. An integer text is an optional sign and digits; a
// decimal number text may also hold one "." (1., .5 and -0.25 are numbers;
// a point alone and 1e5 are not). Whole numbers have 32 bits, and amounts
// rounded to hundredths are counted in 32-bit hundredths (at most
// 21,474,836.47 either way): a value beyond either range fails the call
// instead of wrapping, and so does a value too large for a double.
//
// The routines below receive the argument values already collected and
// write the result text into out: 1 on success, 0 when the call fails (out
// then holds nothing of use). The built-ins are bound to them by the table
// at the end of lib_number.cc.
#pragma once

#include <cstdint>
#include <string>

namespace zrn {

// Argument buffers of Format: the value and the style.
constexpr int32_t kFormatValueSize = 4096;
constexpr int32_t kFormatStyleSize = 2048;
// Rnd writes at most this many decimals.
constexpr int32_t kMaxRandomDecimals = 12;

// Which words a yes/no test answers with (YesNoFormat, and the styles
// "Yes/No", "True/False" and "On/Off" of Format).
enum class YesNoWords : int { kYesNo, kTrueFalse, kOnOff };

// IncrementValue (step 1) and DecrementValue (step -1): n must be an
// integer text.
int increment_value(const char* n, int32_t step, std::string& out);
// Abs: what follows the first "-" of x, or x unchanged. Never fails.
void abs_value(const char* x, std::string& out);
// Int: x cut at its first ".", read as a whole number ("12abc" gives 12,
// a text without a leading number gives 0).
int int_value(const char* x, std::string& out);
// IsNumeric: an integer or decimal number text.
bool is_numeric_text(const char* x);
// YesNoFormat: x must be a number; the first word when the whole number at
// its start is not 0 (.5 reads as 0).
int yes_no_format(const char* x, YesNoWords words, std::string& out);
// NumberFormat: rounded to hundredths, at most as many decimals as x has
// (and at most two), digits grouped by three.
int number_format(const char* x, std::string& out);
// DecimalFormat: x as written with its digits grouped by three.
int decimal_format(const char* x, std::string& out);
// DollarFormat: "$", the amount rounded to two decimals and grouped, in
// parentheses when it is below zero.
int dollar_format(const char* x, std::string& out);
// Format: x with a named style, or with the style as a picture of "0"
// (a digit or 0), "?" (a digit or nothing), "," and "." markers; an empty
// style gives x with its needless zeros removed.
int format_value(const char* x, const char* style, std::string& out);

// Places a "," before every group of three digits of the integer part of a
// number text, counted from the right; a leading sign stays in front.
void insert_thousands_commas(std::string& number);

// Rnd: a random value from 0 up to 1 with the asked number of decimals
// (rounded, clamped to 1 .. 12 for negative and larger counts; 0 decimals
// give 0 or 1). d must start with a number. Each call draws from the shared
// random state and stores its last draw there as the next seed.
int rnd_value(const char* d, std::string& out);
// The shared random state ("mutex7"); 0 at start-up, when Rnd seeds from
// the clock.
int32_t get_random_state();
void set_random_state(int32_t state);

}  // namespace zrn
