/*
 * Checks the number built-ins at two levels. Most tests call the routines directly with tables of
 * argument and expected texts, and result_or_fails turns a failed call into the text kFails, so
 * one table can hold both outcomes. The Rnd tests also work on the shared random state, which each
 * call reads and overwrites, so a test that needs a known draw sets the state first. The
 * NumberCalls tests then send whole expressions through the evaluator, which adds argument
 * collection, variables and operators to the path.
 */
#include "engine/lib/lib_number.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>

#include "engine/core/context.h"
#include "engine/core/variables.h"
#include "platform/rand.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

using testing_support::kFails;
using testing_support::result_or_fails;
using Case = testing_support::TextCase;

TEST(NumberBuiltins, WholeNumbersStayWithin32Bits) {
  auto increment = [](const char* n, int32_t step) {
    return result_or_fails([&](std::string& out) { return increment_value(n, step, out); });
  };
  EXPECT_EQ(increment("41", 1), "42");
  EXPECT_EQ(increment("7", -1), "6");
  EXPECT_EQ(increment("-1", 1), "0");
  EXPECT_EQ(increment("2147483646", 1), "2147483647");
  // The whole text must be an integer: "12abc" fails here although int_value reads it as 12.
  // 2147483648 is one above the largest 32-bit number, so the operand itself is refused.
  for (const char* bad : {"1.5", "", "abc", "12abc", "2147483648"}) EXPECT_EQ(increment(bad, 1), kFails) << bad;
  // Here the operands are in range and only the result is not: 2147483647 + 1 and -2147483648 - 1
  // must fail instead of wrapping to the other end.
  EXPECT_EQ(increment("2147483647", 1), kFails);
  EXPECT_EQ(increment("-2147483648", -1), kFails);

  // The cut at the "." comes before the range matters: "2147483647.9" becomes the largest 32-bit
  // number and passes. "-.5" leaves only "-", which has no leading number and so gives 0, while
  // 99999999999 is a number out of range and fails.
  const Case ints[] = {{"3.7", "3"},   {"-3.7", "-3"}, {"12abc", "12"},        {"-.5", "0"},
                       {"abc", "0"},   {"", "0"},      {"2147483647.9", "2147483647"},
                       {"99999999999", kFails}};
  for (const Case& c : ints) {
    EXPECT_EQ(result_or_fails([&](std::string& out) { return int_value(c.in, out); }), c.out) << c.in;
  }
}

TEST(NumberBuiltins, AbsAndIsNumericTakeAnyText) {
  // The routine works on the text and not on a value: "a-b-c" loses everything up to its first "-"
  // and keeps the second one.
  const Case abs_cases[] = {{"-2.5", "2.5"}, {"5", "5"}, {"a-b-c", "b-c"}, {"", ""}};
  for (const Case& c : abs_cases) {
    std::string out;
    abs_value(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
  // A sign, leading zeros and a point at either end are accepted. In the list below, " 1" shows
  // that a leading space is not skipped.
  for (const char* yes : {"1.", ".5", "-0.25", "+7", "0012"}) EXPECT_TRUE(is_numeric_text(yes)) << yes;
  for (const char* no : {".", "1e5", "", "-", "1.2.3", " 1"}) EXPECT_FALSE(is_numeric_text(no)) << no;
}

TEST(NumberBuiltins, YesNoReadsTheWholeNumberAtTheStart) {
  auto yes_no = [](const char* x, YesNoWords words = YesNoWords::kYesNo) {
    return result_or_fails([&](std::string& out) { return yes_no_format(x, words, out); });
  };
  EXPECT_EQ(yes_no("0"), "No");
  EXPECT_EQ(yes_no("-1"), "Yes");
  EXPECT_EQ(yes_no("0.5"), "No");
  EXPECT_EQ(yes_no(".5"), "No");  // no leading digit reads as 0
  EXPECT_EQ(yes_no("2", YesNoWords::kOnOff), "On");
  EXPECT_EQ(yes_no("0", YesNoWords::kTrueFalse), "False");
  // The text must be a number as a whole, so "1e5" fails although it starts with 1. 4294967296 is
  // 2^32, which would wrap to 0 in 32 bits and answer "No" if the range were not checked.
  for (const char* bad : {"", "abc", "1e5", "4294967296"}) EXPECT_EQ(yes_no(bad), kFails) << bad;
}

TEST(NumberBuiltins, NumberDecimalAndDollarFormats) {
  // The limits are those of 32-bit hundredths: -21474836.48 is -2147483648 hundredths and just
  // fits, while 21474836.475 rounds to 2147483648 and fails. 1.005 gives "1.00" because the
  // nearest double lies slightly below it, so times 100 it stays under 100.5. -0.001 rounds to
  // zero and loses its sign, and "1234." has no decimals, so its point goes too.
  const Case number[] = {
      {"1234567", "1,234,567"}, {"1234.5678", "1,234.57"}, {"1234.5", "1,234.5"},   {"1234", "1,234"},
      {"-0.5", "-0.5"},         {"1234.", "1,234"},        {"1.005", "1.00"},      {"-1234.5", "-1,234.5"},
      {"-1.016", "-1.02"},      {"1.234", "1.23"},         {"-0.001", "0.00"},     {"0.999", "1.00"},
      {"21474836.47", "21,474,836.47"},                    {"-21474836.48", "-21,474,836.48"},
      {"21474836.475", kFails}, {"2147483648", kFails},    {"", kFails},           {"abc", kFails},
  };
  for (const Case& c : number) {
    EXPECT_EQ(result_or_fails([&](std::string& out) { return number_format(c.in, out); }), c.out) << c.in;
  }
  // Nothing is rounded or trimmed here, unlike in number_format: all three decimals of 1234567.891
  // stay, and the leading zeros of "0012345" are grouped like other digits.
  const Case decimal[] = {{"-123456.7", "-123,456.7"}, {"0012345", "0,012,345"}, {"1234567.891", "1,234,567.891"},
                          {"123", "123"}, {".5", ".5"}, {"abc", kFails}, {"", kFails}};
  for (const Case& c : decimal) {
    EXPECT_EQ(result_or_fails([&](std::string& out) { return decimal_format(c.in, out); }), c.out) << c.in;
  }
  // A negative amount keeps its minus inside the parentheses. The sign is judged after rounding:
  // -0.004 becomes zero and gets none. 99999999 fails because it makes 9,999,999,900 hundredths,
  // beyond 32 bits.
  const Case dollar[] = {{"1234.5", "$1,234.50"}, {"-1234.5", "$(-1,234.50)"}, {"-0.004", "$0.00"},
                         {"0", "$0.00"},          {"-5", "$(-5.00)"},          {"1234567.891", "$1,234,567.89"},
                         {"99999999", kFails},    {"x", kFails}};
  for (const Case& c : dollar) {
    EXPECT_EQ(result_or_fails([&](std::string& out) { return dollar_format(c.in, out); }), c.out) << c.in;
  }
}

TEST(NumberBuiltins, ManyDecimalsAreWrittenWithinBounds) {
  // A value of 4,000 decimals, and one too large for a double.
  const std::string long_decimals = "0." + std::string(3999, '3') + "7";
  // The text has 4,002 characters, which is still below kFormatValueSize, so Format must take it
  // whole and round it as number_format does.
  EXPECT_EQ(result_or_fails([&](std::string& out) { return number_format(long_decimals.c_str(), out); }), "0.33");
  EXPECT_EQ(result_or_fails([&](std::string& out) { return format_value(long_decimals.c_str(), "0.0?", out); }), "0.33");
  // This is 10^400 and a half, while a double ends near 1.8 * 10^308. Each style in the loop must
  // fail and not write an infinity or a cut number.
  const std::string huge = "1" + std::string(400, '0') + ".5";
  EXPECT_EQ(result_or_fails([&](std::string& out) { return number_format(huge.c_str(), out); }), kFails);
  for (const char* style : {"Scientific", "Fixed", "Percent", "0.00", "0", "Discard Decimal", "Currency"}) {
    EXPECT_EQ(result_or_fails([&](std::string& out) { return format_value(huge.c_str(), style, out); }), kFails) << style;
  }
}

TEST(NumberBuiltins, FormatStyles) {
  // Style names match in any case ("true/false", "YES/NO", "standard"). An empty style passes a
  // text that is no number through unchanged, and "Discard Decimal" reads "abc" as 0 as Int does,
  // while Currency, Scientific and Yes/No refuse it.
  const struct {
    const char* value;
    const char* style;
    const char* result;
  } cases[] = {
      {"0012.50", "", "12.5"},
      {"000", "", "0"},
      {"000.5", "", "0.5"},
      {"5.000", "General Number", "5.0"},
      {"anything", "", "anything"},
      {"2", "On/Off", "On"},
      {"0", "true/false", "False"},
      {"7", "YES/NO", "Yes"},
      {"0.256", "Percent", "25.60%"},
      {"3.14159", "Fixed", "3.14"},
      {"-3.9", "Discard Decimal", "-3"},
      {"abc", "Discard Decimal", "0"},
      {"12345", "Scientific", "1.00E+04"},
      {"12345.6", "Scientific", "1.20E+04"},
      {"-0.05", "Scientific", "-5.00E-02"},
      {"0", "Scientific", "0.00E+00"},
      {"1234.5", "Currency", "$1,234.50"},
      {"1234.5678", "standard", "1,234.57"},
      {"abc", "Currency", kFails},
      {"abc", "Scientific", kFails},
      {"abc", "Yes/No", kFails},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_or_fails([&](std::string& out) { return format_value(c.value, c.style, out); }), c.result)
        << c.value << " with " << c.style;
  }
}

TEST(NumberBuiltins, FormatPictures) {
  const struct {
    const char* value;
    const char* picture;
    const char* result;
  } cases[] = {
      {"5", "000", "005"},
      {"5", "??0", "5"},
      {"5", "0,000", "0,005"},
      {"5", "?,??0", "5"},
      {"0.5", "0.00%", "50.00%"},
      {"5", "0%", "500%"},
      {"-3.5", "0.00", "-3.50"},
      {"2.5", "0", "3"},
      {"5", "$0.00", "$5.00"},
      {"1234567.891", "?,??0.00", "1234,567.89"},
      {"1234567.891", "?,???,??0.00", "1,234,567.89"},
      {"12.5", "0.0??", "12.500"},  // the value gets as many decimals as markers
      {"12.345", "0.0??", "12.345"},
      {"0.5", "#0.00 units", "#0.50 units"},
      {"123", "(0)", "(123)"},
      {"0", "?", "0"},
      {"5.5", "?.?", "5.5"},
      {"5", "?.?", "5.0"},
      {"+7", "00", "07"},
      {"2147483647.5", "0", kFails},
      {"abc", "0.00", kFails},
      {"", "0.00", kFails},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_or_fails([&](std::string& out) { return format_value(c.value, c.picture, out); }), c.result)
        << c.value << " with " << c.picture;
  }
}

// A value of Rnd: from 0 up to 1 with that many decimals. The value drawn
// lies below 1; written with few decimals it may round up to 1.
bool is_random_value(const std::string& text, size_t decimals) {
  // For 2 decimals the pattern takes "0.37" and "1.00" but not "1.01". regex_match must cover the
  // whole text, so a sign or an extra decimal fails as well.
  std::string pattern = decimals == 0 ? "[01]" : "(0\\.[0-9]{" + std::to_string(decimals) + "}|1\\.0{" +
                                                     std::to_string(decimals) + "})";
  return std::regex_match(text, std::regex(pattern));
}

TEST(NumberBuiltins, RndWritesTheAskedDecimals) {
  // Counts outside 1 to 12 are clamped even when they exceed 32 bits, where the other routines
  // would fail: 99999999999 gives 12 and -99999999999 gives 1. A tie goes down here, 2.5 to 2,
  // whereas the picture "0" of Format writes 2.5 as 3.
  const struct {
    const char* d;
    size_t decimals;
  } cases[] = {{"2", 2}, {"-1", 1}, {"20", 12}, {"2.6", 3}, {"2.5", 2}, {"12abc", 12}, {"99999999999", 12},
               {"-99999999999", 1}, {"1e400", 1}, {"0", 0}};
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(rnd_value(c.d, out)) << c.d;
    EXPECT_TRUE(is_random_value(out, c.decimals)) << c.d << ": " << out;
  }
  // Every draw with every count of decimals.
  for (int32_t state = 1; state <= kRandMax; state += 97) {
    // State 0 is left out of the outer loop because it makes Rnd seed from the clock, and the draw
    // could not be repeated.
    for (int32_t decimals = 0; decimals <= kMaxRandomDecimals; ++decimals) {
      // Set again for each count, since the call before has stored its last draw as the next seed.
      set_random_state(state);
      std::string out;
      ASSERT_TRUE(rnd_value(std::to_string(decimals).c_str(), out));
      ASSERT_TRUE(is_random_value(out, static_cast<size_t>(decimals))) << out;
    }
  }
  std::string out;
  for (const char* bad : {"", "abc", ".", "-"}) EXPECT_FALSE(rnd_value(bad, out)) << bad;
}

TEST(NumberBuiltins, RndDrawsFromTheSharedStateAndStoresItsLastDraw) {
  set_random_state(1234);
  std::string first, second, third;
  ASSERT_TRUE(rnd_value("12", first));
  // Read before the second call, which overwrites the state with its own last draw.
  const int32_t after_first = get_random_state();
  ASSERT_TRUE(rnd_value("12", second));
  ASSERT_TRUE(rnd_value("12", third));

  // The state is the seed of the library generator; 1234 % 20 + 20 draws.
  LibraryRandom generator(1234);
  // 1234 % 20 is 14, so the call makes 34 draws and the 34th must be the stored state.
  int32_t drawn = 0;
  for (int i = 0; i < 1234 % 20 + 20; ++i) drawn = generator.next();
  EXPECT_EQ(after_first, drawn);

  // Going back to the same seed must replay the whole chain. The order counts, because the second
  // and third values depend on the state left by the call before.
  set_random_state(1234);
  std::string again;
  for (const std::string& expected : {first, second, third}) {
    ASSERT_TRUE(rnd_value("12", again));
    EXPECT_EQ(again, expected);
  }
}

TEST(NumberBuiltins, NoRandomStateDrawsItselfAgain) {
  // Two calls in a row always give two values: no state leads back to
  // itself, so the server can be asked twice without a chance of a repeat.
  for (int32_t state = 1; state <= kRandMax; ++state) {
    LibraryRandom generator(static_cast<uint32_t>(state));
    int32_t drawn = 0;
    // The number of draws depends on the state and runs from 20 to 39: state 39 makes 39 draws,
    // state 40 only 20.
    for (int32_t i = 0; i < state % 20 + 20; ++i) drawn = generator.next();
    ASSERT_NE(drawn, state);
  }
}

TEST(NumberBuiltins, ThousandsCommasGroupTheIntegerPart) {
  // The sign is not counted as a digit, or "-123" would become "-,123". Digits after the point are
  // never grouped, so ".1234" stays as it is.
  const Case cases[] = {{"1234567.891", "1,234,567.891"}, {"-123", "-123"}, {"-1234", "-1,234"},
                        {"123", "123"},  {"+1234", "+1,234"}, {"", ""}, {".1234", ".1234"}, {"1000000", "1,000,000"}};
  for (const Case& c : cases) {
    // The commas are inserted in place, so the routine gets a copy of the case's text.
    std::string text = c.in;
    insert_thousands_commas(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// The built-ins through the evaluator: arguments as constants, variables
// and expressions.
class NumberCalls : public ::testing::Test {
 protected:
  std::string value_of(const char* expression) { return testing_support::value_or_fails(ctx_, expression); }
  // GoogleTest builds a new fixture for each test, so variables set in one test are not seen by
  // the next, but they last for all expressions of the same test.
  RequestContext ctx_;
};

TEST_F(NumberCalls, EveryMemberAnswers) {
  set_variable(ctx_, "n", "1234.5", 0);
  set_variable(ctx_, "point", ".", 0);
  set_variable(ctx_, "empty", "", 0);
  set_variable(ctx_, "style", "Currency", 0);
  set_variable(ctx_, "picture", "?,??0.00", 0);
  // The comma inside a picture does not split the arguments, whether the picture comes from a
  // variable or a quoted constant. Arguments are evaluated first: n * 1000 reaches DollarFormat as
  // 1234500. IsNumeric answers "0" for a text that is no number, which is a result and not a
  // failure, while a missing argument list or argument fails the call.
  const struct {
    const char* expression;
    const char* value;
  } cases[] = {
      {"#IncrementValue(41)#", "42"},
      {"#DecrementValue(\"7\")#", "6"},
      {"#IncrementValue(1.5)#", kFails},
      {"#IncrementValue(40 + 1)#", "42"},
      {"#Int(-3.7)#", "-3"},
      {"#Abs(-2.5)#", "2.5"},
      {"#IsNumeric(\"1.\")#", "1"},
      {"#IsNumeric(point)#", "0"},
      {"#IsNumeric(\"1e5\")#", "0"},
      {"#IsNumeric(empty)#", "0"},
      {"#NumberFormat(1234567)#", "1,234,567"},
      {"#NumberFormat(1.005)#", "1.00"},
      {"#NumberFormat(-1234.5)#", "-1,234.5"},
      {"#NumberFormat(empty)#", kFails},
      {"#DecimalFormat(-123456.7)#", "-123,456.7"},
      {"#DecimalFormat(\"abc\")#", kFails},
      {"#DollarFormat(0)#", "$0.00"},
      {"#DollarFormat(-5)#", "$(-5.00)"},
      {"#DollarFormat(n * 1000)#", "$1,234,500.00"},
      {"#YesNoFormat(0)#", "No"},
      {"#YesNoFormat(.5)#", "No"},
      {"#Format(2, \"On/Off\")#", "On"},
      {"#Format(0, \"true/false\")#", "False"},
      {"#Format(0012.50)#", "12.5"},
      {"#Format(0.256, \"Percent\")#", "25.60%"},
      {"#Format(3.14159, \"Fixed\")#", "3.14"},
      {"#Format(-3.9, \"Discard Decimal\")#", "-3"},
      {"#Format(12345, \"Scientific\")#", "1.00E+04"},
      {"#Format(n, style)#", "$1,234.50"},
      {"#Format(1234567.891, picture)#", "1234,567.89"},
      {"#Format(1234567.891, \"?,???,??0.00\")#", "1,234,567.89"},
      {"#NumberFormat#", kFails},
      {"#Abs()#", kFails},
      {"#Int(1.5) + 1#", "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(c.expression), c.value) << c.expression;
}

TEST_F(NumberCalls, RndGivesTheAskedDecimals) {
  // 1 + 2 is evaluated before Rnd sees it, so the result must have 3 decimals.
  for (const auto& [expression, decimals] : {std::pair{"#Rnd(2)#", 2}, std::pair{"#Rnd(-1)#", 1},
                                            std::pair{"#Rnd(20)#", 12}, std::pair{"#Rnd(1 + 2)#", 3}}) {
    EXPECT_TRUE(is_random_value(value_of(expression), static_cast<size_t>(decimals))) << expression;
  }
  EXPECT_TRUE(is_random_value(value_of("#Rnd(0)#"), 0));
  EXPECT_EQ(value_of("#Rnd(\"abc\")#"), kFails);
  // The compiler may evaluate the two calls in either order. It makes no difference, because
  // whichever runs first leaves its last draw as the seed of the other.
  EXPECT_NE(value_of("#Rnd(12)#"), value_of("#Rnd(12)#"));
}

}  // namespace
}  // namespace zrn
