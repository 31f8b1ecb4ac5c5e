// The request context: the whole state of one request while the server
// answers it.
//
// A connection thread builds one RequestContext on its own stack for each
// request connection, with the reply's sink (a PacketSink on the
// connection), sets `thread_id`, hands the embedded request object to the
// receiver and the context to the driver, and destroys it when the
// connection is closed. Construction is RAII: the constructor
// gives every field the starting value request_context_init gives it, and the
// destructor runs request_context_destroy, so whatever the context holds
// (form texts, header texts, variables, queries, print levels, open files,
// held output chunks, the request's received data, the database
// connections it borrowed) is freed or given back on every path,
// also when a template stopped half-way. Calling request_context_destroy
// early is allowed; the destructor then finds nothing left to free.
//
// Core keeps here what core itself reads: the request and its reply, the
// permissions, the running template's state and the template variables.
// Each role above core declares its own request state in its folder (the
// form's target in forms/, the database session in db/, the table settings,
// print levels and mail in render/, the open files in tags/) and reaches it
// through its accessor (form_target, db_session, table_settings,
// mail_state, open_files), which makes it in its slot on first use
// (engine/core/role_slot.h).
//
// Every tag executor, the evaluator and the built-in functions take the
// context as their first argument. A context belongs to one thread; nothing
// in it is locked.
//
// Errors a template author must see become error pages (engine/core/error_page.h:
// raise_error_page records the five-digit code in `run.last_error_code`).
#pragma once

#include <cstdint>

#include "base/text.h"
#include "engine/core/file_stamp.h"
#include "engine/core/limits.h"
#include "engine/core/role_slot.h"
#include "engine/core/variable_list.h"
#include "proto/request.h"
#include "runtime/config.h"

namespace zrn {

struct RequestContext;
void request_context_destroy(RequestContext& ctx);
class NameSlots;  // a compiled template's variable name slots (engine/core/name_slots.h)

// The request state of the roles above core, each declared in its role's
// folder and held in a RoleSlot (engine/core/role_slot.h).
struct FormTarget;   // the form's target and action (engine/forms/form_target.h)
struct DbSession;    // data source, connections, transaction, queries (engine/db/db_session.h)
struct RenderState;  // table settings, print levels, mail (engine/render/render_state.h)
struct OpenFiles;    // the files the file tags opened (engine/tags/tag_file.h)

// What the request may do; the untrusted-script rules clear some (all 1 at
// the start).
struct Permissions {
  uint8_t perm_file_read = 1;
  uint8_t perm_file_write = 1;
  uint8_t perm_database = 1;
  uint8_t perm_run = 1;
  uint8_t perm_mail = 1;
};

// The state of the running template: its file and folder, nesting, limits,
// and the errors raised so far.
struct RunState {
  int32_t run_depth = 0;    // the interpreter's nesting of block bodies and includes
  int32_t eval_depth = 0;   // nesting of compute_exp calls (bounded)
  int32_t hidden_trace = 0; // >0 while a built-in that handles a secret runs
  // The steady-clock time (now_ms) by which the template must have ended
  // (ZrnThreadTimeout); 0: no limit.
  int64_t run_deadline_ms = 0;
  uint8_t aborted = 0;
  char last_error_code[kErrorCodeSize] = {};  // the last error page raised
  int32_t error_pages_raised = 0;
  uint8_t error_page_sent = 0;   // no generic page 12080 once set
  // The file of the template whose text runs (an included one while it
  // runs), or null; and whether the log has named a failing tag.
  const char* running_template = nullptr;
  uint8_t failed_tag_logged = 0;
  uint8_t strict_undefined = 1;  // an undefined plain name is error 10810
  char template_dir[kTemplateDirSize] = {};
  HeapText template_path;
  uint8_t outside_read = 0;  // the outside values read, as bits (engine/core/outside_value.h)
  int32_t in_parameter_exists = 0;
  // The name slots of the template running (engine/core/name_slots.h), or
  // null.
  const NameSlots* name_slots = nullptr;
  // The stamp the request's template path check took of its file, which the
  // load of that file right after takes in place of a stat of its own.
  TakenStamp template_stamp;
};

struct RequestContext {
  uint32_t thread_id = 0;  // the worker's id, passed to every log call
  // Where the engine reads the configuration: the process store unless the
  // creator of the context hands in another.
  ConfigStore config;
  Request request;
  Reply reply;
  Permissions perms;
  RunState run;
  VariableList variables;
  // Each role's state, made by the role on first use (engine/core/role_slot.h).
  RoleSlot<FormTarget> form;
  RoleSlot<DbSession> db;
  RoleSlot<RenderState> render;
  RoleSlot<OpenFiles> files;
  HeapText location_header;  // the redirect a template set for its reply
  HeapText cookie_headers;   // the Set-Cookie lines a template set for its reply

  RequestContext() = default;  // the starting values above; a reply without a sink
  explicit RequestContext(ReplySink* sink) : reply(sink) {}
  ~RequestContext() { request_context_destroy(*this); }
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;
};

// Gives every field its starting value again, freeing what the context
// holds (the request object is emptied with request_init, the reply with
// reply_init, which keeps its sink; the configuration store is kept too). A
// constructed context already has these values.
void request_context_init(RequestContext& ctx);
// Ends what the request started, in this order: each role ends its part
// (RoleState::end) as far as the request used it: render/ frees the table's
// columns and cell texts and the print levels, db/ the queries and then
// the connections their statements ran on (each given back; one whose
// session the request changed is replaced, with the connect's log lines);
// then the template variables are freed, end_line is written to the log
// when it is not null, and the file tags close every open file (each with
// its "Close File: " log line). The driver calls it once the reply has
// ended; request_context_destroy calls it for every other path. Running it
// again finds nothing left.
void end_request(RequestContext& ctx, const char* end_line = nullptr);
// end_request, then frees each role's state (the form texts and the DML
// list with the form's), empties the request object and frees the reply's
// held chunks and the header texts.
void request_context_destroy(RequestContext& ctx);

// Whether the request must stop because its front end is gone
// (front_end_left of proto/reply.h, looked at as `when` says): the page can
// no longer arrive. The first time, the log gets "The front end is gone:
// the template stops" and `run.aborted` is set, so that the template ends
// as after zrnAbort, without an error page; its transaction is rolled back
// and its connections given back as at every end.
bool front_end_has_left(RequestContext& ctx, LeaveCheck when);

// Writes up to three texts to the log at the level, with the context's
// thread id (null texts are skipped).
void ctx_log(const RequestContext& ctx, int32_t level, const char* a, const char* b = nullptr,
             const char* c = nullptr);

}  // namespace zrn
