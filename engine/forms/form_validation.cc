/*
 * Validates a submitted form by rules that arrive as form variables themselves: a variable named
 * after a field plus a suffix such as "_required" or "_range" is a rule, and its value is the
 * message or the bounds. validate_form_fields first looks for required fields that are absent,
 * then applies the rules to the fields present, then checks the target of an insert or update.
 * Problems go through one FailurePage, which writes its head before the first item; whether it
 * wrote anything decides the result. The "_integer" rule can also change the request, by rounding
 * a value in place.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "base/number.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/forms/form_mask.h"
#include "engine/forms/form_target.h"
#include "engine/forms/forms.h"
#include "lang/parser.h"
#include "proto/request.h"

namespace zrn {
namespace {

constexpr const char* kErrorHead[] = {
    "<hr>\n<h3>Zarnex&#153 Error Occurred While Processing Request</h3>\n",
    "<table BORDER>\n<tr>\n<td>\n",
    "<h4>Error Message:</h4>",
    "<p>Error Code = ",
    kErrFormEntries,
    ": ",
    "Form Entries Incomplete or Invalid",
    "<p><b>Explanation:</b></p>\n",
    "<P>",
    " One or more problems exist with the data you have entered: ",
};

// Closes the cell, row and table that kErrorHead opens, so it belongs only after a written head.
constexpr const char* kErrorFoot[] = {
    "<p><b>Troubleshooting Information:</b></p>\n",
    "<P>",
    "Please use the Back button on your web browser to return to the previous page and correct the listed "
    "problems and then resubmit your input.",
    "</td>\n</tr>\n</table>\n",
};

// The validation page being written: its head comes before the first item.
class FailurePage {
 public:
  explicit FailurePage(RequestContext& ctx) : ctx_(ctx) {}
  // "<li>", then each text: the fixed ones as written, client texts escaped.
  void item(const char* client_text, const char* fixed = nullptr, const char* client_after = nullptr,
            const char* fixed_after = nullptr) {
    // The header call does nothing once first_ is false, so each item can make it and a form
    // without problems leaves the reply untouched.
    form_error_header(ctx_, first_);
    first_ = false;
    emit_text(ctx_.reply, "<li>");
    emit_escaped(ctx_.reply, client_text);
    if (fixed != nullptr) emit_text(ctx_.reply, fixed);
    emit_escaped(ctx_.reply, client_after);
    if (fixed_after != nullptr) emit_text(ctx_.reply, fixed_after);
  }
  // Doubles as the verdict of the validation: an item written means that the form failed.
  bool written() const { return !first_; }

 private:
  RequestContext& ctx_;
  bool first_ = true;
};

// The submitted variables, as rules and fields see them: every entry below
// the declared count, those never stored as empty ones.
struct Submitted {
  BoundedVector<SubmittedPair, kMaxVariables>& vars;
  int32_t count;

  // The count is capped at kMaxVariables, so loops up to it stay within the declared capacity even
  // when the request counts more variables.
  explicit Submitted(Request& r)
      : vars(r.variables), count(r.variable_count < kMaxVariables ? r.variable_count : kMaxVariables) {}
  // Entry x for a rule to check (and round) in place; an entry never
  // stored is read through a blank pair.
  SubmittedPair& field(int32_t x, SubmittedPair& blank) { return x < vars.size() ? vars.stored(x) : blank; }
  bool has_name(const char* name, size_t length) const {
    for (int32_t i = 0; i < count; ++i) {
      const char* other = vars[i].name.c_str();
      // The lengths are compared first because equal_nocase does not stop at a terminator.
      if (std::strlen(other) == length && equal_nocase(other, name, length)) return true;
    }
    return false;
  }
  static bool equal_nocase(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      if (to_lower_ascii(static_cast<unsigned char>(a[i])) != to_lower_ascii(static_cast<unsigned char>(b[i])))
        return false;
    }
    return true;
  }
};

// The rule field name for field and suffix: whole, or (mask) as a prefix.
bool is_rule_name(const char* rule, const char* field, const char* suffix, bool prefix_only = false) {
  const size_t field_length = std::strlen(field), suffix_length = std::strlen(suffix);
  // A field name so long that its rule name would exceed kRuleNameChars has no rules. The next
  // test makes sure that the rule is long enough for both comparisons below.
  if (field_length + suffix_length > static_cast<size_t>(kRuleNameChars)) return false;
  if (std::strlen(rule) < field_length + suffix_length) return false;
  if (!Submitted::equal_nocase(rule, field, field_length) ||
      !Submitted::equal_nocase(rule + field_length, suffix, suffix_length))
    return false;
  // A mask rule carries its pattern in its name, as in "phone_mask=00-00", so only the front part
  // is compared. The other rules must end right after the suffix.
  return prefix_only || rule[field_length + suffix_length] == '\0';
}

// Pass 1: a field that a "_required" rule names and the request lacks.
void missing_required_fields(const Submitted& in, FailurePage& page) {
  for (int32_t i = 0; i < in.count; ++i) {
    const char* name = in.vars[i].name.c_str();
    const char* at = text_find_nocase(name, "_required");
    if (at == nullptr) continue;
    // The part before "_required" is the field's name: "city_required" asks for a variable "city".
    // A variable that is present but empty is left to apply_rule, so it is not reported twice.
    if (!in.has_name(name, static_cast<size_t>(at - name))) page.item(in.vars[i].value.c_str());
  }
}

// kFail ends the rules of the current field, while kAbort ends the whole validation with 0.
enum class Rule { kPass, kFail, kAbort };

// "Min" or "Max": "=" and a signed value, its text and leading number.
struct Bound {
  bool given = false;
  bool number = false;
  double value = 0;
  char text[kRangeTextSize] = "";
};

Rule read_bound(Parser& p, const Source& src, Bound& bound) {
  char token[kTokenBufferSize];
  // The "=" is compulsory after "Min" or "Max"; a missing one is an error in the rule, not in the
  // visitor's entry, hence kAbort instead of kFail.
  if (next_token(p, src, token) == kTokEnd || std::strcmp(token, "=") != 0) return Rule::kAbort;
  next_signed_value(p, src, false, bound.text, sizeof bound.text);
  bound.given = true;
  // The text is kept for the message even when it does not begin with a number. Such a bound still
  // counts as given, and range_rule then fails the value.
  bound.number = read_real_prefix(bound.text, &bound.value) != 0;
  return Rule::kPass;
}

Rule range_rule(FailurePage& page, const char* field, const char* value, const char* bounds) {
  Bound min, max;
  Parser p;
  Source src = Source::of_text(bounds);
  char token[kTokenBufferSize];
  while (next_token(p, src, token) != kTokEnd) {
    // Words other than Min and Max are passed over, and a bound given twice keeps its last value.
    Bound* bound = text_compare_nocase(token, "Min") == 0   ? &min
                   : text_compare_nocase(token, "Max") == 0 ? &max
                                                            : nullptr;
    if (bound != nullptr && read_bound(p, src, *bound) == Rule::kAbort) return Rule::kAbort;
  }
  double number = 0;
  // A value without a leading number fails even when no bound is given. The bounds themselves are
  // allowed: with "Min=1 Max=10" the value 10 passes and 11 fails.
  bool fails = !read_real_prefix(value, &number) || (min.given && (!min.number || number < min.value)) ||
               (max.given && (!max.number || number > max.value));
  if (!fails) return Rule::kPass;
  char message[kRangeTextSize];
  std::snprintf(message, sizeof message,
                "The value entered for the %s field must be between %s and %s (your entry was %s).", field,
                min.text, max.text, value);
  // The message contains the field name and the visitor's entry, so it is passed as client text
  // and gets escaped as a whole.
  page.item(message);
  return Rule::kFail;
}

// A decimal number rounded half away from zero, written as a 32-bit
// integer. False when the result leaves 32 bits.
bool round_to_integer(const char* number, std::string& out) {
  bool negative = *number == '-';
  if (*number == '+' || *number == '-') ++number;
  int64_t magnitude = 0;
  for (; is_digit_char(static_cast<unsigned char>(*number)); ++number) {
    magnitude = magnitude * 10 + (*number - '0');
    // Leaving here keeps magnitude at most 2^31 before the next multiplication, so a long row of
    // digits cannot overflow the 64 bits.
    if (magnitude > int64_t{1} << 31) return false;
  }
  // The first decimal alone decides: 2.5 gives 3, -2.5 gives -3 and 2.49 gives 2.
  if (*number == '.' && number[1] >= '5' && number[1] <= '9') ++magnitude;
  // Tested after rounding, because rounding can cross the limit: 2147483647.5 becomes 2147483648
  // and is refused, while -2147483648 is still allowed.
  if (magnitude > (negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1)) return false;
  out = std::to_string(negative ? -magnitude : magnitude);
  return true;
}

bool is_date_separator(const char* token) { return std::strcmp(token, "/") == 0 || std::strcmp(token, "-") == 0; }

// part, separator, part [, separator, part]
bool is_date(const char* value) {
  Parser p;
  Source src = Source::of_text(value);
  char token[kTokenBufferSize];
  for (int index = 1; index <= 5; ++index) {
    const bool ended = next_token(p, src, token) == kTokEnd;
    // Two parts are enough, so the value may end after the third token: "10/3" passes. "10/3/"
    // fails, because the fifth token is missing after a second separator.
    if (index == 4 && ended) return true;
    // Tokens 2 and 4 must be separators and tokens 1, 3 and 5 must not be. The parts are not
    // checked to be numbers or a real day.
    if (ended || is_date_separator(token) != (index % 2 == 0)) return false;
  }
  return true;
}

// Pass 2: the rule R for field X. kPass when R is no rule of X.
Rule apply_rule(FailurePage& page, SubmittedPair& x, const SubmittedPair& r) {
  const char* field = x.name.c_str();
  const char* rule = r.name.c_str();
  const char* value = x.value.c_str();
  const char* message = r.value.c_str();
  if (is_rule_name(rule, field, "_required")) {
    if (*value != '\0') return Rule::kPass;
    page.item(message);
    return Rule::kFail;
  }
  // An empty value passes all rules but "_required", so an optional field may be left blank.
  if (*value == '\0') return Rule::kPass;
  bool passes = true;
  // For this rule the variable's value holds the bounds, not a message; range_rule writes its own.
  if (is_rule_name(rule, field, "_range")) return range_rule(page, field, value, message);
  if (is_rule_name(rule, field, "_integer")) {
    std::string rounded;
    // A value that is already an integer is left as submitted, and rounded stays empty. A number
    // such as "2.5" passes only if its rounded form fits 32 bits.
    passes = is_integer(value) || (is_number(value) && round_to_integer(value, rounded));
    if (passes && !rounded.empty()) {
      // The rounded text replaces the submitted one, so later rules of this field and later
      // readers of the request see 3 where 2.5 was sent. The value pointer is read again because
      // the assignment may replace the text it pointed to.
      if (!text_assign(x.value, rounded.c_str())) passes = false;
      value = x.value.c_str();
    }
  } else if (is_rule_name(rule, field, "_float")) {
    passes = is_number(value) != 0;
  } else if (is_rule_name(rule, field, "_mask", true)) {
    passes = mask_from_field_name(rule, value);
  } else if (is_rule_name(rule, field, "_date")) {
    if (is_date(value)) return Rule::kPass;
    page.item(message);
    return Rule::kFail;
  }
  if (passes) return Rule::kPass;
  page.item(message, " (You entered  '", value, "')");
  return Rule::kFail;
}

}  // namespace

void form_error_header(RequestContext& ctx, bool first) {
  if (!first) return;
  for (const char* text : kErrorHead) emit_text(ctx.reply, text);
}

int validate_form_fields(RequestContext& ctx) {
  FormTarget& form = form_target(ctx);
  Submitted in(ctx.request);
  FailurePage page(ctx);
  missing_required_fields(in, page);
  // Each entry is tried as a field against each entry as a rule, since nothing marks a variable as
  // one or the other. The work grows with the square of the count.
  for (int32_t x = 0; x < in.count; ++x) {
    SubmittedPair blank;
    SubmittedPair& field = in.field(x, blank);
    for (int32_t r = 0; r < in.count; ++r) {
      const Rule outcome = apply_rule(page, field, in.vars[r]);
      if (outcome == Rule::kAbort) return 0;
      // One failed rule is enough, so this pass reports a field at most once, for the first
      // failing rule in the order of submission.
      if (outcome == Rule::kFail) break;
    }
  }
  if (form.action == FormAction::kInsert || form.action == FormAction::kUpdate) {
    // The text goes in as the fixed part because it holds markup, which escaping would show as
    // plain characters.
    if (text_is_empty(form.data_source.get())) page.item("", "You must specify the Datasource<BR>");
    if (text_is_empty(form.table_name.get())) page.item("", "You must specify the TableName<BR>");
  }
  // Returning 1 means that nothing was written to the reply and the caller's action can go ahead.
  if (!page.written()) return 1;
  for (const char* text : kErrorFoot) emit_text(ctx.reply, text);
  return 0;
}

}  // namespace zrn
