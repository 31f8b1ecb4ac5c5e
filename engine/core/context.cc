#include "engine/core/context.h"

#include <string>

#include "platform/locks.h"
#include "runtime/log.h"

namespace zrn {

OpenFileRecord::~OpenFileRecord() {
  if (file != nullptr) guarded_fclose(file);
}

void request_context_init(RequestContext& ctx) {
  ctx.thread_id = 0;
  request_context_destroy(ctx);
  ctx.perms = Permissions{};
  ctx.form = FormTarget{};
  ctx.run = RunState{};
  ctx.db = DbSession{};
  ctx.table = TableSettings{};
  ctx.mail = MailState{};
  ctx.variables.clear();
  request_init(ctx.request);
  reply_init(ctx.reply);
  ctx.location_header.reset();
  ctx.cookie_headers.reset();
}

void end_request(RequestContext& ctx, const char* end_line) {
  ctx.table.columns.clear();
  ctx.table.cell_forms.reset();
  ctx.db.queries.clear();
  ctx.variables.clear();
  ctx.table.print_levels.clear();
  release_request_connections(ctx);
  if (end_line != nullptr) ctx_log(ctx, kLogTrace, end_line);
  close_all_files(ctx);
}

void request_context_destroy(RequestContext& ctx) {
  end_request(ctx);
  // The rest holds memory only: a fresh form target frees the old one's.
  ctx.form = FormTarget{};
  ctx.run.template_path.reset();
  request_free(ctx.request);
  ctx.reply.chunks.clear();
  ctx.location_header.reset();
  ctx.cookie_headers.reset();
}

void release_request_connections(RequestContext& ctx) {
  ctx.db.transaction_connections.clear();
  ctx.db.odbc_link = nullptr;
  ctx.db.db_links.clear();
}

int close_file_record(RequestContext& ctx, OpenFileRecord* record) {
  if (record == nullptr) return 1;
  if (record->file != nullptr) {
    guarded_fclose(record->file);
    record->file = nullptr;
  }
  ctx_log(ctx, kLogTrace, "Close File: ", record->name.c_str(), "\n");
  for (auto it = ctx.open_files.begin(); it != ctx.open_files.end(); ++it) {
    if (it->get() == record) {
      ctx.open_files.erase(it);
      break;
    }
  }
  return 1;
}

void close_all_files(RequestContext& ctx) {
  while (!ctx.open_files.empty()) close_file_record(ctx, ctx.open_files.front().get());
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
