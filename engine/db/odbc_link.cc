#include "engine/db/odbc_link.h"

#include <dlfcn.h>

#include <mutex>
#include <new>
#include <string>

#include "runtime/log.h"

namespace zrn {
namespace {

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

}  // namespace zrn
