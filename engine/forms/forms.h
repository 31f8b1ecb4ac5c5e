// Forms: validation of the submitted fields, and the insert or update of a
// table row that the special form fields steer.
//
// The request driver validates the submitted fields of every template
// request (with the reply held, so the validation page can follow the
// content type) and then, for the action "insert" or "update", runs the
// form's statement (engine/forms/form_dml.h) and writes the page that follows it.
//
// Validation rules are submitted variables themselves, usually hidden
// fields, named after the field X they govern (names ignore case):
//   X_required   message    X must be submitted and not empty
//   X_range      bounds     "Min = n" and/or "Max = n": min <= X <= max
//   X_integer    message    an integer; a decimal number is rounded half
//                           away from zero and stored back into X
//   X_float      message    a decimal number
//   X_mask=PAT   message    X matches the mask pattern (engine/forms/form_mask.h)
//   X_date       message    part, "/" or "-", part, optionally again "/" or
//                           "-" and a part
// Every rule but X_required lets an empty X pass. Each field lists at most
// one failure: its first failing rule in the order of the rule fields.
// Failures make the fixed page of error 10010, one "<li>" item each; every
// text on it that came with the request (messages, values, names) is
// HTML-escaped. A range value or bound that does not begin with a number
// fails the rule, and so does a rounding that leaves 32 bits.
#pragma once

#include <cstdint>

namespace zrn {

struct RequestContext;
enum class FormAction : int32_t;  // a form's action (engine/forms/form_target.h)

// Longest rule field name that can match ("X" and its suffix).
constexpr int32_t kRuleNameChars = 1023;
// The range message and each bound's text: 1,023 characters.
constexpr int32_t kRangeTextSize = 1024;

// Checks the submitted fields against their validation rules; a failure
// writes its page (held by the caller's buffering). 1 valid, 0 not. A range
// rule whose "Min" or "Max" lacks its "=" ends validation at once with 0,
// writing nothing more.
int validate_form_fields(RequestContext& ctx);

// Writes the head of the validation page when first is true.
void form_error_header(RequestContext& ctx, bool first);

// Inserts (FormAction::kInsert) or updates (FormAction::kUpdate) the form's
// row. 1 on success; on failure its own output stands.
int form_dml(RequestContext& ctx, FormAction action);

// The page after a successful insert or update: the success line, or the
// next page copied as it stands. A next page that is refused (outside the
// template folders, a template) or cannot be opened gives the success line
// too, with a log line naming it: the row is written either way.
void dml_done_page(RequestContext& ctx);

}  // namespace zrn
