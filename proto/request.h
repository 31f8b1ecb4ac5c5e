// The request object: everything one CGI request brought with it (CGI
// fields, URL and form variables, cookies, uploaded files), the connection it
// arrived on, and the reply output.
//
// One request object lives inside each request context and is used by the
// connection's worker thread only; nothing here takes a lock. Every text is
// a heap copy owned by the object (null when the request did not carry it)
// and is freed with it.
//
// All reply text goes out through `emit_text`. While buffering is 0 the text
// gathers in the 1,024-byte send buffer, which goes to the front end as a
// body pair each time it would overflow (a text of 1,024 characters or more
// goes as a body pair of its own). While buffering is on, the text is held
// in a list of output chunks of at most 1,023 characters, which
// `chunk_flush` later passes to `emit_text` once. At most kMaxHeldChunks are
// held: a template whose loops run on a client's numbers must not hold
// memory without bound. Text beyond them is dropped and `held_overflow` set;
// the interpreter then stops the template and answers with an error page.
// Once a body pair could not be sent, `front_end_gone` is set: the page can
// no longer arrive, and the interpreter stops the template.
//
// The lookups take a caller's buffer holding a name and, on success, write
// the value over it, cut to the buffer size; names compare ignoring ASCII
// case and the first matching index wins.
#pragma once

#include <cstdint>
#include <memory>

#include "base/text.h"
#include "platform/socket.h"
#include "proto/items.h"

namespace zrn {

constexpr int32_t kSendBufferSize = 1024;  // send buffer, terminator included
constexpr int32_t kChunkTextSize = 1024;   // a chunk holds 1,023 characters
constexpr int32_t kMaxHeldChunks = 16384;  // about 16 MiB of held reply text
constexpr int32_t kMaxVariables = 512;
constexpr int32_t kMaxCookies = 256;
constexpr int32_t kMaxUploads = 64;
// `is_submitted_variable` copies the name into a working buffer this size.
constexpr int32_t kSubmittedNameSize = 1024;

// One piece of held reply text.
struct OutputChunk {
  int32_t used = 0;
  char text[kChunkTextSize] = {};
  std::unique_ptr<OutputChunk> next;
};

// The held reply text: a list of chunks, head first. Destroying the list
// frees its chunks one after another (no recursion however long it grew).
class ChunkList {
 public:
  ChunkList() = default;
  ~ChunkList() { clear(); }
  ChunkList(const ChunkList&) = delete;
  ChunkList& operator=(const ChunkList&) = delete;

  OutputChunk* head() const { return head_.get(); }
  OutputChunk* tail() const { return tail_; }
  bool empty() const { return head_ == nullptr; }
  // Appends a new empty chunk; 0 when kMaxHeldChunks are held already or
  // memory runs out.
  int append();
  // Frees every chunk.
  void clear();
  // Moves the whole list into `out` (which must be empty), leaving this empty.
  void detach_into(ChunkList& out);

 private:
  std::unique_ptr<OutputChunk> head_;
  OutputChunk* tail_ = nullptr;
  int32_t count_ = 0;
};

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
  int32_t buffering = 0;
  int32_t header_sent = 0;
  ChunkList chunks;
  uint8_t held_overflow = 0;  // held text was dropped at kMaxHeldChunks
  uint8_t front_end_gone = 0;  // a send to the front end failed
  // The whole request, uploads included, must have arrived by then.
  Deadline receive_deadline = kNoDeadline;
  int pipe = -1;    // the local-socket connection of a pipe request
  int socket = -1;  // the accepted socket of a TCP request
  uint8_t is_tcp = 0;
  int32_t send_used = 0;
  char send_buffer[kSendBufferSize] = {};

  // CGI text fields indexed by their request item type (1 to 35; the
  // integer items 3 and 35 leave their slots null).
  HeapText cgi_text[kCgiItemSlots];
  int32_t server_port = 0;           // item 3
  int32_t number_of_processors = 0;  // item 35
  int32_t content_length = 0;        // item 40

  SubmittedPair variables[kMaxVariables];
  SubmittedPair cookies[kMaxCookies];
  UploadEntry uploads[kMaxUploads];
  int32_t url_count = 0;
  int32_t variable_count = 0;
  int32_t reserved = 0;
  int32_t cookie_count = 0;
  int32_t upload_count = 0;
};

// The request object's older name, kept for code written against it.
using RequestObject = Request;

// Life cycle. request_init empties every field (the transport too);
// request_free frees every text of every slot and every chunk. Files named by
// upload temp names are not deleted.
void request_init(Request& r);
void request_free(Request& r);

// The transport in use: the socket when is_tcp is 1, else the pipe.
int request_transport(const Request& r);

// CGI field accessors (a text or null, or the integer).
const char* request_server_software(const Request& r);
const char* request_server_name(const Request& r);
int32_t request_server_port(const Request& r);
const char* request_server_protocol(const Request& r);
const char* request_request_method(const Request& r);
const char* request_query_string(const Request& r);
const char* request_referer(const Request& r);
const char* request_remote_host(const Request& r);
const char* request_remote_addr(const Request& r);
const char* request_remote_user(const Request& r);
const char* request_remote_ident(const Request& r);
const char* request_auth_user(const Request& r);
const char* request_auth_type(const Request& r);
const char* request_content_type(const Request& r);
const char* request_script_name(const Request& r);
const char* request_gateway_interface(const Request& r);
const char* request_path_info(const Request& r);
const char* request_path_translated(const Request& r);
const char* request_http_user_agent(const Request& r);
const char* request_http_accept(const Request& r);
const char* request_http_from(const Request& r);
const char* request_http_pragma(const Request& r);
const char* request_http_connection(const Request& r);
const char* request_http_host(const Request& r);
const char* request_server_port_secure(const Request& r);
const char* request_userprofile(const Request& r);
int32_t request_content_length(const Request& r);
int32_t request_number_of_processors(const Request& r);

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
// 1 when the name, with one enclosing '#' pair removed, names a form
// variable or else a URL variable.
int is_submitted_variable(const Request& r, const char* name);

// Output.
void emit_text(Request& r, const char* text);
// 1 on success, 0 when a send failed (the send buffer is then unchanged).
int send_buffered(Request& r, const char* text);
int send_text(Request& r, const char* text);
int chunk_add(Request& r);
void chunk_free_all(Request& r);
// Passes the held chunks, head first, to emit_text and frees them; the caller
// switches buffering off first. A second flush sends nothing.
void chunk_flush(Request& r);
// "Content-type: text/html\n" and, when end_headers is non-zero, the blank
// line that ends the headers.
void write_content_type_header(Request& r, int end_headers);
void write_html_footer(Request& r);
// Emits text with & < > " written as HTML entities: for client text shown
// in pages the system writes itself.
void emit_escaped(Request& r, const char* text);
// The debug dumps; client names and values are HTML-escaped.
void dump_cgi_variables(Request& r);
void dump_form_variables(Request& r);
void dump_cookie_variables(Request& r);

}  // namespace zrn
