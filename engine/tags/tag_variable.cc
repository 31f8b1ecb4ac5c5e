/*
 * Runs the tags that set template variables, prepare the Location and Set-Cookie reply headers and
 * switch the undefined-name check. Each executor reads its attributes from the parser, replaces
 * the #...# expressions where needed and stores the result in the shared RequestContext. zrnSet
 * works in two steps: read_set_head turns the head into a SetForm that the tag's slot can keep,
 * and run_set evaluates and assigns it, so a later run from the same position skips the reading.
 * Header texts are checked after their expressions are replaced, because a variable can bring in
 * characters the template text does not show.
 */
#include "engine/tags/tag_variable.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/number.h"
#include "engine/core/compiled_text.h"
#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/integer_step.h"
#include "engine/core/name_slots.h"
#include "engine/core/outside_value.h"
#include "engine/core/substitute.h"
#include "engine/core/tag_result.h"
#include "engine/core/value_slot.h"
#include "engine/core/variables.h"
#include "lang/keywords.h"
#include "proto/request.h"
#include "runtime/log.h"

namespace zrn {
namespace {

constexpr int32_t kSecondsPerDay = 86400;
// A later year needs five digits and would break the fixed 29-character date that kCookieDateSize
// is measured for.
constexpr int32_t kLastCookieYear = 9999;

// A CR or LF would end the header line early and turn the rest of the text into a header of its
// own.
bool has_line_break(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// The name ends at the first "=" of the line and ";" starts an attribute, so neither may occur
// inside it.
bool cookie_name_ok(const char* name) {
  return !has_line_break(name) && std::strpbrk(name, ";,= \t") == nullptr;
}

// Looser than the name check, since it also serves the expiry: a date such as "Thu, 17 Dec 2026
// 10:00:00 GMT" needs its comma and blanks.
bool cookie_value_ok(const char* value) { return !has_line_break(value) && std::strchr(value, ';') == nullptr; }

// 1 when the value just read kept all its characters; a cut name, URL or
// cookie text would mean another one, so it is refused and logged.
int read_whole(RequestContext& ctx, const Parser& p, const char* what) {
  // The flag speaks of the parser's latest read, so callers ask straight after reading the value,
  // before they take another token.
  if (!p.truncated) return 1;
  ctx_log(ctx, kLogError, "Error: ", what, " too long\n");
  return 0;
}

// Reads "=" and a value after a keyword; 0 when the "=" is missing or the
// value does not fit.
int read_assigned_value(RequestContext& ctx, Parser& p, const Source& src, const char* keyword, char* value,
                        int32_t size) {
  char token[kTokenBufferSize];
  if (next_token(p, src, token) == kTokEnd || std::strcmp(token, "=") != 0) return 0;
  next_value(p, src, false, value, size);
  // The keyword serves as the name in the log line; it is not compared with anything in the
  // template.
  return read_whole(ctx, p, keyword);
}

// A date of the RFC 1123 form, or 0 when the time cannot be written so.
int format_cookie_date(time_t when, char* out, int32_t size) {
  // The names are spelled out here because those of strftime follow the process's locale, while a
  // cookie date must be in English.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm t;
  if (gmtime_r(&when, &t) == nullptr) return 0;
  // tm_year counts from 1900, so 2026 is held as 126. The upper bound keeps "%04d" at four digits.
  if (t.tm_year + 1900 < 1970 || t.tm_year + 1900 > kLastCookieYear) return 0;
  std::snprintf(out, static_cast<size_t>(size), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday],
                t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return 1;
}

}  // namespace

namespace {

// The head of zrnSet as read from one position of a text.
struct SetForm : TagForm {
  // The parser position at which the head began. tag_set reuses a kept form when the parser stands
  // at this same position.
  int32_t from = 0;
  // The position after the ">" token; a run from the kept form moves the parser here instead of
  // reading the head again.
  int32_t head_end = 0;
  std::string target;
  int target_class = 0;  // classify_set_target
  char name[kTokenBufferSize] = {};  // the variable a plain target sets
  NameSlot slot;                     // its slot
  std::string value;     // as read, before its expressions are replaced
  // The value when it is one #...# expression and nothing else.
  bool one_expression = false;
  // Bound when one_expression is true; set_value evaluates it directly and then leaves the value
  // text alone.
  BoundExpression expression;
  // That expression as an integer step, when it is one (a plain target).
  IntegerStep step;
};

// Whether the value's substitution reads one #...# token that is the
// whole value.
bool is_one_expression(const char* value) {
  // For "#x#" the first token equals the whole value and nothing follows, so the answer is true.
  // For "#a##b#" or "n#x#" the first token differs from the value, and the text has to go through
  // the general substitution.
  Parser p;
  Source src = Source::of_text(value);
  char token[kTokenBufferSize];
  if (next_token(p, src, token) != kTokExpression || std::strcmp(token, value) != 0) return false;
  return next_token(p, src, token) == kTokEnd && value[p.pos] == '\0';
}

// Reads the head: target "=" value ">". Null when it fails (logged as
// before).
std::unique_ptr<SetForm> read_set_head(RequestContext& ctx, Parser& p, const char* text) {
  auto form = std::make_unique<SetForm>();
  // Taken before the first read, since every next_ call moves p.pos.
  form->from = p.pos;
  Source src = Source::of_text(text);
  char target[kAttributeSize];
  char value[kAttributeSize];
  char token[kTokenBufferSize];
  next_value(p, src, false, target, sizeof target);
  if (!read_whole(ctx, p, "Variable name of zrnSet")) return nullptr;
  if (next_token(p, src, token) == kTokEnd || std::strcmp(token, "=") != 0) return nullptr;
  next_signed_value(p, src, true, value, sizeof value);
  if (!read_whole(ctx, p, "Value of zrnSet")) return nullptr;
  next_token(p, src, token);  // ">"
  form->head_end = p.pos;
  form->target = target;
  form->target_class = classify_set_target(ctx, target);
  target_variable_name(target, form->name);
  form->value = value;
  form->one_expression = is_one_expression(value);
  if (form->one_expression) bind_expression(value, form->expression);
  // Slot and step are bound for a plain target alone. The other classes are assigned by target
  // text in run_set, which uses the slot just for class 0 and for a computed integer.
  if (form->target_class == 0) {
    form->slot = bind_name_slot(ctx, form->name);
    if (form->one_expression && form->expression.parsed != nullptr)
      bind_integer_step(ctx, *form->expression.parsed, form->step);
  }
  return form;
}

// The value of the head, its expressions replaced. 1, or 0 when an
// expression failed.
int set_value(RequestContext& ctx, const SetForm& head, char* value, const RowContext& row) {
  // The substitution works in the caller's buffer, so the text is copied there first; the head is
  // const and must stay as read for the next run.
  if (!head.one_expression) {
    text_copy_bounded(value, kAttributeSize, head.value.c_str());
    return expand_expressions(ctx, ExpandMode::kPlain, value, kAttributeSize, row);
  }
  // The expression may write up to kExpandValueSize bytes into the slot's buffer, which must be at
  // least that large.
  static_assert(kExpandValueSize <= kValueBufferSize);
  ValueSlot whole;
  if (whole.get() == nullptr) return 0;
  if (compute_bound_exp(ctx, head.expression, whole.get(), kExpandValueSize, row) != ComputeResult::kOk) return 0;
  text_copy_bounded(value, kAttributeSize, whole.get());
  return 1;
}

// Tries the integer step first, which assigns a number without passing through text. When that
// does not apply, the value is evaluated as text, loses its enclosing quotes and is assigned
// according to the target's class.
int run_set(RequestContext& ctx, const SetForm& head, const RowContext& row) {
  // A computed integer carries the marks of its operands.
  int32_t number = 0;
  OutsideMark outside = kNotOutside;
  if (run_integer_step(ctx, head.step, row, &number, &outside)) {
    if (outside != kNotOutside) note_outside_value(ctx, outside);
    return set_slot_number(ctx, head.slot, head.name, number, outside);
  }
  char value[kAttributeSize];
  const char* target = head.target.c_str();
  {
    // The scope covers the evaluation of the value and ends before the assignment, so reads made
    // while assigning, such as those for an index in the target, add no marks to the value.
    OutsideReadScope reads(ctx);
    if (!set_value(ctx, head, value, row)) return kTagStop;
    outside = reads.marks();
  }
  // Done after the expressions are replaced: with x = 1, "z #x#" in quotes first becomes "z 1" in
  // quotes and is then stored as z 1.
  if (is_quoted_string(value)) strip_enclosing_char(value, '"');
  switch (head.target_class) {
    case 2:
      return set_list_elements(ctx, target, value, outside);
    // The value has been evaluated by now, so a failing expression stops the tag before this
    // message is written. The message goes to the log and, for the template's author, into the
    // reply.
    case -1:
      ctx_log(ctx, kLogError, "Error: Illegal variable name ", target, "in ZrnSet\n");
      emit_text(ctx.reply, "Error: Illegal variable: ");
      emit_text(ctx.reply, target);
      emit_text(ctx.reply, "in ZrnSet<BR>\n");
      return kTagStop;
    case 0:
      return set_slot_variable(ctx, head.slot, head.name, value, 0, outside);
    default:
      return assign_variable(ctx, target, value, row, outside);
  }
}

}  // namespace

// zrnSet target = value >
int tag_set(RequestContext& ctx, Parser& p, const char* text, const FormSlot& form, const RowContext& row) {
  const SetForm* kept = form.get<SetForm>();
  // A form kept for another position does not describe this head, so it is passed over and the
  // head is read afresh.
  if (kept != nullptr && kept->from == p.pos) {
    p.pos = kept->head_end;
    return run_set(ctx, *kept, row);
  }
  std::unique_ptr<SetForm> head = read_set_head(ctx, p, text);
  if (head == nullptr) return kTagStop;
  // Taken before the move below empties head. The form itself stays alive in the slot or in owned
  // until run_set returns.
  const SetForm* used = head.get();
  std::unique_ptr<TagForm> owned;
  if (kept == nullptr) {
    form.keep(std::move(head), &owned);
  } else {
    // The slot already holds a form for another position; that one stays, and this form lives for
    // the present run.
    owned = std::move(head);
  }
  return run_set(ctx, *used, row);
}

// The first character is the separator, so ",a,b,,c" sets elements 0 to 3 to a, b, "" and c.
// Elements beyond the last piece are not touched: a shorter list written over a longer one leaves
// the old tail. A failure part way keeps the elements already set.
int set_list_elements(RequestContext& ctx, const char* target, const char* value, OutsideMark outside) {
  if (value[0] == '\0') return set_variable(ctx, target, "", 0, outside);
  char separator = value[0];
  const char* piece = value + 1;
  for (int32_t k = 0;; ++k) {
    const char* end = std::strchr(piece, separator);
    std::string element = end ? std::string(piece, static_cast<size_t>(end - piece)) : std::string(piece);
    if (!set_variable(ctx, target, element.c_str(), k, outside)) return 0;
    if (end == nullptr) return 1;
    piece = end + 1;
  }
}

// zrnLocation URL = url >
int tag_location(RequestContext& ctx, Parser& p, const char* text) {
  ctx_log(ctx, kLogTrace, "Meet ZrnLocation\n");
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  char url[kAttributeSize];
  next_value(p, src, false, token, sizeof token);
  if (text_compare_nocase(token, "URL") != 0) return kTagStop;
  if (!read_assigned_value(ctx, p, src, "URL", url, sizeof url)) return kTagStop;
  if (!expand_expressions_whole(ctx, url, sizeof url, kNoRow)) return kTagStop;
  ctx_log(ctx, kLogTrace, "URL=", url, "\n");
  next_token(p, src, token);  // ">"
  // Tested on the expanded text, since the line break may come from a variable's value.
  if (has_line_break(url)) {
    ctx_log(ctx, kLogError, "Error: Line break in the Location URL\n");
    return kTagStop;
  }
  // The second line feed makes the blank line that ends the reply's header block.
  std::string header = std::string("Location:") + url + "\n\n";
  return text_assign(ctx.location_header, header.c_str());
}

// zrnCookie [Name | Value | Expires = value]... [Secure] >
int tag_cookie(RequestContext& ctx, Parser& p, const char* text) {
  ctx_log(ctx, kLogTrace, "Meet ZrnCookie\n");
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  char name[kAttributeSize] = "";
  char value[kCookieReadSize] = "";
  char expires[kAttributeSize] = "";
  bool secure = false;
  for (;;) {
    if (next_token(p, src, token) == kTokEnd) return kTagStop;
    if (std::strcmp(token, ">") == 0) break;
    const KeywordRow* row = find_keyword_row(cookie_keywords(), token);
    // Skipping drops this one token; an "=" or value after it arrives as a token of the following
    // rounds.
    if (row == nullptr) continue;  // no keyword of the tag
    switch (static_cast<CookieKeyword>(row->field)) {
      case CookieKeyword::kName:
        if (!read_assigned_value(ctx, p, src, "Cookie name", name, sizeof name)) return kTagStop;
        if (!expand_expressions_whole(ctx, name, sizeof name, kNoRow)) return kTagStop;
        break;
      case CookieKeyword::kValue:
        if (!read_assigned_value(ctx, p, src, "Cookie value", value, sizeof value)) return kTagStop;
        // The text as written may take up to 2,047 characters, but what it expands to must fit in
        // kAttributeSize.
        if (!expand_expressions_whole(ctx, value, kAttributeSize, kNoRow)) return kTagStop;
        break;
      case CookieKeyword::kExpires:
        if (!read_assigned_value(ctx, p, src, "Cookie expires", expires, sizeof expires)) return kTagStop;
        if (!expand_expressions_whole(ctx, expires, sizeof expires, kNoRow)) return kTagStop;
        // Comes after the expansion, so that a variable holding 1 or Never is turned into a date
        // as well.
        cookie_expires_date(ctx, expires, sizeof expires);
        break;
      case CookieKeyword::kSecure: secure = true; break;
    }
  }
  if (name[0] == '\0' || value[0] == '\0') return kTagStop;
  if (!cookie_name_ok(name) || !cookie_value_ok(value) || !cookie_value_ok(expires)) {
    ctx_log(ctx, kLogError, "Error: Illegal character in zrnCookie\n");
    return kTagStop;
  }
  std::string line = std::string("Set-Cookie:") + name + "=" + value;
  if (expires[0] != '\0') line += std::string(";expires=") + expires;
  if (secure) line += ";secure";
  line += "\n";
  // The size counts the closing line feed, so a line of 1,023 characters passes and one of 1,024
  // is refused.
  if (static_cast<int32_t>(line.size()) >= kCookieLineSize) {
    ctx_log(ctx, kLogError, "Error: Set-Cookie line too long\n");
    return kTagStop;
  }
  // Updates the request's own cookies too, so that a later #cookie.name# in the template sees the
  // new value.
  if (!set_request_cookie(ctx, name, value)) return kTagStop;
  if (!text_append(ctx.cookie_headers, line.c_str())) return kTagStop;
  ctx_log(ctx, kLogTrace, "Cookie Statement: ", ctx.cookie_headers.c_str(), "\n");
  return kTagGoOn;
}

namespace {

// "On" or "Off" (any case) sets the undefined-name check; 1 when it was one.
int apply_check_switch(RequestContext& ctx, const char* value) {
  if (text_compare_nocase(value, "On") == 0) {
    ctx.run.strict_undefined = 1;
    return 1;
  }
  if (text_compare_nocase(value, "Off") == 0) {
    ctx.run.strict_undefined = 0;
    return 1;
  }
  return 0;
}

}  // namespace

// zrnVarExistCheck On | Off >
int tag_var_exist_check(RequestContext& ctx, Parser& p, const char* text) {
  Source src = Source::of_text(text);
  char value[kAttributeSize];
  char token[kTokenBufferSize];
  next_value(p, src, false, value, sizeof value);
  // The literal word is tried before any expansion; other text is taken as an expression, and a
  // result that is neither word leaves the check as it was.
  if (!apply_check_switch(ctx, value)) {
    if (!expand_expressions(ctx, ExpandMode::kPlain, value, sizeof value, kNoRow)) return kTagStop;
    apply_check_switch(ctx, value);
  }
  next_token(p, src, token);  // ">"
  return kTagGoOn;
}

int set_request_cookie(RequestContext& ctx, const char* name, const char* value) {
  Request& r = ctx.request;
  int32_t count = r.cookie_count < kMaxCookies ? r.cookie_count : kMaxCookies;
  for (int32_t i = 0; i < count && i < r.cookies.size(); ++i) {
    SubmittedPair& cookie = r.cookies.stored(i);
    if (!cookie.name.is_null() && text_compare_nocase(cookie.name.get(), name) == 0)
      return text_assign(cookie.value, value);
  }
  // Slot number count is the first one past the cookies in use.
  SubmittedPair* added = r.cookies.slot(count);
  if (added == nullptr) return 0;
  if (!text_assign(added->name, name) || !text_assign(added->value, value)) {
    // Clears both halves so that no name without its value stays in the slot. cookie_count is
    // raised only after both are stored.
    added->name.reset();
    added->value.reset();
    return 0;
  }
  r.cookie_count = count + 1;
  return 1;
}

void cookie_expires_date(RequestContext& ctx, char* text, int32_t size) {
  cookie_expires_date_at(text, size, std::time(nullptr));
}

void cookie_expires_date_at(char* text, int32_t size, time_t now) {
  char date[kCookieDateSize];
  if (is_integer(text)) {
    int32_t days = 0;
    read_int_prefix(text, &days);
    // The cast comes before the multiplication because a 32-bit product would overflow beyond
    // 24,855 days.
    if (!format_cookie_date(now + static_cast<time_t>(days) * kSecondsPerDay, date, sizeof date)) return;
  } else if (text_compare_nocase(text, "Now") == 0) {
    if (!format_cookie_date(now - kSecondsPerDay, date, sizeof date)) return;
  } else if (text_compare_nocase(text, "Never") == 0) {
    text_copy_bounded(date, sizeof date, kCookieNeverDate);
  } else {
    return;
  }
  // The strict comparison leaves room for the terminator: a date of 29 characters needs a size of
  // at least 30, otherwise the text stays as written.
  if (text_len(date) < size) text_copy_bounded(text, size, date);
}

}  // namespace zrn
