#include "engine/forms.h"

namespace zrn {

// Validation rules, the form insert and update and their follow-up page are
// built with the form handling; until then every form is valid and an
// insert or update does nothing.
int validate_form_fields(RequestContext&) { return 1; }

int form_dml(RequestContext&, int32_t) { return 1; }

void dml_done_page(RequestContext&) {}

}  // namespace zrn
