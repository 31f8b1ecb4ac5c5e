// The request object: everything one CGI request brought with it (CGI
// fields, URL and form variables, cookies, uploaded files), as the receiver
// (proto/receive.h) stored it. What goes back is the reply (proto/reply.h).
//
// One request object lives inside each request context and is used by the
// connection's worker thread only; nothing here takes a lock. Every text is
// a heap copy owned by the object (null when the request did not carry it)
// and is freed with it.
//
// The variables, cookies and uploads are tables of at most kMaxVariables,
// kMaxCookies and kMaxUploads entries, addressed by the index their items
// carry; their storage grows with the highest entry stored (none for an
// empty table). The counts are the ones the request declared: entries below
// a count that were never stored read as empty (null name and value).
//
// The lookups take a caller's buffer holding a name and, on success, write
// the value over it, cut to the buffer size; names compare ignoring ASCII
// case and the first matching index wins.
#pragma once

#include <cstdint>

#include "base/bounded_vector.h"
#include "base/text.h"
#include "proto/items.h"
#include "proto/reply.h"

namespace zrn {

constexpr int32_t kMaxVariables = 512;
constexpr int32_t kMaxCookies = 256;
constexpr int32_t kMaxUploads = 64;

struct SubmittedPair {
  HeapText name;
  HeapText value;
};

struct UploadEntry {
  HeapText name;       // the form field name
  HeapText value;      // the submitted value (the client's file name)
  HeapText temp_name;  // logical name of the temporary file ("\Temp\...")
};

// A fresh Request is in the state request_init gives; destroying it frees
// what request_free frees.
struct Request {
  // CGI text fields indexed by their request item type (1 to 35; the
  // integer items 3 and 35 leave their slots null).
  HeapText cgi_text[kCgiItemSlots];
  int32_t server_port = 0;           // item 3
  int32_t number_of_processors = 0;  // item 35
  int32_t content_length = 0;        // item 40

  BoundedVector<SubmittedPair, kMaxVariables> variables;
  BoundedVector<SubmittedPair, kMaxCookies> cookies;
  BoundedVector<UploadEntry, kMaxUploads> uploads;
  int32_t url_count = 0;
  int32_t variable_count = 0;
  int32_t cookie_count = 0;
  int32_t upload_count = 0;
};

// Life cycle. request_init empties every field; request_free frees every
// text of every slot. Files named by upload temp names are not deleted.
void request_init(Request& r);
void request_free(Request& r);

// The client's address (CGI field REMOTE_ADDR), or null.
const char* request_remote_addr(const Request& r);

// The request item type that carries the CGI field of that lookup name
// ("remote_addr" gives 15), ignoring case; 0 for any other name.
int32_t cgi_field_item(const char* name);

// Lookups: buffer holds the name on entry and the value on success.
// get_cgi_variable: 1 for one of the 28 CGI lookup names ("server_port",
// "remote_addr", ...), 0 with the buffer unchanged for any other name.
int get_cgi_variable(const Request& r, char* buffer, int32_t size);
// The first URL variable (indexes 0 to URL count - 1) of that name.
int get_url_variable(const Request& r, char* buffer, int32_t size);
// The first form variable (URL count to variable count - 1), else the
// submitted value of the first upload of that name.
int get_form_variable(const Request& r, char* buffer, int32_t size);
// 1 and the variable count / URL count as decimal text.
int num_submitted_vars(const Request& r, char* buffer, int32_t size);
int num_submitted_url_vars(const Request& r, char* buffer, int32_t size);

// The debug dumps into the reply; client names and values are HTML-escaped.
void dump_cgi_variables(const Request& r, Reply& reply);
void dump_form_variables(const Request& r, Reply& reply);
void dump_cookie_variables(const Request& r, Reply& reply);

}  // namespace zrn
