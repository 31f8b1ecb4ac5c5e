// Receiving a request from the front end (the reply goes back through a
// PacketSink of proto/reply.h).
//
// Request protocol (the numbers and markers are in proto/items.h), one
// request per connection: the begin marker, item packets "TYPE;VALUE" in
// any order (a later item of a type replaces the earlier value; the value
// may hold further ";"), then the end marker. The value item of an uploaded
// file is followed by the file's data packets.
//
// Item types: 1-35 the CGI fields (3 and 35 integers), 40 the content
// length, 41-44 the URL, variable, cookie and upload counts, 50 and up the
// submitted variables (name even, value odd), 5000 and up the cookies, 10000
// and up the uploads. Anything else, a count outside its table, an index
// beyond its table, a packet that does not start with a number and an
// integer outside 32 bits fail the request.
//
#pragma once

#include <cstdint>

#include "base/text.h"
#include "platform/socket.h"
#include "proto/packet.h"
#include "proto/request.h"

namespace zrn {

struct PacketReader;  // proto/packet.h

// The item packets of one request may carry at most this many bytes in all
// (a stream of items that replace each other counts too); upload data goes
// to files and does not count.
constexpr int64_t kMaxRequestBytes = 32 << 20;

// Where a request's packets come from: the connection, its transport (TCP,
// or the local request socket), and the time by which the whole request,
// uploads included, must have arrived; reader, when set, is the buffer the
// connection is read through (receive_request sets its own).
struct RequestSource {
  int fd = -1;
  SocketKind kind = SocketKind::kPipe;
  Deadline deadline = kNoDeadline;
  PacketReader* reader = nullptr;
};

// Receives the whole request into r and applies the preset variables of its
// remote address. 1 when received; 0 otherwise (also past
// kMaxRequestBytes, or when the request has not arrived whole by the
// deadline), and the caller answers with error page 12020. Items stored
// before a failure stay in r.
int receive_request(const RequestSource& from, Request& r);

// Merges every preset registered for remote_address (runtime/preset_list.h)
// into the request's submitted variables: a submitted variable of the same
// name (the first one) takes the preset value in its place; otherwise the
// variable is appended after the submitted ones, as a form variable. 1 when
// all were merged (also when there is no address or nothing to merge); 0
// when a 513th variable would be needed or memory ran out (the request then
// fails).
int apply_preset_variables(const char* remote_address, Request& r);

// Stores one item. 1 when stored (for an upload value: and its file
// received); 0 for a type or index outside the tables, a bad count or
// integer, no memory, or a failed upload.
int store_request_item(const RequestSource& from, int32_t type, const char* value, Request& r);

// Receives an upload's data packets into a new temporary file (an upload
// name in the \temp entry's folder) and stores its logical name
// ("\Temp\...") in slot. 1 on success; 0 otherwise, with a level-3 log line
// saying why (no \temp entry, the file could not be made or written, the
// connection broke off), and no partial file is left behind.
int receive_upload_file(const RequestSource& from, HeapText& slot);

}  // namespace zrn
