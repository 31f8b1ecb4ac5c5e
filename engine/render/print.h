// Print levels and mail routing: the output of zrnPrint and zrnMail (whose
// executors, engine/tags/tag_print.h, read the levels into the request
// context and call HandleSQL or QuerylessOut).
//
// A print tag is a report with control breaks over the rows of a query:
// its body may nest further zrnPrint or zrnMail tags, each nesting a print
// level (engine/render/print_level.h) with an optional Group expression. A level's
// header text is written when the level opens, its footer when its group
// ends; a level opens again at each change of its group value (an inner
// level also whenever an outer one does), and, without a group, for every
// row when its texts name a column of the query. Footers are rendered with
// the previous row. At a break the levels that change (always the innermost
// ones) close from the innermost outwards and open again from the outermost
// inwards, so every footer stays inside its own group. Without a Query the
// levels are written once: headers from the outermost, then footers from
// the innermost.
//
// A zrnMail level writes a mail instead of page text: when it opens, a mail
// is started in the spool with From, To, Subject, CC, attachment and send
// mode rendered from the current row (line breaks in the header texts
// become blanks), the texts of the level and of the levels inside it are
// appended, and the mail is committed when the level closes. One mail is
// open at a time, so a zrnMail level nested inside another is refused when
// the tag is read. Every mail level needs the request's mail permission
// (error page 10930); spool failures write error page 10230 and the text
// goes on.
//
// A level may insert a text file when it opens (File, Password, PreFormat,
// HTMLFormat): lines escaped (in a "<PRE>" block with PreFormat ON, else
// with "<BR>" line ends) or, with HTMLFormat OFF, copied as they are.
#pragma once

#include <cstdint>

#include "engine/core/compute.h"
#include "engine/core/limits.h"
#include "engine/db/query_record.h"
#include "engine/render/print_level.h"

namespace zrn {

struct RequestContext;

// The tag of a print level: zrnPrint writes page text, zrnMail a mail.
enum class LevelKind : uint8_t { kPrint, kMail };
// A level's texts: the header before its nested level (or its whole text)
// and the footer after it.
enum class LevelText : uint8_t { kHeader, kFooter };
// Where a row stands in the query's rows.
enum class RowPlace : uint8_t { kFirst, kLater };

// Appends a level (with an empty mail header for a mail level). 1, or 0
// when memory runs out.
int new_print_group(RequestContext& ctx, LevelKind kind, PrintLevel** level);
// Stores text as the level's header or footer (a footer of a level with no
// header is stored as its header).
int set_group_text(RequestContext& ctx, LevelText which, int32_t level, const char* text);
// Frees every level.
void free_group(RequestContext& ctx);

// The levels' texts for one row. The query's cached values are the
// previous row; row is the current one.
void Group_Out(RequestContext& ctx, RowPlace place, QueryRecord* query, const RowContext& row);
// Closes every open level after the last row, from the innermost.
void clear_group_out(RequestContext& ctx, QueryRecord* query);
// Whether the level at index need not open again for this row.
bool same_value(RequestContext& ctx, RowPlace place, int32_t level, QueryRecord* query, const RowContext& row);
// Whether the text holds a #name# naming one of the query's columns.
bool text_refers_to_columns(const char* text, const QueryRecord* query);
// Whether the level or an outer one is a mail level.
bool group_output_goes_to_mail(RequestContext& ctx, int32_t level);
// Starts the level's mail with its header texts rendered for the row.
void email_header(RequestContext& ctx, int32_t level, const RowContext& row);
// Inserts the level's file, into the open mail when to_mail. 1, or 0 on
// failure (its error page written).
int group_file_out(RequestContext& ctx, bool to_mail, int32_t level, const RowContext& row);
// Writes all levels once without a query. 1.
int QuerylessOut(RequestContext& ctx);

// Line breaks (CR, LF) of a mail header text become blanks, in place.
void blank_line_breaks(char* text);
// A mail that a failed query left open is never finished: its partly
// written spool file goes.
void discard_open_mail(RequestContext& ctx);

}  // namespace zrn
