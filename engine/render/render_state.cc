/*
 * Drops the request's owned render data; scalar settings and mail path stay.
 */
#include "engine/render/render_state.h"

namespace zrn {

void RenderState::end(RequestContext&) {
  table.columns.clear();
  table.cell_forms.reset();
  table.print_levels.clear();
}

}  // namespace zrn
