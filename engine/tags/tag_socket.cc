/*
 * Runs the four socket tags of a template: open, close, send text and receive text. Open sockets
 * live in a table outside the request, and a template holds on to one only by the 64-bit handle
 * that the open tag writes into a variable. Each tag first clears out idle sockets, then reads its
 * head; open connects and registers a socket, while the others look theirs up by handle and work
 * on it through a SocketUse. A head that can't be read or a failing expression ends the tag with
 * kTagStop, whereas a failed connection, an unknown handle or a failed transfer lets the template
 * go on with "0" for RetVar.
 */
#include "engine/tags/tag_socket.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/tag_head.h"
#include "engine/core/tag_result.h"
#include "engine/core/variables.h"
#include "engine/tags/tag_socket_handles.h"
#include "platform/host_address.h"
#include "proto/request.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/net.h"

namespace zrn {
namespace {

constexpr int32_t kSize = kSocketKeywordSize;

// Fails the tag with a log line.
int refuse(RequestContext& ctx, const char* why) {
  // The helpers that answer 1 or 0 return this result directly, so their callers' tests rely on
  // kTagStop being false.
  ctx_log(ctx, kLogError, "Error: ", why, "\n");
  return kTagStop;
}

// The time-out of a new connection in milliseconds: Timeout seconds when
// positive, else the configured SocketTimeout (0: without limit).
int32_t connect_timeout_ms(const RequestContext& ctx, int32_t seconds) {
  // A Timeout of 0 or below counts as not given and falls back to the configured one. The product
  // is formed in 64 bits because 3000000 seconds already make 3000000000 ms, more than an int32_t
  // holds; such a value is cut to INT32_MAX, and a negative setting becomes 0.
  int64_t ms = static_cast<int64_t>(seconds > 0 ? seconds : copy_settings(ctx.config).socket_timeout) * 1000;
  return ms > INT32_MAX ? INT32_MAX : ms < 0 ? 0 : static_cast<int32_t>(ms);
}

// The dotted address of the host the head names: the last of DomainName
// (resolved) and IPAddress given. 0 when a name cannot be resolved.
int host_address(RequestContext& ctx, TagKeyword& domain, TagKeyword& ip, char* dotted) {
  dotted[0] = '\0';
  // The later of the two keywords in the head wins, and the loser is not even expanded. With
  // IPAddress first and DomainName second, only the name is expanded and resolved.
  if (domain.given && domain.given_at > ip.given_at) {
    if (!expand_keyword(ctx, domain)) return 0;
    if (host_ip_address(domain.value, domain.size, dotted, kDottedSize)) return 1;
    return refuse(ctx, "The host name can not be resolved");
  }
  // With neither keyword the address stays empty and this still counts as success, so the outcome
  // is decided by the connection attempt and shows in RetVar instead of stopping the template.
  if (!ip.given) return 1;
  if (!expand_keyword(ctx, ip)) return 0;
  if (text_len(ip.value) >= kDottedSize) return 1;  // no address: the connection fails
  text_copy_bounded(dotted, kDottedSize, ip.value);
  return 1;
}

// Logs the sockets closed for being unused (engine/tags/tag_socket_handles.h).
void log_closed_idle(RequestContext& ctx, const std::vector<std::string>& peers) {
  for (const std::string& peer : peers) {
    char line[160];
    std::snprintf(line, sizeof line, "Warning: The socket to %s was unused for %lld seconds and is closed\n",
                  peer.c_str(), static_cast<long long>(socket_idle_ms() / 1000));
    ctx_log(ctx, kLogWarning, line);
  }
}

// Closes the idle sockets of the table; every socket tag does so first.
void close_idle_sockets(RequestContext& ctx) { log_closed_idle(ctx, close_idle_template_sockets()); }

// Connects and takes the socket into the table. 1 with its handle, else 0
// (logged).
int connect_socket(RequestContext& ctx, const char* dotted, int32_t port, int32_t timeout_ms, int64_t* handle) {
  int fd = -1;
  int connected = tcp_connect(dotted, port, &fd, timeout_ms);
  TemplateSocket socket;
  // The descriptor gets its owner before the result is looked at, so the early return below has
  // nothing to close by hand.
  socket.socket.reset(fd);
  if (connected != 1) {
    ctx_log(ctx, kLogWarning, "Warning: No connection to ", dotted, "\n");
    return 0;
  }
  socket.timeout_ms = timeout_ms;
  socket.peer = std::string(dotted) + ":" + std::to_string(port);
  // A request without a remote address is registered under the empty string, since a std::string
  // can't be built from null.
  const char* client = request_remote_addr(ctx.request);
  socket.client = client != nullptr ? client : "";
  std::vector<std::string> closed_idle;
  SocketRegistration taken = register_template_socket(std::move(socket), handle, &closed_idle);
  // Registering may close idle sockets of its own accord, so these are logged whether or not the
  // new socket was taken.
  log_closed_idle(ctx, closed_idle);
  if (taken == SocketRegistration::kTableFull) {
    char why[160];
    std::snprintf(why, sizeof why, "Error: No socket opened: %d sockets are open, none unused for %lld seconds\n",
                  kMaxTemplateSockets, static_cast<long long>(socket_idle_ms() / 1000));
    ctx_log(ctx, kLogError, why);
  } else if (taken == SocketRegistration::kClientFull) {
    char why[200];
    // The client text is cut to 64 characters so that the counts after it still fit into the line.
    std::snprintf(why, sizeof why,
                  "Error: No socket opened: %d sockets are open for the client %.64s, none unused for %lld seconds\n",
                  kMaxSocketsPerClient, client != nullptr ? client : "", static_cast<long long>(socket_idle_ms() / 1000));
    ctx_log(ctx, kLogError, why);
  } else if (taken == SocketRegistration::kNoRandomHandle) {
    ctx_log(ctx, kLogError, "Error: No socket opened: no random number for its handle\n");
  }
  return taken == SocketRegistration::kTaken ? 1 : 0;
}

// A handle as the tags read it: a whole number of 64 bits. false for any
// other text.
bool read_handle(const char* text, int64_t* handle) {
  if (!is_integer(text)) return false;
  // from_chars takes a minus sign but no plus, so "+42" is read from its "4" on. A number past 64
  // bits, such as 9223372036854775808, comes back with an error and is no handle.
  if (*text == '+') ++text;
  const char* end = text + std::strlen(text);
  auto [stop, error] = std::from_chars(text, end, *handle);
  return error == std::errc() && stop == end;
}

// Evaluates the Handle of a head and finds its socket. 1 (an empty use when
// the number is no handle), or 0 when the tag fails.
int find_handle(RequestContext& ctx, const TagKeyword& handle, SocketUse* socket) {
  *socket = SocketUse();
  if (!handle.given) return refuse(ctx, "No Handle for the socket");
  auto value = std::make_unique<char[]>(kValueBufferSize);
  if (compute_exp(ctx, handle.value, value.get(), kValueBufferSize, kNoRow) != ComputeResult::kOk) return 0;
  int64_t number = 0;
  // Text that is no handle and a handle without a socket end alike: an empty use, one warning and
  // a return of 1. Callers must therefore test the use before reaching through it.
  if (read_handle(value.get(), &number)) *socket = find_template_socket(number);
  if (!*socket) ctx_log(ctx, kLogWarning, "Warning: No open socket of that handle\n");
  return 1;
}

}  // namespace

// zrnSocketOpen [DomainName | IPAddress | PortNumber | Handle | Timeout | RetVar = value]... >
int tag_socket_open(RequestContext& ctx, Parser& p, const char* text) {
  char domain[kSize] = "", ip[kSize] = "", port[kSize] = "", handle[kSize] = "", timeout[kSize] = "", ret[kSize] = "";
  // The code below picks keywords by their position in this array, so a reordering must be carried
  // through to each keys[n].
  TagKeyword keys[] = {{"DomainName", domain, kSize},     {"IPAddress", ip, kSize},
                       {"PortNumber", port, kSize, true}, {"Handle", handle, kSize},
                       {"Timeout", timeout, kSize, true}, {"RetVar", ret, kSize}};
  close_idle_sockets(ctx);
  if (!read_tag_head(ctx, p, text, socket_open_keywords(), keys, std::size(keys))) return kTagStop;
  if (!keys[2].given) return refuse(ctx, "No PortNumber for the socket");
  int32_t port_number = 0, seconds = 0;
  // The result has three cases: negative when the evaluation failed, 0 when the value is no whole
  // number, otherwise the number is set.
  int whole = evaluate_whole_keyword(ctx, keys[2], &port_number);
  if (whole < 0) return kTagStop;
  if (whole == 0 || port_number < 0) return refuse(ctx, "The PortNumber is no integer of 0 or more");
  // Here Handle is the name of the variable to fill, not an expression as in the other tags. It is
  // checked before connecting, so no socket is opened whose handle would have nowhere to go.
  if (!keys[3].given || handle[0] == '\0') return refuse(ctx, "No Handle for the socket");
  if (keys[4].given) {
    whole = evaluate_whole_keyword(ctx, keys[4], &seconds);
    if (whole < 0) return kTagStop;
    if (whole == 0) return refuse(ctx, "The socket's Timeout is no integer");
  }
  flush_before_wait(ctx.reply);  // the name's look-up and the connect may wait
  char dotted[kDottedSize];
  if (!host_address(ctx, keys[0], keys[1], dotted)) return kTagStop;
  int64_t number = 0;
  int opened = connect_socket(ctx, dotted, port_number, connect_timeout_ms(ctx, seconds), &number);
  if (opened) {
    // The longest 64-bit number, -9223372036854775808, takes 20 characters and the terminator,
    // which fits.
    char written[24];
    std::snprintf(written, sizeof written, "%lld", static_cast<long long>(number));
    assign_variable(ctx, handle, written, kNoRow);
  }
  set_result_variable(ctx, keys[5], opened ? "1" : "0");
  return kTagGoOn;
}

// zrnSocketClose [Handle | RetVar = value]... >
int tag_socket_close(RequestContext& ctx, Parser& p, const char* text) {
  char handle[kSize] = "", ret[kSize] = "";
  TagKeyword keys[] = {{"Handle", handle, kSize}, {"RetVar", ret, kSize}};
  // As this comes before the look-up, a socket left idle too long is already gone even for the tag
  // that names it.
  close_idle_sockets(ctx);
  if (!read_tag_head(ctx, p, text, socket_close_keywords(), keys, std::size(keys))) return kTagStop;
  SocketUse socket;
  if (!find_handle(ctx, keys[0], &socket)) return kTagStop;
  // The use is tested first because an empty one has no handle to close.
  bool closed = socket && close_template_socket(socket.handle());
  set_result_variable(ctx, keys[1], closed ? "1" : "0");
  return kTagGoOn;
}

// zrnSocketSendText [Handle | RetVar | Text = value]... >
int tag_socket_send_text(RequestContext& ctx, Parser& p, const char* text) {
  char handle[kSize] = "", ret[kSize] = "";
  auto expression = std::make_unique<char[]>(kSocketTextExprSize);
  expression[0] = '\0';
  TagKeyword keys[] = {{"Handle", handle, kSize}, {"RetVar", ret, kSize}, {"Text", expression.get(), kSocketTextExprSize}};
  close_idle_sockets(ctx);
  if (!read_tag_head(ctx, p, text, socket_text_keywords(false), keys, std::size(keys))) return kTagStop;
  auto value = std::make_unique<char[]>(kValueBufferSize);
  // Text may be left out here, unlike when receiving; the empty expression is then evaluated. This
  // happens before the handle is looked up, so a failing Text sends nothing.
  if (compute_exp(ctx, expression.get(), value.get(), kValueBufferSize, kNoRow) != ComputeResult::kOk) return kTagStop;
  SocketUse socket;
  if (!find_handle(ctx, keys[0], &socket)) return kTagStop;
  bool sent = false;
  if (socket) {
    ctx_log(ctx, kLogTrace, value.get());
    flush_before_wait(ctx.reply);
    // The time-out kept from the opening becomes one point in time for the whole send, not a fresh
    // allowance for each piece; 0 means no limit.
    Deadline deadline = socket->timeout_ms > 0 ? deadline_after(socket->timeout_ms) : kNoDeadline;
    sent = socket_send_text(socket->socket.fd(), value.get(), deadline) == 1;
  }
  set_result_variable(ctx, keys[1], sent ? "1" : "0");
  return kTagGoOn;
}

// zrnSocketRcvText [Handle | RetVar | Text = value]... >
int tag_socket_rcv_text(RequestContext& ctx, Parser& p, const char* text) {
  char handle[kSize] = "", ret[kSize] = "", target[kSocketTextExprSize] = "";
  TagKeyword keys[] = {{"Handle", handle, kSize}, {"RetVar", ret, kSize}, {"Text", target, kSocketTextExprSize}};
  close_idle_sockets(ctx);
  if (!read_tag_head(ctx, p, text, socket_text_keywords(true), keys, std::size(keys))) return kTagStop;
  // Checked before anything is read, because text taken off the socket without a variable to hold
  // it would be lost.
  if (!keys[2].given || target[0] == '\0') return refuse(ctx, "No Text variable for the received text");
  SocketUse socket;
  if (!find_handle(ctx, keys[0], &socket)) return kTagStop;
  bool received = false;
  if (socket) {
    // One byte more than the longest receive leaves room for the terminator.
    char got[kSocketReceiveMax + 1];
    flush_before_wait(ctx.reply);
    received = socket_receive_text(socket->socket.fd(), got, sizeof got) == 1;
    // The text is marked as an outside value because the peer chose it; zrnRun, for one, then
    // takes its blanks, quotes and ">" as plain characters. The variable is left alone when
    // nothing was received.
    if (received && !assign_variable(ctx, target, got, kNoRow, kOutsideValue)) return kTagStop;
  }
  set_result_variable(ctx, keys[1], received ? "1" : "0");
  return kTagGoOn;
}

}  // namespace zrn
