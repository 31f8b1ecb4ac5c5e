// Forms: validation of the submitted fields, and the insert or update of a
// table row that the special form fields steer.
//
// The request driver validates the submitted fields of every template
// request and then, for the action "insert" or "update", runs the form's
// statement and writes the page that follows it.
#pragma once

#include <cstdint>

namespace zrn {

struct RequestContext;

// Checks the submitted fields against their validation rules; a failure
// writes its list of errors (held by the caller's buffering). 1 valid, 0 not.
int validate_form_fields(RequestContext& ctx);

// Inserts (action 1) or updates (action 2) the form's row. 1 on success; on
// failure its own output stands.
int form_dml(RequestContext& ctx, int32_t action);

// The page after a successful insert or update.
void dml_done_page(RequestContext& ctx);

}  // namespace zrn
