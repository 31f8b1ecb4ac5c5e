// The sockets that templates opened, shared by every request.
//
// A template holds a socket by its handle (the number zrnSocketOpen writes
// into a variable), and any later request may use or close it. A handle is
// a random number drawn from the kernel's random source for each socket,
// never the socket's descriptor and never the handle of another socket
// still in the table, so a request cannot reach a socket by trying numbers
// (62 random bits among at most kMaxTemplateSockets handles). Its bit 31 is
// clear and its low 31 bits are not all 0: the language's 32-bit integer
// comparisons, which read the low 32 bits, see a positive number, as they
// saw the descriptor numbers of old (`#h gt 0#` stays true). The socket
// tags act only on the handles of this table; any other number is no
// handle, and no system call is made on it.
//
// The table holds at most kMaxTemplateSockets sockets, so a template that
// never closes its sockets cannot take all of the server's descriptors, and
// at most kMaxSocketsPerClient of them opened for one client address (the
// REMOTE_ADDR of the request that opened them), so one client cannot take
// the places of all others;
// and a socket that no tag used for socket_idle_ms() (kSocketIdleMs) is
// closed and its place freed by close_idle_template_sockets, which the
// socket tags call before they act (a full table is swept at once). A
// socket in use by one request stays open until that use ends, even when
// another request closes its handle meanwhile, and is never idle while in
// use; the end of a use counts as its last use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace zrn {

constexpr int32_t kMaxTemplateSockets = 1024;
constexpr int32_t kMaxSocketsPerClient = 64;  // open sockets opened for one client address
constexpr int64_t kSocketIdleMs = 10 * 60 * 1000;  // unused that long: closed

// The idle time in force: kSocketIdleMs, unless the environment variable
// ZARNEX_SOCKET_IDLE_MS gives another whole number of milliseconds of 1 or
// more when the first socket tag runs (for tests).
int64_t socket_idle_ms();

// One socket of the table, the time-out its transfers keep to, the peer
// it is connected to ("address:port", for the log) and the address of the
// client it was opened for ("" when the request named none).
struct TemplateSocket {
  Socket socket;
  int32_t timeout_ms = 0;  // 0: without limit
  std::string peer;
  std::string client;
};

// What register_template_socket did.
enum class SocketRegistration { kTaken, kTableFull, kClientFull, kNoRandomHandle };

// Takes the socket into the table under a new handle (*handle). When the
// table is full, or its client already holds kMaxSocketsPerClient sockets,
// even after the idle sockets were closed (their peers go to
// *closed_idle), or no random number could be drawn, the socket is closed.
SocketRegistration register_template_socket(TemplateSocket socket, int64_t* handle,
                                            std::vector<std::string>* closed_idle);

// A socket of the table held for one use: it stays open while the use
// lasts, and its end is the socket's last use.
class SocketUse {
 public:
  SocketUse() = default;
  SocketUse(int64_t handle, std::shared_ptr<TemplateSocket> socket)
      : handle_(handle), socket_(std::move(socket)) {}
  ~SocketUse();
  SocketUse(const SocketUse&) = delete;
  SocketUse& operator=(const SocketUse&) = delete;
  SocketUse(SocketUse&& other) noexcept = default;
  SocketUse& operator=(SocketUse&& other) noexcept;

  explicit operator bool() const { return socket_ != nullptr; }
  TemplateSocket* operator->() const { return socket_.get(); }
  int64_t handle() const { return handle_; }

 private:
  int64_t handle_ = 0;
  std::shared_ptr<TemplateSocket> socket_;
};

// The socket of that handle, held for the caller's use; empty when the
// number is no handle.
SocketUse find_template_socket(int64_t handle);

// Takes the socket of that handle out of the table; it closes as soon as no
// request uses it. false when the number is no handle.
bool close_template_socket(int64_t handle);

// Closes the sockets that no tag used for the idle time and that no request
// uses now, freeing their places; gives their peers. The table is looked
// through at most once in a tenth of the idle time.
std::vector<std::string> close_idle_template_sockets();

}  // namespace zrn
