// The display width of a result column, by its SQL type code: the width a
// text table pads the column to and the size of the cell its value is
// bound into (engine/db/query_run.h).
#pragma once

#include <cstdint>

namespace zrn {

struct RequestContext;

// The display and buffer width of a result column by its SQL type code;
// bindable is set to 0 for long text (read piecewise), else 1. An unknown
// type writes "Unknow datatype, %d" into the page and gives 0.
int32_t column_display_width(RequestContext& ctx, int16_t sql_type, int32_t precision, const char* column_name,
                             int* bindable);

}  // namespace zrn
