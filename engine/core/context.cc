#include "engine/core/context.h"

#include <string>

#include "runtime/log.h"

namespace zrn {

void request_context_init(RequestContext& ctx) {
  ctx.thread_id = 0;
  request_context_destroy(ctx);
  ctx.perms = Permissions{};
  ctx.run = RunState{};
  ctx.variables.clear();
  request_init(ctx.request);
  reply_init(ctx.reply);
  ctx.location_header.reset();
  ctx.cookie_headers.reset();
}

void end_request(RequestContext& ctx, const char* end_line) {
  ctx.render.end(ctx);
  ctx.db.end(ctx);  // the queries, then the connections their statements ran on
  ctx.variables.clear();
  if (end_line != nullptr) ctx_log(ctx, kLogTrace, end_line);
  ctx.files.end(ctx);  // each with its "Close File: " line, after the end line
}

void request_context_destroy(RequestContext& ctx) {
  end_request(ctx);
  // The rest holds memory only.
  ctx.form.reset();
  ctx.db.reset();
  ctx.render.reset();
  ctx.files.reset();
  ctx.run.template_path.reset();
  request_free(ctx.request);
  ctx.reply.chunks.clear();
  ctx.location_header.reset();
  ctx.cookie_headers.reset();
}

bool front_end_has_left(RequestContext& ctx, LeaveCheck when) {
  if (!front_end_left(ctx.reply, when)) return false;
  if (!ctx.run.aborted) {
    ctx_log(ctx, kLogTrace, "The front end is gone: the template stops\n");
    ctx.run.aborted = 1;
  }
  return true;
}

void ctx_log(const RequestContext& ctx, int32_t level, const char* a, const char* b, const char* c) {
  // One write, so another thread's line cannot come between the pieces
  // and the log file is opened once.
  if (!log_passes(level)) return;
  std::string line;
  for (const char* piece : {a, b, c})
    if (piece) line += piece;
  log_write(static_cast<int32_t>(ctx.thread_id), level, line.c_str());
}

}  // namespace zrn
