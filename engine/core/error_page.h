// Error pages and the error e-mail.
//
// An error that a template author or a visitor must see becomes an error
// page: a short HTML block written into the reply, selected by a five-digit
// error code ("10220"). Its texts come from section ErrorMsg of zrnx_msg.ini
// in the configuration folder, read anew at every page: code + "c" is the
// message (required: a code without it gives no page), code + "e" the
// explanation and code + "t" the troubleshooting text; "00000header",
// "00000c", "00000e", "00000t" and "00000footer" are the shared frame, with
// built-in texts where the file has none. Every text read from the file has
// its #...# expressions evaluated for the request (undefined names are no
// error meanwhile) and its doubled marks collapsed.
//
// When LogSendEmail is set and AdminEmail is not empty, each page is also
// mailed to AdminEmail through the mail spool. The error mail is written on
// a spool path of its own, so a zrnMail level that the template has open is
// left alone.
//
// An expression of a messages-file text that raises an error page itself
// would enter error_page again: such a nested call writes nothing and
// returns 0.
//
// Every part of the engine includes this header to raise an error;
// error_page.cc raises and records, error_page_writer.cc writes the page and
// the mail (it alone evaluates, through substitution).
#pragma once

#include <cstdint>

#include "engine/core/limits.h"

namespace zrn {

struct RequestContext;

// Writes the error page of code for the request (through emit_text).
// Sets error_page_sent first. 1 when the whole page was written (whatever
// became of the e-mail); 0 when no page or only a part of it was written.
int error_page(RequestContext& ctx, const char* code);

// Sets element 0 of CurVarName__ to the offending text, then writes error
// page 12100. The result of error_page.
int report_invalid_value(RequestContext& ctx, const char* text);

// Collapses doubled marks in place: from the start, each step turns the
// first "##" after the scan position into "#" or, when there is none, the
// first pair of double quotes into one; the scan goes on after the kept
// character.
void unescape_doubled_marks(char* text);

// Produces the error page of a five-digit code ("10240") for the request:
// records the code in run.last_error_code, counts it, sets run.error_page_sent and
// writes the page. Returns 1 when a page was written, else 0.
int raise_error_page(RequestContext& ctx, const char* code);

// The failure a visitor must see: writes the log line (a, b and c joined,
// at the error level; none when a is null), then raises the error page of
// code. Always 0, the failure the caller returns.
int fail_with_error_page(RequestContext& ctx, const char* code, const char* a = nullptr,
                         const char* b = nullptr, const char* c = nullptr);

}  // namespace zrn
