// zrnPrint | zrnMail [keyword [= value]]... > text [zrnPrint | zrnMail level]... </zrnPrint | /zrnMail>
// zrnPrintTable [keyword [= value]]... > [zrnPrintTableCol [keyword = value]... >]... </zrnPrintTable>
//
// The print tags: they read their heads and bodies into the table settings
// and print levels of the request context, then print a named query (or,
// zrnPrintTable only, a delimited file, or zrnPrint alone its texts once)
// through the output side (engine/render/print.h, engine/render/table.h).
//
// zrnPrint keywords: Query, MaxRows, Group (a name or scope.name), Type,
// File, Password, PreFormat, HTMLFormat; zrnMail also To, From, Subject,
// CC, Attach and SendMode. A nested zrnPrint or zrnMail in the text opens
// an inner level (one at each depth); a zrnMail inside another zrnMail is
// refused, and so is any zrnMail without the request's mail permission
// (error page 10930). A level's text keeps at most 16,383 characters.
//
// zrnPrintTable keywords: Query, MaxRows, ColSpacing, HeaderLines,
// HTMLTable, Border, ColHeaders, WidthStyle, File, Password, Delimiter;
// zrnPrintTableCol: Width, Text, Header, Align (at most 512 columns).
// Query wins over File; a tag with neither fails.
//
// zrnPrint and zrnPrintTable write with the table settings of their kind
// (print_kind 1 and 2) and put them back to their defaults when they
// succeeded; zrnMail keeps them. max_rows and the current query name stay.
#pragma once

#include "lang/parser.h"

namespace zrn {

struct RequestContext;

// The executors (engine/registry.cc): kTagGoOn printed, kTagStop failed.
int tag_print(RequestContext& ctx, Parser& p, const char* text);
int tag_mail(RequestContext& ctx, Parser& p, const char* text);
int tag_print_table(RequestContext& ctx, Parser& p, const char* text);

}  // namespace zrn
