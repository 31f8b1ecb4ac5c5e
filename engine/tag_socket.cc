/*
 * Carries out the socket tags: open, close, send and receive. Each reads its head into local
 * buffers, checks and evaluates the keywords, then acts on a socket of the shared table. Opening
 * connects, registers the socket and writes its number into the template's Handle variable; the
 * other tags turn that number back into a socket through find_handle and hold it by shared_ptr
 * until they return. Bad heads and failed evaluations stop the template, while a failed connection
 * or transfer, or an unknown handle, only gives "0" in RetVar.
 */
#include "engine/tag_socket.h"

#include <cstdio>
#include <memory>

#include "engine/context.h"
#include "engine/socket_handles.h"
#include "engine/tag_head.h"
#include "engine/tag_result.h"
#include "engine/variables.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/net.h"

namespace zrn {
namespace {

constexpr int32_t kSize = kSocketKeywordSize;

// Fails the tag with a log line.
int refuse(RequestContext& ctx, const char* why) {
  // host_address and find_handle return this result as their own failure value 0, so they rely on
  // kTagStop being 0.
  ctx_log(ctx, kLogError, "Error: ", why, "\n");
  return kTagStop;
}

// The time-out of a new connection in milliseconds: Timeout seconds when
// positive, else the configured SocketTimeout (0: without limit).
int32_t connect_timeout_ms(const RequestContext& ctx, int32_t seconds) {
  // Computed in 64 bits because the product can pass INT32_MAX: 3,000,000 seconds are
  // 3,000,000,000 ms and are capped at 2,147,483,647. A negative Timeout falls back to the
  // configured one; a negative configured one becomes 0.
  int64_t ms = static_cast<int64_t>(seconds > 0 ? seconds : copy_settings(ctx.config).socket_timeout) * 1000;
  return ms > INT32_MAX ? INT32_MAX : ms < 0 ? 0 : static_cast<int32_t>(ms);
}

// The dotted address of the host the head names: the last of DomainName
// (resolved) and IPAddress given. 0 when a name cannot be resolved.
int host_address(RequestContext& ctx, TagKeyword& domain, TagKeyword& ip, char* dotted) {
  dotted[0] = '\0';
  // A keyword not given has place 0, so DomainName alone wins with 1 > 0. With DomainName first
  // and IPAddress second, 1 > 2 is false and the address is used.
  if (domain.given && domain.given_at > ip.given_at) {
    if (!expand_keyword(ctx, domain)) return 0;
    if (host_ip_address(domain.value, domain.size, dotted, kDottedSize)) return 1;
    return refuse(ctx, "The host name can not be resolved");
  }
  if (!ip.given) return 1;
  if (!expand_keyword(ctx, ip)) return 0;
  // Copying would cut the text, and a cut address could name another host; dotted stays empty
  // instead.
  if (text_len(ip.value) >= kDottedSize) return 1;  // no address: the connection fails
  text_copy_bounded(dotted, kDottedSize, ip.value);
  return 1;
}

// Connects and takes the socket into the table. Its number, or -1.
int connect_socket(RequestContext& ctx, const char* dotted, int32_t port, int32_t timeout_ms) {
  int fd = -1;
  int connected = tcp_connect(dotted, port, &fd, timeout_ms);
  // Takes over the descriptor before the result is tested, so both the early return and the
  // hand-over to the table leave it to its owner.
  Socket socket(fd);
  if (connected != 1) {
    ctx_log(ctx, kLogWarning, "Warning: No connection to ", dotted, "\n");
    return -1;
  }
  int number = register_template_socket(std::move(socket), timeout_ms);
  if (number < 0) ctx_log(ctx, kLogError, "Error: Too many open sockets\n");
  return number;
}

// Evaluates the Handle of a head and finds its socket. 1 (null when the
// number is no handle), or 0 when the tag fails.
int find_handle(RequestContext& ctx, const TagKeyword& handle, std::shared_ptr<TemplateSocket>* socket,
                int64_t* number) {
  *socket = nullptr;
  *number = -1;
  // A missing Handle stops the template, unlike a number that is no handle, which leaves the
  // socket null and lets the tag go on.
  if (!handle.given) return refuse(ctx, "No Handle for the socket");
  int32_t value = 0;
  int whole = evaluate_whole_keyword(ctx, handle, &value);
  if (whole < 0) return 0;
  // A Handle that evaluates to some other text skips the lookup and ends in the same warning as an
  // unknown number.
  if (whole == 1) {
    *number = value;
    *socket = find_template_socket(value);
  }
  if (*socket == nullptr) ctx_log(ctx, kLogWarning, "Warning: No open socket of that handle\n");
  return 1;
}

}  // namespace

// zrnSocketOpen [DomainName | IPAddress | PortNumber | Handle | Timeout | RetVar = value]... >
int tag_socket_open(RequestContext& ctx, Parser& p, const char* text) {
  char domain[kSize] = "", ip[kSize] = "", port[kSize] = "", handle[kSize] = "", timeout[kSize] = "", ret[kSize] = "";
  // The code below picks keywords by index, so the order of this table must match. PortNumber is
  // read with its sign so that -1 arrives whole and is refused as negative.
  TagKeyword keys[] = {{"DomainName", domain, kSize},     {"IPAddress", ip, kSize},
                       {"PortNumber", port, kSize, true}, {"Handle", handle, kSize},
                       {"Timeout", timeout, kSize, true}, {"RetVar", ret, kSize}};
  if (!read_tag_head(ctx, p, text, socket_open_keywords(), keys, std::size(keys))) return kTagStop;
  if (!keys[2].given) return refuse(ctx, "No PortNumber for the socket");
  int32_t port_number = 0, seconds = 0;
  int whole = evaluate_whole_keyword(ctx, keys[2], &port_number);
  if (whole < 0) return kTagStop;
  if (whole == 0 || port_number < 0) return refuse(ctx, "The PortNumber is no integer of 0 or more");
  // Handle is the name of a variable here, not an expression. It is checked before connecting,
  // since without it the template could not learn the number of the open socket.
  if (!keys[3].given || handle[0] == '\0') return refuse(ctx, "No Handle for the socket");
  if (keys[4].given) {
    whole = evaluate_whole_keyword(ctx, keys[4], &seconds);
    if (whole < 0) return kTagStop;
    if (whole == 0) return refuse(ctx, "The socket's Timeout is no integer");
  }
  char dotted[kDottedSize];
  if (!host_address(ctx, keys[0], keys[1], dotted)) return kTagStop;
  int number = connect_socket(ctx, dotted, port_number, connect_timeout_ms(ctx, seconds));
  // After a failed connection the Handle variable keeps whatever it held before; RetVar alone
  // tells the template.
  if (number >= 0) {
    char written[16];
    std::snprintf(written, sizeof written, "%d", number);
    assign_variable(ctx, handle, written, kNoRow);
  }
  set_result_variable(ctx, keys[5], number >= 0 ? "1" : "0");
  return kTagGoOn;
}

// zrnSocketClose [Handle | RetVar = value]... >
int tag_socket_close(RequestContext& ctx, Parser& p, const char* text) {
  char handle[kSize] = "", ret[kSize] = "";
  TagKeyword keys[] = {{"Handle", handle, kSize}, {"RetVar", ret, kSize}};
  if (!read_tag_head(ctx, p, text, socket_close_keywords(), keys, std::size(keys))) return kTagStop;
  std::shared_ptr<TemplateSocket> socket;
  int64_t number = -1;
  if (!find_handle(ctx, keys[0], &socket, &number)) return kTagStop;
  // The lookup and the close are separate steps, so another request may close the handle in
  // between; RetVar is then "0".
  bool closed = socket != nullptr && close_template_socket(number);
  set_result_variable(ctx, keys[1], closed ? "1" : "0");
  return kTagGoOn;
}

// zrnSocketSendText [Handle | RetVar | Text = value]... >
int tag_socket_send_text(RequestContext& ctx, Parser& p, const char* text) {
  char handle[kSize] = "", ret[kSize] = "";
  auto expression = std::make_unique<char[]>(kSocketTextExprSize);
  expression[0] = '\0';
  TagKeyword keys[] = {{"Handle", handle, kSize}, {"RetVar", ret, kSize}, {"Text", expression.get(), kSocketTextExprSize}};
  if (!read_tag_head(ctx, p, text, socket_text_keywords(false), keys, std::size(keys))) return kTagStop;
  auto value = std::make_unique<char[]>(kValueBufferSize);
  // The text is evaluated before the handle, so a failing expression stops the tag with nothing
  // sent.
  if (compute_exp(ctx, expression.get(), value.get(), kValueBufferSize, kNoRow) != 1) return kTagStop;
  std::shared_ptr<TemplateSocket> socket;
  int64_t number = -1;
  if (!find_handle(ctx, keys[0], &socket, &number)) return kTagStop;
  bool sent = false;
  if (socket != nullptr) {
    ctx_log(ctx, kLogTrace, value.get());
    // Set once for the whole send: with timeout_ms at 5000 it falls five seconds from here, and 0
    // means no deadline.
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
  if (!read_tag_head(ctx, p, text, socket_text_keywords(true), keys, std::size(keys))) return kTagStop;
  // Text names the receiving variable here. It is checked before the receive, as data already
  // taken from the socket would otherwise have nowhere to go.
  if (!keys[2].given || target[0] == '\0') return refuse(ctx, "No Text variable for the received text");
  std::shared_ptr<TemplateSocket> socket;
  int64_t number = -1;
  if (!find_handle(ctx, keys[0], &socket, &number)) return kTagStop;
  bool received = false;
  if (socket != nullptr) {
    char got[kSocketReceiveMax + 1];
    received = socket_receive_text(socket->socket.fd(), got, sizeof got) == 1;
    // A failed receive leaves the target variable unchanged; a failed assignment stops the
    // template before RetVar is set.
    if (received && !assign_variable(ctx, target, got, kNoRow)) return kTagStop;
  }
  set_result_variable(ctx, keys[1], received ? "1" : "0");
  return kTagGoOn;
}

}  // namespace zrn
