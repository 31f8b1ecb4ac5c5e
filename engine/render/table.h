// Query result tables: the output of zrnPrintTable (whose executor,
// engine/tags/tag_print.h, reads the head and its zrnPrintTableCol columns
// into the table settings), and the row renderer that the print levels
// share.
//
// A table prints the rows of a named query, or the fields of a delimited
// text file, either as an HTML table (HTMLTable) or as aligned text columns
// in "<PRE><TT>" ... "</TT></PRE>". Its settings are the request's
// TableSettings (engine/render/render_state.h: table_style, col_spacing,
// header_lines, border, width_style and the declared columns, each with its
// width, alignment, header and cell text) and are put back to their
// defaults by reset_table_settings after every successful zrnPrint and
// zrnPrintTable; the database session's max_rows and current_query_name
// stay.
//
// Rows reach the table from the query runner: print_table_open before the
// first row, print_table_header with the first row, replace_field_var for
// every row, print_table_close after the last. Header and cell texts are
// expanded per row: #...# expressions over the row's columns, zrnIf /
// zrnElseIf blocks, and zrnSet, zrnGetProfile and zrnPutProfile tags run;
// any other tag is copied as text. In the text layout a cell is padded to
// its column's width (20 without one) by its visible length, so markup
// counts as it shows.
//
// File tables read the file as fields ended by the delimiter (one or more
// characters) or a line end; fields fill the declared columns in turn,
// whatever the lines, and are written as they are.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/text.h"
#include "engine/core/compute.h"
#include "engine/core/limits.h"
#include "engine/core/variable_list.h"
#include "engine/db/column_width.h"

namespace zrn {

struct RequestContext;

// Results of read_delimited_field.
constexpr int kFieldDelimiter = 1;
constexpr int kFieldLineEnd = 2;
constexpr int kFieldFileEnd = 3;

// The defaults of the table settings; the column texts are freed.
void reset_table_settings(RequestContext& ctx);

// The opening: "<PRE><TT>\n", or the TABLE tag of an HTML table.
void print_table_open(RequestContext& ctx);
// The closing: "</TABLE>" or "</TT></PRE>".
void print_table_close(RequestContext& ctx);

// The header row, only while print_kind is 2 and some column has a header
// text; row is the first row (kNoRow for a file table).
void print_table_header(RequestContext& ctx, const RowContext& row);

// Whether replace_field_var writes a print level's text to the page or
// only leaves it in the buffer.
enum class RowWrite : uint8_t { kToPage, kBufferOnly };

// Renders one row into buffer (size bytes). While print_kind is 2 the row
// is written as a table row; otherwise (print levels) the expansion of the
// one cell text is left in buffer and, with kToPage, written too.
void replace_field_var(RequestContext& ctx, RowWrite write, const RowContext& row, char* buffer, int32_t size);

// Writes cell padded to the column's width by its alignment, then the
// column spacing (text layout).
void write_padded_cell(RequestContext& ctx, int32_t column, const char* cell);

// Prints the declared columns over the fields of a delimited file (its
// name read with the outside marks name_outside). 1, or 0 after an error
// (an empty delimiter, a refused path, a file that does not open: 10260).
int TablefileOut(RequestContext& ctx, const char* file_name, OutsideMark name_outside, const char* password,
                 const char* delimiter);

// Reads the next field of file into field (appended; an empty field leaves
// it as it was; at most kFileFieldChars characters of it are kept, the rest
// is read and dropped). kFieldDelimiter, kFieldLineEnd or kFieldFileEnd.
int read_delimited_field(FILE* file, HeapText& field, const char* delimiter);

}  // namespace zrn
