// Form insert and update through the real zrnxsvr, on SQLite and on a
// PostgreSQL cluster of the test's own (testing/databases.h): the statement
// that the special form fields and zrnDbInsert / zrnDbUpdate build from the
// submitted variables, the page that follows it, and the rows read back
// with the database's own client.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/databases.h"
#include "testing/server_process.h"

namespace zrn::test {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kMessages =
    "[ErrorMsg]\n"
    "10020c=Unknown data source #CurDataSource__#\n"
    "10023c=Statement failed\n"
    "10420c=Insert refused\n"
    "10430c=Update refused\n"
    "12080c=Template failed\n";

constexpr const char* kDone = "<B>What you submitted has been executed successfully</B><BR>";

class FormDml : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string binary = GetParam().postgres ? "bytea" : "varbinary(8)";
    sql("drop table if exists people; drop table if exists kinds; drop table if exists nokey;"
        "drop table if exists pairs; drop table if exists ab_c; drop table if exists abxc;"
        "drop table if exists acct;"
        "create table people (id integer primary key, firstname varchar(40), lastname varchar(40),"
        " city varchar(40), age integer);"
        "insert into people values (1, 'Ann', 'Lee', 'Cork', 30);"
        "create table kinds (id integer primary key, d date, t time, ts timestamp, n numeric(6,2), bin " + binary +
        ", note varchar(40));"
        "create table nokey (a integer, b varchar(10));"
        "create table pairs (a integer, b varchar(10), v varchar(10), primary key (a, b));"
        "insert into pairs values (1, 'x', 'old');"
        "insert into pairs values (1, 'y', 'old');"
        "create table ab_c (x integer);"
        "create table abxc (x integer, y integer);"
        "create table acct (id integer primary key, password varchar(20), password_hint varchar(40));"
        "insert into acct values (1, 'secret', 'hint');");
  }

  // Starts a server with EchoSQL on, whose data source has these keys.
  void start(const std::string& odbc_keys = "") {
    start_server(odbc_keys, {{"Log", "EchoSQL=1\n"}}, kMessages);
    server_->write_file("templates/form.zrm", "NEVER-RUN\n");
  }

  // Submits a form to /t/form with these fields after the special ones;
  // the page after the headers.
  std::string submit(const std::string& action, const std::string& table, const Vars& fields, int url_count = 0) {
    CgiRequest request = CgiRequest::for_template("/t/form");
    for (const auto& [name, value] : fields) request.with_variable(name, value);
    request.with_variable("action", action).with_variable("datasource", ds()).with_variable("tablename", table);
    if (url_count > 0) request.with_url_variables(url_count);
    return body(server_->request_local(request));
  }

  // A form that must run no statement: the page of a failure (12080), not
  // the success line, and the log line that says why. The page, for more.
  struct FailingForm {
    const char* action;
    const char* table;
    Vars fields;
    const char* logged;
  };
  std::string expect_failure(const FailingForm& c) {
    std::string page = submit(c.action, c.table, c.fields);
    EXPECT_FALSE(has(page, kDone)) << page.substr(0, 200);
    EXPECT_TRUE(has(page, "Error Code = 12080: Template failed")) << c.logged << "\n" << page.substr(0, 300);
    EXPECT_NE(server_->read_log().find(c.logged), std::string::npos) << c.logged;
    return page;
  }

  // Runs a template with these form fields; the page after the headers.
  std::string run(const std::string& text, const Vars& fields = {}) {
    server_->write_file("templates/p.zrm", text);
    CgiRequest request = CgiRequest::for_template("/t/p");
    for (const auto& [name, value] : fields) request.with_variable(name, value);
    return body(server_->request_local(request));
  }

  static std::string body(const Reply& reply) {
    EXPECT_TRUE(reply.ended) << reply.failure;
    size_t at = reply.text.find("\n\n");
    return at == std::string::npos ? reply.text : reply.text.substr(at + 2);
  }

  // The statement as the EchoSQL appendix shows it.
  static std::string echoed(const std::string& statement) { return "<PRE>" + statement + "</PRE>"; }
  static bool has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }
};

INSTANTIATE_TEST_SUITE_P(Odbc, FormDml, ::testing::ValuesIn(kBackends), backend_name);

TEST_P(FormDml, InsertTakesTheSubmittedColumnsInTableOrder) {
  start();
  std::string page = submit("Insert", "people",
                            {{"city", "York"}, {"FIRSTNAME", "O'Brien"}, {"lastname", ""}, {"id", "7"}, {"other", "x"}});
  EXPECT_TRUE(has(page, kDone)) << page;
  EXPECT_TRUE(has(page, echoed("INSERT INTO people (id,firstname,city)\n VALUES (7,'O''Brien','York')\n"))) << page;
  EXPECT_EQ(sql("select id, firstname, lastname is null, city, age is null from people where id = 7"),
            GetParam().postgres ? "7|O'Brien|t|York|t" : "7|O'Brien|1|York|1");
}

TEST_P(FormDml, TheUrlVariableWinsOverTheFormVariable) {
  start();
  CgiRequest request = CgiRequest::for_template("/t/form");
  request.with_variable("firstname", "FromUrl").with_url_variables(2);
  request.with_variable("firstname", "FromForm").with_variable("id", "8");
  request.with_variable("action", "insert").with_variable("datasource", ds()).with_variable("tablename", "people");
  EXPECT_TRUE(has(body(server_->request_local(request)), kDone));
  EXPECT_EQ(sql("select firstname from people where id = 8"), "FromUrl");
}

TEST_P(FormDml, EveryKindOfLiteral) {
  start();
  std::string page = submit("insert", "kinds",
                            {{"id", "1"}, {"d", "1996-10-03"}, {"t", "10:30:00"}, {"ts", "1996-10-03 10:30:00"},
                             {"n", "-12.5"}, {"bin", "41"}, {"note", "it's"}});
  EXPECT_TRUE(has(page, kDone)) << page;
  EXPECT_TRUE(has(page, "VALUES (1,{d '1996-10-03'},{t '10:30:00'},{ts '1996-10-03 10:30:00'},-12.5,NULL,'it''s')"))
      << page;
  page = submit("insert", "kinds", {{"id", "2"}, {"ts", "1996-10-04"}});
  EXPECT_TRUE(has(page, "VALUES (2,{d '1996-10-04'})")) << page;
  EXPECT_EQ(sql("select id, d, t, n, bin is null, note from kinds order by id"),
            "1|1996-10-03|10:30:00|-12.5" + std::string(GetParam().postgres ? "0|t" : "|1") + "|it's\n2||||" +
                (GetParam().postgres ? "t" : "1") + "|");
  EXPECT_EQ(sql("select count(*) from kinds where ts is not null"), "2");
}

TEST_P(FormDml, ANumberColumnTakesANonNumberQuoted) {
  start();
  // 12a goes in quoted: SQLite stores the text, PostgreSQL refuses it and
  // the driver's message makes the error page.
  std::string page = submit("insert", "people", {{"id", "9"}, {"age", "12a"}});
  EXPECT_TRUE(has(page, echoed("INSERT INTO people (id,age)\n VALUES (9,'12a')\n"))) << page;
  if (GetParam().postgres) {
    EXPECT_TRUE(has(page, "Error Code = 10023: Statement failed")) << page;
    EXPECT_TRUE(has(page, "invalid input syntax")) << page;
    EXPECT_FALSE(has(page, kDone));
    EXPECT_EQ(sql("select count(*) from people where id = 9"), "0");
  } else {
    EXPECT_TRUE(has(page, kDone)) << page;
    EXPECT_EQ(sql("select age from people where id = 9"), "12a");
  }
}

TEST_P(FormDml, UpdateSetsEverySubmittedColumnByItsKey) {
  start();
  std::string page = submit("update", "people", {{"ID", "1"}, {"firstname", "Zed"}, {"city", ""}});
  EXPECT_TRUE(has(page, kDone)) << page;
  EXPECT_TRUE(has(page, echoed("UPDATE people SET firstname='Zed',city=''\n WHERE people.id=1\n"))) << page;
  EXPECT_EQ(sql("select firstname, lastname, city, age from people"), "Zed|Lee||30");
}

TEST_P(FormDml, UpdateByTwoKeysTypesEachKeyByItsColumn) {
  start();
  // The form fields list leaves the key column b out; its literal is still
  // the one of its own column type.
  std::string page = submit("update", "pairs", {{"formfields", "a, V"}, {"a", "1"}, {"b", "y"}, {"v", "new"}});
  EXPECT_TRUE(has(page, echoed("UPDATE pairs SET v='new'\n WHERE pairs.a=1 AND pairs.b='y'\n"))) << page;
  EXPECT_EQ(sql("select b, v from pairs order by b"), "x|old\ny|new");
}

TEST_P(FormDml, UpdatesThatCannotRunWriteTheirLine) {
  start();
  struct Case {
    const char* table;
    Vars fields;
    const char* page;  // what the page holds
  } cases[] = {
      {"people", {{"id", ""}, {"firstname", "Nobody"}}, "Not all primary keys with value<BR>"},
      {"people", {{"firstname", "Nobody"}}, "Not all primary keys with value<BR>"},
      {"pairs", {{"a", "1"}, {"v", "Nobody"}}, "Not all primary keys with value<BR>"},
      {"nokey", {{"a", "1"}, {"b", "Nobody"}}, "No primary keys<BR>"},
  };
  for (const Case& c : cases) {
    std::string page = submit("update", c.table, c.fields);
    EXPECT_TRUE(has(page, c.page)) << c.table << "\n" << page;
    EXPECT_FALSE(has(page, kDone)) << page;
    EXPECT_FALSE(has(page, "<PRE>")) << page;  // no statement ran
  }
  EXPECT_EQ(sql("select count(*) from people where firstname = 'Nobody'") + sql("select count(*) from pairs where v = 'Nobody'") +
                sql("select count(*) from nokey"),
            "000");
}

TEST_P(FormDml, RefusedPermissionsRunNothing) {
  start("SQL_Insert1=0\nSQL_Update1=0\n");
  std::string page = submit("insert", "people", {{"id", "5"}, {"firstname", "Refused"}});
  EXPECT_TRUE(has(page, "Error Code = 10420: Insert refused")) << page;
  EXPECT_FALSE(has(page, kDone));
  page = submit("update", "people", {{"id", "1"}, {"firstname", "Refused"}});
  EXPECT_TRUE(has(page, "Error Code = 10430: Update refused")) << page;
  EXPECT_EQ(sql("select count(*) from people where firstname = 'Refused'"), "0");
}

// A refused table name or value runs nothing; the visitor gets the error
// page of a failure without a page of its own, and the log says why.
TEST_P(FormDml, HostileTableNamesAndFieldListsChangeNothing) {
  start();
  const std::string before = sql("select * from people") + sql("select * from kinds") + sql("select * from acct");
  for (const char* table : {"people; drop table kinds", "people (id) values (99); --", "people\"", "people ",
                            "a.b.people", ".people", "kinds--"}) {
    std::string page = submit("insert", table, {{"id", "99"}, {"firstname", "x"}});
    EXPECT_FALSE(has(page, kDone)) << table << "\n" << page;
    EXPECT_TRUE(has(page, "Error Code = 12080: Template failed")) << table << "\n" << page;
    EXPECT_FALSE(has(page, "<PRE>")) << table;
  }
  EXPECT_NE(server_->read_log().find("Error: Table name refused: people; drop table kinds"), std::string::npos);
  // A value cannot leave its literal, whichever way the database reads
  // backslashes; one that could is refused.
  EXPECT_TRUE(has(submit("insert", "people", {{"id", "98"}, {"firstname", "x'); drop table kinds; --"}}), kDone));
  for (const char* value : {"x\\", "x\\'"}) {
    std::string page = submit("insert", "people", {{"id", "97"}, {"firstname", value}});
    EXPECT_FALSE(has(page, kDone)) << value;
    EXPECT_TRUE(has(page, "Error Code = 12080: Template failed")) << value << "\n" << page;
  }
  EXPECT_NE(server_->read_log().find("Error: Value would end its quoted SQL text: "), std::string::npos);
  EXPECT_EQ(sql("select firstname from people where id > 90"), "x'); drop table kinds; --");
  sql("delete from people where id = 98");
  // The field list names whole columns: "password" lies inside
  // "password_hint" but is not named.
  std::string page = submit("update", "acct", {{"formfields", "password_hint"}, {"id", "1"}, {"password", "evil"},
                                               {"password_hint", "new hint"}});
  EXPECT_TRUE(has(page, echoed("UPDATE acct SET password_hint='new hint'\n WHERE acct.id=1\n"))) << page;
  sql("update acct set password_hint = 'hint'");
  EXPECT_EQ(sql("select * from people") + sql("select * from kinds") + sql("select * from acct"), before);
}

TEST_P(FormDml, ATableNameIsNoSearchPattern) {
  start();
  // "_" would match any character: ab_c must not take abxc's column y.
  std::string page = submit("insert", "ab_c", {{"x", "1"}, {"y", "2"}});
  EXPECT_TRUE(has(page, echoed("INSERT INTO ab_c (x)\n VALUES (1)\n"))) << page;
  EXPECT_EQ(sql("select x from ab_c") + "|" + sql("select count(*) from abxc"), "1|0");
}

// A table name written in another case than the catalog keeps finds its
// table (PostgreSQL folds a name without quotes to lower case), for the
// columns of an insert and the key of an update, with the schema too.
TEST_P(FormDml, ATableNameInAnyCaseFindsItsTable) {
  start();
  const std::string schema = GetParam().postgres ? "Public." : "";
  std::string page = submit("insert", schema + "People", {{"id", "9"}, {"FirstName", "Mixed"}});
  EXPECT_TRUE(has(page, kDone)) << page;
  EXPECT_TRUE(has(page, echoed("INSERT INTO " + schema + "People (id,firstname)\n VALUES (9,'Mixed')\n"))) << page;
  page = submit("update", "PEOPLE", {{"Id", "9"}, {"city", "Caps"}});
  EXPECT_TRUE(has(page, kDone)) << page;
  EXPECT_TRUE(has(page, echoed("UPDATE PEOPLE SET city='Caps'\n WHERE PEOPLE.id=9\n"))) << page;
  EXPECT_EQ(sql("select firstname, city from people where id = 9"), "Mixed|Caps");
}

// A value, value list, WHERE part or statement over its limit runs
// nothing: the page of a failure without a page of its own, and the log
// line that says which.
TEST_P(FormDml, NothingIsCut) {
  start();
  const std::string value(1500, 'w');
  const std::string long_value(2100, 'v');
  const std::string number(2040, '7');
  const std::string part(2000, '1');
  const FailingForm cases[] = {
      {"insert", "people", {{"id", "6"}, {"firstname", long_value}}, "Error: Value too long for its SQL literal: v"},
      {"insert", "people", {{"id", "6"}, {"age", number + number}}, "Error: Value too long for its SQL literal: 7"},
      // Three values of 1,500 characters: the value list would pass 4,095.
      {"insert", "people", {{"id", "6"}, {"firstname", value}, {"lastname", value}, {"city", value}},
       "Error: Form statement too long: the value list"},
      // Two keys of about 2,000 characters each: the WHERE part would pass 4,095.
      {"update", "pairs", {{"a", number}, {"b", number}, {"v", "x"}}, "Error: Form statement too long: the WHERE part"},
      // Five values of about 2,000 characters: the statement would pass 8,191.
      {"update", "kinds", {{"id", "1"}, {"d", part}, {"t", part}, {"ts", part}, {"n", number}, {"note", part}},
       "Error: Form statement too long: the statement"},
  };
  for (const FailingForm& c : cases) expect_failure(c);
  EXPECT_EQ(sql("select count(*) from people where id = 6"), "0");
  EXPECT_EQ(sql("select count(*) from pairs where v = 'x'"), "0");
}

TEST_P(FormDml, ValidationComesFirst) {
  start();
  std::string page = submit("insert", "people", {{"id", "4"}, {"age", "old"}, {"age_integer", "A number"}});
  EXPECT_TRUE(has(page, "<li>A number (You entered  'old')")) << page;
  page = submit("insert", "people", {{"id", "4"}, {"age", "40.5"}, {"age_integer", "A number"}});
  EXPECT_TRUE(has(page, echoed("INSERT INTO people (id,age)\n VALUES (4,41)\n"))) << page;
}

TEST_P(FormDml, TheNextPage) {
  start();
  const std::string site = server_->site();
  server_->write_file("templates/thanks.html", "Thanks, <b>#name#</b>\n<zrnPrint>  spaced  </zrnPrint>\n");
  server_->write_file("templates/other.zrm", "template source\n");
  server_->write_file("templates/crlf.html", "line one\r\n<b>two</b>\r\n");
  std::filesystem::create_directories(site + "/outside");
  server_->write_file("outside/page.html", "outside page\n");
  std::filesystem::create_symlink(site + "/outside/page.html", site + "/templates/link.html");
  server_->write_file("templates/locked.html", "locked page\n");
  std::filesystem::permissions(site + "/templates/locked.html", std::filesystem::perms::none);
  // Run as root the server opens any file: locked.html is then shown.
  const bool opens_any = geteuid() == 0;
  struct Case {
    std::string next_page;
    std::string shown;
    std::string logged;  // "" : no log line
  } cases[] = {
      {site + "/templates/thanks.html", "Thanks, <b>#name#</b>\n<zrnPrint>  spaced  </zrnPrint>\n", ""},
      {site + "/templates/../templates/thanks.html", "Thanks, <b>#name#</b>\n<zrnPrint>  spaced  </zrnPrint>\n", ""},
      {site + "/templates/crlf.html", "line one\n<b>two</b>\n", ""},  // read as text
      // A next page that cannot be shown: the row is written all the same,
      // so the page says so and the log names the path.
      {site + "/outside/page.html", kDone, "Error: Next page refused: " + site + "/outside/page.html"},
      {site + "/templates/../outside/page.html", kDone, "Error: Next page refused: " + site + "/templates/../outside"},
      {site + "/templates/link.html", kDone, "Error: Next page refused: " + site + "/templates/link.html"},
      {site + "/templates/other.zrm", kDone, "Error: Next page refused: " + site + "/templates/other.zrm"},
      {site + "/templates/missing.html", kDone, "Error: Next page not found: " + site + "/templates/missing.html"},
      {site + "/templates", kDone, ""},
      {site + "/templates/locked.html", opens_any ? "locked page\n" : kDone,
       opens_any ? "" : "Error: Next page cannot be opened: " + site + "/templates/locked.html"},
  };
  int id = 20;
  for (const Case& c : cases) {
    std::string page = submit("insert", "people", {{"id", std::to_string(++id)}, {"nextpage", c.next_page}});
    EXPECT_EQ(page.substr(0, page.find("<HR><BR><B>Query SQL Statements:")), c.shown) << c.next_page;
    if (!c.logged.empty()) {
      EXPECT_NE(server_->read_log().find(c.logged), std::string::npos) << c.logged;
    }
  }
  EXPECT_EQ(sql("select count(*) from people where id > 20"), std::to_string(std::size(cases)));
}

// A form whose table or fields give no statement answers the page of a
// failure, never a blank one, and the log says which table and why.
TEST_P(FormDml, AFormThatBuildsNoStatementSaysSo) {
  start();
  const FailingForm cases[] = {
      {"insert", "nosuchtable", {{"id", "40"}}, "Error: Table not found (the data source lists no column of it): nosuchtable"},
      {"update", "nosuchtable", {{"id", "40"}}, "Error: Table not found (the data source lists no column of it): nosuchtable"},
      {"insert", "people", {{"nothing", "x"}, {"other", "y"}},
       "Error: Nothing to insert: no submitted field with a value names a column of table people"},
      {"insert", "people", {{"id", ""}, {"firstname", ""}},
       "Error: Nothing to insert: no submitted field with a value names a column of table people"},
      {"insert", "people", {{"formfields", "city"}, {"id", "40"}},
       "Error: Nothing to insert: no submitted field with a value names a column of table people"},
      {"update", "people", {{"id", "1"}, {"formfields", "id,firstname"}},
       "Error: Nothing to update: no submitted field names a non-key column of table people"},
  };
  for (const FailingForm& c : cases) {
    const std::string page = expect_failure(c);
    EXPECT_FALSE(has(page, "<PRE>")) << page;  // no statement ran
  }
  EXPECT_EQ(sql("select count(*) from people"), "1");
}

TEST_P(FormDml, InsertAndUpdateTags) {
  start();
  // The data source comes from the form; the tag names the table.
  std::string page = run("<zrnDbInsert TableName=people>INSERTED\n"
                         "<zrnSet t = \"peo\"><zrnDbUpdate DataSource=" + ds() + " tablename=\"#t#ple\">UPDATED\n",
                         {{"datasource", "nowhere"}, {"id", "31"}, {"firstname", "Tag"}});
  EXPECT_TRUE(has(page, "Error Code = 10020: Unknown data source nowhere")) << page;
  EXPECT_FALSE(has(page, "INSERTED"));
  page = run("<zrnDbInsert TableName=people>INSERTED\n<zrnSet t = \"peo\">"
             "<zrnDbUpdate DataSource=" + ds() + " tablename=\"#t#ple\" FormFields=\"city\">UPDATED\n",
             {{"datasource", ds()}, {"id", "31"}, {"firstname", "Tag"}, {"city", "Bray"}});
  EXPECT_TRUE(has(page, "INSERTED\nUPDATED")) << page;
  EXPECT_TRUE(has(page, echoed("UPDATE people SET city='Bray'\n WHERE people.id=31\n"))) << page;
  EXPECT_EQ(sql("select firstname, city from people where id = 31"), "Tag|Bray");
  // A keyword without "=" fails the template.
  page = run("<zrnDbInsert TableName people>AFTER\n", {{"datasource", ds()}, {"id", "32"}});
  EXPECT_TRUE(has(page, "Error Code = 12080: Template failed")) << page;
  EXPECT_FALSE(has(page, "AFTER"));
  // Without a data source the page says so.
  page = run("<zrnDbInsert TableName=people>AFTER\n", {{"id", "32"}});
  EXPECT_TRUE(has(page, "No Data Source Name<BR>")) << page;
  EXPECT_EQ(sql("select count(*) from people where id = 32"), "0");
}

// Forms from many clients at once: each request borrows its own connection
// of the data source's pool, and every row arrives once.
TEST_P(FormDml, FormsFromManyClientsAtOnce) {
  start();
  constexpr int kClients = 8;
  constexpr int kForms = 10;
  auto client = [this](int c) {
    int done = 0;
    for (int i = 0; i < kForms; ++i) {
      const std::string id = std::to_string(1000 + c * kForms + i);
      CgiRequest request = CgiRequest::for_template("/t/form");
      request.with_variable("action", "insert").with_variable("datasource", ds()).with_variable("tablename", "people");
      request.with_variable("id", id).with_variable("firstname", "c" + std::to_string(c)).with_variable("age", id);
      Reply reply = server_->request_local(request);
      done += reply.ended && reply.text.find(kDone) != std::string::npos;
    }
    return done;
  };
  std::vector<std::future<int>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(std::async(std::launch::async, client, c));
  int done = 0;
  for (auto& f : clients) done += f.get();
  EXPECT_EQ(done, kClients * kForms);
  EXPECT_EQ(sql("select count(*) from people where id >= 1000 and age = id"), std::to_string(kClients * kForms));
}

}  // namespace
}  // namespace zrn::test
