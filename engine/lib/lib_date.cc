/*
 * Splits date and time texts into tokens, checks or rewrites them, and measures the distance
 * between two of them. Tokens wraps the language parser for the routines that read text, and dates
 * that enter arithmetic become a day count from 1970-01-01 through days_from_civil, bounded by
 * in_calendar_window. The routines take the current time or year as an argument, so the clock is
 * read only in local_now, which the built-in wrappers near the end call. Those wrappers fetch the
 * arguments, run one routine and hand its text to the call; kRows binds them to their names and
 * kDateLibrary exports the table.
 */
#include "engine/lib/lib_date.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/number.h"
#include "base/text.h"
#include "engine/core/builtin.h"
#include "engine/core/context.h"
#include "lang/parser.h"
#include "runtime/log.h"

namespace zrn {

namespace {

// The order matters: an index plus one is the month number, and a fragment found in several names
// goes to the earliest of them.
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given day of the proleptic Gregorian
// calendar; a day beyond the month's end runs into the next month.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // The year is made to start in March, so January and February count to the year before and a
  // leap day falls at the very end.
  year -= month <= 2;
  // An era is 400 years, which is always 146097 days. Division cuts toward zero, so a negative
  // year is moved down by 399 first: year -1 gives era -1 and year_of_era 399, never a negative
  // one.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: April (1) gives
  // 31 and January (10) gives 306. The month must be 1 to 12; the day is simply added.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 719468 is the count from 0000-03-01 to 1970-01-01. For that date the era is 4 and day_of_era
  // 135080, and 584388 + 135080 - 719468 is 0.
  return era * 146097 + day_of_era - 719468;
}

// The days that take part in arithmetic: 1900-01-01 through 9999-12-31.
bool in_calendar_window(int64_t days) {
  // The upper bound is the first day outside the window, so 9999-12-31 itself still passes.
  return days >= days_from_civil(1900, 1, 1) && days < days_from_civil(10000, 1, 1);
}

bool is_leap_year(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Reads the tokens of a text one by one; "#" is a token of its own.
class Tokens {
 public:
  explicit Tokens(const char* text) : src_(Source::of_text(text)) { p_.hash_mode = HashMode::kRaw; }
  // No size is passed on, so out is expected to hold kTokenBufferSize characters, as the buffers
  // of the callers here do.
  bool next(char* out) { return next_token(p_, src_, out) != kTokEnd; }
  bool next_signed(char* out) { return next_signed_value(p_, src_, false, out, kTokenBufferSize) != kTokEnd; }
  int32_t pos() const { return parser_get_pos(p_); }

 private:
  Parser p_;
  Source src_;
};

bool is_token(const char* token, const char* text) { return std::strcmp(token, text) == 0; }

bool is_am_pm(const char* token) {
  return text_compare_nocase(token, "AM") == 0 || text_compare_nocase(token, "PM") == 0;
}

// An integer text within [low, high].
bool integer_in(const char* token, int32_t low, int32_t high) {
  int32_t value = 0;
  // The range is tested last because value is meaningful only after a successful read.
  return is_integer(token) && read_int_prefix_exact(token, &value) == 1 && value >= low && value <= high;
}

// The number a token starts with ("%d"), within 32 bits.
bool read_number(const char* token, int32_t* value) { return read_int_prefix_exact(token, value) == 1; }

// One part of a date: an integer, or a month name standing for its month.
struct DatePart {
  int32_t value = 0;
  bool month_name = false;
};

// A number stays ambiguous here, since 10 may be a month, a day or a year; fits_three and fits_two
// decide by position. A token that is neither an integer nor a month name fails.
bool read_part(const char* token, DatePart* part) {
  if (is_integer(token)) {
    part->month_name = false;
    return read_number(token, &part->value);
  }
  part->value = month_from_name(token);
  part->month_name = true;
  return part->value != 0;
}

// A part read as a number other than the month: never a month name.
bool plain(const DatePart& part) { return !part.month_name; }

// The first order that holds wins. For 1996-10-03 the month 1996 fails, then the day 1996 fails,
// and year-month-day passes.
bool fits_three(const DatePart& a, const DatePart& b, const DatePart& c) {
  // The last part is a year in two of the orders and a day in the third; the year range 0 to 9999
  // includes every day, so one test serves all three.
  if (!plain(c) || !is_valid_year(c.value)) return false;
  if (plain(b) && is_valid_month(a.value) && is_valid_day(c.value, a.value, b.value)) return true;
  if (plain(a) && is_valid_month(b.value) && is_valid_day(c.value, b.value, a.value)) return true;
  return plain(a) && is_valid_year(a.value) && is_valid_month(b.value) && is_valid_day(a.value, b.value, c.value);
}

// A day of the given year is tried before a month of a year. For 5/40 neither part order gives a
// day, year 5 has no month 40, and May of the year 40 passes.
bool fits_two(const DatePart& a, const DatePart& b, int32_t year) {
  if (plain(b) && is_valid_month(a.value) && is_valid_day(year, a.value, b.value)) return true;
  if (plain(a) && is_valid_month(b.value) && is_valid_day(year, b.value, a.value)) return true;
  if (plain(a) && is_valid_year(a.value) && is_valid_month(b.value)) return true;
  return plain(b) && is_valid_month(a.value) && is_valid_year(b.value);
}

// Removes every "." token that directly follows a month name ("Oct. 3"),
// scanning again from the start after each removal.
void drop_points_after_month_names(std::string& text) {
  // An erase changes the text the tokens were built from, so the pass stops there and the next one
  // builds new tokens. Each pass but the last removes one character, which ends the loop.
  for (bool again = true; again;) {
    again = false;
    Tokens tokens(text.c_str());
    char token[kTokenBufferSize];
    bool after_month = false;
    while (!again && tokens.next(token)) {
      if (after_month && is_token(token, ".")) {
        // The position stands just behind the one-character point, so the point is at pos() - 1.
        text.erase(static_cast<size_t>(tokens.pos() - 1), 1);
        again = true;
      }
      // Points after other tokens stay in the text, and is_date then takes them as the sign of a
      // time.
      after_month = month_from_name(token) != 0;
    }
  }
}

// The calendar seconds of a date and time, when the date lies in the
// window.
int civil_seconds(const CivilTime& t, int64_t* seconds) {
  // A month out of range does not roll over as days and hours do: days_from_civil needs 1 to 12.
  if (!is_valid_month(t.month)) return 0;
  // The day is added to the first of the month, so 1997-02-30 is February 1 plus 29 days, which is
  // March 2.
  int64_t days = days_from_civil(t.year, t.month, 1) + t.day - 1;
  int64_t in_day = static_cast<int64_t>(t.hour) * 3600 + static_cast<int64_t>(t.minute) * 60 + t.second;
  int64_t total = days * kSecondsPerDay + in_day;
  // Rounds down, where plain division would cut toward zero: total -1, the last second of 1969,
  // gives -86400 / 86400 = -1 and not 0. The window is tested after the clock has rolled over, so
  // 9999-12-31 24:00:00 is outside.
  int64_t day_of_total = total >= 0 ? total / kSecondsPerDay : (total - (kSecondsPerDay - 1)) / kSecondsPerDay;
  if (!in_calendar_window(day_of_total)) return 0;
  *seconds = total;
  return 1;
}

// The minutes, a separator and the seconds of a time whose hours and ":"
// were read.
int read_clock(Tokens& tokens, const char* hours, CivilTime* t) {
  char minutes[kTokenBufferSize];
  char seconds[kTokenBufferSize];
  // The separator lands in seconds and is overwritten by the next read. A time that ends after the
  // minutes fails here.
  if (!tokens.next(minutes) || !tokens.next(seconds) || !tokens.next(seconds)) return 0;
  // t arrives holding the current time and the reads below are not checked, so the old clock is
  // cleared first.
  t->hour = t->minute = t->second = 0;
  read_int_prefix(hours, &t->hour);
  read_int_prefix(minutes, &t->minute);
  read_int_prefix(seconds, &t->second);
  return 1;
}

}  // namespace

CivilTime local_now() {
  time_t now = std::time(nullptr);
  struct tm local = {};
  CivilTime t;
  // When the conversion fails, the caller gets the default 1970-01-01 00:00:00.
  if (localtime_r(&now, &local) == nullptr) return t;
  // tm_year counts from 1900 and tm_mon from 0.
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  return t;
}

std::string current_date_time(const CivilTime& now, NowPart part) {
  // Six ints of up to 11 characters, five separators and the final zero take 72 bytes, so even
  // fields out of range fit.
  char text[96];
  switch (part) {
    case NowPart::kDateTime:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                    now.minute, now.second);
      break;
    case NowPart::kTime:
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute, now.second);
      break;
    case NowPart::kDate:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", now.year, now.month, now.day);
      break;
  }
  return text;
}

int32_t month_from_name(const char* text) {
  if (text_len(text) < 3) return 0;
  for (int32_t i = 0; i < 12; ++i) {
    bool whole_word_only = i == 4;  // "May"
    // The text is looked for inside the name, not the name inside the text: "Octo" finds October,
    // while "October3" finds nothing.
    bool match = whole_word_only ? text_compare_nocase(kMonthNames[i], text) == 0
                                 : text_find_nocase(kMonthNames[i], text) != nullptr;
    if (match) return i + 1;
  }
  return 0;
}

int32_t month_index(const char* text) {
  for (int32_t i = 0; i < 12; ++i) {
    if (text_compare_nocase(kMonthNames[i], text) == 0) return i;
  }
  return -1;
}

bool is_valid_month(int32_t month) { return month >= 1 && month <= 12; }

bool is_valid_year(int32_t year) { return year >= 0 && year <= 9999; }

bool is_valid_day(int32_t year, int32_t month, int32_t day) {
  static const int32_t kDays[] = {31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Only the leap-year test below uses the year, so 0 is judged as 1900 and 96 as 1996.
  if (year < 100) year += 1900;
  // An invalid month is judged as February, which also keeps the index into kDays within 0 to 11.
  // The 0 standing for February there is never read.
  const bool february = !is_valid_month(month) || month == 2;
  const int32_t last = february ? (is_leap_year(year) ? 29 : 28) : kDays[month - 1];
  return day >= 1 && day <= last;
}

bool is_valid_time(const char* text) {
  std::string clock = text;
  // Points become colons before the text is split, so both spellings go through the same checks.
  for (char& c : clock) {
    if (c == '.') c = ':';
  }
  Tokens tokens(clock.c_str());
  char token[kTokenBufferSize];
  if (!tokens.next_signed(token) || !integer_in(token, 0, 23)) return false;
  if (!tokens.next(token) || !is_token(token, ":")) return false;
  if (!tokens.next(token) || !integer_in(token, 0, 59)) return false;
  // The text may end after the minutes or go on with AM or PM; otherwise a colon and a seconds
  // token must follow.
  if (!tokens.next(token) || is_am_pm(token)) return true;
  if (!is_token(token, ":") || !tokens.next(token)) return false;
  // Only an integer is held to 0 to 59, so 12:30:60 fails while 12:30:xx passes.
  if (is_integer(token) && !integer_in(token, 0, 59)) return false;
  return !tokens.next(token) || is_am_pm(token);
}

bool is_valid_date(const char* text, int32_t current_year) {
  Tokens tokens(text);
  char token[kTokenBufferSize];
  DatePart parts[3];
  int32_t count = 0;
  if (!tokens.next_signed(token)) return false;
  for (;;) {
    if (!read_part(token, &parts[count])) return false;
    // Stopping at three keeps parts[count] inside the array. A separator with nothing behind it
    // ends the loop too, so "10/3/" is judged as 10/3.
    if (++count == 3 || !tokens.next(token)) break;
    bool separator = is_token(token, "/") || is_token(token, "-") || is_token(token, ",");
    if (separator && !tokens.next(token)) break;
  }
  if (parts[0].month_name && parts[1].month_name && count >= 2) return false;
  if (count == 3) return fits_three(parts[0], parts[1], parts[2]);
  // A single part, such as "12", is no date.
  return count == 2 && fits_two(parts[0], parts[1], current_year);
}

bool is_date(const char* text, int32_t current_year) {
  std::string value = text;
  // This comes before the search for a mark, or the point in "Oct. 3, 1996" would send the text to
  // the time check.
  drop_points_after_month_names(value);
  size_t mark = value.find_first_of(":.");
  if (mark == std::string::npos) {
    // Without a ":" or "." there are no minutes, so AM or PM could only follow a bare hour.
    if (text_find_nocase(value.c_str(), "AM") || text_find_nocase(value.c_str(), "PM")) return false;
    return is_valid_date(value.c_str(), current_year);
  }
  if (mark == 0) return false;
  // The last blank before the mark divides date from time: in "1996-10-03 12:30:45" the mark is at
  // 13 and the blank at 10. In "12:30 PM" the blank lies behind the mark, so the whole text is a
  // time.
  size_t blank = value.find_last_of(" \t", mark);
  if (blank == std::string::npos) return is_valid_time(value.c_str());
  return is_valid_date(value.substr(0, blank).c_str(), current_year) &&
         is_valid_time(value.substr(blank + 1).c_str());
}

int date_format(const char* d, std::string& out) {
  Tokens tokens(d);
  char token[kTokenBufferSize];
  int32_t parts[5] = {};
  // Tokens 0, 2 and 4 must be numbers; the two between are separators of any kind. Reading stops
  // at the fifth, so a time behind the date has no effect.
  for (int32_t i = 0; i < 5; ++i) {
    if (!tokens.next(token)) return 0;
    if (i % 2 == 0 && !read_number(token, &parts[i])) return 0;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", parts[4], parts[2], parts[0] % 100);
  out = text;
  return 1;
}

int time_format(const char* t, std::string& out) {
  Tokens tokens(t);
  char token[kTokenBufferSize];
  // A "-" anywhere is taken to mean a leading date, whose five tokens are skipped.
  if (std::strchr(t, '-') != nullptr) {
    for (int32_t i = 0; i < 5; ++i) {
      if (!tokens.next(token)) return 0;
    }
  }
  int32_t hours = 0;
  int32_t minutes = 0;
  if (!tokens.next(token) || !read_number(token, &hours)) return 0;
  if (!tokens.next(token) || !tokens.next(token) || !read_number(token, &minutes)) return 0;
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return 0;
  char text[32];
  // Hours 0 and 12 both leave the remainder 0 and are written as 12; 13 becomes 1.
  int32_t twelve = hours % 12 == 0 ? 12 : hours % 12;
  std::snprintf(text, sizeof text, "%02d:%02d %s", twelve, minutes, hours < 12 ? "AM" : "PM");
  out = text;
  return 1;
}

int parse_date_time(const char* text, const CivilTime& now, int64_t* seconds) {
  Tokens tokens(text);
  char first[kTokenBufferSize];
  char token[kTokenBufferSize];
  // The second token decides the form: "-" starts a date and ":" a time.
  if (!tokens.next(first) || !tokens.next(token)) return 0;
  CivilTime t = now;
  if (is_token(token, "-")) {
    char month[kTokenBufferSize];
    char day[kTokenBufferSize];
    if (!tokens.next(month) || !tokens.next(day) || !tokens.next(day)) return 0;
    t.year = t.month = t.day = 0;
    read_int_prefix(first, &t.year);
    read_int_prefix(month, &t.month);
    read_int_prefix(day, &t.day);
    // Once anything follows the date, it must be a full time: "1996-10-03 12" fails. first is
    // reused for the hours.
    if (tokens.next(first)) {
      if (!tokens.next(token) || !is_token(token, ":") || !read_clock(tokens, first, &t)) return 0;
    }
  } else if (!is_token(token, ":") || !read_clock(tokens, first, &t)) {
    return 0;
  }
  return civil_seconds(t, seconds);
}

int date_difference(const char* unit, int64_t from, int64_t to, std::string& out) {
  static const struct {
    const char* unit;
    int64_t seconds;
  } kUnits[] = {{"d", kSecondsPerDay}, {"h", 3600}, {"n", 60}, {"s", 1}};
  for (const auto& u : kUnits) {
    if (text_compare_nocase(u.unit, unit) != 0) continue;
    // Division cuts toward zero: -5400 seconds are -1 hour, not -2. Both values come from the
    // window, so the subtraction cannot overflow.
    int64_t difference = (to - from) / u.seconds;
    if (difference < INT32_MIN || difference > INT32_MAX) return 0;
    out = std::to_string(difference);
    return 1;
  }
  return 0;
}

int week_day(const char* text, std::string& out) {
  if (is_number(text)) return 0;
  Tokens tokens(text);
  char token[kTokenBufferSize];
  int32_t day = 0;
  int32_t year = 0;
  if (!tokens.next(token)) return 0;
  int32_t month = month_index(token);
  if (month < 0) return 0;
  if (!tokens.next(token) || !read_number(token, &day)) return 0;
  // One token must stand between day and year. In "October 3 1996" the year is taken as that token
  // and nothing is left to read.
  if (!tokens.next(token) || !tokens.next(token) || !read_number(token, &year)) return 0;
  int64_t days = days_from_civil(year, month + 1, 1) + day - 1;
  if (!in_calendar_window(days)) return 0;
  // 1970-01-01 was a Thursday, the fifth day counted from Sunday.
  int64_t weekday = ((days % 7) + 7 + 4) % 7;
  // weekday is 0 for Sunday. 1900-01-01 is day -25567, whose remainder is -3; adding 7 and 4 gives
  // 8, modulo 7 is 1, and the result is 2, a Monday.
  out = std::to_string(weekday + 1);
  return 1;
}

// The built-ins, bound to the routines above.

namespace {

int answer(BuiltinCall& call, int ok, const std::string& out) { return ok ? call.result(out) : 0; }

int current_call(BuiltinCall& call) {
  return call.result(current_date_time(local_now(), static_cast<NowPart>(call.variant)));
}

int date_format_call(BuiltinCall& call) {
  std::string out;
  return answer(call, date_format(call.arg(0), out), out);
}

int time_format_call(BuiltinCall& call) {
  std::string out;
  return answer(call, time_format(call.arg(0), out), out);
}

// An unreadable text answers "0" and does not fail the call. The year serves dates of two parts.
int is_date_call(BuiltinCall& call) { return call.result(is_date(call.arg(0), local_now().year) ? "1" : "0"); }

// A date DateDiff cannot read is logged and fails the call.
int parsed_date(BuiltinCall& call, const char* text, const CivilTime& now, int64_t* seconds) {
  if (parse_date_time(text, now, seconds)) return 1;
  ctx_log(call.ctx, kLogError, "Error: Date format error of ", text, "\n");
  return 0;
}

int date_diff_call(BuiltinCall& call) {
  // The clock is read once for both dates, so halves filled in from it agree.
  const CivilTime now = local_now();
  int64_t from = 0;
  int64_t to = 0;
  if (!parsed_date(call, call.arg(1), now, &from) || !parsed_date(call, call.arg(2), now, &to)) return 0;
  std::string out;
  return answer(call, date_difference(call.arg(0), from, to, out), out);
}

int week_day_call(BuiltinCall& call) {
  std::string out;
  return answer(call, week_day(call.arg(0), out), out);
}

// The Current... rows share one function, told apart by variant, which must hold a NowPart value.
// sizes follows the order of the arguments.
const BuiltinRow kRows[] = {
    {.name = "DateFormat", .fn = date_format_call},
    {.name = "TimeFormat", .fn = time_format_call},
    {.name = "CurrentDateTime", .fn = current_call, .variant = static_cast<int>(NowPart::kDateTime), .paren = false},
    {.name = "CurrentTime", .fn = current_call, .variant = static_cast<int>(NowPart::kTime), .paren = false},
    {.name = "CurrentDate", .fn = current_call, .variant = static_cast<int>(NowPart::kDate), .paren = false},
    {.name = "IsDate", .fn = is_date_call, .hash_mode = HashMode::kRaw},
    {.name = "DateDiff", .fn = date_diff_call, .sizes = {kDateUnitSize, kDateTextSize, kDateTextSize}},
    {.name = "WeekDay", .fn = week_day_call, .sizes = {kWeekDayTextSize}},
};

}  // namespace

extern const BuiltinLibrary kDateLibrary{kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace zrn
