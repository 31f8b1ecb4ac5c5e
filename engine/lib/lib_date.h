// The date and time built-ins of the template language: CurrentDateTime,
// CurrentDate, CurrentTime, DateFormat, TimeFormat, IsDate, DateDiff and
// WeekDay, with the month names and the date and time checks they use.
//
// Dates are dates of the Gregorian calendar in the server's local time.
// Arithmetic on them (DateDiff, WeekDay) counts calendar days and seconds,
// as if every date had the same daylight-saving flag: a difference in days
// counts calendar days, and a weekday depends on the date alone, never on
// the server's time zone. Arithmetic takes the dates from 1900 through
// 9999; a date out of that window fails the call.
//
// The routines below receive the argument values already collected (and
// the current local time where they need it) and write the result text
// into out: 1 on success, 0 when the call fails. The built-ins are bound
// to them by the table at the end of lib_date.cc.
#pragma once

#include <cstdint>
#include <string>

namespace zrn {

// Argument buffers: DateDiff's unit and dates, WeekDay's text.
constexpr int32_t kDateUnitSize = 1024;
constexpr int32_t kDateTextSize = 4096;
constexpr int32_t kWeekDayTextSize = 1024;

// A local date and time: month 1 to 12, hours 0 to 23.
struct CivilTime {
  int32_t year = 1970;
  int32_t month = 1;
  int32_t day = 1;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

// The current local time (time zone from TZ).
CivilTime local_now();

// Which of the Current... built-ins: "%04d-%02d-%02d %02d:%02d:%02d",
// "%02d:%02d:%02d" or "%04d-%02d-%02d".
enum class NowPart : int { kDateTime, kTime, kDate };
std::string current_date_time(const CivilTime& now, NowPart part);

// 1 to 12: the first month whose name equals text or holds it (ignoring
// case; "Sept", "ember" and "ber" give 9); "May" only as the whole word.
// 0 for no month and for texts shorter than 3 characters.
int32_t month_from_name(const char* text);
// 0 to 11 for a full month name (ignoring case), else -1.
int32_t month_index(const char* text);
bool is_valid_month(int32_t month);
bool is_valid_year(int32_t year);
// The day exists in that month; a year below 100 counts from 1900, and
// leap years are those of the Gregorian calendar (1900 is none, 2000 one).
bool is_valid_day(int32_t year, int32_t month, int32_t day);
// hh:mm or hh:mm:ss, optionally followed by AM or PM ("." may stand for
// ":"). A bare hour is no time.
bool is_valid_time(const char* text);
// Two or three parts (numbers, at most one month name among the first
// two) separated by "/", "-", "," or blanks, read month-day-year,
// day-month-year or year-month-day; two parts are a day of current_year or
// a month of a year.
bool is_valid_date(const char* text, int32_t current_year);
// IsDate: a date, a time, or a date, a blank and a time.
bool is_date(const char* text, int32_t current_year);

// DateFormat: year-month-day as day/month/year, the year in two digits.
int date_format(const char* d, std::string& out);
// TimeFormat: the hours and minutes of a time (after a date when one
// leads) on the 12-hour clock with AM or PM.
int time_format(const char* t, std::string& out);
// The calendar seconds of "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss" or
// "hh:mm:ss"; the missing half is taken from now. Days, hours, minutes and
// seconds beyond their range run into the next unit. 1, or 0 when the text
// is no such date or lies outside 1900 through 9999.
int parse_date_time(const char* text, const CivilTime& now, int64_t* seconds);
// DateDiff's result from two parsed dates: to minus from in the unit "d",
// "h", "n" or "s" (ignoring case), cut toward zero. 0 for any other unit
// and for a result beyond 32 bits.
int date_difference(const char* unit, int64_t from, int64_t to, std::string& out);
// WeekDay: the day of the week of "Month day, year" (a full month name),
// 1 for Sunday to 7 for Saturday; a day past the end of the month runs
// into the next one.
int week_day(const char* text, std::string& out);

}  // namespace zrn
