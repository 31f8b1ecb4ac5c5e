#include "engine/db/odbc.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/number.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/query.h"
#include "engine/core/sql_text.h"
#include "engine/core/variables.h"
#include "engine/db/pool_table.h"
#include "lang/parser.h"
#include "platform/clock.h"
#include "platform/locks.h"
#include "proto/request.h"
#include "runtime/log.h"

namespace zrn {
namespace {

constexpr const char* kPermissionPages[] = {kErrSelectRefused, kErrInsertRefused, kErrUpdateRefused,
                                            kErrDeleteRefused, kErrStatementRefused};
constexpr const char* kKindWords[] = {"select", "insert", "update", "delete"};

SQLCHAR* sql_text(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

// A data-source entry as a request sees it: copies taken under "mutex3",
// with the state of its pool (engine/db/pool_table.h).
struct DataSourceView {
  PoolState state = kPoolNotTried;
  std::shared_ptr<ConnectionPool> pool;
  HeapText name;
};

// The first entry of that name in the store, copied. 0 when the list holds
// none.
int lookup_data_source(const ConfigStore& store, const char* name, DataSourceView& view) {
  ConfigRead config(store);
  DataSource* entry = find_data_source(config->data_sources, name);
  if (entry == nullptr) return 0;
  view.state = data_source_pool(config->data_source_list, entry->name.c_str(), &view.pool);
  if (!text_assign(view.name, entry->name.c_str())) return 0;
  return 1;
}

// Asks the driver for the error of a statement or (stmt null) of a
// connection. 1 with SQLSTATE and message.
int driver_error(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, char* state, char* message) {
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  state[0] = '\0';
  message[0] = '\0';
  SQLRETURN rc = SQLError(env, dbc, stmt, reinterpret_cast<SQLCHAR*>(state), &native,
                          reinterpret_cast<SQLCHAR*>(message), kDriverMessageSize - 1, &length);
  state[kSqlStateSize - 1] = '\0';
  message[kDriverMessageSize - 1] = '\0';
  return sql_ok(rc) ? 1 : 0;
}

// A communication error marks the connection broken and its data source
// failed: the pool is retired and the next refresh makes a new one.
void mark_failed_when_lost(RequestContext& ctx, const char* state) {
  if (state[0] != '0' || state[1] != '8' || ctx.db.odbc_link == nullptr) return;
  ctx.db.odbc_link->broken = 1;
  HeapText name;
  std::shared_ptr<ConnectionPool> failed;
  {
    // Logged as the configuration names it now.
    ConfigRead config(ctx.config);
    failed = mark_data_source_failed(ctx.db.odbc_link->pool, name);
    DataSource* entry = failed ? find_data_source(config->data_sources, name.c_str()) : nullptr;
    if (entry != nullptr) text_assign(name, entry->name.c_str());
  }
  if (failed) retire_connection_pool(*failed);
  if (!name.is_null()) ctx_log(ctx, kLogError, "Error: Connection lost, datasource marked failed: ", name.c_str(), "\n");
}

// Error page code with the driver's message (escaped on the page).
void write_driver_error(RequestContext& ctx, const char* code, const char* message) {
  raise_error_page(ctx, code);
  emit_escaped(ctx.reply, message);
  ctx_log(ctx, kLogError, "Error Message=", message, "\n");
}

// The request's own connection of the data source, borrowed from its pool
// at the first use. Null when none could be had (logged).
OdbcLink* request_link(RequestContext& ctx, const DataSourceView& view) {
  for (PooledLink& held : ctx.db.db_links) {
    if (text_compare_nocase(held.get()->data_source.c_str(), view.name.c_str()) == 0) return held.get();
  }
  PooledLink borrowed;
  const int got = borrow_connection(view.pool, kPoolWaitMs, borrowed);
  if (got == kBorrowTimedOut) {
    ctx_log(ctx, kLogError, "Error: No free connection for datasource: ", view.name.c_str(), "\n");
    return nullptr;
  }
  if (got != kBorrowed) {
    ctx_log(ctx, kLogError, "Error: Connection failed for datasource: ", view.name.c_str(), "\n");
    return nullptr;
  }
  try {
    ctx.db.db_links.push_back(std::move(borrowed));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return ctx.db.db_links.back().get();
}

bool is_enlisted(const RequestContext& ctx, const OdbcLink* link) {
  for (const OdbcLink* enlisted : ctx.db.transaction_connections) {
    if (enlisted == link) return true;
  }
  return false;
}

// Switches the request's connection to manual commit for the running
// transaction and enlists it.
int enlist_connection(RequestContext& ctx, OdbcLink* link) {
  try {
    ctx.db.transaction_connections.reserve(ctx.db.transaction_connections.size() + 1);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!sql_ok(SQLSetConnectOption(link->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF))) {
    log_connection_error(link->env, link->dbc);
    return 0;
  }
  link->manual_commit = 1;
  ctx.db.transaction_connections.push_back(link);
  ctx_log(ctx, kLogTrace, "Transaction begins on datasource ", link->data_source.c_str(), "\n");
  return 1;
}

int check_kind(RequestContext& ctx, const char* data_source, StatementKind kind) {
  const auto index = static_cast<size_t>(kind);
  int32_t allowed = 0;
  {
    ConfigRead config(ctx.config);
    if (config->data_sources.empty()) return 0;
    if (DataSource* entry = find_data_source(config->data_sources, data_source)) {
      const int32_t flags[] = {entry->allow_select, entry->allow_insert, entry->allow_update, entry->allow_delete,
                               entry->allow_other};
      allowed = flags[index];
    }
  }
  if (allowed != 0) return 1;
  return fail_with_error_page(ctx, kPermissionPages[index]);
}

// A table name split at its first ".": schema (may be "") and table.
struct TableName {
  std::string schema;
  std::string table;
};

TableName split_table_name(const char* table) {
  const char* dot = std::strchr(table, '.');
  if (dot == nullptr) return {"", table};
  return {std::string(table, static_cast<size_t>(dot - table)), dot + 1};
}

// The driver's escape character for search patterns ("" when it has none).
std::string search_pattern_escape(RequestContext& ctx) {
  char escape[8] = "";
  SQLSMALLINT length = 0;
  if (!sql_ok(SQLGetInfo(static_cast<SQLHDBC>(ctx.db.odbc_conn), SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape,
                         &length)))
    return "";
  escape[sizeof escape - 1] = '\0';
  return escape;
}

// The name as a search pattern that matches only itself: "_", "%" and the
// escape character itself escaped.
std::string escape_search_pattern(const std::string& name, const std::string& escape) {
  if (escape.empty()) return name;
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' || name[i] == '%' || name.compare(i, escape.size(), escape) == 0) out += escape;
    out += name[i];
  }
  return out;
}

// The SQLite library, which the SQLite ODBC driver runs inside this
// process, keeps memory statistics unless told otherwise: every allocation
// and free of every connection then takes one process-wide lock of the
// library, so connections working at once queue on it (a page that prints
// a 100-row result allocates some thousand times in the driver). Nothing
// reads those statistics, so they are switched off once, before the first
// connection starts the library (it accepts the setting only before it
// starts). The library is loaded here for that and stays loaded, so that
// the driver finds it with the setting; where it is not installed, nothing
// changes.
void switch_off_sqlite_memory_statistics() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    using ConfigCall = int (*)(int, ...);
    auto config = reinterpret_cast<ConfigCall>(dlsym(library, "sqlite3_config"));
    constexpr int kConfigMemoryStatistics = 9;  // SQLITE_CONFIG_MEMSTATUS
    if (config != nullptr) config(kConfigMemoryStatistics, 0);
  });
}

}  // namespace

OdbcLink::~OdbcLink() {
  if (spare_stmt != SQL_NULL_HSTMT) SQLFreeStmt(spare_stmt, SQL_DROP);
  if (dbc != SQL_NULL_HDBC) {
    if (connected) {
      if (manual_commit) SQLTransact(env, dbc, SQL_ROLLBACK);
      SQLDisconnect(dbc);
    }
    SQLFreeConnect(dbc);
  }
  if (env != SQL_NULL_HENV) SQLFreeEnv(env);
}

void Statement::release() {
  if (handle_ == SQL_NULL_HSTMT) return;
  bool kept = link_ != nullptr && link_->spare_stmt == SQL_NULL_HSTMT && !link_->broken &&
              sql_ok(SQLFreeStmt(handle_, SQL_CLOSE)) && sql_ok(SQLFreeStmt(handle_, SQL_UNBIND)) &&
              (!timed_ || sql_ok(SQLSetStmtAttr(handle_, SQL_ATTR_QUERY_TIMEOUT, nullptr, 0)));
  if (kept) {
    link_->spare_stmt = handle_;
  } else {
    SQLFreeStmt(handle_, SQL_DROP);
  }
  handle_ = SQL_NULL_HSTMT;
  link_ = nullptr;
  timed_ = false;
}

void log_connection_error(SQLHENV env, SQLHDBC dbc) {
  char state[kSqlStateSize];
  char message[kDriverMessageSize];
  if (!driver_error(env, dbc, SQL_NULL_HSTMT, state, message)) return;
  log_write(0, kLogError,
            (std::string("Error Code=") + state + "\nError Message=" + message + "\n").c_str());
}

int connect_data_source(const char* name, const char* user, const char* password,
                        std::unique_ptr<OdbcLink>& out) {
  // Each line's pieces in one write, so that a request's line cannot come
  // between them (the line ends once the connect has ended).
  log_write(0, kLogTrace, (std::string("Connecting with Datasource ") + name).c_str());
  switch_off_sqlite_memory_statistics();
  std::unique_ptr<OdbcLink> link(new (std::nothrow) OdbcLink);
  bool ok = link != nullptr && text_assign(link->data_source, name);
  if (ok) ok = sql_ok(SQLAllocEnv(&link->env));
  if (ok) {
    // The system expects ODBC 2 behaviour (date and time type codes, an
    // update of no row counting as success).
    SQLSetEnvAttr(link->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0);
    ok = sql_ok(SQLAllocConnect(link->env, &link->dbc));
  }
  if (ok) {
    SQLSetConnectOption(link->dbc, SQL_LOGIN_TIMEOUT, kLoginTimeoutSeconds);
    SQLRETURN rc = SQLConnect(link->dbc, sql_text(name), SQL_NTS, sql_text(user ? user : ""), SQL_NTS,
                              sql_text(password ? password : ""), SQL_NTS);
    if (sql_ok(rc)) {
      link->connected = 1;
      log_write(0, kLogTrace, "\nConnection Succeeded\n");
      out = std::move(link);
      return 1;
    }
    log_connection_error(link->env, link->dbc);
  }
  log_write(0, kLogError, (std::string("\nError:PreConnection failed for datasource: ") + name + "\n").c_str());
  return 0;
}

int check_select_permission(RequestContext& ctx, const char* data_source) {
  return check_kind(ctx, data_source, StatementKind::kSelect);
}

int check_modify_permission(RequestContext& ctx, const char* data_source, StatementKind kind) {
  if (kind < StatementKind::kInsert || kind > StatementKind::kOther) return 0;
  return check_kind(ctx, data_source, kind);
}

StatementKind sql_kind_of(const char* sql) {
  const unsigned words = sql_statement_words(sql);
  if (words & kSqlUpdateWord) return StatementKind::kUpdate;
  if (words & kSqlDeleteWord) return StatementKind::kDelete;
  if (words & kSqlInsertWord) return StatementKind::kInsert;
  if (words & kSqlSelectWord) return StatementKind::kSelect;
  return StatementKind::kOther;
}

int check_sql_permissions(RequestContext& ctx, const char* data_source, const char* sql) {
  const unsigned words = sql_statement_words(sql);
  const struct {
    StatementKind kind;
    unsigned word;
  } order[] = {{StatementKind::kUpdate, kSqlUpdateWord},
               {StatementKind::kDelete, kSqlDeleteWord},
               {StatementKind::kInsert, kSqlInsertWord},
               {StatementKind::kSelect, kSqlSelectWord}};
  for (const auto& k : order) {
    if ((words & k.word) && !check_kind(ctx, data_source, k.kind)) return 0;
  }
  if (is_other_statement(sql)) return check_kind(ctx, data_source, StatementKind::kOther);
  return 1;
}

bool is_other_statement(const char* sql) {
  if (sql_statement_words(sql) == 0) return true;
  // A statement that opens with another word (drop, create, set, a
  // procedure call) is "other" whatever keywords it holds further on.
  bool known_start = sql_begins_with(sql, "with");
  for (const char* word : kKindWords) known_start = known_start || sql_begins_with(sql, word);
  return !known_start || sql_has_several_statements(sql);
}

int use_data_source(RequestContext& ctx, const char* data_source, OutsideMark outside, const char* user,
                    const char* password) {
  if (!ctx.perms.perm_database) {
    return fail_with_error_page(ctx, kErrDatabaseDisabled, "Error: Database Operation is disabled\n");
  }
  set_variable(ctx, "CurDataSource__", data_source, 0, outside);
  catch_up_data_source_pools();
  DataSourceView view;
  if (!lookup_data_source(ctx.config, data_source, view)) {
    ctx_log(ctx, kLogWarning, "You do not have the right to access the datasource: ", data_source, "\n");
    if (!raise_error_page(ctx, kErrNoDataSource)) emit_text(ctx.reply, "Do not have the access permission<BR>");
    return 0;
  }
  if (view.state != kPoolConnected || !view.pool) return fail_with_error_page(ctx, kErrNoDataSource);
  flush_before_wait(ctx.reply);  // a connection may have to come free or be opened
  OdbcLink* link = request_link(ctx, view);
  if (link == nullptr || (ctx.db.transaction_state == TransactionState::kRunning && !is_enlisted(ctx, link) && !enlist_connection(ctx, link))) {
    return fail_with_error_page(ctx, kErrNoDataSource);
  }
  ctx.db.odbc_link = link;
  ctx.db.odbc_env = link->env;
  ctx.db.odbc_conn = link->dbc;
  return 1;
}

int end_link_transaction(OdbcLink& link, TransactionEnd end, char* message) {
  const bool commit = end == TransactionEnd::kCommit;
  int ok = sql_ok(SQLTransact(link.env, link.dbc, commit ? SQL_COMMIT : SQL_ROLLBACK)) ? 1 : 0;
  if (!ok && message != nullptr) {
    char state[kSqlStateSize];
    driver_error(link.env, link.dbc, SQL_NULL_HSTMT, state, message);
  }
  if (!ok && commit) SQLTransact(link.env, link.dbc, SQL_ROLLBACK);
  if (sql_ok(SQLSetConnectOption(link.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON))) {
    link.manual_commit = 0;
  } else {
    link.broken = 1;  // the destructor still rolls back what it may hold
  }
  return ok;
}

int end_transaction(RequestContext& ctx, TransactionEnd end) {
  const bool commit = end == TransactionEnd::kCommit;
  flush_before_wait(ctx.reply);
  int ok = 1;
  for (OdbcLink* link : ctx.db.transaction_connections) {
    const bool committing = commit && ok;
    char message[kDriverMessageSize];
    const TransactionEnd link_end = committing ? TransactionEnd::kCommit : TransactionEnd::kRollback;
    if (end_link_transaction(*link, link_end, message)) continue;
    if (ok) {
      ctx_log(ctx, kLogError, committing ? "Error: Commit failed\n" : "Error: Rollback failed\n");
      write_driver_error(ctx, kErrExecute, message);
    }
    ok = 0;
  }
  ctx.db.transaction_connections.clear();
  ctx_log(ctx, kLogTrace, commit && ok ? "Transaction committed\n" : "Transaction rolled back\n");
  return ok;
}

SQLRETURN alloc_statement(RequestContext& ctx, Statement& stmt) {
  if (ctx.db.odbc_conn == nullptr) return SQL_INVALID_HANDLE;
  flush_before_wait(ctx.reply);  // the statement runs next
  stmt.release();
  OdbcLink* link = ctx.db.odbc_link;
  if (link != nullptr && link->dbc != static_cast<SQLHDBC>(ctx.db.odbc_conn)) link = nullptr;
  stmt.link_ = link;
  if (link != nullptr && link->spare_stmt != SQL_NULL_HSTMT) {
    stmt.handle_ = link->spare_stmt;
    link->spare_stmt = SQL_NULL_HSTMT;
    return SQL_SUCCESS;
  }
  return SQLAllocStmt(static_cast<SQLHDBC>(ctx.db.odbc_conn), &stmt.handle_);
}

SQLRETURN execute_sql(RequestContext& ctx, Statement& stmt, const char* sql) {
  if (ctx.db.odbc_link != nullptr && is_other_statement(sql)) ctx.db.odbc_link->session_changed = 1;
  if (ctx.run.run_deadline_ms != 0) {
    const int64_t left_ms = ctx.run.run_deadline_ms - now_ms();
    const SQLULEN seconds = left_ms <= 1000 ? 1 : static_cast<SQLULEN>((left_ms + 999) / 1000);
    SQLSetStmtAttr(stmt.get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    stmt.timed_ = true;
  }
  return SQLExecDirect(stmt.get(), sql_text(sql), SQL_NTS);
}

bool statement_withheld(RequestContext& ctx, const char* sql) {
  const bool plain_select = sql_kind_of(sql) == StatementKind::kSelect && !is_other_statement(sql);
  return !plain_select && front_end_has_left(ctx, LeaveCheck::kNow);
}

void report_statement_error(RequestContext& ctx, SQLHSTMT stmt, const char* code) {
  char state[kSqlStateSize];
  char message[kDriverMessageSize];
  if (!driver_error(static_cast<SQLHENV>(ctx.db.odbc_env), static_cast<SQLHDBC>(ctx.db.odbc_conn), stmt, state,
                    message))
    return;
  write_driver_error(ctx, code, message);
  mark_failed_when_lost(ctx, state);
}

bool in_field_list(const char* field_list, const char* column) {
  const size_t length = std::strlen(column);
  for (const char* at = field_list;;) {
    while (*at == ' ' || *at == '\t') ++at;
    const char* end = std::strchr(at, ',');
    if (end == nullptr) end = at + std::strlen(at);
    const char* last = end;
    while (last > at && (last[-1] == ' ' || last[-1] == '\t')) --last;
    if (static_cast<size_t>(last - at) == length) {
      std::string name(at, length);
      if (text_compare_nocase(name.c_str(), column) == 0) return true;
    }
    if (*end == '\0') return false;
    at = end + 1;
  }
}

namespace {

// The spellings a table name is looked up under in the catalog: as written,
// then folded to lower case and to upper case, as databases fold a name
// written without quotes (PostgreSQL to lower case, others to upper case);
// a fold equal to an earlier spelling is left out. The statements keep the
// name as written, which the database folds itself.
std::vector<TableName> catalog_spellings(const char* table) {
  std::vector<TableName> spellings{split_table_name(table)};
  for (int (*fold)(int) : {&to_lower_ascii, &to_upper_ascii}) {
    TableName folded = spellings.front();
    for (std::string* part : {&folded.schema, &folded.table}) {
      for (char& c : *part) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
    }
    bool known = false;
    for (const TableName& s : spellings) known = known || (s.schema == folded.schema && s.table == folded.table);
    if (!known) spellings.push_back(std::move(folded));
  }
  return spellings;
}

// The columns of the table under one spelling: 1 found, 0 none, -1 failed
// (an error page written where the driver gave an error).
int columns_under(RequestContext& ctx, const char* field_list, const TableName& name,
                  char (*names)[kTableColumnNameSize], int16_t* types, int32_t* count) {
  *count = 0;
  Statement stmt;
  if (!sql_ok(alloc_statement(ctx, stmt))) return -1;
  const std::string escape = search_pattern_escape(ctx);
  const std::string schema = escape_search_pattern(name.schema, escape);
  const std::string pattern = escape_search_pattern(name.table, escape);
  if (SQLColumns(stmt.get(), nullptr, 0, name.schema.empty() ? nullptr : sql_text(schema.c_str()),
                 name.schema.empty() ? 0 : SQL_NTS, sql_text(pattern.c_str()), SQL_NTS, nullptr, 0) != SQL_SUCCESS) {
    return -1;
  }
  char row_schema[kTableColumnNameSize] = "", row_table[kTableColumnNameSize] = "";
  char column[kTableColumnNameSize] = "";
  SQLSMALLINT type = 0;
  SQLLEN schema_length = 0, table_length = 0, name_length = 0, type_length = 0;
  if (!sql_ok(SQLBindCol(stmt.get(), 2, SQL_C_CHAR, row_schema, sizeof row_schema, &schema_length)) ||
      !sql_ok(SQLBindCol(stmt.get(), 3, SQL_C_CHAR, row_table, sizeof row_table, &table_length)) ||
      !sql_ok(SQLBindCol(stmt.get(), 4, SQL_C_CHAR, column, sizeof column, &name_length)) ||
      !sql_ok(SQLBindCol(stmt.get(), 5, SQL_C_SSHORT, &type, 0, &type_length))) {
    report_statement_error(ctx, stmt.get(), kErrDescribe);
    return -1;
  }
  std::string first_table;  // schema and name of the first table reported
  for (;;) {
    SQLRETURN rc = SQLFetch(stmt.get());
    if (rc == SQL_NO_DATA) break;
    if (!sql_ok(rc)) {
      report_statement_error(ctx, stmt.get(), kErrFetch);
      return -1;
    }
    if (schema_length == SQL_NULL_DATA) row_schema[0] = '\0';
    // A driver without an escape character may report other tables too.
    if (text_compare_nocase(row_table, name.table.c_str()) != 0) continue;
    const std::string this_table = std::string(row_schema) + "." + row_table;
    if (first_table.empty()) first_table = this_table;
    if (this_table != first_table) continue;
    if (field_list != nullptr && !in_field_list(field_list, column)) continue;
    text_copy_bounded(names[*count], kTableColumnNameSize, column);
    types[*count] = type;
    if (++*count >= kMaxTableListColumns) {
      stmt.release();
      fail_with_error_page(ctx, kErrTooManyColumns);
      return -1;
    }
  }
  return *count > 0 ? 1 : 0;
}

// The primary key columns under one spelling: 1 found, 0 none, -1 failed.
int keys_under(RequestContext& ctx, const TableName& name, char (*names)[kTableColumnNameSize], int32_t capacity,
               int32_t* count) {
  SQLUSMALLINT supported = 0;
  SQLGetFunctions(static_cast<SQLHDBC>(ctx.db.odbc_conn), SQL_API_SQLPRIMARYKEYS, &supported);
  *count = 0;
  Statement stmt;
  if (!sql_ok(alloc_statement(ctx, stmt))) return -1;
  SQLCHAR* schema = name.schema.empty() ? nullptr : sql_text(name.schema.c_str());
  const SQLSMALLINT schema_length = name.schema.empty() ? 0 : SQL_NTS;
  SQLRETURN rc;
  SQLUSMALLINT column = 4;
  if (supported) {
    rc = SQLPrimaryKeys(stmt.get(), nullptr, 0, schema, schema_length, sql_text(name.table.c_str()), SQL_NTS);
  } else {
    rc = SQLSpecialColumns(stmt.get(), SQL_BEST_ROWID, nullptr, 0, schema, schema_length,
                           sql_text(name.table.c_str()), SQL_NTS, SQL_SCOPE_TRANSACTION, SQL_NO_NULLS);
    column = 2;
  }
  char key[kTableColumnNameSize] = "";
  SQLLEN name_length = 0;
  if (!sql_ok(rc) || !sql_ok(SQLBindCol(stmt.get(), column, SQL_C_CHAR, key, sizeof key, &name_length))) {
    report_statement_error(ctx, stmt.get(), kErrDescribe);
    return -1;
  }
  for (;;) {
    rc = SQLFetch(stmt.get());
    if (rc == SQL_NO_DATA) break;
    if (!sql_ok(rc)) {
      report_statement_error(ctx, stmt.get(), kErrFetch);
      return -1;
    }
    if (*count >= capacity) {
      stmt.release();
      fail_with_error_page(ctx, kErrTooManyColumns);
      return -1;
    }
    text_copy_bounded(names[(*count)++], kTableColumnNameSize, key);
  }
  return *count > 0 ? 1 : 0;
}

}  // namespace

int column_names(RequestContext& ctx, const char* field_list, const char* table, char (*names)[kTableColumnNameSize],
                 int16_t* types, int32_t* count) {
  int found = 0;
  for (const TableName& name : catalog_spellings(table)) {
    found = columns_under(ctx, field_list, name, names, types, count);
    if (found != 0) break;
  }
  ctx_log(ctx, kLogTrace, "Out column_names...\n");
  return found > 0 ? 1 : 0;
}

int primary_keys(RequestContext& ctx, const char* table, char (*names)[kTableColumnNameSize], int32_t capacity,
                 int32_t* count) {
  ctx_log(ctx, kLogTrace, "In primary_keys, tablename=", table, "\n");
  int found = 0;
  for (const TableName& name : catalog_spellings(table)) {
    found = keys_under(ctx, name, names, capacity, count);
    if (found != 0) break;
  }
  return found > 0 ? 1 : 0;
}

int execute_statement(RequestContext& ctx, const char* sql) {
  Statement stmt;
  if (!sql_ok(alloc_statement(ctx, stmt)) || statement_withheld(ctx, sql)) return 0;
  if (!sql_executed(execute_sql(ctx, stmt, sql))) {
    report_statement_error(ctx, stmt.get(), kErrExecute);
    return 0;
  }
  SQLSMALLINT columns = 0;
  if (sql_ok(SQLNumResultCols(stmt.get(), &columns)) && columns != 0) return 1;
  SQLLEN rows = 0;
  SQLRowCount(stmt.get(), &rows);
  if (rows > 0) {
    char line[64];
    std::snprintf(line, sizeof line, "%ld rows affected.\n", static_cast<long>(rows));
    ctx_log(ctx, kLogTrace, line);
  } else {
    ctx_log(ctx, kLogTrace, "Operation successful\n");
  }
  return 1;
}

int execute_in_transaction(RequestContext& ctx, QueryRecord& query) {
  Statement stmt;
  if (!sql_ok(alloc_statement(ctx, stmt)) || statement_withheld(ctx, query.sql.c_str())) return 0;
  if (!sql_executed(execute_sql(ctx, stmt, query.sql.c_str()))) {
    report_statement_error(ctx, stmt.get(), kErrExecute);
    return 0;
  }
  return 1;
}

}  // namespace zrn
