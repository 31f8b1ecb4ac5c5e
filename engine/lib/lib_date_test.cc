// The date routines. ctest runs these tests under several TZ values (see
// CMakeLists.txt): no result may depend on the server's time zone.
#include "engine/lib/lib_date.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "engine/core/context.h"
#include "engine/core/variables.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

using testing_support::kFails;
using testing_support::result_or_fails;
using Case = testing_support::TextCase;

// "uary" lies in January and February and goes to the first, while "tem" lies in September alone.
// "ay" and "Ma" are shorter than three characters, and no name contains "Mayday".
TEST(DateBuiltins, MonthNames) {
  const struct {
    const char* text;
    int32_t month;
  } cases[] = {{"Sept", 9}, {"sep", 9}, {"ember", 9}, {"tem", 9}, {"uary", 1}, {"ber", 9}, {"MAY", 5},
               {"ay", 0},   {"Ma", 0},  {"mar", 3},  {"Octo", 10}, {"x", 0},  {"", 0},    {"Mayday", 0}};
  for (const auto& c : cases) EXPECT_EQ(month_from_name(c.text), c.month) << c.text;
  EXPECT_EQ(month_index("october"), 9);
  EXPECT_EQ(month_index("Oct"), -1);
}

// 1900 and 2100 divide by 100 but not by 400, so they have no February 29; 2000 divides by 400 and
// has one.
TEST(DateBuiltins, LeapYearsAreGregorian) {
  EXPECT_FALSE(is_valid_day(1900, 2, 29));
  EXPECT_TRUE(is_valid_day(2000, 2, 29));
  EXPECT_TRUE(is_valid_day(1996, 2, 29));
  EXPECT_FALSE(is_valid_day(2100, 2, 29));
  EXPECT_FALSE(is_valid_day(0, 2, 29));  // a year below 100 counts from 1900
  EXPECT_TRUE(is_valid_day(96, 2, 29));
  EXPECT_FALSE(is_valid_day(1996, 4, 31));
  EXPECT_TRUE(is_valid_day(1996, 12, 31));
  // Day 0 is just below the lower bound.
  EXPECT_FALSE(is_valid_day(1996, 1, 0));
}

TEST(DateBuiltins, IsDateJudgesDatesAndTimes) {
  // Two parts are a day of the current year, or a month of a year: Feb 30
  // is February of the year 30.
  const int32_t kYear = 1997;
  // "Feb 30 1997" fails where "Feb 30" passes, because a third part rules out the reading as a
  // month of a year. "3.10.1996" has points and no blank, so it is judged as a time and fails on
  // 1996 seconds. "13 14 1996" has no part that can be the month. "1996 10" is read as a year and
  // its month.
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"10/3/96", true},      {"3-Oct-1996", true},    {"Oct. 3, 1996", true},  {"1996-10-03 12:30:45", true},
      {"12:30 PM", true},     {"12:30", true},         {"12.30.15", true},      {"12:30:xx pm", true},
      {"2/30/1996", false},   {"10 AM", false},        {"3.10.1996", false},    {"12", false},
      {"2/29/1900", false},   {"2/29/2000", true},     {"Oct Nov 1996", false}, {"5/40", true},
      {"Mar 5", true},        {"Feb 30", true},        {"Feb 30 1997", false},       {"1996 10", true},
      {"24:00", false},       {"12:60", false},        {":30", false},          {"12:30:60", false},
      {"1996-10-03 25:00", false}, {"10/3/96 12:30 AM", true}, {"", false},     {"Oct 3 Nov", false},
      {"3 Oct 1996", true},   {"Oct 1996", true},      {"13 14 1996", false},   {"12:30 XM", false},
  };
  // The text is streamed into the message because the loop gives failures of different rows the
  // same line.
  for (const auto& c : cases) EXPECT_EQ(is_date(c.text, kYear), c.valid) << c.text;
}

TEST(DateBuiltins, DateFormatWritesTwoDigitYears) {
  // "1996/10/03" passes because separators are not compared. "1996-10" runs out of tokens before
  // the day, and "1996-x-03" has no number in the month's place.
  const Case cases[] = {{"1996-10-03 12:30:00", "03/10/96"}, {"2001-02-03", "03/02/01"}, {"2000-01-31", "31/01/00"},
                        {"1996/10/03", "03/10/96"},          {"1996-10", kFails},        {"1996-x-03", kFails},
                        {"", kFails}};
  for (const Case& c : cases) {
    // The helper folds the return code and the text into one string, so a single column covers
    // success and failure.
    EXPECT_EQ(result_or_fails([&](std::string& out) { return date_format(c.in, out); }), c.out) << c.in;
  }
}

TEST(DateBuiltins, TimeFormatUsesTheTwelveHourClock) {
  // "11:59:59" shows that seconds are dropped, and "0:05" and "12:15" that hours 0 and 12 differ
  // only in AM and PM. "1996-10-03" fails because nothing is left once the date is skipped.
  const Case cases[] = {{"1996-10-03 13:07:00", "01:07 PM"}, {"12:00", "12:00 PM"}, {"12:15", "12:15 PM"},
                        {"0:05", "12:05 AM"},  {"0:30", "12:30 AM"},  {"11:59:59", "11:59 AM"}, {"23:59", "11:59 PM"},
                        {"14:05", "02:05 PM"}, {"24:00", kFails},     {"12:60", kFails},        {"12", kFails},
                        {"x:30", kFails},      {"1996-10-03", kFails}};
  for (const Case& c : cases) {
    EXPECT_EQ(result_or_fails([&](std::string& out) { return time_format(c.in, out); }), c.out) << c.in;
  }
}

// DateDiff of two texts in a unit, "now" being 2020-06-15 10:20:30.
std::string date_diff(const char* unit, const char* from, const char* to) {
  // A fixed time makes the rows that leave out the date or the clock repeatable.
  CivilTime now{2020, 6, 15, 10, 20, 30};
  int64_t a = 0, b = 0;
  // An unreadable date has its own answer, so a row shows whether the parsing or the difference
  // refused.
  if (!parse_date_time(from, now, &a) || !parse_date_time(to, now, &b)) return "<bad date>";
  return result_or_fails([&](std::string& out) { return date_difference(unit, a, b, out); });
}

TEST(DateBuiltins, DateDiffCountsCalendarDaysFrom1900Through9999) {
  // "10:00:00" takes the date 2020-06-15 from now, which is 8656 days after 1996-10-03, and 8656 *
  // 24 is 207744 hours. From "2020-06-15", which takes the clock 10:20:30, to "12:00:00" are 5970
  // seconds, less than a day, hence 0. From 1900-03-01 back to 1900-02-28 is one day because 1900
  // has no leap day.
  const struct {
    const char* unit;
    const char* from;
    const char* to;
    const char* result;
  } cases[] = {
      {"d", "1996-01-31", "1996-02-01", "1"},
      {"h", "1996-10-03 10:00:00", "1996-10-03 08:30:00", "-1"},
      {"n", "1996-10-03 10:00:00", "1996-10-03 08:30:00", "-90"},
      {"S", "1996-10-03 10:00:00", "1996-10-03 10:00:59", "59"},
      // Across the daylight-saving changes of any zone: whole days.
      {"d", "2020-03-01", "2020-04-01", "31"},
      {"h", "2020-03-28 12:00:00", "2020-03-29 12:00:00", "24"},
      {"h", "2020-10-24 12:00:00", "2020-10-26 12:00:00", "48"},
      {"d", "1900-01-01", "9999-12-31", "2958463"},
      {"d", "1960-01-01", "2038-01-20", "28509"},
      {"d", "1900-03-01", "1900-02-28", "-1"},
      {"d", "1997-02-30", "1997-03-02", "0"},  // days run into the next month
      {"h", "10:00:00", "1996-10-03 10:00:00", "-207744"},
      {"d", "2020-06-15", "12:00:00", "0"},
      {"s", "1900-01-01", "9999-12-31", kFails},  // beyond 32 bits
      {"x", "1996-01-31", "1996-02-01", kFails},
      {"d", "1899-12-31", "1996-02-01", "<bad date>"},
      {"d", "10000-01-01", "1996-02-01", "<bad date>"},
      {"d", "1996-13-01", "1996-02-01", "<bad date>"},
      {"d", "12:30", "1996-02-01", "<bad date>"},
      {"d", "1996", "1996-02-01", "<bad date>"},
      {"d", "1996-10-03 12", "1996-02-01", "<bad date>"},
      {"d", "1996-10-03 12-30-00", "1996-02-01", "<bad date>"},
      {"d", "03/10/1996", "1996-02-01", "<bad date>"},
  };
  // Among the bad dates, "12:30" lacks the seconds, "1996" has no second token, "03/10/1996" has
  // "/" where "-" or ":" must stand, and "1996-10-03 12-30-00" has no ":" after the hours.
  for (const auto& c : cases) EXPECT_EQ(date_diff(c.unit, c.from, c.to), c.result) << c.from << " " << c.to;
}

TEST(DateBuiltins, WeekDayOfTheCalendarDate) {
  // "February 30, 1997" runs on to March 2, a Sunday, and gives 1. "Oct" fails because only full
  // month names count here, unlike in IsDate. The first and last days of the window pass, and
  // their neighbours outside it fail.
  const Case cases[] = {
      {"October 3, 1996", "5"}, {"october 3, 1996", "5"}, {"February 30, 1997", "1"}, {"January 1, 1900", "2"},
      {"December 31, 9999", "6"}, {"February 29, 2000", "3"}, {"March 1, 1900", "5"},
      {"Oct 3, 1996", kFails},  {"October 3 1996", kFails}, {"October x, 1996", kFails},
      {"October 3, x", kFails}, {"12", kFails}, {"1.5", kFails}, {"December 31, 1899", kFails},
      {"January 1, 10000", kFails},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(result_or_fails([&](std::string& out) { return week_day(c.in, out); }), c.out) << c.in;
  }
}

TEST(DateBuiltins, CurrentDateTimeWritesTheLocalTime) {
  // Month, day and clock fields of one digit show the padding with zeros.
  CivilTime t{1996, 10, 3, 7, 5, 9};
  EXPECT_EQ(current_date_time(t, NowPart::kDateTime), "1996-10-03 07:05:09");
  EXPECT_EQ(current_date_time(t, NowPart::kDate), "1996-10-03");
  EXPECT_EQ(current_date_time(t, NowPart::kTime), "07:05:09");

  // local_now is the local time of TZ.
  time_t before = time(nullptr);
  // The clock is sampled on both sides of this call, so a minute that turns in between still
  // matches one of the samples.
  CivilTime now = local_now();
  time_t after = time(nullptr);
  bool matches = false;
  for (time_t when : {before, after}) {
    struct tm local = {};
    localtime_r(&when, &local);
    // Seconds are left out of the comparison, so a match means the same minute.
    matches |= now.year == local.tm_year + 1900 && now.month == local.tm_mon + 1 && now.day == local.tm_mday &&
               now.hour == local.tm_hour && now.minute == local.tm_min;
  }
  EXPECT_TRUE(matches);
}

// The built-ins through the evaluator.
class DateCalls : public ::testing::Test {
 protected:
  std::string value_of(const char* expression) { return testing_support::value_or_fails(ctx_, expression); }
  // Shared by the expressions of one test; the framework builds a new fixture, and so a new
  // context, for each test.
  RequestContext ctx_;
};

TEST_F(DateCalls, EveryMemberAnswers) {
  // when and unit are the names that rows below pass without quotes.
  set_variable(ctx_, "when", "1996-10-03 13:07:00", 0);
  set_variable(ctx_, "unit", "h", 0);
  ctx_.run.strict_undefined = 0;
  // A text that is no date makes IsDate answer "0", while the other calls fail. "#DateFormat#"
  // fails without parentheses, which the Current... names can do without.
  const struct {
    const char* expression;
    const char* value;
  } cases[] = {
      {"#DateFormat(\"1996-10-03 12:30:00\")#", "03/10/96"},
      {"#DateFormat(\"2001-02-03\")#", "03/02/01"},
      {"#DateFormat(\"1996\")#", kFails},
      {"#TimeFormat(when)#", "01:07 PM"},
      {"#TimeFormat(\"12:00\")#", "12:00 PM"},
      {"#TimeFormat(\"0:05\")#", "12:05 AM"},
      {"#IsDate(\"Oct. 3, 1996\")#", "1"},
      {"#IsDate(\"10/3/96\")#", "1"},
      {"#IsDate(\"12:30 PM\")#", "1"},
      {"#IsDate(when)#", "1"},
      {"#IsDate(\"2/29/1900\")#", "0"},
      {"#IsDate(\"10 AM\")#", "0"},
      {"#IsDate(12)#", "0"},
      {"#DateDiff(\"d\", \"1996-01-31\", \"1996-02-01\")#", "1"},
      {"#DateDiff(unit, \"1996-10-03 10:00:00\", \"1996-10-03 08:30:00\")#", "-1"},
      {"#DateDiff(\"x\", \"1996-01-31\", \"1996-02-01\")#", kFails},
      {"#DateDiff(d, \"1996-01-31\", \"1996-02-01\")#", kFails},  // d is a name
      {"#DateDiff(\"d\", \"1899-01-01\", \"1996-02-01\")#", kFails},
      {"#DateDiff(\"d\", \"1960-01-01\", \"1996-02-01\")#", "13180"},
      {"#WeekDay(\"October 3, 1996\")#", "5"},
      {"#WeekDay(\"Oct 3, 1996\")#", kFails},
      {"#WeekDay(5)#", kFails},
      {"#DateFormat#", kFails},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(c.expression), c.value) << c.expression;
}

TEST_F(DateCalls, CurrentDateAndTimeWithAndWithoutParentheses) {
  // The values change with the clock, so only their shape is checked.
  const std::regex date("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  const std::regex time("[0-9]{2}:[0-9]{2}:[0-9]{2}");
  EXPECT_TRUE(std::regex_match(value_of("#CurrentDate#"), date)) << value_of("#CurrentDate#");
  EXPECT_TRUE(std::regex_match(value_of("#CurrentDate()#"), date));
  EXPECT_TRUE(std::regex_match(value_of("#CurrentTime#"), time));
  std::string both = value_of("#CurrentDateTime()#");
  // An assertion that stops the test, since substr(11) throws on a text shorter than 11
  // characters. 19 is 10 for the date, 1 for the blank and 8 for the time.
  ASSERT_EQ(both.size(), 19u) << both;
  EXPECT_TRUE(std::regex_match(both.substr(0, 10), date)) << both;
  EXPECT_TRUE(std::regex_match(both.substr(11), time)) << both;
  // The current date is a date, and a difference from it counts days.
  EXPECT_EQ(value_of("#IsDate(CurrentDateTime)#"), "1");
  // Neither argument carries a clock, so date_diff_call completes both from the same reading of
  // the time.
  EXPECT_EQ(value_of("#DateDiff(\"d\", CurrentDate, CurrentDate)#"), "0");
}

}  // namespace
}  // namespace zrn
