// The tags that work on the request itself: zrnSet (template variables),
// zrnLocation and zrnCookie (the deferred reply headers) and
// zrnVarExistCheck (the undefined-name check).
//
// Each executor is called with the parser after the tag name and reads the
// tag's attributes up to and including its ">"; 1 lets the template go on,
// 0 stops it.
//
// Header texts are checked before they are kept: a Location URL, a cookie
// name, value or expiry holding CR or LF fails the tag, and so does a cookie
// name holding ";", ",", "=", a blank or a tab, or a cookie value or expiry
// holding ";" (it would add cookie attributes). A header text, a variable
// name or a zrnSet value as written that would not fit fails the tag rather
// than being cut.
//
// Cookie expiry: a number of days, "Now" (yesterday, which deletes the
// cookie) and "Never" (a date far ahead) are written in the RFC 1123 form
// browsers read ("Thu, 17 Dec 2026 10:00:00 GMT"); any other text stays as
// written.
#pragma once

#include <cstdint>
#include <ctime>

#include "engine/core/variables.h"
#include "lang/parser.h"

namespace zrn {

struct RequestContext;
struct RowContext;
class FormSlot;

constexpr int32_t kAttributeSize = 1024;    // an attribute value
constexpr int32_t kCookieReadSize = 2048;   // a cookie value as read
constexpr int32_t kCookieLineSize = 1024;   // one Set-Cookie line
constexpr int32_t kCookieDateSize = 32;     // "Thu, 17 Dec 2026 10:00:00 GMT"
constexpr const char* kCookieNeverDate = "Fri, 31 Dec 9999 23:59:59 GMT";

// zrnSet keeping in the tag's slot what it read from its head: the target,
// its class and name, and the value; a value that is one #...# expression
// alone is bound to its parsed form and evaluated without the
// substitution's reading. The interpreter runs it with no row, a cell text
// with the row being printed.
int tag_set(RequestContext& ctx, Parser& p, const char* text, const FormSlot& form, const RowContext& row);
int tag_location(RequestContext& ctx, Parser& p, const char* text);
int tag_cookie(RequestContext& ctx, Parser& p, const char* text);
int tag_var_exist_check(RequestContext& ctx, Parser& p, const char* text);

// name[] := the pieces of value split at its first character, each with
// the outside mark given. 1 or 0.
int set_list_elements(RequestContext& ctx, const char* target, const char* value,
                      OutsideMark outside = kNotOutside);
// The request's cookie of that name (ignoring case) takes the value, or a
// new cookie is appended. 1, or 0 when memory runs out or the table is full.
int set_request_cookie(RequestContext& ctx, const char* name, const char* value);
// Rewrites an Expires value (size bytes) as described above, for the time
// now. cookie_expires_date_at does it for a given time.
void cookie_expires_date(RequestContext& ctx, char* text, int32_t size);
void cookie_expires_date_at(char* text, int32_t size, time_t now);

}  // namespace zrn
