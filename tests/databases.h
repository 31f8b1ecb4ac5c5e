// The databases of the database integration tests: a SQLite file through
// the SQLite 3 ODBC driver (data sources "zlite", and "zlate" in a folder
// that does not exist at first), and a throw-away PostgreSQL cluster
// (tests/pg/pg_cluster.sh) through the PostgreSQL ODBC driver ("zpg"),
// started at the first test that asks for it. The environment writes its
// own odbcinst.ini and odbc.ini and points ODBCSYSINI and ODBCINI at them;
// a server the test starts inherits them.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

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

// The one environment of the test program (set by its main).
extern Databases* g_databases;

// The data source a parameterised test runs on.
struct Backend {
  const char* dsn;
  bool postgres;
};

void PrintTo(const Backend& backend, std::ostream* out);
// The test name suffix: SQLite or PostgreSQL.
std::string backend_name(const ::testing::TestParamInfo<Backend>& info);

}  // namespace zrn::test
