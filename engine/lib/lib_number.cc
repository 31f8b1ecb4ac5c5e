#include "engine/lib/lib_number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/number.h"
#include "base/text.h"
#include "engine/core/builtin.h"
#include "lang/parser.h"
#include "platform/clock.h"
#include "platform/locks.h"
#include "platform/rand.h"

namespace zrn {

namespace {

// A whole number that fits in 32 bits, written as "%ld". 0 beyond.
int whole_number_text(int64_t value, std::string& out) {
  if (value < INT32_MIN || value > INT32_MAX) return 0;
  char text[16];
  format_int(static_cast<int32_t>(value), text, sizeof text);
  out = text;
  return 1;
}

// A double written with that many decimals (17 significant digits).
std::string fixed_text(double value, int32_t decimals) {
  std::unique_ptr<char[]> text(new char[kValueBufferSize]);
  format_fixed(value, decimals, text.get(), kValueBufferSize);
  return text.get();
}

// The finite double a number text starts with. 0 for none or an overflow.
int read_finite(const char* text, double* value) {
  return read_real_prefix(text, value) && std::isfinite(*value);
}

// Characters after the first "." (count_decimals).
int32_t count_decimals(const std::string& text) {
  size_t dot = text.find('.');
  return dot == std::string::npos ? 0 : static_cast<int32_t>(text.size() - dot - 1);
}

// The value of a number text rounded to hundredths, halves up, as a count
// of hundredths: floor(v * 100 + 0.5). 0 when it does not fit in 32 bits.
int round_to_hundredths(const char* x, int32_t* hundredths) {
  double v = 0;
  if (!read_finite(x, &v)) return 0;
  double c = std::floor(v * 100 + 0.5);
  if (!(c >= INT32_MIN && c <= INT32_MAX)) return 0;
  *hundredths = static_cast<int32_t>(c);
  return 1;
}

// A count of hundredths as a decimal text with at most two decimals.
std::string hundredths_text(int32_t hundredths, int32_t decimals) {
  int64_t magnitude = std::llabs(static_cast<int64_t>(hundredths));
  std::string text = hundredths < 0 ? "-" : "";
  text += std::to_string(magnitude / 100);
  if (decimals > 0) {
    char cents[3] = {static_cast<char>('0' + magnitude % 100 / 10), static_cast<char>('0' + magnitude % 10), '\0'};
    text += ".";
    text.append(cents, decimals < 2 ? 1 : 2);
  }
  return text;
}

bool is_non_empty_number(const char* x) { return !text_is_empty(x) && is_number(x); }

// Format's normal form of its value: needless zeros after the point
// (keeping one right after it) and before the number (keeping one where
// the text would start with the point or be empty) removed.
std::string normalised(const char* x) {
  std::string text = x;
  size_t dot = text.find('.');
  if (dot != std::string::npos) {
    while (text.size() > dot + 2 && text.back() == '0') text.pop_back();
  }
  size_t zeros = text.find_first_not_of('0');
  if (zeros == std::string::npos) zeros = text.size();
  if (zeros > 0 && (zeros == text.size() || text[zeros] == '.')) --zeros;
  return text.substr(zeros);
}

// V multiplied by 100 (to_percent): an integer as a whole number, a decimal
// with as many decimals as it had.
int to_percent(std::string& v) {
  if (is_integer(v.c_str())) {
    int32_t n = 0;
    if (read_int_prefix_exact(v.c_str(), &n) != 1) return 0;
    return whole_number_text(static_cast<int64_t>(n) * 100, v);
  }
  double d = 0;
  if (!read_finite(v.c_str(), &d) || !std::isfinite(d * 100)) return 0;
  v = fixed_text(d * 100, count_decimals(v));
  return 1;
}

// Picture formatting of the number text v.
class Picture {
 public:
  explicit Picture(const char* picture) : picture_(picture) {
    point_ = picture_.find('.');
    decimal_markers_ = 0;
    if (point_ != std::string::npos) {
      for (size_t i = point_; i < picture_.size(); ++i) decimal_markers_ += is_marker(picture_[i]);
    }
  }

  int apply(std::string v, const std::string& exponent, std::string& out) const {
    if (v.empty() || !is_number(v.c_str())) return 0;
    bool negative = false;
    size_t minus = v.find('-');
    if (minus != std::string::npos) {
      negative = true;
      v.erase(0, minus + 1);
    } else if (v[0] == '+') {
      v.erase(0, 1);
    }
    if (picture_.find('%') != std::string::npos && !to_percent(v)) return 0;
    if (!fit_decimals(v)) return 0;
    size_t q = v.find('.');
    std::string digits = v.substr(0, q);
    out = integer_part(digits);
    if (q != std::string::npos) digits = v.substr(q + 1);
    else digits.clear();
    out += decimal_part(digits);
    if (negative) out.insert(0, "-");
    out += exponent;
    return 1;
  }

 private:
  static bool is_marker(char c) { return c == '0' || c == '?'; }

  // Rounds v to a whole number when the picture shows no decimal digit,
  // else writes it with as many decimals as the picture shows.
  int fit_decimals(std::string& v) const {
    double d = 0;
    if (v.find('.') != std::string::npos && decimal_markers_ == 0) {
      if (!read_finite(v.c_str(), &d)) return 0;
      return whole_number_text(static_cast<int64_t>(std::trunc(std::min(d + 0.5, 1e12))), v);
    }
    if (decimal_markers_ == 0) return 1;
    if (!read_finite(v.c_str(), &d)) return 0;
    v = fixed_text(d, decimal_markers_);
    return 1;
  }

  // The integer part, built right to left: digits for the markers, the
  // digits beyond the markers as one block at the leftmost marker.
  std::string integer_part(const std::string& digits) const {
    const size_t end = point_ == std::string::npos ? picture_.size() : point_;
    const size_t first_marker = picture_.find_first_of("0?");
    const size_t first_zero = picture_.find('0');
    std::string reversed;
    int64_t j = static_cast<int64_t>(digits.size()) - 1;
    for (size_t i = end; i-- > 0;) {
      const char c = picture_[i];
      if (is_marker(c)) {
        if (j >= 0) {
          reversed += digits[static_cast<size_t>(j--)];
          bool marker_left = first_marker < i;
          while (!marker_left && j >= 0) reversed += digits[static_cast<size_t>(j--)];
        } else if (c == '0') {
          reversed += '0';
        }
      } else if (c == ',') {
        if (j >= 0 || first_zero < i) reversed += ',';
      } else {
        reversed += c;
      }
    }
    return std::string(reversed.rbegin(), reversed.rend());
  }

  // The decimal part, left to right from the picture's ".".
  std::string decimal_part(const std::string& digits) const {
    std::string text;
    if (point_ == std::string::npos) return text;
    size_t next = 0;
    for (size_t i = point_; i < picture_.size(); ++i) {
      const char c = picture_[i];
      if (is_marker(c)) {
        if (next < digits.size()) text += digits[next++];
        else if (c == '0') text += '0';
      } else {
        text += c;
      }
    }
    return text;
  }

  std::string picture_;
  size_t point_;
  int32_t decimal_markers_;
};

// "Scientific": the mantissa of x (as many decimals as x has) with the
// picture "0.00", then the exponent as E+nn or E-nn.
int scientific(const std::string& x, std::string& out) {
  double m = 0;
  if (!is_non_empty_number(x.c_str()) || !read_finite(x.c_str(), &m)) return 0;
  int32_t steps = 0;
  char sign = '+';
  if (std::fabs(m) >= 1) {
    for (; std::fabs(m) >= 10; ++steps) m /= 10;
  } else if (m != 0) {
    sign = '-';
    for (; std::fabs(m) < 1; ++steps) m *= 10;
  }
  char exponent[16];
  std::snprintf(exponent, sizeof exponent, "E%c%02d", sign, static_cast<int>(steps));
  return Picture("0.00").apply(fixed_text(m, count_decimals(x)), exponent, out);
}

// "Discard Decimal": x cut at its first ".", as a whole number, with the
// picture "0".
int discard_decimal(const std::string& x, std::string& out) {
  std::string whole;
  if (!int_value(x.c_str(), whole)) return 0;
  return Picture("0").apply(whole, "", out);
}

enum class Style { kGeneral, kCurrency, kStandard, kYesNo, kTrueFalse, kOnOff, kPercent, kFixed, kDiscard, kScientific };

const struct {
  const char* name;
  Style style;
} kStyles[] = {
    {"General Number", Style::kGeneral}, {"Currency", Style::kCurrency}, {"Standard", Style::kStandard},
    {"Yes/No", Style::kYesNo},           {"True/False", Style::kTrueFalse}, {"On/Off", Style::kOnOff},
    {"Percent", Style::kPercent},        {"Fixed", Style::kFixed},       {"Discard Decimal", Style::kDiscard},
    {"Scientific", Style::kScientific},
};

int format_with_style(Style style, const std::string& x, std::string& out) {
  const char* v = x.c_str();
  switch (style) {
    case Style::kGeneral: out = x; return 1;
    case Style::kCurrency: return dollar_format(v, out);
    case Style::kStandard: return number_format(v, out);
    case Style::kYesNo: return yes_no_format(v, YesNoWords::kYesNo, out);
    case Style::kTrueFalse: return yes_no_format(v, YesNoWords::kTrueFalse, out);
    case Style::kOnOff: return yes_no_format(v, YesNoWords::kOnOff, out);
    case Style::kPercent: return Picture("0.00%").apply(x, "", out);
    case Style::kFixed: return Picture("0.00").apply(x, "", out);
    case Style::kDiscard: return discard_decimal(x, out);
    case Style::kScientific: return scientific(x, out);
  }
  return 0;
}

// The process-wide random state, guarded by "mutex7".
int32_t g_random_state = 0;

// The number of decimals d asks for: a count with a "." rounded (its
// fraction above one half adds one), negative counts 1, at most 12.
int random_decimals(const char* d, int32_t* count) {
  int64_t n = 0;
  if (std::strchr(d, '.') != nullptr) {
    double f = 0;
    if (!read_real_prefix(d, &f) || std::isnan(f)) return 0;
    double whole = std::trunc(f);
    n = whole > 1e6 ? 1000000 : whole < -1e6 ? -1000000 : static_cast<int64_t>(whole);
    if (f - whole > 0.5) ++n;
  } else {
    int32_t i = 0;
    int got = read_int_prefix_exact(d, &i);
    if (got == 0) return 0;
    n = got == 1 ? i : (std::strchr(d, '-') != nullptr ? -1 : kMaxRandomDecimals + 1);
  }
  *count = static_cast<int32_t>(n < 0 ? 1 : std::min<int64_t>(n, kMaxRandomDecimals));
  return 1;
}

}  // namespace

int increment_value(const char* n, int32_t step, std::string& out) {
  int32_t value = 0;
  if (!is_integer(n) || read_int_prefix_exact(n, &value) != 1) return 0;
  return whole_number_text(static_cast<int64_t>(value) + step, out);
}

void abs_value(const char* x, std::string& out) {
  const char* minus = std::strchr(x, '-');
  out = minus ? minus + 1 : x;
}

int int_value(const char* x, std::string& out) {
  std::string whole = x;
  whole = whole.substr(0, whole.find('.'));
  int32_t value = 0;
  if (read_int_prefix_exact(whole.c_str(), &value) < 0) return 0;
  return whole_number_text(value, out);
}

bool is_numeric_text(const char* x) { return is_integer(x) || is_number(x); }

int yes_no_format(const char* x, YesNoWords words, std::string& out) {
  static const char* const kWords[][2] = {{"Yes", "No"}, {"True", "False"}, {"On", "Off"}};
  int32_t value = 0;
  if (!is_non_empty_number(x) || read_int_prefix_exact(x, &value) < 0) return 0;
  out = kWords[static_cast<int>(words)][value != 0 ? 0 : 1];
  return 1;
}

int number_format(const char* x, std::string& out) {
  if (!is_non_empty_number(x)) return 0;
  const char* point = std::strchr(x, '.');
  if (point != nullptr) {
    int32_t hundredths = 0;
    if (!round_to_hundredths(x, &hundredths)) return 0;
    out = hundredths_text(hundredths, std::min(text_len(point + 1), 2));
  } else {
    int32_t value = 0;
    if (read_int_prefix_exact(x, &value) != 1) return 0;
    whole_number_text(value, out);
  }
  insert_thousands_commas(out);
  return 1;
}

int decimal_format(const char* x, std::string& out) {
  if (!is_non_empty_number(x)) return 0;
  out = x;
  insert_thousands_commas(out);
  return 1;
}

int dollar_format(const char* x, std::string& out) {
  int32_t hundredths = 0;
  if (!is_non_empty_number(x) || !round_to_hundredths(x, &hundredths)) return 0;
  std::string amount = hundredths_text(hundredths, 2);
  insert_thousands_commas(amount);
  out = hundredths < 0 ? "$(" + amount + ")" : "$" + amount;
  return 1;
}

int format_value(const char* x, const char* style, std::string& out) {
  const std::string value = normalised(x);
  if (text_is_empty(style)) {
    out = value;
    return 1;
  }
  for (const auto& named : kStyles) {
    if (text_compare_nocase(named.name, style) == 0) return format_with_style(named.style, value, out);
  }
  return Picture(style).apply(value, "", out);
}

void insert_thousands_commas(std::string& number) {
  const size_t start = !number.empty() && (number[0] == '-' || number[0] == '+') ? 1 : 0;
  const size_t end = std::min(number.find('.'), number.size());
  std::string grouped = number.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    grouped += number[i];
    const size_t digits_left = end - i - 1;
    if (digits_left > 0 && digits_left % 3 == 0) grouped += ',';
  }
  grouped.append(number, end, std::string::npos);
  number = std::move(grouped);
}

int32_t get_random_state() {
  LockGuard lock(LockId::kRandom);
  return g_random_state;
}

void set_random_state(int32_t state) {
  LockGuard lock(LockId::kRandom);
  g_random_state = state;
}

int rnd_value(const char* d, std::string& out) {
  int32_t decimals = 0;
  if (!random_decimals(d, &decimals)) return 0;
  const int32_t state = get_random_state();
  const uint32_t seed = state != 0 ? static_cast<uint32_t>(state) : static_cast<uint32_t>(now_ms() % kRandMax);
  LibraryRandom generator(seed);
  int32_t drawn = 0;
  for (int32_t draws = state % 20 + 20; draws > 0; --draws) drawn = generator.next();
  set_random_state(drawn);
  out = fixed_text(static_cast<double>(drawn) / (kRandMax + 1), decimals);
  return 1;
}

// The built-ins, bound to the routines above.

namespace {

// The result of a routine: written to the call buffer, or the call fails.
int answer(BuiltinCall& call, int ok, const std::string& out) { return ok ? call.result(out) : 0; }

int increment_call(BuiltinCall& call) {
  std::string out;
  return answer(call, increment_value(call.arg(0), call.variant == 0 ? 1 : -1, out), out);
}

int abs_call(BuiltinCall& call) {
  std::string out;
  abs_value(call.arg(0), out);
  return call.result(out);
}

int int_call(BuiltinCall& call) {
  std::string out;
  return answer(call, int_value(call.arg(0), out), out);
}

int is_numeric_call(BuiltinCall& call) { return call.result(is_numeric_text(call.arg(0)) ? "1" : "0"); }

int rnd_call(BuiltinCall& call) {
  std::string out;
  return answer(call, rnd_value(call.arg(0), out), out);
}

int number_format_call(BuiltinCall& call) {
  std::string out;
  return answer(call, number_format(call.arg(0), out), out);
}

int decimal_format_call(BuiltinCall& call) {
  std::string out;
  return answer(call, decimal_format(call.arg(0), out), out);
}

int dollar_format_call(BuiltinCall& call) {
  std::string out;
  return answer(call, dollar_format(call.arg(0), out), out);
}

int yes_no_format_call(BuiltinCall& call) {
  std::string out;
  return answer(call, yes_no_format(call.arg(0), YesNoWords::kYesNo, out), out);
}

int format_call(BuiltinCall& call) {
  std::string out;
  return answer(call, format_value(call.arg(0), call.arg(1), out), out);
}

const BuiltinRow kRows[] = {
    {.name = "NumberFormat", .fn = number_format_call},
    {.name = "DecimalFormat", .fn = decimal_format_call},
    {.name = "Rnd", .fn = rnd_call},
    {.name = "DollarFormat", .fn = dollar_format_call},
    {.name = "YesNoFormat", .fn = yes_no_format_call},
    {.name = "Format", .fn = format_call, .hash_mode = HashMode::kRaw, .sizes = {kFormatValueSize, kFormatStyleSize}},
    {.name = "IncrementValue", .fn = increment_call},
    {.name = "DecrementValue", .fn = increment_call, .variant = 1},
    {.name = "Abs", .fn = abs_call},
    {.name = "Int", .fn = int_call, .hash_mode = HashMode::kRaw},
    {.name = "IsNumeric", .fn = is_numeric_call, .hash_mode = HashMode::kRaw},
};

}  // namespace

extern const BuiltinLibrary kNumberLibrary{kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace zrn
