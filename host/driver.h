// The request driver: answers one received request from end to end.
//
// handle_request applies the special form fields (which give the request
// its template path and action), answers the information requests, and
// otherwise either runs the template (a path holding ".zrm" in any case:
// the submitted fields are validated, then the form is inserted or updated
// or the template runs, as the action asks) or copies the plain file to the
// reply. The debug appendices that the configuration switches on follow
// (EchoTime, EchoTimeSQL, EchoSQL, EchoCGI, EchoForm, in that order), except
// after a plain file that cannot be opened, which gets error page 10220
// alone. Then the reply is ended ("__EndReply") and the request ends
// (end_request of engine/core/context.h): its queries, template variables
// and print levels are freed, its connections given back, "---End All---"
// logged and the files it left open closed.
//
// Information requests, named by the template the client submitted:
// - no template at all, or the tokens "?" and "info": the product
//   information page;
// - the token "superuser" and two more tokens: the version page when the
//   second of them equals AdminPassword of zrnxsvr.ini (read at each use,
//   compared ignoring case and in constant time, never logged), the warning
//   page otherwise; with no AdminPassword configured every password is wrong.
#pragma once

#include <cstdint>

namespace zrn {

struct RequestContext;

// Product constants, also shown by the About box.
constexpr const char* kProductVersion = "2.1 Client-Server\n";
constexpr const char* kProductCompileNumber = "151\n";
constexpr const char* kProductReleaseDate = "1996.10.02 09:00 PM\n";
constexpr const char* kProductOperatingSystem = "Linux\n";

constexpr int32_t kAdminPasswordReadSize = 256;  // AdminPassword read at each use
constexpr int32_t kVersionReadSize = 1024;       // Version of section Main
constexpr int32_t kAppendixLineSize = 256;       // the two time lines

// Answers the request; the reply has been ended when it returns. Always 1.
int handle_request(RequestContext& ctx);

// Answers an information request. 1 when the template named one and it was
// answered; 0 for an ordinary request. requested_template is the template
// as the client submitted it (null when none was).
int handle_admin_request(RequestContext& ctx, const char* requested_template);

// The debug appendices that the configuration switches on; started_ms is
// the request's start on the steady clock (now_ms of platform/clock.h).
void write_debug_appendices(RequestContext& ctx, int64_t started_ms);

// The product information page. 1, or 0 without output when the path of
// zrnxsvr.ini cannot be determined.
int display_info(RequestContext& ctx);

}  // namespace zrn
