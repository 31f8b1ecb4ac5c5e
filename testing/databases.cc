/*
 * Gives the database tests their ODBC data sources and, through DatabaseTest, a server that uses
 * one of them. Databases writes a private pair of ODBC files and points the environment at them;
 * SQLite is ready from the start, while a PostgreSQL cluster is started only when a test first
 * asks for it. Its outcome is kept for all later tests, and TearDown of the environment stops the
 * cluster and removes the folders.
 */
#include "testing/databases.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "testing/odbc_ini_text.h"

namespace zrn::test {
namespace {

namespace fs = std::filesystem;

}  // namespace

// The database tests' programs run on the test main of GoogleTest; their one
// environment is registered here, before it starts.
Databases* g_databases = static_cast<Databases*>(::testing::AddGlobalTestEnvironment(new Databases));

void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.dsn; }

// GoogleTest puts this into the test's name, where only letters, digits and underscores are
// allowed.
std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  return info.param.postgres ? "PostgreSQL" : "SQLite";
}

void Databases::SetUp() {
  char pattern[] = "/tmp/zrnx-odbc-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  std::string sqlite = find_odbc_driver("libsqlite3odbc.so");
  pg_driver_ = find_odbc_driver("psqlodbca.so");
  ASSERT_FALSE(sqlite.empty()) << "the SQLite 3 ODBC driver is not installed";
  write_text(dir_ + "/odbcinst.ini",
             "[SQLite3]\nDriver=" + sqlite + "\n\n" + postgres_odbcinst_section(pg_driver_));
  // The SQLite driver's busy time-out bounds a hang only.
  odbc_ini_ = "[zlite]\nDriver=SQLite3\nDatabase=" + dir_ + "/lite.db\nTimeout=" + std::to_string(kHangLimitMs) +
              "\n\n"
              "[zlate]\nDriver=SQLite3\nDatabase=" + dir_ + "/late/late.db\n\n";
  // The text stays in odbc_ini_ because postgres() later extends it and writes the whole file
  // again.
  write_text(dir_ + "/odbc.ini", odbc_ini_);
  setenv("ODBCSYSINI", dir_.c_str(), 1);
  setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
}

// The attempt is marked before it is made, so a failed start is not repeated for each test.
bool Databases::postgres() {
  if (!pg_tried_ && !pg_driver_.empty()) {
    pg_tried_ = true;
    start_postgres();
    if (pg_ok_) {
      odbc_ini_ += postgres_odbc_section("zpg", pg_dir_, pg_port_, "zarnex", "zarnex");
      write_text(dir_ + "/odbc.ini", odbc_ini_);
    }
  }
  return pg_ok_;
}

void Databases::TearDown() {
  if (pg_ok_) {
    int status = -1;
    run_program({ZARNEX_PG_CLUSTER, "stop", pg_dir_}, &status);
  }
  // Not tied to pg_ok_: a cluster that failed to start still leaves its folder behind.
  if (!pg_dir_.empty()) fs::remove_all(pg_dir_);
  if (!dir_.empty()) fs::remove_all(dir_);
}

void Databases::start_postgres() {
  char pattern[] = "/tmp/zrnx-pg-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  pg_dir_ = pattern;
  pg_port_ = free_port();
  int status = -1;
  run_program({ZARNEX_PG_CLUSTER, "start", pg_dir_, std::to_string(pg_port_)}, &status);
  pg_ok_ = status == 0;
  pg_missing_ = status == 77;  // no PostgreSQL server programs on this machine
}

// The psql options skip the user's start-up file and print bare rows, so both programs give plain
// values; a count of 3 arrives as "3\n" and is returned as "3".
std::string Databases::sql(bool postgres, const std::string& text) const {
  int status = -1;
  std::string out;
  if (postgres) {
    out = run_program({"/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", pg_dir_, "-p",
                       std::to_string(pg_port_), "-U", "zarnex", "-d", "zarnex", "-c", text},
                      &status);
  } else {
    out = run_program({"/usr/bin/sqlite3", dir_ + "/lite.db", text}, &status);
  }
  EXPECT_EQ(status, 0) << text;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A machine without PostgreSQL skips these tests, but an installed one that does not start fails
// them.
void DatabaseTest::SetUp() {
  if (GetParam().postgres && !g_databases->postgres()) {
    if (g_databases->postgres_missing()) GTEST_SKIP() << "PostgreSQL is not installed";
    FAIL() << "the PostgreSQL cluster did not start";
  }
}

void DatabaseTest::TearDown() {
  if (!server_) return;
  // Stopped before the failure check, so a bad exit status also prints the log.
  EXPECT_EQ(server_->stop(SIGTERM), 0);
  if (HasFailure()) std::cerr << "The server's log:\n" << server_->read_log();
}

void DatabaseTest::start_server(const std::string& odbc_keys, std::map<std::string, std::string> sections,
                                const std::string& messages) {
  // Replaces any ODBC section the caller passed; further keys belong in odbc_keys.
  sections["ODBC"] = "SQLDataSource1=" + ds() + "\n" + odbc_keys;
  server_ = std::make_unique<ServerProcess>(std::move(sections));
  // Written before the start so that the server finds its messages when it comes up.
  server_->write_file("config/zrnx_msg.ini", messages);
  ASSERT_TRUE(server_->start());
}

}  // namespace zrn::test
