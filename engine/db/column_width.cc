/*
 * Maps a result column's SQL type code to a width, for many types the larger of the column name's
 * length and the room its values take.
 */
#include "engine/db/column_width.h"

#include <cstdio>

#include "base/number.h"
#include "base/text.h"
#include "engine/core/context.h"

namespace zrn {
namespace {

// Ample for the notice: 17 characters of text and at most 6 for a 16-bit code such as -32768, plus
// the terminator.
constexpr int32_t kNoticeSize = 64;

}  // namespace

int32_t column_display_width(RequestContext& ctx, int16_t sql_type, int32_t precision, const char* column_name,
                             int* bindable) {
  auto larger = [](int32_t a, int32_t b) { return a > b ? a : b; };
  int32_t n = text_len(column_name);
  *bindable = 1;
  switch (sql_type) {
    case 1:   // CHAR
    case 12:  // VARCHAR
      // With precision 20 and an 8-character name this gives 21.
      return larger(n, wrap_add(precision, 1));
    case 2:  // NUMERIC
    case 3:  // DECIMAL
      return larger(n, wrap_add(precision, 2));
    case 4:  // INTEGER
      // The longest INTEGER text, -2147483648, has 11 characters; likewise 6 for -32768 below.
      return larger(n, 11);
    case 5:   // SMALLINT
    case -6:  // TINYINT
      return larger(n, 6);
    case 6:  // FLOAT
    case 8:  // DOUBLE
      return larger(n, 22);
    case 7:  // REAL
      return larger(n, 13);
    case 9:  // DATE
      return larger(precision, 10);
    case 10:  // TIME
      return larger(precision, 8);
    case 11:  // TIMESTAMP
      return larger(precision, 23);
    case -7:  // BIT
      return precision == 0 ? 1 : wrap_add(precision, 1);
    case -5:  // BIGINT
      return larger(precision, 20);
    case -2:  // BINARY
      return larger(precision, wrap_mul(2, n));
    case -1:  // LONGVARCHAR
      *bindable = 0;
      return 0;
    // bindable keeps the 1 set above, which tells this 0 from that of long text.
    default: {
      char notice[kNoticeSize];
      std::snprintf(notice, sizeof notice, "Unknow datatype, %d", static_cast<int>(sql_type));
      emit_text(ctx.reply, notice);
      return 0;
    }
  }
}

}  // namespace zrn
