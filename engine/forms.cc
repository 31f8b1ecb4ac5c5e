#include "engine/forms.h"

namespace zrn {

// The form insert and update and their follow-up page are built with the
// statement builder; until then an insert or update does nothing.
int form_dml(RequestContext&, int32_t) { return 1; }

void dml_done_page(RequestContext&) {}

}  // namespace zrn
