// The ODBC layer and the query runner against a real SQLite database: a
// configuration and an odbc.ini of the test's own.
#include "engine/db/odbc_link.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/context.h"
#include "engine/core/sql_text.h"
#include "engine/db/catalog.h"
#include "engine/db/db_pool.h"
#include "engine/db/db_session.h"
#include "engine/db/pool_table.h"
#include "engine/db/query_record.h"
#include "engine/db/query_run.h"
#include "engine/db/query_scope.h"
#include "engine/db/sql_permissions.h"
#include "engine/db/statement.h"
#include "engine/tags/tag_query.h"
#include "platform/locks.h"
#include "testing/test_config.h"

namespace zrn {
namespace {

using testing_support::TestConfigFolder;

// The pool of a data source of the live configuration and its state.
std::shared_ptr<ConnectionPool> pool_of(const char* name, int32_t* state = nullptr) {
  LockGuard hold(LockId::kConfig);
  std::shared_ptr<ConnectionPool> pool;
  const int32_t now = data_source_pool(configuration().data_source_list, name, &pool);
  if (state != nullptr) *state = now;
  return pool;
}

TEST(SqlText, KindIsTheFirstWordOfTheOrderFoundAnywhere) {
  struct Case {
    const char* sql;
    StatementKind kind;
  } cases[] = {
      {"select * from t", StatementKind::kSelect},
      // Whole words outside literals, names and comments only.
      {"SELECT last_update FROM t", StatementKind::kSelect},
      {"insert into t values ('undeleted rows')", StatementKind::kInsert},
      {"select * from t where note = 'update' -- delete\n", StatementKind::kSelect},
      {"select \"update\" from t /* insert */", StatementKind::kSelect},
      {"select * from t for UPDATE", StatementKind::kUpdate},
      {"insert into t select * from u", StatementKind::kInsert},
      {"delete from t where x in (select y from u)", StatementKind::kDelete},
      {"update t set a = 1", StatementKind::kUpdate},
      {"create table t (x integer)", StatementKind::kOther},
      {"", StatementKind::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sql_kind_of(c.sql), c.kind) << c.sql;
    StatementKind kind = StatementKind::kOther;
    EXPECT_EQ(sql_statement_kind(c.sql, &kind), c.kind == StatementKind::kSelect ? 0 : 1) << c.sql;
    EXPECT_EQ(kind, c.kind);
  }
}

TEST(SqlText, SeveralStatementsAreToldApart) {
  struct Case {
    const char* sql;
    int several;
  } cases[] = {
      {"select 1", 0},
      {"select 1;", 0},
      {"select 1 ; ; \n", 0},
      {"select 1; select 2", 1},
      {"select ';' from t", 0},
      {"select 'it''s; here' from t", 0},
      {"select \"a;b\" from t", 0},
      {"select 'x'; drop table t", 1},
      // Quotes inside comments and dollar quotes hide no ";" from the check.
      {"select 1 /* ' */; drop table t", 1},
      {"select 1 -- it's\n; drop table t", 1},
      {"select $$'$$; drop table t", 1},
      {"select $q$ ; ' $q$ from t", 0},
      {"select 1 -- ; drop table t", 0},
      {"select 1 /* ; */ from t", 0},
      {"select 'open; drop table t", 1},
      {"select 1 /* open; drop table t", 1},
      {"select $1 from t; select 2", 1},
      // A backslash escapes a quote in some strings (E'...'): read both ways.
      {"select E'\\''; drop table t; --'", 1},
      {"select 'C:\\dir' from t", 0},
      {"select 'a\\'; drop table t", 1},
      // A "$" inside a name opens no dollar quote.
      {"select 1 as a$x$; drop table t; select $x$ $x$", 1},
      {"select a$x$ from t", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(sql_has_several_statements(c.sql), c.several) << c.sql;
}

TEST(SqlText, RowLimitOfTagAndQuery) {
  struct Case {
    int32_t tag, query, limit;
  } cases[] = {
      {-1, -1, 0}, {5, -1, 5}, {-1, 3, 3}, {5, 3, 3}, {2, 7, 2}, {0, 3, 0}, {5, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(row_limit(c.tag, c.query), c.limit) << c.tag << " " << c.query;
}

TEST(SqlText, DuplicateColumnsAreQualifiedFromTheText) {
  struct Case {
    const char* sql;
    const char* first;
    const char* second;
  } cases[] = {
      {"select a.id, b.id from a, b", "a.id", "b.id"},
      {"select name, name from a", "name", "name"},
      {"select x.name,\ty.name from x, y", "x.name", "y.name"},
  };
  for (const Case& c : cases) {
    QueryRecord q;
    text_assign(q.sql, c.sql);
    q.columns = std::make_unique<QueryColumn[]>(kMaxQueryColumns);
    q.column_count = 2;
    const char* bare = std::strrchr(c.first, '.') ? std::strrchr(c.first, '.') + 1 : c.first;
    text_copy_bounded(q.columns[0].name, kColumnNameSize, bare);
    text_copy_bounded(q.columns[1].name, kColumnNameSize, bare);
    qualify_duplicate_columns(q);
    EXPECT_STREQ(q.columns[0].name, c.first) << c.sql;
    EXPECT_STREQ(q.columns[1].name, c.second) << c.sql;
  }
}

TEST(SqlText, CachedValueGrowsForALongerValue) {
  QueryColumn column;
  column.width = 3;
  ASSERT_EQ(store_cached_value(column, "ab"), 1);
  EXPECT_EQ(column.value_size, 4);
  std::string longer(5000, 'x');
  ASSERT_EQ(store_cached_value(column, longer.c_str()), 1);
  EXPECT_EQ(std::string(column.value.get()), longer);
  ASSERT_EQ(store_cached_value(column, ""), 1);
  EXPECT_STREQ(column.value.get(), "");
}

// A SQLite data source "unit" connected through the real connect pass.
// The full path of an ODBC driver library, or "" when it is not installed.
std::string find_driver(const char* file) {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc", "/usr/lib/odbc"}) {
    const std::string path = std::string(dir) + "/" + file;
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

class OdbcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TestConfigFolder;
    const std::string root = folder_->root().string();
    TestConfigFolder::write(folder_->root() / "odbcinst.ini",
                            "[SQLite3]\nDriver=" + find_driver("libsqlite3odbc.so") + "\nDontDLClose=1\n");
    TestConfigFolder::write(folder_->root() / "odbc.ini",
                            "[unit]\nDriver=SQLite3\nDatabase=" + root + "/unit.db\nTimeout=120000\n\n"  // a hang bound
                            "[broken]\nDriver=SQLite3\nDatabase=" + root + "/missing/x.db\n");
    setenv("ODBCSYSINI", root.c_str(), 1);
    setenv("ODBCINI", (root + "/odbc.ini").c_str(), 1);
    folder_->load_server_ini(
        "[ODBC]\nSQLDataSource1=unit\nSQLDataSource2=broken\nSQLDataSource3=readonly\nSQL_Insert3=0\n"
        "SQL_Update3=0\nSQL_Delete3=0\nSQL_SP3=0\n");
  }
  static void TearDownTestSuite() {
    // The SQLite driver leaks a little each time the driver manager unloads
    // it; one connection stays open to the end of the process so that it
    // stays loaded (as it does in the server).
    {
      LockGuard hold(LockId::kConfig);
      static auto* const kept = new std::shared_ptr<ConnectionPool>(pool_of("unit"));
      (void)kept;
    }
    free_configuration(DataSourceEntries::kDrop);
    close_data_source_pools();
    delete folder_;
  }

  void SetUp() override {
    ASSERT_EQ(use_data_source(ctx_, "unit", kNotOutside, "", ""), 1);
    ASSERT_EQ(execute_statement(ctx_, "drop table if exists t"), 1);
    ASSERT_EQ(execute_statement(ctx_, "create table t (id integer, name varchar(10), tx text, c char(5))"), 1);
  }

  QueryRecord& add(const char* name, const std::string& sql) {
    EXPECT_EQ(add_query(ctx_, {name, "unit"}, sql.c_str(), -1, -1, QueryRun::kNow), 1);
    return *db_session(ctx_).queries.back();
  }

  std::string value(const char* query, const char* column) {
    char buffer[kValueBufferSize];
    text_copy_bounded(buffer, sizeof buffer, column);
    if (!query_value(ctx_, query, buffer, sizeof buffer, kNoRow)) return "<none>";
    return buffer;
  }

  static TestConfigFolder* folder_;
  RequestContext ctx_;
};

TestConfigFolder* OdbcTest::folder_ = nullptr;

TEST_F(OdbcTest, ConnectPassMarksEachDataSource) {
  {
    LockGuard hold(LockId::kConfig);
    ASSERT_EQ(configuration().data_sources.size(), 3u);
  }
  int32_t unit = 0, broken = 0;
  EXPECT_NE(pool_of("unit", &unit), nullptr);
  EXPECT_EQ(unit, 1);
  EXPECT_EQ(pool_of("broken", &broken), nullptr);
  EXPECT_EQ(broken, -1);  // its database folder is missing
}

TEST_F(OdbcTest, LongTextIsCachedWhole) {
  std::string text(20000, 'L');
  text[19999] = 'E';
  ASSERT_EQ(execute_statement(ctx_, ("insert into t values (1, 'n', '" + text + "', 'c')").c_str()), 1);
  QueryRecord& q = add("q", "select tx from t");
  EXPECT_EQ(value("q", "tx"), text.substr(0, kValueBufferSize - 1));  // the expression buffer's share
  ASSERT_TRUE(q.columns && q.columns[0].value);
  EXPECT_EQ(q.columns[0].bound, 0);
  EXPECT_EQ(std::string(q.columns[0].value.get()), text);
}

TEST_F(OdbcTest, QueryExtendedAfterItRanGetsRoomForItsNewColumns) {
  std::string wide(3000, 'w');
  ASSERT_EQ(execute_statement(ctx_, ("insert into t values (1, 'short', '" + wide + "', 'c')").c_str()), 1);
  QueryRecord& q = add("q", "select name from t");
  EXPECT_EQ(value("q", "name"), "short");
  text_assign(q.sql, "select name, tx as w, id from t");
  char buffer[kValueBufferSize];
  ASSERT_EQ(value_list(ctx_, "q", "w", false, buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), wide);
  EXPECT_EQ(q.column_count, 3);
  EXPECT_EQ(std::string(q.columns[1].value.get()), wide);
  EXPECT_STREQ(q.columns[2].value.get(), "1");
}

TEST_F(OdbcTest, BoundValuesAsWideAsTheirColumnComeBackWhole) {
  ASSERT_EQ(execute_statement(ctx_, "insert into t values (-2147483648, 'abcdefghij', '', 'abcde')"), 1);
  add("q", "select id, name, c from t");
  EXPECT_EQ(value("q", "id"), "-2147483648");
  EXPECT_EQ(value("q", "name"), "abcdefghij");
  EXPECT_EQ(value("q", "c"), "abcde");
}

TEST_F(OdbcTest, PermissionsOfTheTextThatRuns) {
  struct Case {
    const char* sql;
    int allowed;
    const char* code;
  } cases[] = {
      {"select * from t", 1, ""},
      {"select * from t; select 1", 0, "10450"},
      {"insert into t values (1)", 0, "10420"},
      {"select last_update from t", 1, ""},
      {"select * from t where note = 'update; delete'", 1, ""},
      {"select * from t -- insert\n", 1, ""},
      {"select $$delete$$ from t", 1, ""},
      {"select * from t where a = 'x\\' and 1 = 1; delete from t; --'", 0, "10440"},
      {"delete from t", 0, "10440"},
      {"vacuum", 0, "10450"},
      // A statement that opens with another word is "other", whatever it holds.
      {"drop table selections", 0, "10450"},
      {"/* select */ drop table t", 0, "10450"},
      {"create table c as select * from t", 0, "10450"},
      {"-- note\n(select 1) union (select 2)", 1, ""},
      {"with x as (select 1) select * from x", 1, ""},
  };
  for (const Case& c : cases) {
    RequestContext ctx;
    EXPECT_EQ(check_sql_permissions(ctx, "ReadOnly", c.sql), c.allowed) << c.sql;
    EXPECT_STREQ(ctx.run.last_error_code, c.code) << c.sql;
  }
  RequestContext ctx;
  EXPECT_EQ(check_sql_permissions(ctx, "unit", "select 1; delete from t"), 1);
  EXPECT_EQ(check_modify_permission(ctx, "unit", static_cast<StatementKind>(7)), 0);
}

TEST_F(OdbcTest, DataSourcesThatCannotBeUsed) {
  struct Case {
    const char* name;
    int database_right;
    const char* code;
  } cases[] = {
      {"broken", 1, "10020"},
      {"nowhere", 1, "10020"},
      {"unit", 0, "10920"},
  };
  for (const Case& c : cases) {
    RequestContext ctx;
    ctx.perms.perm_database = static_cast<uint8_t>(c.database_right);
    EXPECT_EQ(use_data_source(ctx, c.name, kNotOutside, "", ""), 0) << c.name;
    EXPECT_STREQ(ctx.run.last_error_code, c.code) << c.name;
    EXPECT_EQ(db_session(ctx).odbc_link, nullptr);
    EXPECT_TRUE(db_session(ctx).db_links.empty());
  }
}

// The transaction body runs on the request's own connection in manual
// commit; another request borrows another connection and stays out of it.
TEST_F(OdbcTest, TransactionRunsOnTheRequestsOwnConnection) {
  OdbcLink* own = db_session(ctx_).odbc_link;
  db_session(ctx_).transaction_state = TransactionState::kRunning;
  ASSERT_EQ(use_data_source(ctx_, "unit", kNotOutside, "", ""), 1);
  ASSERT_EQ(db_session(ctx_).transaction_connections.size(), 1u);
  EXPECT_EQ(db_session(ctx_).odbc_link, own);
  EXPECT_EQ(own->manual_commit, 1);
  ASSERT_EQ(execute_statement(ctx_, "insert into t values (5, 'tx', '', '')"), 1);
  ASSERT_EQ(use_data_source(ctx_, "UNIT", kNotOutside, "", ""), 1);  // the same data source: enlisted once
  EXPECT_EQ(db_session(ctx_).transaction_connections.size(), 1u);
  {
    RequestContext other;
    ASSERT_EQ(use_data_source(other, "unit", kNotOutside, "", ""), 1);
    EXPECT_NE(db_session(other).odbc_link, own);
    EXPECT_EQ(db_session(other).odbc_link->manual_commit, 0);
  }
  EXPECT_EQ(end_transaction(ctx_, TransactionEnd::kRollback), 1);
  db_session(ctx_).transaction_state = TransactionState::kNone;
  EXPECT_TRUE(db_session(ctx_).transaction_connections.empty());
  EXPECT_EQ(db_session(ctx_).odbc_link, own);
  EXPECT_EQ(own->manual_commit, 0);
  add("n", "select count(*) as n from t");
  EXPECT_EQ(value("n", "n"), "0");
}

std::shared_ptr<ConnectionPool> unit_pool() { return pool_of("unit"); }

// A request that stops inside a transaction still gives its connection
// back, rolled back and in autocommit mode again.
TEST_F(OdbcTest, RequestEndGivesItsConnectionBack) {
  std::shared_ptr<ConnectionPool> pool = unit_pool();
  ASSERT_NE(pool, nullptr);
  const int32_t idle = pool_idle_connections(*pool);
  OdbcLink* used = nullptr;
  {
    auto request = std::make_unique<RequestContext>();
    db_session(*request).transaction_state = TransactionState::kRunning;
    ASSERT_EQ(use_data_source(*request, "unit", kNotOutside, "", ""), 1);
    used = db_session(*request).odbc_link;
    ASSERT_EQ(execute_statement(*request, "insert into t values (9, 'gone', '', '')"), 1);
    EXPECT_EQ(pool_idle_connections(*pool), idle > 0 ? idle - 1 : 0);
  }
  EXPECT_EQ(pool_idle_connections(*pool), idle > 0 ? idle : 1);
  RequestContext next;
  ASSERT_EQ(use_data_source(next, "unit", kNotOutside, "", ""), 1);
  EXPECT_EQ(db_session(next).odbc_link, used);  // the connection last given back is lent first
  ASSERT_EQ(execute_statement(next, "insert into t values (10, 'kept', '', '')"), 1);
  add("n", "select group_concat(name) as n from t");
  EXPECT_EQ(value("n", "n"), "kept");
}

// A refresh keeps a connected data source's pool with its connections; a
// first load starts a new list with a new pool, and the old one closes once
// the request that holds one of its connections gives it back.
TEST_F(OdbcTest, ARefreshKeepsThePoolAndAFirstLoadReplacesIt) {
  std::shared_ptr<ConnectionPool> before = unit_pool();
  ASSERT_NE(before, nullptr);
  const int32_t open = pool_open_connections(*before);
  refresh_configuration_and_pools();
  EXPECT_EQ(unit_pool(), before);
  EXPECT_EQ(pool_open_connections(*before), open);

  auto request = std::make_unique<RequestContext>();
  ASSERT_EQ(use_data_source(*request, "unit", kNotOutside, "", ""), 1);  // holds a connection of the old pool
  std::vector<PooledLink> set_up = std::move(db_session(ctx_).db_links);  // and so did the test's SetUp
  db_session(ctx_).db_links.clear();
  db_session(ctx_).odbc_link = nullptr;
  std::weak_ptr<ConnectionPool> old = before;
  before.reset();
  set_configuration_loaded(false);
  read_configuration(ConfigLoad::kFirst);
  set_configuration_loaded(true);
  RequestContext next;
  ASSERT_EQ(use_data_source(next, "unit", kNotOutside, "", ""), 1);  // notices the new configuration
  std::shared_ptr<ConnectionPool> after = unit_pool();
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, old.lock());
  EXPECT_FALSE(old.expired());  // a request still holds one of its connections
  ASSERT_EQ(execute_statement(*request, "insert into t values (11, 'old', '', '')"), 1);
  request.reset();
  EXPECT_FALSE(old.expired());
  set_up.clear();
  EXPECT_TRUE(old.expired());
  ASSERT_EQ(execute_statement(next, "insert into t values (12, 'new', '', '')"), 1);
  add("n", "select group_concat(name) as n from t");
  EXPECT_EQ(value("n", "n"), "old,new");
}

TEST_F(OdbcTest, PoolLendsEachConnectionOnceUpToItsBound) {
  std::shared_ptr<ConnectionPool> pool = open_connection_pool("unit", "", "");
  ASSERT_NE(pool, nullptr);
  std::vector<PooledLink> lent(kPoolConnections);
  std::set<OdbcLink*> distinct;
  for (PooledLink& link : lent) {
    ASSERT_EQ(borrow_connection(pool, 0, link), kBorrowed);
    distinct.insert(link.get());
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kPoolConnections));
  PooledLink more;
  EXPECT_EQ(borrow_connection(pool, 50, more), kBorrowTimedOut);

  // One given back while another thread waits: the waiter gets that one.
  OdbcLink* returned = lent[3].get();
  int got = 0;
  std::thread waiter([&] { got = borrow_connection(pool, kPoolWaitMs, more); });
  lent[3].give_back();
  waiter.join();
  EXPECT_EQ(got, kBorrowed);
  EXPECT_EQ(more.get(), returned);

  // A broken connection is closed when it comes back, not lent again.
  more.get()->broken = 1;
  more.give_back();
  EXPECT_EQ(pool_open_connections(*pool), kPoolConnections - 1);
  EXPECT_EQ(pool_idle_connections(*pool), 0);
  ASSERT_EQ(borrow_connection(pool, 0, more), kBorrowed);  // a new one in its place
  EXPECT_EQ(pool_open_connections(*pool), kPoolConnections);

  // A retired pool closes its connections as they come back and lends no more.
  lent[0].give_back();
  EXPECT_EQ(pool_idle_connections(*pool), 1);
  retire_connection_pool(*pool);
  EXPECT_EQ(pool_idle_connections(*pool), 0);
  lent.clear();
  more.give_back();
  EXPECT_EQ(pool_open_connections(*pool), 0);
  EXPECT_EQ(borrow_connection(pool, 0, more), kBorrowFailed);
}

// The SQLite library that the driver runs here keeps no memory statistics:
// they would take one process-wide lock around every allocation of every
// connection.
TEST_F(OdbcTest, SqliteKeepsNoMemoryStatistics) {
  add("n", "select count(*) as n from t");
  void* library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);  // loaded by the driver
  using UsedCall = int64_t (*)();
  auto used = reinterpret_cast<UsedCall>(dlsym(library, "sqlite3_memory_used"));
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(used(), 0);
  dlclose(library);
}

// Requests that wait for a connection are served in the order they came:
// a connection given back goes to the longest waiter, the place of one
// closed on its way back to the next, and a retired pool fails the rest.
TEST_F(OdbcTest, WaitingRequestsAreServedInLine) {
  std::shared_ptr<ConnectionPool> pool = open_connection_pool("unit", "", "");
  ASSERT_NE(pool, nullptr);
  std::vector<PooledLink> lent(kPoolConnections);
  for (PooledLink& link : lent) ASSERT_EQ(borrow_connection(pool, 0, link), kBorrowed);

  constexpr int kWaiters = 3;
  PooledLink got[kWaiters];
  int outcome[kWaiters] = {};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&, w] { outcome[w] = borrow_connection(pool, kPoolWaitMs, got[w]); });
    while (pool_waiting_requests(*pool) != w + 1) std::this_thread::yield();
  }
  OdbcLink* returned = lent[5].get();
  lent[5].give_back();
  waiters[0].join();
  EXPECT_EQ(outcome[0], kBorrowed);
  EXPECT_EQ(got[0].get(), returned);
  EXPECT_EQ(pool_waiting_requests(*pool), 2);
  EXPECT_EQ(pool_idle_connections(*pool), 0);

  lent[6].get()->broken = 1;
  lent[6].give_back();
  waiters[1].join();
  EXPECT_EQ(outcome[1], kBorrowed);  // a new connection in the closed one's place
  ASSERT_NE(got[1].get(), nullptr);
  EXPECT_EQ(pool_open_connections(*pool), kPoolConnections);
  EXPECT_EQ(pool_waiting_requests(*pool), 1);

  retire_connection_pool(*pool);
  waiters[2].join();
  EXPECT_EQ(outcome[2], kBorrowFailed);
  EXPECT_EQ(pool_waiting_requests(*pool), 0);
  lent.clear();
  for (PooledLink& link : got) link.give_back();
  EXPECT_EQ(pool_open_connections(*pool), 0);
}

// Many requests at once, each a thread of its own: every one reads its own
// rows back, and the data source never opens more than its pool's bound.
TEST_F(OdbcTest, ConcurrentRequestsEachUseTheirOwnConnection) {
  constexpr int kThreads = 32;
  constexpr int kRounds = 10;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < kRounds; ++round) {
        RequestContext request;
        const std::string id = std::to_string(1000 + t * kRounds + round);
        const std::string insert = "insert into t values (" + id + ", 'r', '', '')";
        const std::string select = "select id from t where id = " + id;
        if (add_query(request, {"i", "unit"}, insert.c_str(), -1, -1, QueryRun::kNow) != 1 ||
            add_query(request, {"q", "unit"}, select.c_str(), -1, -1, QueryRun::kNow) != 1) {
          ++wrong;
          continue;
        }
        char buffer[kValueBufferSize] = "id";
        if (!query_value(request, "q", buffer, sizeof buffer, kNoRow) || id != buffer) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  add("n", "select count(*) as n from t");
  EXPECT_EQ(value("n", "n"), std::to_string(kThreads * kRounds));
  EXPECT_LE(pool_open_connections(*unit_pool()), kPoolConnections);
}

TEST_F(OdbcTest, ColumnsAndPrimaryKeysOfATable) {
  ASSERT_EQ(execute_statement(ctx_, "drop table if exists k"), 1);
  ASSERT_EQ(execute_statement(ctx_, "create table k (a integer, b varchar(8), c date, primary key (a, b))"), 1);
  char names[kMaxTableListColumns][kTableColumnNameSize];
  int16_t types[kMaxTableListColumns];
  int32_t count = 0;
  ASSERT_EQ(column_names(ctx_, nullptr, "k", names, types, &count), 1);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(names[0], "a");
  EXPECT_STREQ(names[2], "c");
  EXPECT_EQ(types[0], SQL_INTEGER);
  ASSERT_EQ(column_names(ctx_, "c,b", "k", names, types, &count), 1);  // only the fields the list names
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[0], "b");
  EXPECT_EQ(column_names(ctx_, nullptr, "no_such_table", names, types, &count), 0);
  ASSERT_EQ(primary_keys(ctx_, "k", names, kMaxTableListColumns, &count), 1);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[0], "a");
  EXPECT_STREQ(names[1], "b");
  EXPECT_EQ(primary_keys(ctx_, "k", names, 1, &count), 0);  // more keys than the caller has room for
  EXPECT_STREQ(ctx_.run.last_error_code, "12040");
}

TEST_F(OdbcTest, StatementOfAQueryThatChangesDataRunsOnce) {
  QueryRecord& q = add("i", "insert into t values (9, 'once', '', '')");
  EXPECT_EQ(q.executed, 1);
  EXPECT_EQ(run_last_query(ctx_), 1);
  text_copy_bounded(db_session(ctx_).current_query_name, kQueryNameSize, "i");
  EXPECT_EQ(HandleSQL(ctx_), 1);
  EXPECT_EQ(value("i", "recordcount"), "<none>");
  add("n", "select count(*) as n from t");
  EXPECT_EQ(value("n", "n"), "1");
}

// A connection keeps the handle of its last statement for the next one,
// with nothing of the last one left on it: the next statement binds fewer
// columns (its first is too long to bind) and would be written through
// the last one's freed cells if they were still bound; a failed statement
// leaves the handle as usable.
TEST_F(OdbcTest, TheNextStatementTakesTheLastOnesHandleWithNothingLeftOnIt) {
  std::string text(5000, 'T');
  ASSERT_EQ(execute_statement(ctx_, ("insert into t values (7, 'seven', '" + text + "', 'abc')").c_str()), 1);
  add("q", "select id, name, c from t");
  EXPECT_EQ(value("q", "name"), "seven");
  const SQLHSTMT kept = db_session(ctx_).odbc_link->spare_stmt;
  ASSERT_NE(kept, nullptr);
  QueryRecord& long_first = add("l", "select tx as id, name from t");
  EXPECT_EQ(value("l", "id"), text);
  EXPECT_EQ(long_first.columns[0].bound, 0);
  EXPECT_EQ(value("l", "name"), "seven");
  EXPECT_EQ(db_session(ctx_).odbc_link->spare_stmt, kept);
  EXPECT_EQ(execute_statement(ctx_, "select nosuch from t"), 0);
  add("after", "select c from t");
  EXPECT_EQ(value("after", "c"), "abc");
  EXPECT_EQ(db_session(ctx_).odbc_link->spare_stmt, kept);
}

// A database that does not answer holds up only its own connection: the
// connect pass waits for it without "mutex3", so requests go on meanwhile.
// The database is a local port that takes the connection and never
// answers; the pass ends when the port closes it.
TEST_F(OdbcTest, ConnectPassWaitsForASilentDatabaseWithoutTheConfigurationLock) {
  const std::string pg_driver = find_driver("psqlodbca.so");
  if (pg_driver.empty()) GTEST_SKIP() << "the PostgreSQL ODBC driver is not installed";
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::filesystem::path root = folder_->root();
  TestConfigFolder::write(root / "odbcinst.ini", "[SQLite3]\nDriver=" + find_driver("libsqlite3odbc.so") +
                                                     "\nDontDLClose=1\n\n[PostgreSQL ANSI]\nDriver=" + pg_driver +
                                                     "\n");
  TestConfigFolder::write(root / "odbc.ini", "[unit]\nDriver=SQLite3\nDatabase=" + root.string() +
                                                 "/unit.db\n\n[silent]\nDriver=PostgreSQL ANSI\n"
                                                 "Servername=127.0.0.1\nPort=" +
                                                 std::to_string(ntohs(address.sin_port)) +
                                                 "\nDatabase=none\nUsername=none\nSSLMode=disable\n");
  Configuration silent;
  auto entry = std::make_unique<DataSource>();
  ASSERT_TRUE(text_assign(entry->name, "silent"));
  ASSERT_TRUE(text_assign(entry->user_id, "none"));
  ASSERT_TRUE(text_assign(entry->password, ""));
  silent.data_sources.push_back(std::move(entry));

  std::atomic<int> finished{0};
  std::thread pass([&] {
    connect_data_source_pools(ConfigStore{&silent});
    finished = 1;
  });
  const int connection = accept(listener, nullptr, nullptr);  // the driver is now waiting for an answer
  EXPECT_GE(connection, 0);
  {
    // A request reads the data-source list while the connect still waits.
    LockGuard hold(LockId::kConfig);
    EXPECT_EQ(finished.load(), 0);
  }
  ASSERT_EQ(use_data_source(ctx_, "unit", kNotOutside, "", ""), 1);
  add("n", "select count(*) as n from t");
  EXPECT_EQ(value("n", "n"), "0");
  EXPECT_EQ(finished.load(), 0);
  if (connection >= 0) close(connection);  // the database goes away: the connect fails
  pass.join();
  close(listener);
  std::shared_ptr<ConnectionPool> pool;
  EXPECT_EQ(data_source_pool(silent.data_source_list, "silent", &pool), -1);
  EXPECT_EQ(pool, nullptr);
}

}  // namespace
}  // namespace zrn
