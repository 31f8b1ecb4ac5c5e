// The sockets that templates opened, shared by every request.
//
// A template holds a socket by its number (the handle zrnSocketOpen writes
// into a variable), and any later request may use or close it. The socket
// tags act only on the numbers of this table: sockets that zrnSocketOpen
// opened and that are still open. Any other number (one never opened, one
// already closed, the number of the server's log file, listener or
// database connection) is no handle, and no system call is made on it.
//
// The table holds at most kMaxTemplateSockets sockets, so a template that
// never closes its sockets cannot take all of the server's descriptors.
// A socket in use by one request stays open until that use ends, even when
// another request closes its handle meanwhile: its number cannot pass to a
// new descriptor under a running send or receive.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/socket.h"

namespace zrn {

constexpr int32_t kMaxTemplateSockets = 1024;

// One socket of the table and the time-out its transfers keep to.
struct TemplateSocket {
  Socket socket;
  int32_t timeout_ms = 0;  // 0: without limit
};

// Takes the socket into the table: its number, or -1 when the table is full
// (the socket is then closed).
int register_template_socket(Socket socket, int32_t timeout_ms);

// The socket of that number, held for the caller's use; null when the
// number is no handle.
std::shared_ptr<TemplateSocket> find_template_socket(int64_t number);

// Takes the socket of that number out of the table; it closes as soon as no
// request uses it. false when the number is no handle.
bool close_template_socket(int64_t number);

}  // namespace zrn
