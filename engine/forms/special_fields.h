// Special form fields and the plain-file reply.
//
// Before anything else the request driver passes every submitted variable,
// in the request object's order (URL variables, form variables, appended
// preset variables), through apply_special_form_fields, so a later variable
// of a special name overrides an earlier one. Names compare ignoring case:
//   datasource, tablename, username, nextpage, tableowner, tablequalifier,
//   formfields    the form field of that name takes a copy of the value;
//   action        "insert" 1, "update" 2, "query" 10 (any case); any other
//                 value leaves the action as it was;
//   template, script, code
//                 the request's template: the untrusted-script rules are
//                 applied to the value as submitted, the value is mapped to
//                 its physical path (which becomes template_path) and the
//                 folder of that path becomes the template folder.
// Every variable stays an ordinary submitted variable. Then, whatever its
// name, a value that is exactly "currentdate()", "currenttime()" or
// "currentdatetime()" (any case) becomes the local date ("%04d-%02d-%02d"),
// time ("%02d:%02d:%02d") or both, and a value whose first tokens are "cgi",
// "." and a name becomes the value of that CGI field.
//
// send_file_as_is copies a file that is not a template to the reply as it
// stands: read as text (CR LF becomes LF) in pieces of at most 1,023 bytes,
// each sent as text (a NUL byte ends the piece it stands in). The file
// supplies its own header lines.
#pragma once

#include <cstdint>

#include "base/text.h"

namespace zrn {

struct RequestContext;

constexpr int32_t kFilePieceSize = 1024;  // a plain-file piece: 1,023 bytes
// A date and time macro value with its NUL: six fields of any int (a year
// far beyond 9999 included) fit.
constexpr int32_t kMacroValueSize = 72;

// Applies the special fields and value macros to every submitted variable.
// When requested_template is given it receives the last template, script or
// code value as submitted (null when none was), for the information
// requests, which are named by the client's own words. Always 1.
int apply_special_form_fields(RequestContext& ctx, HeapText* requested_template = nullptr);

// Replaces a value macro by its text; 1 when the value was one.
int apply_value_macro(HeapText& value);

// The plain-file reply. 1 when the file was copied; 0 when it cannot be
// opened or is not a regular file (nothing is written then).
int send_file_as_is(RequestContext& ctx, const char* path);

}  // namespace zrn
