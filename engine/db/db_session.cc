#include "engine/db/db_session.h"

#include <memory>
#include <new>

#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/variables.h"
#include "engine/db/db_pool.h"
#include "engine/db/odbc_link.h"
#include "engine/db/pool_table.h"
#include "runtime/config.h"
#include "runtime/log.h"

namespace zrn {
namespace {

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

// The request's own connection of the data source, borrowed from its pool
// at the first use. Null when none could be had (logged).
OdbcLink* request_link(RequestContext& ctx, DbSession& session, const DataSourceView& view) {
  for (PooledLink& held : session.db_links) {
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
    session.db_links.push_back(std::move(borrowed));
  } catch (const std::bad_alloc&) {
    // The caller answers with the no-data-source error page, as for a connection it cannot borrow.
    return nullptr;
  }
  return session.db_links.back().get();
}

bool is_enlisted(const DbSession& session, const OdbcLink* link) {
  for (const OdbcLink* enlisted : session.transaction_connections) {
    if (enlisted == link) return true;
  }
  return false;
}

// Switches the request's connection to manual commit for the running
// transaction and enlists it.
int enlist_connection(RequestContext& ctx, DbSession& session, OdbcLink* link) {
  try {
    session.transaction_connections.reserve(session.transaction_connections.size() + 1);
  } catch (const std::bad_alloc&) {
    // Room is made before the connection leaves autocommit; the caller answers with its error page.
    return 0;
  }
  if (!sql_ok(SQLSetConnectOption(link->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF))) {
    log_connection_error(link->env, link->dbc);
    return 0;
  }
  link->manual_commit = 1;
  session.transaction_connections.push_back(link);
  ctx_log(ctx, kLogTrace, "Transaction begins on datasource ", link->data_source.c_str(), "\n");
  return 1;
}

}  // namespace

void DbSession::end(RequestContext&) {
  queries.clear();
  release_request_connections(*this);
}

void release_request_connections(DbSession& session) {
  session.transaction_connections.clear();
  session.odbc_link = nullptr;
  session.db_links.clear();
}

void mark_failed_when_lost(RequestContext& ctx, const char* state) {
  OdbcLink* link = db_session(ctx).odbc_link;
  if (state[0] != '0' || state[1] != '8' || link == nullptr) return;
  link->broken = 1;
  HeapText name;
  std::shared_ptr<ConnectionPool> failed;
  {
    // Logged as the configuration names it now.
    ConfigRead config(ctx.config);
    failed = mark_data_source_failed(link->pool, name);
    DataSource* entry = failed ? find_data_source(config->data_sources, name.c_str()) : nullptr;
    if (entry != nullptr) text_assign(name, entry->name.c_str());
  }
  if (failed) retire_connection_pool(*failed);
  if (!name.is_null()) ctx_log(ctx, kLogError, "Error: Connection lost, datasource marked failed: ", name.c_str(), "\n");
}

void write_driver_error(RequestContext& ctx, const char* code, const char* message) {
  raise_error_page(ctx, code);
  emit_escaped(ctx.reply, message);
  ctx_log(ctx, kLogError, "Error Message=", message, "\n");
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
  DbSession& session = db_session(ctx);
  OdbcLink* link = request_link(ctx, session, view);
  if (link == nullptr || (session.transaction_state == TransactionState::kRunning && !is_enlisted(session, link) &&
                          !enlist_connection(ctx, session, link))) {
    return fail_with_error_page(ctx, kErrNoDataSource);
  }
  session.odbc_link = link;
  return 1;
}

int end_transaction(RequestContext& ctx, TransactionEnd end) {
  const bool commit = end == TransactionEnd::kCommit;
  flush_before_wait(ctx.reply);
  DbSession& session = db_session(ctx);
  int ok = 1;
  for (OdbcLink* link : session.transaction_connections) {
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
  session.transaction_connections.clear();
  ctx_log(ctx, kLogTrace, commit && ok ? "Transaction committed\n" : "Transaction rolled back\n");
  return ok;
}

}  // namespace zrn
