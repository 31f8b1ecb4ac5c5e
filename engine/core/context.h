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
// Every tag executor, the evaluator and the built-in functions take the
// context as their first argument. A context belongs to one thread; nothing
// in it is locked.
//
// Errors a template author must see become error pages (engine/core/error_page.h:
// raise_error_page records the five-digit code in `run.last_error_code`).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "base/text.h"
#include "engine/core/file_stamp.h"
#include "engine/core/limits.h"
#include "engine/core/pooled_link.h"
#include "engine/core/print_level.h"
#include "engine/core/query.h"
#include "engine/core/variable_list.h"
#include "proto/request.h"
#include "runtime/config.h"
#include "runtime/spool.h"

namespace zrn {

// Values of `form.action`.
enum class FormAction : int32_t {
  kNone = -1,
  kInsert = 1,
  kUpdate = 2,
  kQuery = 10,
};

// Values of `db.transaction_state`: whether a zrnDbTransaction body runs,
// and whether it is to end in a rollback.
enum class TransactionState : int32_t {
  kNone = 0,
  kRunning = 1,
  kRollbackRequested = -1,  // zrnDbRollback, or a statement changed no row
};

// Values of `table.table_style`: how zrnPrintTable lays out its rows.
enum class TableStyle : int32_t {
  kTextColumns = 2,  // "<PRE><TT>" text in columns
  kHtmlTable = 3,    // an HTML TABLE
};

// Values of `table.print_kind`: the tag whose rows are laid out.
enum class PrintKind : int32_t {
  kNone = 0,
  kPrint = 1,       // zrnPrint and zrnMail
  kPrintTable = 2,  // zrnPrintTable
};

// One file a template opened with zrnFileOpen.
struct OpenFileRecord {
  HeapText name;   // the path as the template gave it
  HeapText mode;
  HeapText lock;
  HeapText as;     // handle name the other file tags find it by
  HeapText ret;    // result variable name (not expanded)
  FILE* file = nullptr;  // null when the open failed
  uint8_t writing = 0;   // the last operation on file was a write

  OpenFileRecord() = default;
  ~OpenFileRecord();  // closes a file still open (guarded close)
  OpenFileRecord(const OpenFileRecord&) = delete;
  OpenFileRecord& operator=(const OpenFileRecord&) = delete;
};

struct RequestContext;
void request_context_destroy(RequestContext& ctx);
struct OdbcLink;  // an open ODBC connection (engine/db/odbc.h)
class NameSlots;  // a compiled template's variable name slots (engine/core/name_slots.h)
struct CellForms;  // the compiled cell texts of a table (engine/render/table.cc)

// What the request may do; the untrusted-script rules clear some (all 1 at
// the start).
struct Permissions {
  uint8_t perm_file_read = 1;
  uint8_t perm_file_write = 1;
  uint8_t perm_database = 1;
  uint8_t perm_run = 1;
  uint8_t perm_mail = 1;
};

// The form's target: where an insert/update/query form writes or reads, as
// named by the special form fields, and the statements it ran.
struct FormTarget {
  HeapText data_source;
  HeapText table_name;
  HeapText table_owner;
  HeapText table_qualifier;
  HeapText form_fields;
  HeapText user_name;    // the user the data sources are opened as
  FormAction action = FormAction::kNone;
  std::vector<HeapText> executed_dml;
  HeapText next_page;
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

// The request's database side: the data source in use, the connections it
// borrowed, the running transaction and the named queries.
struct DbSession {
  void* odbc_env = nullptr;             // environment of the data source in use
  void* odbc_conn = nullptr;            // connection of the data source in use
  OdbcLink* odbc_link = nullptr;        // that connection (one of db_links)
  // The connections this request borrowed, one per data source it used,
  // given back to their pools when the request ends.
  std::vector<PooledLink> db_links;
  TransactionState transaction_state = TransactionState::kNone;
  // The connections of db_links enlisted in the running zrnDbTransaction
  // (in manual-commit mode until it ends), in the order of first use.
  std::vector<OdbcLink*> transaction_connections;
  int32_t sql_time = 0;  // milliseconds spent running SQL
  std::vector<std::unique_ptr<QueryRecord>> queries;
  char current_query_name[kQueryNameSize] = {};
};

// One zrnPrintTableCol: what its head set (width and alignment unset, texts
// null when not given).
struct TableColumn {
  std::optional<int32_t> width;
  std::optional<int32_t> align;  // -1 left, 0 center, 1 right
  HeapText header;
  HeapText text;
};

// How zrnPrint, zrnMail and zrnPrintTable lay out their rows: the settings
// of the tag, its columns and the print levels being written.
struct TableSettings {
  int32_t rows_to_print_levels = 1;
  int32_t max_rows = -1;
  int32_t col_spacing = 2;
  int32_t header_lines = 2;
  TableStyle table_style = TableStyle::kTextColumns;
  PrintKind print_kind = PrintKind::kNone;
  int32_t col_headers = 0;
  int32_t border = 0;
  int32_t width_style = 0;  // 1 pixels, 0 percent
  // The columns the running zrnPrintTable declared, in order (at most
  // kMaxTableColumns).
  std::vector<TableColumn> columns;
  // The compiled cell texts of the running table or print tag (engine/render/table.cc).
  std::shared_ptr<CellForms> cell_forms;
  std::vector<std::unique_ptr<PrintLevel>> print_levels;
};

// The mail being written by zrnMail.
struct MailState {
  char spool_path[kSpoolPathSize] = {};  // mail spool file being written, "" when none
};

struct RequestContext {
  uint32_t thread_id = 0;  // the worker's id, passed to every log call
  // Where the engine reads the configuration: the process store unless the
  // creator of the context hands in another.
  ConfigStore config;
  Request request;
  Reply reply;
  Permissions perms;
  FormTarget form;
  RunState run;
  DbSession db;
  TableSettings table;
  MailState mail;
  VariableList variables;
  std::vector<std::unique_ptr<OpenFileRecord>> open_files;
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
// Ends what the request started, in this order: frees the table's columns,
// the queries (before the connections their statements run on), the
// template variables and the print levels, gives back every borrowed
// connection (one whose session the request changed is replaced, with the
// connect's log lines), writes end_line to the log when it is not null, and
// closes every open file (each with its "Close File: " log line). The
// driver calls it once the reply has ended; request_context_destroy calls
// it for every other path. Running it again finds nothing left.
void end_request(RequestContext& ctx, const char* end_line = nullptr);
// end_request, then frees the form texts and the DML list, empties the
// request object and frees the reply's held chunks and the header texts.
void request_context_destroy(RequestContext& ctx);

// Gives back every connection the request borrowed (at the end of the
// request; one still in a transaction is rolled back) and leaves it without
// a current connection.
void release_request_connections(RequestContext& ctx);

// Closes and unlinks one open-file record: its file is closed when open and
// the log gets "Close File: " and its Name. A null record does nothing.
// Always 1.
int close_file_record(RequestContext& ctx, OpenFileRecord* record);
// close_file_record on the head of open_files until the list is empty.
void close_all_files(RequestContext& ctx);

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
