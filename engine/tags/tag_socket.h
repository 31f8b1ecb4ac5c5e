// The socket tags: a template's dialogue with a TCP service.
//
//   <zrnSocketOpen IPAddress=... | DomainName=... PortNumber=n Handle=var [Timeout=s] [RetVar=var]>
//   <zrnSocketSendText Handle=h Text=expr [RetVar=var]>
//   <zrnSocketRcvText Handle=h Text=var [RetVar=var]>
//   <zrnSocketClose Handle=h [RetVar=var]>
//
// zrnSocketOpen connects (the last of IPAddress and DomainName given names
// the host; a name is resolved to its first IPv4 address) with the time-out
// in seconds (0, negative or absent: SocketTimeout of the configuration) and
// writes the socket's handle, a random whole number, into the Handle
// variable; the other tags take that number. The handle stays good, in this
// and later requests, until a zrnSocketClose, or until no tag used it for
// the idle time (10 minutes): every socket tag first closes such sockets,
// one log line each. Only handles that zrnSocketOpen gave and that are
// still open are handles (engine/tags/tag_socket_handles.h).
//
// A failed connection, send or receive, a full socket table (logged with
// its reason) and a number that is no handle set RetVar to "0" and the
// template goes on (Handle is left as it was); success sets "1". The tag
// itself fails (the template
// stops) when a keyword lacks "=", a needed keyword is missing, the port or
// time-out is no whole number, an expression cannot be evaluated or a host
// name cannot be resolved.
//
// A send logs its text (level 1) and must end within the socket's time-out
// as a whole; it never raises SIGPIPE. A receive takes what one receive
// gives, at most kSocketReceiveMax bytes ("" when the peer closed).
#pragma once

#include <cstdint>

#include "lang/parser.h"

namespace zrn {

struct RequestContext;

constexpr int32_t kSocketKeywordSize = 1024;    // a keyword value: 1,023 characters
constexpr int32_t kSocketTextExprSize = 4096;   // the Text expression of a send
constexpr int32_t kSocketReceiveMax = 4095;     // bytes of one zrnSocketRcvText

int tag_socket_open(RequestContext& ctx, Parser& p, const char* text);
int tag_socket_close(RequestContext& ctx, Parser& p, const char* text);
int tag_socket_send_text(RequestContext& ctx, Parser& p, const char* text);
int tag_socket_rcv_text(RequestContext& ctx, Parser& p, const char* text);

}  // namespace zrn
