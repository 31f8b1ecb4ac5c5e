/*
 * Answers questions about one stored request: it finds CGI fields and submitted variables by name,
 * reports the variable counts, and writes HTML dumps into a reply. A table ties each CGI lookup
 * name to an item type, and that type leads to the storage: a slot of cgi_text for texts, a member
 * chosen by a switch for integers. URL and form variables share one array split at url_count, so
 * both lookups run the same search over different ranges. Declared counts may exceed what was
 * stored, so the searches stop at the stored size while the dumps print the gaps as empty pairs.
 */
#include "proto/request.h"

#include <cstring>

#include "base/number.h"

namespace zrn {

namespace {

// Decides where a field's value lives: kText reads a slot of cgi_text, kInteger one of the
// request's int32_t members. Content length must stay kInteger, since its item number, 40, lies
// outside the 1 to 35 that index cgi_text.
enum class FieldKind { kText, kInteger };

// One CGI field that the lookups and the dump know by name.
struct CgiField {
  const char* lookup_name;
  int32_t item;  // the request item type that sets it
  FieldKind kind;
  const char* dump_label;  // null: not dumped
};

// A new text row needs an item that is a valid cgi_text index; a new integer row also needs its
// own case in integer_field. A row is dumped only if kDumpOrder lists its item too, and it then
// needs a label.
constexpr CgiField kCgiFields[] = {
    {"server_software", kItemServerSoftware, FieldKind::kText, "SERVER_SOFTWARE="},
    {"server_name", kItemServerName, FieldKind::kText, "SERVER_NAME="},
    {"server_port", kItemServerPort, FieldKind::kInteger, "SERVER_PORT="},
    {"server_protocol", kItemServerProtocol, FieldKind::kText, "SERVER_PROTOCOL="},
    {"request_method", kItemRequestMethod, FieldKind::kText, "REQUEST_METHOD="},
    {"query_string", kItemQueryString, FieldKind::kText, "QUERY_STRING="},
    {"referer", kItemReferer, FieldKind::kText, nullptr},
    {"remote_host", kItemRemoteHost, FieldKind::kText, "REMOTE_HOST="},
    {"remote_addr", kItemRemoteAddr, FieldKind::kText, "REMOTE_ADDR="},
    {"remote_user", kItemRemoteUser, FieldKind::kText, "REMOTE_USER="},
    {"remote_ident", kItemRemoteIdent, FieldKind::kText, "REMOTE_IDENT="},
    {"auth_user", kItemAuthUser, FieldKind::kText, "AUTH_USER="},
    {"auth_type", kItemAuthType, FieldKind::kText, "AUTH_TYPE="},
    {"content_type", kItemContentType, FieldKind::kText, "CONTENT_TYPE="},
    {"script_name", kItemScriptName, FieldKind::kText, "SCRIPT_NAME="},
    {"gateway_interface", kItemGatewayInterface, FieldKind::kText, "GATEWAY_INTERFACE="},
    {"path_info", kItemPathInfo, FieldKind::kText, "PATH_INFO="},
    {"path_translated", kItemPathTranslated, FieldKind::kText, "PATH_TRANSLATED="},
    {"http_user_agent", kItemHttpUserAgent, FieldKind::kText, "HTTP_USER_AGENT="},
    {"http_accept", kItemHttpAccept, FieldKind::kText, "HTTP_ACCEPT="},
    {"http_from", kItemHttpFrom, FieldKind::kText, "HTTP_FROM="},
    {"http_pragma", kItemHttpPragma, FieldKind::kText, "HTTP_PRAGMA="},
    {"http_connection", kItemHttpConnection, FieldKind::kText, "HTTP_CONNECTION="},
    {"http_host", kItemHttpHost, FieldKind::kText, "HTTP_HOST="},
    {"server_port_secure", kItemServerPortSecure, FieldKind::kText, "SERVER_PORT_SECURE="},
    {"userprofile", kItemUserprofile, FieldKind::kText, "USERPROFILE="},
    {"content_length", kItemContentLength, FieldKind::kInteger, "CONTENT_LENGTH="},
    {"number_of_processors", kItemNumberOfProcessors, FieldKind::kInteger, "NUMBER_OF_PROCESSORS="},
};

// The CGI dump's order, by item type.
constexpr int32_t kDumpOrder[] = {
    kItemServerSoftware, kItemServerName, kItemGatewayInterface, kItemServerProtocol, kItemServerPort,
    kItemRequestMethod, kItemHttpAccept, kItemHttpUserAgent, kItemPathInfo, kItemPathTranslated,
    kItemNumberOfProcessors, kItemScriptName, kItemQueryString, kItemRemoteHost, kItemRemoteAddr,
    kItemRemoteIdent, kItemRemoteUser, kItemHttpFrom, kItemHttpPragma, kItemContentType, kItemContentLength,
    kItemAuthType, kItemAuthUser, kItemHttpConnection, kItemHttpHost, kItemServerPortSecure,
    kItemUserprofile};

// The CGI dump uses the result without a null check, so each item in kDumpOrder must have a row in
// kCgiFields.
const CgiField* find_field_by_item(int32_t item) {
  for (const CgiField& f : kCgiFields)
    if (f.item == item) return &f;
  return nullptr;
}

// The default answers for content length, so an integer item without a case of its own would
// silently report that value.
int32_t integer_field(const Request& r, int32_t item) {
  switch (item) {
    case kItemServerPort: return r.server_port;
    case kItemNumberOfProcessors: return r.number_of_processors;
    default: return r.content_length;
  }
}

// Null when the request did not carry the field; callers either skip it or let the copy turn it
// into an empty text.
const char* text_field(const Request& r, int32_t item) { return r.cgi_text[item].get(); }

// The index of the first pair in [from, to) named `name`, or -1.
template <typename Pairs>
int32_t find_pair(const Pairs& pairs, int32_t from, int32_t to, const char* name) {
  if (from < 0) from = 0;
  // With one stored entry and a declared count of 512, `to` drops from 512 to 1. If `from` is then
  // at or past `to`, the loop does not run and the result is -1.
  if (to > pairs.size()) to = pairs.size();  // the entries after hold no name
  for (int32_t i = from; i < to; ++i) {
    const char* n = pairs[i].name.get();
    // An entry can hold a value but no name; skipping it keeps even a search for the empty name
    // from matching it.
    if (n != nullptr && text_compare_nocase(n, name) == 0) return i;
  }
  return -1;
}

// Formats into a local buffer first, because the caller's may be too small: 8080 with size 3
// becomes "80" and the terminator. The longest int32_t, -2147483648, takes 11 characters, so 16
// are enough.
void write_decimal(char* buffer, int32_t size, int32_t value) {
  char digits[16];
  format_int(value, digits, sizeof digits);
  text_copy_bounded(buffer, size, digits);
}

// Walks the declared count, not the stored size. With a count of 3 and only id=7 stored, the
// output is id=7 followed by two bare "=" lines. A null name or value prints as empty text.
template <typename Pairs>
void dump_pairs(Reply& reply, const char* heading, const Pairs& pairs, int32_t count) {
  emit_text(reply, heading);
  // The declared count may be larger than the table can ever hold, so it is cut before it is used
  // as an index.
  if (count > Pairs::kLimit) count = Pairs::kLimit;
  for (int32_t i = 0; i < count; ++i) {
    emit_escaped(reply, pairs[i].name.c_str());
    emit_text(reply, "=");
    emit_escaped(reply, pairs[i].value.c_str());
    emit_text(reply, "<BR>");
  }
}

}  // namespace

// ---- life cycle ----

void request_init(Request& r) {
  // Freeing first lets a used request be initialised again; the numbers below need their own reset
  // because request_free leaves them alone.
  request_free(r);
  r.server_port = 0;
  r.number_of_processors = 0;
  r.content_length = 0;
  r.url_count = 0;
  r.variable_count = 0;
  r.cookie_count = 0;
  r.upload_count = 0;
}

// Leaves the counts and integer fields at their old values. Lookups then find no names, but a dump
// would still print one empty pair for each declared entry, so call request_init before reusing
// the object.
void request_free(Request& r) {
  for (HeapText& t : r.cgi_text) t.reset();
  r.variables.clear();
  r.cookies.clear();
  r.uploads.clear();
}

// ---- accessors ----

const char* request_remote_addr(const Request& r) { return text_field(r, kItemRemoteAddr); }

// ---- lookups ----

int32_t cgi_field_item(const char* name) {
  for (const CgiField& f : kCgiFields)
    if (text_compare_nocase(name, f.lookup_name) == 0) return f.item;
  // Item types start at 1, so 0 cannot be mistaken for a field.
  return 0;
}

int get_cgi_variable(const Request& r, char* buffer, int32_t size) {
  for (const CgiField& f : kCgiFields) {
    if (text_compare_nocase(buffer, f.lookup_name) != 0) continue;
    if (f.kind == FieldKind::kInteger) {
      write_decimal(buffer, size, integer_field(r, f.item));
    } else {
      // A known field that the request did not carry gives an empty text and still returns 1; only
      // an unknown name gives 0.
      text_copy_bounded(buffer, size, text_field(r, f.item));
    }
    // The buffer now holds the value instead of the name, so the loop must not compare it again.
    return 1;
  }
  return 0;
}

int get_url_variable(const Request& r, char* buffer, int32_t size) {
  int32_t i = find_pair(r.variables, 0, r.url_count, buffer);
  // The name is still intact here, so the caller can pass the same buffer to another lookup.
  if (i < 0) return 0;
  text_copy_bounded(buffer, size, r.variables[i].value.get());
  return 1;
}

// Starts at url_count, so a URL variable of the same name is not seen. Uploads are searched only
// after the form variables fail, which means a form variable hides an upload of the same name.
int get_form_variable(const Request& r, char* buffer, int32_t size) {
  int32_t i = find_pair(r.variables, r.url_count, r.variable_count, buffer);
  if (i >= 0) {
    text_copy_bounded(buffer, size, r.variables[i].value.get());
    return 1;
  }
  // Takes the smaller of declared and stored: 5 declared with 2 stored searches 2.
  int32_t uploads = r.upload_count < r.uploads.size() ? r.upload_count : r.uploads.size();
  for (int32_t k = 0; k < uploads; ++k) {
    const char* n = r.uploads[k].name.get();
    if (n != nullptr && text_compare_nocase(n, buffer) == 0) {
      text_copy_bounded(buffer, size, r.uploads[k].value.get());
      return 1;
    }
  }
  return 0;
}

// Counts URL and form variables together, as declared: 2 URL and 4 form variables give "6".
// Whatever the buffer held on entry is ignored.
int num_submitted_vars(const Request& r, char* buffer, int32_t size) {
  write_decimal(buffer, size, r.variable_count);
  return 1;
}

int num_submitted_url_vars(const Request& r, char* buffer, int32_t size) {
  write_decimal(buffer, size, r.url_count);
  return 1;
}

// ---- debug dumps ----

void dump_cgi_variables(const Request& r, Reply& reply) {
  emit_text(reply, "<BR><B>The CGI Variables:</B><BR>");
  for (int32_t item : kDumpOrder) {
    const CgiField* f = find_field_by_item(item);
    if (f->kind == FieldKind::kInteger) {
      char digits[16];
      format_int(integer_field(r, item), digits, sizeof digits);
      emit_text(reply, f->dump_label);
      emit_text(reply, digits);
    } else {
      const char* value = text_field(r, item);
      // Absent texts leave no line, whereas the integer fields are printed even when they are 0.
      if (value == nullptr) continue;
      emit_text(reply, f->dump_label);
      // Values come from the client and are escaped so that markup in them shows as text; the
      // labels are fixed and go out as they are.
      emit_escaped(reply, value);
    }
    emit_text(reply, "<BR>");
  }
}

// Starts at index 0 and ends at variable_count, so the URL variables come first and the form
// variables follow without a break.
void dump_form_variables(const Request& r, Reply& reply) {
  dump_pairs(reply, "<BR><B>The URL and Form Variables:</B><BR>", r.variables, r.variable_count);
}

void dump_cookie_variables(const Request& r, Reply& reply) {
  dump_pairs(reply, "<BR><B>The Cookie Variables:</B><BR>", r.cookies, r.cookie_count);
}

}  // namespace zrn
