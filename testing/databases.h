// The databases of the database integration tests: a SQLite file through
// the SQLite 3 ODBC driver (data sources "zlite", and "zlate" in a folder
// that does not exist at first), and a throw-away PostgreSQL cluster
// (tests/pg/pg_cluster.sh) through the PostgreSQL ODBC driver ("zpg"),
// started at the first test that asks for it. The environment writes its
// own odbcinst.ini and odbc.ini and points ODBCSYSINI and ODBCINI at them;
// a server the test starts inherits them.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {

class Databases : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  // Starts the PostgreSQL cluster at the first call and adds its data
  // source "zpg". False when it cannot run here.
  bool postgres();
  // The PostgreSQL driver or server programs are not installed.
  bool postgres_missing() const { return pg_driver_.empty() || pg_missing_; }

  // Runs SQL with the database's own client (psql or sqlite3); its output
  // without the trailing line ends. A failing client fails the test.
  std::string sql(bool postgres, const std::string& text) const;

  const std::string& dir() const { return dir_; }
  const std::string& pg_dir() const { return pg_dir_; }
  int pg_port() const { return pg_port_; }

 private:
  void start_postgres();

  std::string dir_;
  std::string odbc_ini_;
  std::string pg_driver_;
  bool pg_tried_ = false;
  std::string pg_dir_;
  int pg_port_ = 0;
  bool pg_ok_ = false;
  bool pg_missing_ = false;
};

// The one environment of the test program (registered by databases.cc).
extern Databases* g_databases;

// The data source a parameterised test runs on.
struct Backend {
  const char* dsn;
  bool postgres;
};

void PrintTo(const Backend& backend, std::ostream* out);
// The test name suffix: SQLite or PostgreSQL.
std::string backend_name(const ::testing::TestParamInfo<Backend>& info);

// Both backends, for INSTANTIATE_TEST_SUITE_P(..., ::testing::ValuesIn(kBackends), backend_name).
inline constexpr Backend kBackends[] = {{"zlite", false}, {"zpg", true}};

// The fixture of a test that runs on each backend. SetUp skips the
// PostgreSQL runs where PostgreSQL is not installed and fails them where its
// cluster did not start (a test's own SetUp calls it first and returns when
// IsSkipped() or HasFatalFailure()); TearDown stops the server the test
// started, expecting a clean end, and shows its log when the test failed.
class DatabaseTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs SQL on the test's database with its own client; its output.
  std::string sql(const std::string& text) const { return g_databases->sql(GetParam().postgres, text); }
  std::string ds() const { return GetParam().dsn; }

  // Starts server_ with the backend's data source (odbc_keys follow its
  // name in [ODBC]), the further sections of zrnxsvr.ini and the error
  // messages of zrnx_msg.ini. A failed start fails the test.
  void start_server(const std::string& odbc_keys, std::map<std::string, std::string> sections,
                    const std::string& messages);

  std::unique_ptr<ServerProcess> server_;
};

}  // namespace zrn::test
