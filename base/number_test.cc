/*
 * Pins down the readers and writers with tables of texts and values, chosen around the edges: the
 * 32-bit limits, half-finished numbers, the change from exact digits to filler zeros, and buffers
 * too small for the result. In the reader tables -99 is a sentinel put in the variable before the
 * call, so a row that expects -99 proves that a refused read stored nothing.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zrn {
namespace {

TEST(ReadIntPrefix, ReadsTheLeadingDecimalInteger) {
  const struct {
    const char* text;
    int result;
    int32_t value;
  } cases[] = {
      {"12abc", 1, 12},          {"  -5", 1, -5},          {"+7", 1, 7},
      {"\t\n 3 4", 1, 3},        {"2147483647", 1, 2147483647},
      {"2147483648", 1, INT32_MIN}, {"4294967297", 1, 1}, {"-2147483648", 1, INT32_MIN},
      {"0x10", 1, 0},            {"abc", 0, -99},          {"", 0, -99},
      {"-", 0, -99},             {"- 5", 0, -99},          {".5", 0, -99},
  };
  // The rows past the limit show the wrap: 2147483648 becomes INT32_MIN and 2^32 + 1 becomes 1.
  // "0x10" stops at the "x" and gives 0, and "- 5" fails because white space is skipped only
  // before the sign.
  for (const auto& c : cases) {
    int32_t value = -99;
    EXPECT_EQ(read_int_prefix(c.text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(ReadIntPrefixExact, RefusesWhatDoesNotFitInsteadOfWrapping) {
  const struct {
    const char* text;
    int result;
    int32_t value;
  } cases[] = {
      {"12abc", 1, 12},           {" -5", 1, -5},           {"2147483647", 1, INT32_MAX},
      {"-2147483648", 1, INT32_MIN}, {"2147483648", -1, -99}, {"-2147483649", -1, -99},
      {"99999999999999999999", -1, -99}, {"0000000000002", 1, 2}, {"abc", 0, -99},
      {"-", 0, -99},              {".5", 0, -99},
  };
  // The limit is on the value and not on the digit count: "0000000000002" has 13 digits and still
  // reads as 2. -2147483648 fits while 2147483648 does not.
  for (const auto& c : cases) {
    int32_t value = -99;
    EXPECT_EQ(read_int_prefix_exact(c.text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(ReadRealPrefix, ReadsTheLongestDecimalNumber) {
  const struct {
    const char* text;
    int result;
    double value;
  } cases[] = {
      {"12abc", 1, 12},   {" 1.5", 1, 1.5},   {"-.5e-1", 1, -0.05}, {"1e3x", 1, 1000},
      {"1e", 1, 1},       {"1e+", 1, 1},      {"3.", 1, 3},         {"0x1p3", 1, 0},
      {"inf", 0, -99},    {"nan", 0, -99},    {"-infinity", 0, -99}, {".", 0, -99},
      {"", 0, -99},       {"+", 0, -99},
  };
  // A dangling exponent is left unread, so "1e" and "1e+" give 1. "0x1p3" gives 0 because only the
  // "0" before the "x" is taken.
  for (const auto& c : cases) {
    double value = -99;
    EXPECT_EQ(read_real_prefix(c.text, &value), c.result) << c.text;
    EXPECT_DOUBLE_EQ(value, c.value) << c.text;
  }
  // An overflowing exponent still counts as a number read, so the result is 1 with an infinity and
  // not a refusal.
  double value = 0;
  EXPECT_EQ(read_real_prefix("1e999", &value), 1);
  EXPECT_TRUE(std::isinf(value));
}

TEST(FormatReal, TwelveDecimalsAndAtMostSeventeenSignificantDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3.5, "3.500000000000"},
      {-2.5, "-2.500000000000"},
      {0, "0.000000000000"},
      {1e-13, "0.000000000000"},
      {1.0 / 3, "0.333333333333"},
      {12345.678, "12345.678000000000"},
      {123456.789, "123456.789000000000"},
      {123456789.123456789, "123456789.123456790000"},
      {1e20, "100000000000000000000.000000000000"},
      {std::ldexp(1.0, 70), "1180591620717411300000.000000000000"},
      {-std::ldexp(1.0, 70), "-1180591620717411300000.000000000000"},
      {99999.999999999999, "100000.000000000000"},
  };
  // 12345.678 needs 5 + 12 = 17 digits, the most that snprintf still writes; 123456.789 needs 18
  // and is the first step into the digit expansion. 123456789.123456789 shows the filler: its 17
  // digits end after eight decimals and the other four are 0.
  for (const auto& c : cases) {
    char out[kRealTextSize];
    format_real(c.value, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.value;
  }
  // The largest double has 309 integer digits, so it comes close to the longest text that
  // kRealTextSize must hold. Its digits from the 18th on are zeros.
  char out[kRealTextSize];
  format_real(1.7976931348623157e308, out, sizeof out);
  EXPECT_EQ(std::string(out).size(), 309u + 1 + 12);
  EXPECT_EQ(std::string(out).substr(0, 17), "17976931348623157");
  EXPECT_EQ(std::string(out).substr(17, 5), "00000");
}

TEST(FormatReal, CutsToTheBuffer) {
  char out[5];
  EXPECT_EQ(format_real(3.5, out, sizeof out), 4);
  EXPECT_STREQ(out, "3.50");
}

TEST(FormatFixed, AnyNumberOfDecimalsWithSeventeenSignificantDigits) {
  const struct {
    double value;
    int32_t decimals;
    const char* text;
  } cases[] = {
      {1.23, 2, "1.23"},
      {1.23, 20, "1.23000000000000000000"},  // not the binary expansion 1.2299999...
      {2.5, 0, "2"},                          // an exact half goes to the even digit
      {0.75, 1, "0.8"},
      {-0.004, 2, "-0.00"},
      {0.001234, 25, "0.0012340000000000001000000"},  // 17 digits, then zeros
      {1e-300, 3, "0.000"},
      {123456789.123456789, 0, "123456789"},
      {std::ldexp(1.0, 70), 2, "1180591620717411300000.00"},
      {7, -3, "7"},
  };
  // -0.004 keeps its sign although it rounds to zero. 0.001234 with 25 decimals is made of 2
  // leading zeros, 17 significant digits and 6 filler zeros.
  for (const auto& c : cases) {
    char out[64];
    format_fixed(c.value, c.decimals, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.value << " " << c.decimals;
  }
}

TEST(FormatFixed, ManyDecimalsStayWithinTheBuffer) {
  std::string out(8192, 'x');
  int32_t n = format_fixed(-1.7976931348623157e308, 4000, out.data(), 8192);
  // Sign, integer digits, point and decimals add up to 4311, which shows that the return value
  // leaves out the terminator.
  EXPECT_EQ(n, 1 + 309 + 1 + 4000);
  EXPECT_EQ(out.substr(0, 18), "-17976931348623157");
  EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
  char small[10];
  EXPECT_EQ(format_fixed(0.5, 4000, small, sizeof small), 9);
  EXPECT_STREQ(small, "0.5000000");
  // The exponent is -324, so 400 decimals need -324 + 1 + 400 = 77 digits and take the expansion.
  // The buffer is full long before the first nonzero digit, so only zeros appear.
  EXPECT_EQ(format_fixed(4.9e-324, 400, small, sizeof small), 9);
  EXPECT_STREQ(small, "0.0000000");
}

TEST(FormatInt, WritesDecimal) {
  char out[16];
  // INT32_MIN is the value whose magnitude does not fit in int32_t, and with its sign it is also
  // the longest text format_int writes.
  format_int(INT32_MIN, out, sizeof out);
  EXPECT_STREQ(out, "-2147483648");
  format_int(42, out, sizeof out);
  EXPECT_STREQ(out, "42");
}

TEST(WrapArithmetic, WrapsAround) {
  EXPECT_EQ(wrap_add(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(wrap_sub(INT32_MIN, 1), INT32_MAX);
  // 2^16 times 2^16 is 2^32, which leaves 0 in the low 32 bits.
  EXPECT_EQ(wrap_mul(65536, 65536), 0);
}

}  // namespace
}  // namespace zrn
