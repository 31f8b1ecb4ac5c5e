// Helpers for the output tests: a request context whose reply text is held
// in memory, a configuration with short error pages, a mail spool, a file
// path \data and a SQLite data source "zrntest", and the runners of the
// print tags written after their names.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/render/print.h"
#include "engine/render/table.h"
#include "engine/tags/tag_query.h"
#include "engine/tags/tag_print.h"
#include "lang/parser.h"
#include "runtime/spool.h"
#include "testing/test_config.h"

namespace zrn::testing_support {

// Short error pages: page("10930").
inline const char* const kShortMessages =
    "[ErrorMsg]\n00000header=[\n00000c=|\n00000e=|\n00000t=|\n00000footer=]\n"
    "10230c=10230\n10260c=10260\n10510c=10510\n10930c=10930\n12080c=12080\n12100c=12100\n";

inline std::string page(const char* code) { return std::string("[|Error Code = ") + code + ": " + code + "||]"; }

// The SQLite database and odbc.ini of the whole test program: the data
// source's connection is made once and lasts for the process.
class SharedDatabase {
 public:
  SharedDatabase() {
    char pattern[] = "/tmp/zrnx-db-XXXXXX";
    root_ = ::mkdtemp(pattern);
    TestConfigFolder::write(root_ / "odbc.ini", "[zrntest]\nDriver=SQLite3\nDatabase=" + (root_ / "t.db").string() + "\n");
    ::setenv("ODBCINI", (root_ / "odbc.ini").c_str(), 1);
  }
  ~SharedDatabase() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  static void ensure() { static SharedDatabase db; }

 private:
  std::filesystem::path root_;
};

class OutputTest : public ::testing::Test {
 public:
  TestConfigFolder folder;
  std::filesystem::path spool;
  std::filesystem::path data;  // the logical path \data
  std::unique_ptr<RequestContext> ctx;

  void SetUp() override {
    spool = folder.make_folder("spool");
    data = folder.make_folder("data");
    SharedDatabase::ensure();
    folder.load_server_ini("[SMTP]\nMailSpoolPath=" + spool.string() +
                           "\n[File IO]\nFileIOLogicalPath1=\\data\nFileIOPhysicalPath1=" + data.string() +
                           "\nFileRead1=1\nFileWrite1=0\n"
                           "[ODBC]\nSQLDataSource1=zrntest\nSQL_Select1=1\nSQL_Insert1=1\nSQL_SP1=1\n");
    folder.write_message_ini(kShortMessages);
    fresh_context();
  }

  void fresh_context() {
    ctx = std::make_unique<RequestContext>();
    ctx->reply.buffering = 1;
  }

  // The reply text so far.
  std::string out() const {
    std::string text;
    for (OutputChunk* c = ctx->reply.chunks.head(); c; c = c->next.get()) text.append(c->text, c->used);
    return text;
  }

  // Makes table `name` with the columns (SQL declarations) and rows, and
  // the select query `name` over it, in insertion order.
  void make_table(const std::string& name, const std::vector<std::string>& columns,
                  const std::vector<std::vector<std::string>>& rows) {
    std::string create = "create table " + name + " (";
    for (size_t i = 0; i < columns.size(); ++i) create += (i ? ", " : "") + columns[i];
    ASSERT_EQ(run_sql("drop table if exists " + name), 1) << out();
    ASSERT_EQ(run_sql(create + ")"), 1);
    for (const auto& row : rows) {
      std::string insert = "insert into " + name + " values (";
      for (size_t i = 0; i < row.size(); ++i) insert += (i ? ", '" : "'") + row[i] + "'";
      ASSERT_EQ(run_sql(insert + ")"), 1) << out();
    }
    add_select(name);
  }
  void add_select(const std::string& name) {
    ASSERT_EQ(add_query(*ctx, {name.c_str(), "zrntest"}, ("select * from " + name + " order by rowid").c_str(), -1, -1,
                        QueryRun::kAtClose),
              1);
  }
  int run_sql(const std::string& sql) {
    std::string name = "setup" + std::to_string(++setup_count_);
    return add_query(*ctx, {name.c_str(), "zrntest"}, sql.c_str(), -1, -1, QueryRun::kNow);
  }

  // Runs a print tag whose text (after the tag name) is `text`, as the
  // interpreter does.
  int run_table(const std::string& text) {
    Parser p;
    return tag_print_table(*ctx, p, text.c_str());
  }
  int run_print(const std::string& text, LevelKind kind = LevelKind::kPrint) {
    Parser p;
    return kind == LevelKind::kMail ? tag_mail(*ctx, p, text.c_str()) : tag_print(*ctx, p, text.c_str());
  }

  // Writes a file below \data; its logical path.
  std::string write_file(const std::string& name, const std::string& bytes) {
    TestConfigFolder::write(data / name, bytes);
    return "\\data\\" + name;
  }

 private:
  int setup_count_ = 0;
};

// The print tags' tests: a table q of departments and names, and the
// spool's mails.
class PrintTest : public OutputTest {
 public:
  void SetUp() override {
    OutputTest::SetUp();
    spool_set_counters(1, 1);
    make_table("q", {"dept varchar(40)", "name varchar(40)"}, {{"A", "x"}, {"A", "y"}, {"B", "z"}});
  }

  // The committed mails of the spool folder, by name.
  std::vector<std::string> mails() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(spool)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string mail_bytes(const std::string& name) const {
    std::string bytes;
    FILE* f = std::fopen((spool / name).c_str(), "rb");
    if (!f) return "<none>";
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
  }
};

}  // namespace zrn::testing_support
