// The query record: one named SQL statement of a template (zrnDbQuery).
//
// The database session's `queries` list (engine/db/db_session.h) holds the records in the order the
// tags ran; lookups compare names ignoring ASCII case and take the first
// record of a name. A record owns its texts and column buffers; the column
// array exists once the query has run (buffers_allocated) with
// column_capacity entries, and grows (keeping its entries) when a later run
// brings more columns. A cached value buffer grows when a later run brings
// a longer value; its size is value_size.
#pragma once

#include <cstdint>
#include <memory>

#include "base/text.h"
#include "engine/core/limits.h"
#include "engine/core/variable_list.h"

namespace zrn {

struct QueryColumn {
  char name[kColumnNameSize] = {};
  std::unique_ptr<char[]> value;  // value of the row last delivered or fetched
  int32_t value_size = 0;         // bytes of value
  int32_t width = 0;              // display and buffer width
  int16_t bound = 0;              // 1 bound, 0 read piecewise
};

struct QueryRecord {
  HeapText name;
  HeapText data_source;
  OutsideMark name_outside = kNotOutside;         // the outside marks the name was built from
  OutsideMark data_source_outside = kNotOutside;  // and those of the data source
  HeapText sql;
  int16_t column_count = 0;
  std::unique_ptr<QueryColumn[]> columns;  // column_capacity entries once allocated
  int32_t column_capacity = 0;
  int32_t printing = 0;
  int32_t buffers_allocated = 0;
  int32_t first_row_cached = 0;
  int32_t row_count = -1;  // -1 unknown
  int32_t max_rows = -1;   // -1 not given
  int32_t debug = -1;
  int32_t executed = 0;    // 1 once a statement that changes data has run: it never runs again
};

}  // namespace zrn
