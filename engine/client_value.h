// Client values: values that came from the client. They are the submitted
// form and URL variables, cookies and CGI fields, what a built-in returns
// of them, and template variable elements assigned from an expression that
// read one (the element keeps that mark; query columns are not client
// values).
//
// Whatever reads such a value calls note_client_value: the name lookup for
// the request's own values, get_variable for a marked element, and a
// built-in that returns client text (SubmittedName, SubmittedValue) from
// its own code. A ClientReadScope around an evaluation tells whether the
// evaluation read one; scopes nest, and what an inner scope saw counts
// for the outer one too.
//
// Query texts use this to treat such values with care (engine/substitute.h);
// zrnSet and zrnEval use it to mark the variables they assign.
#pragma once

#include "engine/context.h"

namespace zrn {

inline void note_client_value(RequestContext& ctx) { ctx.run.client_value_read = 1; }

class ClientReadScope {
 public:
  explicit ClientReadScope(RequestContext& ctx) : ctx_(ctx), outer_(ctx.run.client_value_read) {
    ctx_.run.client_value_read = 0;
  }
  ~ClientReadScope() { ctx_.run.client_value_read = ctx_.run.client_value_read || outer_; }
  ClientReadScope(const ClientReadScope&) = delete;
  ClientReadScope& operator=(const ClientReadScope&) = delete;
  // True when a client value was read since the scope began.
  bool read() const { return ctx_.run.client_value_read != 0; }

 private:
  RequestContext& ctx_;
  uint8_t outer_;
};

}  // namespace zrn
