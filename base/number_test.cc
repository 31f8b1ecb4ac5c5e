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
  for (const auto& c : cases) {
    int32_t value = -99;
    EXPECT_EQ(read_int_prefix(c.text, &value), c.result) << c.text;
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
  for (const auto& c : cases) {
    double value = -99;
    EXPECT_EQ(read_real_prefix(c.text, &value), c.result) << c.text;
    EXPECT_DOUBLE_EQ(value, c.value) << c.text;
  }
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
  for (const auto& c : cases) {
    char out[kRealTextSize];
    format_real(c.value, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.value;
  }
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

TEST(FormatInt, WritesDecimal) {
  char out[16];
  format_int(INT32_MIN, out, sizeof out);
  EXPECT_STREQ(out, "-2147483648");
  format_int(42, out, sizeof out);
  EXPECT_STREQ(out, "42");
}

TEST(WrapArithmetic, WrapsAround) {
  EXPECT_EQ(wrap_add(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(wrap_sub(INT32_MIN, 1), INT32_MAX);
  EXPECT_EQ(wrap_mul(65536, 65536), 0);
}

}  // namespace
}  // namespace zrn
