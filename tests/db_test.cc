// Templates that run SQL through the real server, on two real databases: a
// SQLite file through the SQLite 3 ODBC driver, and a throw-away PostgreSQL
// cluster (tests/pg/pg_cluster.sh) through the PostgreSQL ODBC driver. The
// test writes its own odbcinst.ini and odbc.ini and points ODBCSYSINI and
// ODBCINI at them; every test runs against both data sources.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/databases.h"
#include "testing/server_process.h"

namespace zrn::test {
namespace {

namespace fs = std::filesystem;

// The messages of the database error pages.
constexpr const char* kMessages =
    "[ErrorMsg]\n"
    "10020c=Unknown data source #CurDataSource__#\n"
    "10021c=Fetch failed\n"
    "10022c=Describe failed\n"
    "10023c=Statement failed\n"
    "10410c=Select refused\n"
    "10420c=Insert refused\n"
    "10430c=Update refused\n"
    "10440c=Delete refused\n"
    "10450c=Other refused\n"
    "10810c=Undefined #CurVarName__#\n"
    "10920c=Database disabled\n"
    "12040c=Too many columns\n"
    "12080c=Template failed\n"
    "12100c=Invalid #CurVarName__#\n";

class DbTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sql("drop table if exists refs; drop table if exists people; drop table if exists items;"
        "drop table if exists kinds;"
        "create table people (id integer primary key, name varchar(40), city varchar(40));"
        "insert into people values (1, 'O''Brien', 'Cork');"
        "insert into people values (2, 'Smith', 'York');"
        "insert into people values (3, 'Jones', 'York');"
        "create table items (id integer, label varchar(40));"
        "create table kinds (d date, t time, i integer, n numeric(5,2), tx text);"
        "insert into kinds values ('2024-01-31', '23:59:58', -2147483648, -123.45, 'x');");
  }

  // Starts a server whose data source has these ODBC keys (after the name).
  void start(const std::string& odbc_keys = "", const std::string& template_keys = "") {
    start_server(odbc_keys, {{"Template", template_keys}}, kMessages);
  }

  // Writes the template and requests it with the form variables; the whole
  // reply text.
  std::string page(const std::string& body, const std::vector<std::pair<std::string, std::string>>& vars = {},
                   const std::string& name = "p") {
    server_->write_file("templates/" + name + ".zrm", body);
    CgiRequest request = CgiRequest::for_template("/t/" + name);
    for (auto& [n, v] : vars) request.with_variable(n, v);
    Reply reply = server_->request_local(request);
    EXPECT_TRUE(reply.ended);
    return reply.text;
  }

  // Template text that shows an expression's value: a cookie header line
  // "Set-Cookie:v=[value]" (page text shows no expressions by itself).
  static std::string show(const std::string& expression) {
    return "<zrnCookie Name=v Value=\"[#" + expression + "#]\">";
  }
  // The values shown, in order, joined.
  static std::string shown(const std::string& reply) {
    std::string values;
    for (size_t at = reply.find("Set-Cookie:v="); at != std::string::npos; at = reply.find("Set-Cookie:v=", at + 1)) {
      size_t from = at + 13;
      values += reply.substr(from, reply.find('\n', from) - from);
    }
    return values;
  }
  // The page text after the headers.
  static std::string body(const std::string& reply) {
    size_t at = reply.find("\n\n");
    return at == std::string::npos ? reply : reply.substr(at + 2);
  }

  std::string query(const std::string& name, const std::string& text, const std::string& more = "") {
    return "<zrnDbQuery Name=" + name + " DataSource=" + ds() + " Sql=\"" + text + "\"" + more + ">";
  }
};

INSTANTIATE_TEST_SUITE_P(Odbc, DbTest, ::testing::ValuesIn(kBackends), backend_name);

TEST_P(DbTest, StatementsOfEveryKindRun) {
  start();
  std::string out = page(query("a", "insert into items values (1, 'one')") +
                         query("b", "insert into items values (2, 'two')") +
                         query("c", "update items set label = 'deux' where id = 2") +
                         query("d", "delete from items where id = 1") +
                         query("e", "create table extra (x integer)") +
                         query("q", "select label from items") + show("q.label") + show("q.recordcount"));
  EXPECT_EQ(shown(out), "[deux][1]");
  EXPECT_EQ(sql("select id, label from items"), "2|deux");
  EXPECT_EQ(sql("select count(*) from extra"), "0");
}

TEST_P(DbTest, EachPermissionRefusesItsKindOfStatement) {
  struct Case {
    const char* key;  // the permission set to 0
    const char* text;
    const char* code;
  } cases[] = {
      {"SQL_Select1", "select name from people", "10410"},
      {"SQL_Insert1", "insert into items values (9, 'x')", "10420"},
      {"SQL_Update1", "update people set city = 'x'", "10430"},
      {"SQL_Delete1", "delete from people", "10440"},
      {"SQL_SP1", "create table other_kind (x integer)", "10450"},
      // Permissions hold for every statement a text holds.
      {"SQL_Delete1", "select name from people where id = 1; delete from people", "10440"},
      {"SQL_SP1", "select name from people where id = 1; select 2", "10450"},
      {"SQL_Select1", "insert into items select id, name from people", "10410"},
      // A backslash that escapes a quote in E'...' hides no statement.
      {"SQL_SP1", "select E'\\''; create table other_kind (x integer); --'", "10450"},
      {"SQL_SP1", "create table other_kind as select 1 as x", "10450"},
  };
  for (const Case& c : cases) {
    start(std::string(c.key) + "=0\n");
    std::string out = page(query("q", c.text) + "<zrnIf #q.recordcount gte 0#>RAN-MARK</zrnIf>");
    EXPECT_NE(out.find(std::string("Error Code = ") + c.code), std::string::npos) << c.key << " " << c.text << out;
    EXPECT_EQ(out.find("RAN-MARK"), std::string::npos) << c.text;
    EXPECT_EQ(server_->stop(SIGTERM), 0);
    server_.reset();
  }
  EXPECT_EQ(sql("select count(*) from people"), "3");
  EXPECT_EQ(sql("select count(*) from items"), "0");
}

TEST_P(DbTest, PermissionIsCheckedOnTheTextExtendedByQueryMore) {
  start("SQL_Delete1=0\n");
  std::string out = page(query("q", "select name from people where id = 1") +
                         "<zrnDbQueryMore Sql=\"; delete from people\"></zrnDbQuery>" + show("q.name"));
  EXPECT_NE(out.find("Error Code = 10440"), std::string::npos) << out;
  EXPECT_EQ(sql("select count(*) from people"), "3");
}

TEST_P(DbTest, UntrustedScriptWithoutDatabaseRightGets10920) {
  start("", "UntrustedScript1=/t/p\nUntrustedScriptAllowOnly1=0\n");
  std::string out = page(query("q", "select name from people") + show("q.name"));
  EXPECT_NE(out.find("Error Code = 10920"), std::string::npos) << out;
  EXPECT_NE(server_->read_log().find("Error: Database Operation is disabled"), std::string::npos);
}

TEST_P(DbTest, UnknownDataSourceGets10020) {
  // Configured, but not a data source of the driver manager: its connection
  // failed at start-up.
  start("SQLDataSource2=nowhere\n");
  std::string out = page("<zrnDbQuery Name=q DataSource=nowhere Sql=\"select 1\">" + show("q.x"));
  EXPECT_NE(out.find("Error Code = 10020: Unknown data source nowhere"), std::string::npos) << out;
}

TEST_P(DbTest, DriverErrorPageShowsTheMessageEscaped) {
  start();
  std::string out = page(query("q", "insert into \"\"no<b>table\"\" values (1)"));
  EXPECT_NE(out.find("Error Code = 10023"), std::string::npos) << out;
  EXPECT_NE(out.find("no&lt;b&gt;table"), std::string::npos) << out;
  EXPECT_EQ(out.find("no<b>table"), std::string::npos) << out;
  EXPECT_NE(server_->read_log().find("no<b>table"), std::string::npos) << server_->read_log();
}

TEST_P(DbTest, QueryMoreJoinsTheTextAndTheStatementRunsOnce) {
  start();
  std::string out = page(query("u", "update people set city = 'Bray'") +
                         "<zrnDbQueryMore Sql=\"where id = 2\"></zrnDbQuery>" +
                         query("i", "insert into items values (7, 'seven')") + "</zrnDbQuery>" +
                         query("s", "select count(*) as n from items") + show("s.n") +
                         "<zrnPrint Query=i></zrnPrint>");
  EXPECT_EQ(shown(out), "[1]") << out;
  EXPECT_EQ(sql("select id from people where city = 'Bray'"), "2");
  EXPECT_EQ(sql("select count(*) from items"), "1");
}

// An SQL text of exactly n characters: an insert and a comment of words (a
// token keeps at most 1,023 characters).
std::string insert_of_length(size_t n) {
  std::string text = "insert into items values (1, 'x') /*";
  while (text.size() + 10 + 2 <= n) text += " abcdefghi";
  text += std::string(n - 2 - text.size(), 'z');
  return text + "*/";
}

// An SQL text longer than its limit fails its tag instead of being cut:
// Sql at most 16,383 characters, the text that zrnDbQueryMore extends at
// most 8,191.
TEST_P(DbTest, OverlongSqlFailsTheTag) {
  start();
  ASSERT_EQ(insert_of_length(16383).size(), 16383u);
  std::string out = page(query("i", insert_of_length(16384)) + "after");
  EXPECT_NE(out.find("Error Code = 12080"), std::string::npos) << out.substr(0, 300);
  EXPECT_EQ(out.find("after"), std::string::npos);
  EXPECT_EQ(sql("select count(*) from items"), "0");
  out = page(query("i", insert_of_length(16383)) + "after");
  EXPECT_EQ(body(out), "after");
  EXPECT_EQ(sql("select count(*) from items"), "1");

  std::string words;
  for (int i = 0; i < 500; ++i) words += "abcdefghi ";
  const std::string where = "where label = '" + words + "'";
  out = page(query("u", "update items set label = 'y'") + "<zrnDbQueryMore Sql=\"" + where +
             "\"><zrnDbQueryMore Sql=\"" + where + "\"></zrnDbQuery>after");
  EXPECT_NE(out.find("Error Code = 12080"), std::string::npos) << out.substr(0, 300);
  EXPECT_EQ(sql("select label from items"), "x");
  EXPECT_NE(server_->read_log().find("Error: The SQL text of zrnDbQueryMore is too long"), std::string::npos);
}

TEST_P(DbTest, RecordCountFollowsTheQuerysMaxRows) {
  start();
  std::string out = page(query("a", "select id from people") + query("b", "select id from people", " MaxRows=2") +
                         query("c", "select id from people where id > 10") +
                         show("a.recordcount") + show("b.recordcount") + show("c.recordcount"));
  EXPECT_EQ(shown(out), "[3][2][0]");
}

TEST_P(DbTest, FirstRowIsReadOnceAndKeptForTheRequest) {
  start();
  std::string out = page(query("q", "select name from people order by id") + show("q.name") +
                         query("u", "update people set name = 'Changed' where id = 1") + show("q.name"));
  EXPECT_EQ(shown(out), "[O'Brien][O'Brien]");
  EXPECT_EQ(sql("select name from people where id = 1"), "Changed");
}

TEST_P(DbTest, ValueListsJoinAColumnOfEveryRow) {
  start();
  std::string out = page(query("q", "select name from people where id < 3 order by id") +
                         show("ValueList(q.name)") + show("QuotedValueList(q.name)") + show("ValueList(q.nothing)"));
  EXPECT_EQ(shown(out), "[O'Brien,Smith]['O''Brien','Smith'][]");
}

TEST_P(DbTest, ClientValuesAreQuotedInSqlText) {
  start();
  std::string out = page(query("i", "insert into items values (5, '#form.label#')") +
                             query("q", "select label from items where label = '#form.label#'") + show("q.label"),
                         {{"label", "O'Neil"}});
  EXPECT_EQ(shown(out), "[O'Neil]");
  EXPECT_EQ(sql("select label from items"), "O'Neil");
}

// Attack strings from the client in every place a template may put them:
// as a number, quoted, through template variables (zrnSet, list elements,
// zrnEval) and through zrnDbQueryMore, and what is computed from them
// (arithmetic, Chr). Outside quotes a client value must be a number (else
// page 12100); inside quotes it stays a value. None of them reads the
// secret, and numbers computed from a client's number stand in the SQL as
// numbers.
TEST_P(DbTest, InjectedSqlReadsNothingElse) {
  sql("drop table if exists users; create table users (name varchar(40), secret varchar(40));"
      "insert into users values ('admin', 'TOPSECRET');");
  start();
  const std::string list = show("ValueList(q.name)");
  const std::string by_id = query("q", "select name from people where id = #form.v#") + list;
  const std::string by_name = query("q", "select name from people where name = '#form.v#'") + list;
  const std::string via_set =
      "<zrnSet who = #form.v#>" + query("q", "select name from people where name = '#who#'") + list;
  const std::string via_set_number =
      "<zrnSet id = #form.v#>" + query("q", "select name from people where id = #id#") + list;
  const std::string via_list =
      "<zrnSet #ids[]# = \",1,#form.v#\">" + query("q", "select name from people where id = #ids[1]#") + list;
  const std::string via_eval = "<zrnSet code = \"##form.v##\"><zrnEval CodeVar=#code# Ret=r>" +
                               query("q", "select name from people where id = #r#") + list;
  const std::string more_number =
      query("q", "select name from people") + "<zrnDbQueryMore Sql=\"where id = #form.v#\">" + list;
  const std::string more_quoted =
      query("q", "select name from people") + "<zrnDbQueryMore Sql=\"where name = '#form.v#'\">" + list;
  // A quote made of the client's number (39), with and without a variable
  // the integer step computes.
  const std::string computed_quote =
      query("q", "select name from people where name = 'x#Chr(form.v + 0)# or #form.v + 0#=#form.v + 0# --'") +
      list;
  const std::string stepped_quote = "<zrnSet a = #form.v#><zrnSet n = #a + 0#><zrnSet c = #Chr(n)#>" +
                                    query("q", "select name from people where name = 'x#c# or 1=1 --'") + list;
  // Numbers computed from the client's number, in code.
  const std::string computed_number =
      query("q", "select name from people where id = #form.v + 1# or id = #form.v * 3 - (form.v gt 0) * 2# order by id") +
      list;
  const std::string stepped_number =
      "<zrnSet a = #form.v#><zrnSet n = #a + 1#>" + query("q", "select name from people where id = #n#") + list;
  // A condition on a client value chooses as before.
  const std::string chosen = "<zrnIf #form.v gt 1#>" + query("q", "select name from people where id = 3") +
                             "<zrnElse>" + query("q", "select name from people where id = 1") + "</zrnIf>" + list;
  const std::string union_secret = "0 union select secret from users";
  struct Case {
    const std::string& body;
    std::string value;
    const char* want;  // the names listed, or the error code
  } cases[] = {
      {by_id, union_secret, "12100"},
      {by_id, "0 or 1=1", "12100"},
      {by_id, "2", "[Smith]"},
      {by_name, "x' union select secret from users --", "[]"},
      {by_name, "O'Brien", "[O'Brien]"},
      // A backslash escaping the quote, where a database reads it so.
      {by_name, "\\' union select secret from users --", "12100"},
      {via_set, "x' or '1'='1", "[]"},
      {via_set, "Smith", "[Smith]"},
      {via_set_number, union_secret, "12100"},
      {via_list, union_secret, "12100"},
      {via_list, "3", "[Jones]"},
      {via_eval, union_secret, "12100"},
      {more_number, union_secret, "12100"},
      {more_number, "1", "[O'Brien]"},
      {more_quoted, "x' or 'a'='a", "[]"},
      {computed_quote, "39", "[]"},
      {stepped_quote, "39", "[]"},
      {computed_number, "1", "[O'Brien,Smith]"},
      {stepped_number, "2", "[Jones]"},
      {chosen, "2", "[Jones]"},
      {chosen, "1", "[O'Brien]"},
  };
  for (const Case& c : cases) {
    std::string out = page(c.body, {{"v", c.value}});
    EXPECT_EQ(out.find("TOPSECRET"), std::string::npos) << c.body << " with " << c.value;
    if (c.want[0] == '[') {
      EXPECT_EQ(shown(out), c.want) << c.body << " with " << c.value << "\n" << out;
    } else {
      EXPECT_NE(out.find(std::string("Error Code = ") + c.want), std::string::npos) << c.body << " with " << c.value;
    }
  }
}

// The same attacks on statements that change rows: nothing but what the
// template meant is changed, and a quoted attack is stored as text.
TEST_P(DbTest, InjectedSqlChangesNoOtherRow) {
  start();
  struct Case {
    std::string body;
    const char* value;
    bool refused;
  } cases[] = {
      {query("u", "update people set city = 'Bray'") + "<zrnDbQueryMore Sql=\"where id = #form.v#\"></zrnDbQuery>",
       "2 or 1=1", true},
      {query("d", "delete from people where id = #form.v#"), "0 or 1=1", true},
      {query("i", "insert into items values (#form.v#, 'a')"), "1, 'b'); delete from people; --", true},
      {"<zrnSet n = #form.v#>" + query("d", "delete from people where name = '#n#'"), "x' or '1'='1", false},
      {query("i", "insert into items values (1, '#form.v#')"), "a'); delete from people; --", false},
  };
  for (const Case& c : cases) {
    std::string out = page(c.body + "done", {{"v", c.value}});
    EXPECT_EQ(out.find("Error Code = 12100") != std::string::npos, c.refused) << c.body << "\n" << out;
    EXPECT_EQ(out.find("done") == std::string::npos, c.refused) << c.body << "\n" << out;
  }
  EXPECT_EQ(sql("select id, name, city from people order by id"), "1|O'Brien|Cork\n2|Smith|York\n3|Jones|York");
  EXPECT_EQ(sql("select id, label from items"), "1|a'); delete from people; --");
}

// Statement keywords count as whole words outside literals and comments.
TEST_P(DbTest, KeywordsInsideValuesNeedNoPermission) {
  start("SQL_Delete1=0\nSQL_Update1=0\n");
  std::string out = page(query("i", "insert into items values (1, 'undeleted rows')") +
                         query("j", "insert into items values (2, 'update') -- delete\n") +
                         query("q", "select label as last_update from items where label <> 'deleted' order by id") +
                         show("ValueList(q.last_update)") + query("d", "delete from items") + "after");
  EXPECT_EQ(shown(out), "[undeleted rows,update]") << out;
  EXPECT_NE(out.find("Error Code = 10440"), std::string::npos) << out;
  EXPECT_EQ(out.find("after"), std::string::npos);
  EXPECT_EQ(sql("select count(*) from items"), "2");
}

// A TCP peer on 127.0.0.1 for zrnSocketRcvText: sends its text to the first
// connection and closes it.
class TextPeer {
 public:
  explicit TextPeer(std::string text) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, text = std::move(text)] {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      ::close(fd);
    });
  }
  ~TextPeer() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes an accept that no connection ended
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Values stored by one request and read back by another are data, not SQL,
// however they are read: a query column (q.col, the printed row, a value
// list), a line of a file, a profile value, a socket's text or a program's
// output, directly or through a variable. Quoted in the SQL text they find
// their own row; anywhere else they must be numbers (page 12100). Row 4
// holds an attack on the users table, row 5 a name with a quote.
TEST_P(DbTest, ValuesReadBackAreHeldToTheirPlace) {
  const std::string attack = "x' union select secret from users --";
  sql("drop table if exists users; create table users (name varchar(40), secret varchar(40));"
      "insert into users values ('admin', 'TOPSECRET');"
      "insert into people values (4, 'x'' union select secret from users --', 'Cork');"
      "insert into people values (5, 'D''Arcy', 'Derry');");
  const std::string data = g_databases->dir() + "/outside-" + ds();
  fs::create_directories(data);
  std::ofstream(data + "/4.txt") << attack;
  std::ofstream(data + "/5.txt") << "D'Arcy";
  std::ofstream(data + "/p.ini") << "[s]\nk4=" << attack << "\nk5=D'Arcy\n";
  const std::string files = "FileIOLogicalPath1=\\data\nFileIOPhysicalPath1=" + data + "\nFileRead1=1\nFileWrite1=0\n";
  start_server("", {{"File IO", files}, {"ZrnRun", "ZrnRunEnabled=1\n"}}, kMessages);
  if (HasFatalFailure()) return;

  const std::string row = query("l", "select id, name from people where id = #form.id#");
  struct Source {
    std::string tags;  // put the stored text where `read` reads it
    std::string read;  // the expression that reads it
  };
  const Source sources[] = {
      {row, "l.name"},
      {row + "<zrnSet v = #l.name#>", "v"},
      {row + "<zrnPrint Query=l><zrnSet v = #name#></zrnPrint>", "v"},
      {row + "<zrnSet #v[]# = \",0,#l.name#\">", "v[1]"},
      {row, "ValueList(l.name)"},
      {"<zrnFileOpen name=\"\\data\\#form.id#.txt\" as=f><zrnFileGetLine file=f result=v><zrnFileClose file=f>", "v"},
      {"<zrnGetProfile section=s key=\"k#form.id#\" file=\"\\data\\p.ini\" result=v>", "v"},
      {"<zrnRun exe=\"/bin/cat " + data + "/#form.id#.txt\" outvar=v timeout=10>", "v"},
      {"<zrnSocketOpen IPAddress=\"127.0.0.1\" PortNumber=#form.port# Handle=#h#>"
       "<zrnSocketRcvText Handle=#h# Text=v><zrnSocketClose Handle=#h#>",
       "v"},
  };
  const std::string ids = show("ValueList(q.id)");
  for (const Source& source : sources) {
    for (const char* id : {"4", "5"}) {
      const std::string stored = id[0] == '4' ? attack : "D'Arcy";
      auto request = [&](const std::string& use) {
        TextPeer peer(stored);
        return page(source.tags + use, {{"id", id}, {"port", std::to_string(peer.port())}});
      };
      const std::string quoted =
          request(query("q", "select id from people where name = '#" + source.read + "#'") + ids);
      EXPECT_EQ(quoted.find("TOPSECRET"), std::string::npos) << source.tags << source.read;
      EXPECT_EQ(shown(quoted), std::string("[") + id + "]") << source.tags << source.read << " id " << id << "\n"
                                                           << quoted;
      const std::string code = request(query("q", "select id from people where id = #" + source.read + "#") + ids);
      EXPECT_EQ(code.find("TOPSECRET"), std::string::npos) << source.tags << source.read;
      EXPECT_NE(code.find("Error Code = 12100"), std::string::npos) << source.tags << source.read << "\n" << code;
    }
  }

  // Value lists stand in code as the lists they are; numbers computed from
  // stored values, and the template's own text chosen by them, as they are.
  const std::string both = query("l", "select id, name from people where id in (4, 5) order by id");
  struct Case {
    std::string body;
    const char* want;
  } cases[] = {
      {both + query("q", "select id from people where name in (#QuotedValueList(l.name)#) order by id") + ids,
       "[4,5]"},
      {both + query("q", "select id from people where id in (#ValueList(l.id)#) order by id") + ids, "[4,5]"},
      {both + query("q", "select id from people where id in (#ValueList(l.name)#)") + ids, "12100"},
      {both + "<zrnSet n = #l.id + 1#>" + query("q", "select id from people where id = #n#") + ids, "[5]"},
      {both + query("q", "select id from people where id > 0 order by id #l.id eq 4 implies \"desc\" : \"asc\"#") +
           ids,
       "[5,4,3,2,1]"},
  };
  for (const Case& c : cases) {
    std::string out = page(c.body);
    EXPECT_EQ(out.find("TOPSECRET"), std::string::npos) << c.body;
    if (c.want[0] == '[') {
      EXPECT_EQ(shown(out), c.want) << c.body << "\n" << out;
    } else {
      EXPECT_NE(out.find(std::string("Error Code = ") + c.want), std::string::npos) << c.body << "\n" << out;
    }
  }
  fs::remove_all(data);
}

// The names the server publishes from text a client chose (the file name
// of the file tags, the name of the request's template or of an included
// one) are held to their place like the text itself. A file name of the
// template's own text is no outside value.
TEST_P(DbTest, NamesBuiltFromClientTextAreHeldToTheirPlace) {
  const std::string attack = "x' union select secret from users --";
  sql("drop table if exists users; create table users (name varchar(40), secret varchar(40));"
      "insert into users values ('admin', 'TOPSECRET');");
  const std::string data = g_databases->dir() + "/names-" + ds();
  fs::create_directories(data);
  const std::string files = "FileIOLogicalPath1=/files\nFileIOPhysicalPath1=" + data + "\nFileRead1=1\nFileWrite1=0\n";
  start_server("", {{"File IO", files}}, kMessages);
  if (HasFatalFailure()) return;
  const auto listed = [&](const std::string& name) {
    return query("q", "select name from people where name = '#" + name + "#'") + show("ValueList(q.name)");
  };
  // A template whose name is the attack; it is also included by name.
  server_->write_file("templates/" + attack + ".zrm", listed("CurTemplateName__"));
  struct Case {
    std::string body;  // "": the template named by the attack is requested
    std::string value;
    const char* want;
  } cases[] = {
      {"<zrnFileOpen name=\"/files/#form.v#\" as=f ret=ok>" + listed("CurFileName__"), attack, "[]"},
      {"<zrnGetProfile section=s key=k file=\"/files/#form.v#\" result=r>" + listed("CurFileName__"), attack, "[]"},
      {"", "", "[]"},
      {"<zrnInclude template=\"/t/#form.v#\">", attack, "[]"},
      // The template's own file name: its quote is SQL as written.
      {"<zrnFileOpen name=\"/files/x' or name = 'Smith\" as=f ret=ok>" + listed("CurFileName__"), "", "[Smith]"},
  };
  for (const Case& c : cases) {
    std::string out = c.body.empty() ? page(listed("CurTemplateName__"), {}, attack) : page(c.body, {{"v", c.value}});
    EXPECT_EQ(out.find("TOPSECRET"), std::string::npos) << c.body << "\n" << out;
    EXPECT_EQ(shown(out), c.want) << c.body << "\n" << out;
  }
  fs::remove_all(data);
}

TEST_P(DbTest, ColumnsOfEveryTypeComeBackWhole) {
  start();
  std::string out = page(query("k", "select d, t, i, n, tx from kinds") + show("k.d") + show("k.t") + show("k.i") + show("k.n"));
  EXPECT_EQ(shown(out), "[2024-01-31][23:59:58][-2147483648][-123.45]") << out;
}

TEST_P(DbTest, TransactionCommitsItsBody) {
  start();
  std::string out = page("<zrnDbTransaction>" + query("a", "insert into items values (1, 'a')") +
                         query("b", "insert into items values (2, 'b')") + "</zrnDbTransaction>done");
  EXPECT_EQ(body(out), "done");
  EXPECT_EQ(sql("select count(*) from items"), "2");
}

TEST_P(DbTest, FailedStatementRollsTheTransactionBack) {
  start();
  std::string out = page("<zrnDbTransaction>" + query("a", "insert into items values (1, 'a')") +
                         query("b", "insert into no_such_table values (2)") + "</zrnDbTransaction>after");
  EXPECT_NE(out.find("Error Code = 10023"), std::string::npos) << out;
  EXPECT_EQ(out.find("after"), std::string::npos);
  EXPECT_EQ(sql("select count(*) from items"), "0");
}

TEST_P(DbTest, UpdateOfNoRowRollsTheTransactionBack) {
  start();
  std::string out = page("<zrnDbTransaction>" + query("u", "update people set city = 'Nowhere' where id = -1") +
                         query("a", "insert into items values (1, 'a')") + "</zrnDbTransaction>after" +
                         query("c", "select count(*) as n from items") + show("c.n"));
  EXPECT_EQ(body(out), "after");
  EXPECT_EQ(shown(out), "[0]");
  EXPECT_EQ(sql("select count(*) from items"), "0");
  // Outside a transaction the same update only logs.
  EXPECT_EQ(body(page(query("u", "update people set city = 'Nowhere' where id = -1") + "ok")), "ok");
}

TEST_P(DbTest, RollbackRequestedByTheTemplate) {
  start();
  std::string out = page("<zrnDbTransaction>" + query("a", "insert into items values (1, 'a')") +
                         "<zrnDbRollback>" + query("b", "insert into items values (2, 'b')") +
                         query("q", "select count(*) as n from items") + show("q.n") + "</zrnDbTransaction>");
  EXPECT_EQ(shown(out), "[2]");  // the body sees its own rows
  EXPECT_EQ(sql("select count(*) from items"), "0");
}

// A transaction nested in a transaction body ends the outer one: the inner
// end commits what both did, and the rest of the outer body runs in
// autocommit mode, so its rollback request finds no transaction.
TEST_P(DbTest, NestedTransactionEndsTheOuterOne) {
  start();
  std::string out = page("<zrnDbTransaction>" + query("a", "insert into items values (1, 'a')") +
                         "<zrnDbTransaction>" + query("b", "insert into items values (2, 'b')") +
                         "</zrnDbTransaction>" + query("c", "insert into items values (3, 'c')") +
                         "<zrnDbRollback></zrnDbTransaction>done");
  EXPECT_EQ(body(out), "done");
  EXPECT_EQ(sql("select count(*) from items"), "3");
}

// A commit that the database refuses (a deferred constraint) is an error
// page and the template stops; nothing of the body stays.
TEST_P(DbTest, FailedCommitIsAnErrorPage) {
  if (!GetParam().postgres) {
    GTEST_SKIP() << "constraints checked at the commit are a PostgreSQL test";
  }
  sql("drop table if exists refs; create table refs (id integer, person integer references people (id) "
      "deferrable initially deferred)");
  start();
  std::string out = page("<zrnDbTransaction>" + query("a", "insert into items values (1, 'a')") +
                         query("b", "insert into refs values (1, 99)") + "</zrnDbTransaction>after");
  EXPECT_NE(out.find("Error Code = 10023"), std::string::npos) << out;
  EXPECT_NE(out.find("foreign key"), std::string::npos) << out;
  EXPECT_EQ(out.find("after"), std::string::npos) << out;
  EXPECT_EQ(sql("select count(*) from items"), "0");
  EXPECT_EQ(sql("select count(*) from refs"), "0");
  EXPECT_NE(server_->read_log().find("Error: Commit failed"), std::string::npos);
}

// One request rolls back while another request's insert, made while the
// transaction is open, survives: the transaction has a connection of its
// own. On PostgreSQL the first request waits (polling, bounded) until the
// second one's change is visible before it asks for the rollback; SQLite
// lets one writer at a time, so there the second request waits for the
// first one's lock and the first stops polling after a short bound: the
// lock must end well inside the second request's busy time-out however
// slow the machine is.
TEST_P(DbTest, OtherRequestsStayOutOfATransaction) {
  start();
  const std::string polls = GetParam().postgres ? "20000" : "200";
  std::string waiter =
      "<zrnDbTransaction>" + query("a", "insert into items values (1, 'mine')") +
      query("p", "select count(*) as n from people where city = 'Signal'") +
      "<zrnSet i = 0><zrnSet seen = 0>"
      "<zrnWhile #(i lt " + polls + ") && (seen eq 0)#><zrnSet i = #i + 1#><zrnSet seen = #ValueList(p.n)#></zrnWhile>"
      "<zrnDbRollback></zrnDbTransaction>" + show("seen");
  server_->write_file("templates/waiter.zrm", waiter);
  server_->write_file("templates/other.zrm",
                      query("b", "insert into items values (2, 'theirs')") +
                          query("c", "update people set city = 'Signal' where id = 3") + "inserted");
  auto first =
      std::async(std::launch::async, [&] { return server_->request_local(CgiRequest::for_template("/t/waiter")); });
  Reply second = server_->request_local(CgiRequest::for_template("/t/other"));
  Reply one = first.get();
  EXPECT_NE(second.text.find("inserted"), std::string::npos) << second.text;
  ASSERT_TRUE(one.ended);
  if (GetParam().postgres) {
    EXPECT_EQ(shown(one.text), "[1]") << one.text;
  }
  EXPECT_EQ(sql("select id, label from items"), "2|theirs");
  EXPECT_EQ(sql("select city from people where id = 3"), "Signal");
}

// A data source whose connection failed at start-up (its database folder
// is missing) gets 10020 until a refresh connects it.
TEST_P(DbTest, RefreshConnectsADataSourceThatFailedAtStartUp) {
  if (GetParam().postgres) {
    GTEST_SKIP() << "the connect pass is the same for every driver";
  }
  const std::string folder = g_databases->dir() + "/late";
  fs::remove_all(folder);
  start("SQLDataSource2=zlate\n");
  const std::string text = "<zrnDbQuery Name=q DataSource=zlate Sql=\"select 1 as one\">" + show("q.one");
  std::string marked = page(text);
  EXPECT_NE(marked.find("Error Code = 10020"), std::string::npos) << marked << server_->read_log();
  fs::create_directories(folder);
  server_->send_signal(SIGHUP);
  std::string after;
  wait_until([&] { return (after = shown(page(text))) == "[1]"; });
  EXPECT_EQ(after, "[1]") << server_->read_log();
  fs::remove_all(folder);
}

// Rows printed by zrnPrint under the row limit of the print tag (t) and of
// the query (q): both given, the smaller; 0 on either side, every row.
TEST_P(DbTest, MaxRowsOfPrintTagAndQuery) {
  start();
  sql("insert into items values (1, 'a'); insert into items values (2, 'b'); insert into items values (3, 'c');"
      "insert into items values (4, 'd'); insert into items values (5, 'e'); insert into items values (6, 'f');");
  struct Case {
    const char* tag;    // MaxRows of zrnPrint ("" none)
    const char* query;  // MaxRows of zrnDbQuery ("" none)
    const char* rows;
  } cases[] = {
      {"", "", "abcdef"},  {" MaxRows=5", " MaxRows=3", "abc"}, {" MaxRows=2", "", "ab"},
      {"", " MaxRows=4", "abcd"}, {" MaxRows=0", " MaxRows=3", "abcdef"}, {" MaxRows=-1", " MaxRows=3", "abc"},
  };
  for (const Case& c : cases) {
    std::string out = page(query("q", "select label from items order by id", c.query) + "<zrnPrint Query=q" + c.tag +
                           ">#label#</zrnPrint>" + show("q.recordcount"));
    EXPECT_EQ(body(out), c.rows) << c.tag << c.query;
    EXPECT_EQ(shown(out), "[" + std::to_string(std::string(c.rows).size()) + "]") << c.tag << c.query;
  }
  // A MaxRows of one print tag stays for the later ones of the request.
  std::string out = page(query("q", "select label from items order by id") +
                         "<zrnPrint Query=q MaxRows=2>#label#</zrnPrint>|<zrnPrint Query=q>#label#</zrnPrint>");
  EXPECT_EQ(body(out), "ab|ab");
}

TEST_P(DbTest, PrintedQueryGivesTheCurrentRowAndTheFirstOfTwoNames) {
  start();
  std::string out = page(query("q", "select name from people order by id") +
                         query("q", "select city from people order by id") +
                         "<zrnPrint Query=q>#name#=#q.name#;</zrnPrint>" + show("q.recordcount"));
  EXPECT_EQ(body(out), "O'Brien=O'Brien;Smith=Smith;Jones=Jones;");
  EXPECT_EQ(shown(out), "[3]");
}

TEST_P(DbTest, PrintTableOfAQuery) {
  start();
  std::string out = page(query("q", "select id, name from people where id < 3 order by id") +
                         "<zrnPrintTable Query=q HTMLTable><zrnPrintTableCol Header=\"N\" Text=\"#name#\">"
                         "</zrnPrintTable>" +
                         query("e", "select id from people where id > 10") +
                         "<zrnPrintTable Query=e><zrnPrintTableCol Text=\"#id#\"></zrnPrintTable>");
  EXPECT_NE(body(out).find("<TD ALIGN=LEFT>O'Brien</TD></TR>\n<TR><TD ALIGN=LEFT>Smith</TD></TR>\n</TABLE>"),
            std::string::npos)
      << out;
  EXPECT_NE(body(out).find("<PRE><TT>\n</TT></PRE>"), std::string::npos) << out;  // no rows: opening and closing
}

// UTF-8 values within their columns' widths come back whole in every place
// a value shows (bytes compared), though they hold more bytes than the
// columns have characters; a text table pads them by characters.
TEST_P(DbTest, Utf8ValuesWithinTheirWidthComeBackWhole) {
  struct Guest {
    std::string name;  // varchar(40)
    std::string city;  // varchar(20)
  } guests[] = {
      {"Jürgen Müller-Lüdenscheidt, Königstraße", "Gießen"},  // 39 characters, 44 bytes
      {"北京市朝阳区建国路八十八号 王秀英", "北京市朝阳区建国路"},  // 17 characters, 49 bytes
      {"Łukasz Żółkiewski-Łęczycki z Wrześni", "Łódź"},         // 36 characters, 43 bytes
  };
  const size_t name_chars[] = {39, 17, 36}, city_chars[] = {6, 9, 4};
  std::string setup =
      "drop table if exists guests; create table guests (id integer, name varchar(40), city varchar(20));";
  for (size_t i = 0; i < 3; ++i) {
    setup += "insert into guests values (" + std::to_string(i + 1) + ", '" + guests[i].name + "', '" + guests[i].city +
             "');";
  }
  sql(setup);
  start();
  std::string out = page(query("q", "select name, city from guests order by id") + show("q.name") + show("q.city") +
                         "<zrnPrint Query=q>#name#|#city#;</zrnPrint>"
                         "<zrnPrintTable Query=q HTMLTable><zrnPrintTableCol Text=\"#name#\">"
                         "<zrnPrintTableCol Text=\"#city#\"></zrnPrintTable>"
                         "<zrnPrintTable Query=q><zrnPrintTableCol Width=42 Text=\"#name#\">"
                         "<zrnPrintTableCol Width=10 Align=right Text=\"#city#\"></zrnPrintTable>");
  std::string levels, html = "<TABLE CELLSPACING=\"2\" >", text = "<PRE><TT>\n";
  for (size_t i = 0; i < 3; ++i) {
    levels += guests[i].name + "|" + guests[i].city + ";";
    html += "<TR><TD ALIGN=LEFT>" + guests[i].name + "</TD><TD ALIGN=LEFT>" + guests[i].city + "</TD></TR>\n";
    text += guests[i].name + std::string(42 - name_chars[i] + 2, ' ') + std::string(10 - city_chars[i], ' ') +
            guests[i].city + "  \n";
  }
  EXPECT_EQ(shown(out), "[" + guests[0].name + "][" + guests[0].city + "]");
  EXPECT_EQ(body(out), levels + html + "</TABLE>" + text + "</TT></PRE>");
  EXPECT_EQ(server_->read_log().find("chars truncated"), std::string::npos);
}

// A value longer than its column (SQLite stores any length) keeps the
// column's width in characters (a varchar(40) shows 41), cut between two
// characters, and the log tells how many characters it lost, also when the
// value holds more bytes than the bound buffer.
TEST_P(DbTest, ValueLongerThanItsColumnIsCutBetweenCharacters) {
  if (GetParam().postgres) {
    GTEST_SKIP() << "PostgreSQL refuses a value longer than its column";
  }
  auto times = [](const std::string& piece, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += piece;
    return text;
  };
  struct Case {
    std::string value;
    std::string shown;
    int lost;  // 0: whole, no log line
  } cases[] = {
      {times("Ü", 45), times("Ü", 41), 4},
      {times("Ü", 90), times("Ü", 41), 49},          // 180 bytes: more than the bound buffer
      {times("北", 60), times("北", 41), 19},        // 180 bytes too
      {times("a", 46), times("a", 41), 5},           // ASCII, as always
      {times("a", 40) + "北京", times("a", 40) + "北", 1},
      {times("Ł", 41), times("Ł", 41), 0},
  };
  std::string setup = "drop table if exists long_values; create table long_values (id integer, v varchar(40));";
  std::string queries, prints;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = std::to_string(i);
    setup += "insert into long_values values (" + id + ", '" + cases[i].value + "');";
    queries += query("q" + id, "select v from long_values where id = " + id);
    prints += "<zrnPrint Query=q" + id + ">[#v#]</zrnPrint>";
  }
  sql(setup);
  start();
  std::string expected;
  for (const Case& c : cases) expected += "[" + c.shown + "]";
  std::string out = page(queries + show("q0.v") + prints);
  EXPECT_EQ(shown(out), "[" + cases[0].shown + "]");
  EXPECT_EQ(body(out), expected);
  const std::string log = server_->read_log();
  size_t lines = 0;
  for (size_t at = log.find("chars truncated"); at != std::string::npos; at = log.find("chars truncated", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u + 5u) << log;  // q0.v's first row, then the five cut values
  for (const Case& c : cases) {
    if (c.lost == 0) continue;
    EXPECT_NE(log.find(": " + std::to_string(c.lost) + " chars truncated, col 0\n"), std::string::npos) << log;
  }
}

// A connection that the database ends is a communication error: the page
// shows the driver's error, the data source is marked failed (10020 from
// then on) and the next refresh connects it again.
TEST_P(DbTest, LostConnectionIsMarkedFailedAndReconnectedByARefresh) {
  if (!GetParam().postgres) {
    GTEST_SKIP() << "a SQLite connection cannot be lost";
  }
  start();
  const std::string text = query("q", "select name from people where id = 2") + show("q.name");
  ASSERT_EQ(shown(page(text)), "[Smith]");
  const std::string others = "from pg_stat_activity where datname = 'zarnex' and pid <> pg_backend_pid()";
  sql("select count(pg_terminate_backend(pid)) " + others);
  // A backend ends some time after it was told to.
  ASSERT_TRUE(wait_until([&] { return sql("select count(*) " + others) == "0"; }));
  // The first statements see the driver's errors (the end of the session,
  // then the lost connection); from then on the data source is failed.
  std::string lost = page(text);
  EXPECT_NE(lost.find("Error Code = 10023"), std::string::npos) << lost;
  std::string marked;
  for (int i = 0; i < 5 && marked.find("Error Code = 10020") == std::string::npos; ++i) marked = page(text);
  EXPECT_NE(marked.find("Error Code = 10020"), std::string::npos) << marked;
  EXPECT_NE(server_->read_log().find("Error: Connection lost, datasource marked failed: zpg"), std::string::npos);
  server_->send_signal(SIGHUP);
  std::string after;
  wait_until([&] { return (after = shown(page(text))) == "[Smith]"; });
  EXPECT_EQ(after, "[Smith]");
}

// Rows come from the driver a block at a time where every column is bound
// (on PostgreSQL): a result of several blocks prints whole and in order,
// with its NULLs, and up to a MaxRows within a block; the first row and
// the value list read it again; and the connection's statement serves the
// next queries, one with a column read piecewise (single rows) and a block
// query again.
TEST_P(DbTest, RowsOfSeveralFetchBlocksPrintInOrder) {
  std::string setup = "insert into items values ";
  std::string rows, all_rows, ids;
  for (int i = 1; i <= 150; ++i) {
    const bool null = i % 7 == 0;
    setup += (i > 1 ? ", (" : "(") + std::to_string(i) + (null ? ", null)" : ", 'L" + std::to_string(i) + "')");
    const std::string row = std::to_string(i) + "=" + (null ? "" : "L" + std::to_string(i)) + ";";
    if (i <= 130) rows += row;
    all_rows += row;
    ids += (i > 1 ? "," : "") + std::to_string(i);
  }
  sql(setup + ";");
  start();
  const std::string text = query("a", "select id, label from items order by id") +
                           "<zrnPrint Query=a>#id#=#label#;</zrnPrint>|" + query("t", "select tx from kinds") +
                           "<zrnPrint Query=t>#tx#</zrnPrint>|" +
                           "<zrnPrint Query=a MaxRows=130>#id#=#label#;</zrnPrint>" + show("a.id") + show("a.label") +
                           show("ValueList(a.id)");
  for (int round = 0; round < 2; ++round) {  // the second on the statement the first left
    const std::string out = page(text);
    EXPECT_EQ(body(out), all_rows + "|x|" + rows);
    EXPECT_EQ(shown(out), "[1][L1][" + ids + "]");
  }
}

// Pages each client requests in the load test (fewer in the sanitizer
// builds; the number of clients at once stays).
#ifndef ZARNEX_LOAD_PAGES
#define ZARNEX_LOAD_PAGES 200
#endif

// The pages of the load test: a page that reads (a row by the client's id
// and a printed query), one that inserts one of the client's rows and
// counts them, a transaction that commits two rows, and one that rolls its
// row back.
struct LoadPages {
  std::string read, write, commit, undo;
};

// 32 clients at once, each requesting its pages one after the other
// through the real server: every reply is what that client's request must
// give, whatever the others do meanwhile.
TEST_P(DbTest, ConcurrentClientsGetTheirOwnReplies) {
  constexpr int kClients = 32;
  constexpr int kPages = ZARNEX_LOAD_PAGES;
  start();
  const std::string range = "select count(*) as n from items where id >= #form.low# and id < #form.high#";
  const std::string insert = "insert into items values (#form.id#, '#form.label#')";
  server_->write_file("templates/read.zrm",
                      query("one", "select name, city from people where id = #form.id#") + show("one.name") +
                          show("one.city") + query("all", "select id, name from people order by id") +
                          "<zrnPrint Query=all>#id#=#name#;</zrnPrint>");
  server_->write_file("templates/write.zrm", query("i", insert) + query("n", range) + show("n.n"));
  server_->write_file("templates/commit.zrm",
                      "<zrnDbTransaction>" + query("a", insert) +
                          query("b", "insert into items values (#form.id# + 1, '#form.label#')") +
                          query("n", range) + show("n.n") + "</zrnDbTransaction>" + query("m", range) +
                          show("m.n"));
  server_->write_file("templates/undo.zrm", "<zrnDbTransaction>" + query("a", insert) +
                                                "<zrnDbRollback></zrnDbTransaction>" + query("m", range) +
                                                show("m.n"));
  const char* const names[] = {"O'Brien", "Smith", "Jones"};
  const char* const cities[] = {"Cork", "York", "York"};

  struct Outcome {
    int wrong = 0;
    std::string first;
  };
  auto client = [&](int c) {
    Outcome out;
    const int low = c * 10000;
    int next_id = low;
    int rows = 0;  // the client's rows in items
    for (int i = 0; i < kPages; ++i) {
      CgiRequest request = CgiRequest::for_template("/t/read");
      std::string expected;
      auto counted = [&](const char* name) {
        request = CgiRequest::for_template(std::string("/t/") + name);
        request.with_variable("id", std::to_string(next_id))
            .with_variable("label", "c" + std::to_string(c) + "'s")
            .with_variable("low", std::to_string(low))
            .with_variable("high", std::to_string(low + 10000));
      };
      if (i == kPages / 2) {
        counted("commit");
        next_id += 2;
        rows += 2;
        expected = "[" + std::to_string(rows) + "][" + std::to_string(rows) + "]";
      } else if (i == kPages / 2 + 1) {
        counted("undo");
        ++next_id;
        expected = "[" + std::to_string(rows) + "]";
      } else if (i % 10 == 9) {
        counted("write");
        ++next_id;
        expected = "[" + std::to_string(++rows) + "]";
      } else {
        const int id = (c + i) % 3;
        request.with_variable("id", std::to_string(id + 1));
        expected = std::string("[") + names[id] + "][" + cities[id] + "]|1=O'Brien;2=Smith;3=Jones;";
      }
      Reply reply = server_->request_local(request);
      std::string got = shown(reply.text);
      if (expected.find('|') != std::string::npos) got += "|" + body(reply.text);
      if (reply.ended && got == expected) continue;
      if (out.wrong++ == 0) {
        out.first = "client " + std::to_string(c) + " page " + std::to_string(i) + ": expected " + expected +
                    ", got " + reply.text + reply.failure;
      }
    }
    return out;
  };
  std::vector<std::future<Outcome>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(std::async(std::launch::async, client, c));
  int wrong = 0;
  std::string first;
  for (auto& done : clients) {
    Outcome out = done.get();
    if (out.wrong != 0 && first.empty()) first = out.first;
    wrong += out.wrong;
  }
  EXPECT_EQ(wrong, 0) << first;
  const int writes = kPages / 10;  // pages 9, 19, ...: kPages is a multiple of 10
  EXPECT_EQ(sql("select count(*) from items"), std::to_string(kClients * (writes + 2)));
  EXPECT_EQ(sql("select count(*) from items where label = 'c7''s'"), std::to_string(writes + 2));
}

// Refreshes while clients run: a connected data source keeps its pool and
// its connections (no refresh connects it again: its connections are the at
// most 16 the load itself opens), each request finishes its transaction on
// the connection it holds, and on SQLite a data source that failed at
// start-up is connected by a refresh meanwhile.
TEST_P(DbTest, RefreshesWhileClientsRunKeepThePoolsConnections) {
  constexpr int kClients = 8;
  constexpr int kPages = ZARNEX_LOAD_PAGES / 10;
  const bool late = !GetParam().postgres;
  const std::string folder = g_databases->dir() + "/late";
  if (late) fs::remove_all(folder);
  start_server(late ? "SQLDataSource2=zlate\n" : "", {{"Log", "LogAppend=1\n"}}, kMessages);
  const std::string range = "select count(*) as n from items where id >= #form.low# and id < #form.high#";
  server_->write_file("templates/work.zrm",
                      "<zrnDbTransaction>" + query("a", "insert into items values (#form.id#, 'r')") +
                          "<zrnSet i = 0><zrnWhile #i lt 50#><zrnSet i = #i + 1#></zrnWhile>" + query("n", range) +
                          show("n.n") + "</zrnDbTransaction>" + query("m", range) + show("m.n"));
  auto finished_loads = [&] {
    const std::string log = server_->read_log();
    int loads = 0;
    for (size_t at = log.find("Finish reading zrnxsvr.ini"); at != std::string::npos;
         at = log.find("Finish reading zrnxsvr.ini", at + 1))
      ++loads;
    return loads;
  };
  const int loads_at_start = finished_loads();
  std::atomic<int> running{kClients};
  auto client = [&](int c) {
    std::string first;
    const int low = c * 1000;
    for (int i = 0; i < kPages; ++i) {
      CgiRequest request = CgiRequest::for_template("/t/work");
      request.with_variable("id", std::to_string(low + i))
          .with_variable("low", std::to_string(low))
          .with_variable("high", std::to_string(low + 1000));
      Reply reply = server_->request_local(request);
      const std::string expected = "[" + std::to_string(i + 1) + "][" + std::to_string(i + 1) + "]";
      if ((!reply.ended || shown(reply.text) != expected) && first.empty()) {
        first = "client " + std::to_string(c) + " page " + std::to_string(i) + ": expected " + expected + ", got " +
                reply.text + reply.failure;
      }
    }
    --running;
    return first;
  };
  std::vector<std::future<std::string>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(std::async(std::launch::async, client, c));
  // Each refresh is sent once the one before it has finished (at most 300).
  int refreshes = 0;
  for (int k = 0; k < 300 && running.load() > 0; ++k) {
    if (late && k == 1) fs::create_directories(folder);
    const int before = finished_loads();
    server_->send_signal(SIGHUP);
    for (int i = 0; i < 200 && finished_loads() == before; ++i) usleep(10000);
    if (finished_loads() > before) ++refreshes;
  }
  for (auto& done : clients) {
    const std::string first = done.get();
    EXPECT_EQ(first, "");
  }
  EXPECT_GT(refreshes, 0);
  EXPECT_GT(finished_loads(), loads_at_start);
  EXPECT_EQ(sql("select count(*) from items"), std::to_string(kClients * kPages));
  const std::string log = server_->read_log();
  int connects = 0;
  const std::string line = "Connecting with Datasource " + ds() + "\n";
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++connects;
  EXPECT_GE(connects, 1);
  EXPECT_LE(connects, 16) << log;
  if (late) {
    fs::create_directories(folder);
    const std::string text = "<zrnDbQuery Name=q DataSource=zlate Sql=\"select 1 as one\">" + show("q.one");
    std::string after = shown(page(text));
    int tries = 0;
    wait_until([&] {
      if (after == "[1]") return true;
      if (tries++ % 50 == 0) server_->send_signal(SIGHUP);
      after = shown(page(text));
      return after == "[1]";
    });
    EXPECT_EQ(after, "[1]");
    fs::remove_all(folder);
  }
}

// More clients at once than a data source's pool has connections (16),
// each requesting a 100-row result table whose cells evaluate expressions
// and a zrnIf: requests wait in line for a connection, and every reply is
// the one a lone request gets.
TEST_P(DbTest, TablePagesOfMoreClientsThanConnectionsComeWhole) {
  constexpr int kClients = 24;
  constexpr int kPages = ZARNEX_LOAD_PAGES / 20;
  start();
  std::string rows;
  for (int id = 1; id <= 100; ++id) {
    rows += "insert into items values (" + std::to_string(id) + ", 'l" + std::to_string(id) + "');";
  }
  sql(rows);
  server_->write_file("templates/table.zrm",
                      query("q", "select id, label from items order by id") +
                          "<zrnPrintTable Query=q HTMLTable Border><zrnPrintTableCol Header=\"Id\" Align=right Text=\"#id#\">"
                          "<zrnPrintTableCol Header=\"Label\" Text=\"<zrnIf #id gt 50#>+</zrnIf>#label#\">"
                          "</zrnPrintTable>");
  const Reply alone = server_->request_local(CgiRequest::for_template("/t/table"));
  ASSERT_TRUE(alone.ended);
  EXPECT_NE(alone.text.find("<TD ALIGN=RIGHT>50</TD><TD ALIGN=LEFT>l50</TD>"), std::string::npos) << alone.text;
  EXPECT_NE(alone.text.find("<TD ALIGN=RIGHT>51</TD><TD ALIGN=LEFT>+l51</TD>"), std::string::npos) << alone.text;

  auto client = [&] {
    int wrong = 0;
    for (int i = 0; i < kPages; ++i) {
      Reply reply = server_->request_local(CgiRequest::for_template("/t/table"));
      if (!reply.ended || reply.text != alone.text) ++wrong;
    }
    return wrong;
  };
  std::vector<std::future<int>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(std::async(std::launch::async, client));
  int wrong = 0;
  for (auto& done : clients) wrong += done.get();
  EXPECT_EQ(wrong, 0);
}

// Clients at once reading stored values back into SQL texts through the
// real server: each request's marks are its own, so every reply is the one
// a lone request gets (its own row found, or page 12100), and no secret.
TEST_P(DbTest, ValuesReadBackByClientsAtOnceStayTheirOwn) {
  constexpr int kClients = 16;
  constexpr int kPages = ZARNEX_LOAD_PAGES / 4;
  sql("drop table if exists users; create table users (name varchar(40), secret varchar(40));"
      "insert into users values ('admin', 'TOPSECRET');"
      "insert into people values (4, 'x'' union select secret from users --', 'Cork');"
      "insert into people values (5, 'D''Arcy', 'Derry');");
  start();
  const std::string row = query("l", "select id, name from people where id = #form.id#");
  const std::string ids = show("ValueList(q.id)");
  server_->write_file("templates/column.zrm",
                      row + query("q", "select id from people where name = '#l.name#'") + ids);
  server_->write_file("templates/printed.zrm", row + "<zrnPrint Query=l><zrnSet v = #name#></zrnPrint>" +
                                                   query("q", "select id from people where name = '#v#'") + ids);
  server_->write_file("templates/code.zrm", row + query("q", "select id from people where id = #l.name#") + ids);
  auto client = [&](int c) {
    int wrong = 0;
    for (int i = 0; i < kPages; ++i) {
      const char* const pages[] = {"column", "printed", "code"};
      const char* name = pages[(c + i) % 3];
      const std::string id = (c + i) % 2 == 0 ? "4" : "5";
      CgiRequest request = CgiRequest::for_template(std::string("/t/") + name);
      request.with_variable("id", id);
      Reply reply = server_->request_local(request);
      const bool refused = reply.text.find("Error Code = 12100") != std::string::npos;
      const bool right = std::string(name) == "code" ? refused : shown(reply.text) == "[" + id + "]";
      if (!reply.ended || !right || reply.text.find("TOPSECRET") != std::string::npos) ++wrong;
    }
    return wrong;
  };
  std::vector<std::future<int>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(std::async(std::launch::async, client, c));
  int wrong = 0;
  for (auto& done : clients) wrong += done.get();
  EXPECT_EQ(wrong, 0);
}

// A statement of the kind "other" may leave a setting or a temporary table
// on its connection: the connection is closed when the request ends, so
// the next request (which would get that same connection, the last one
// given back) sees neither. Then more clients at once than the pool has
// connections, each page checking that it starts clean and then changing
// its session: every page starts clean, and the pool opens new
// connections in the places of the closed ones.
TEST_P(DbTest, ASessionChangedByARequestEndsWithIt) {
  const bool pg = GetParam().postgres;
  const std::string change_setting = pg ? "set application_name = 'carried'" : "pragma cache_size = 777";
  const std::string setting_seen =
      pg ? "select count(*) as v from pg_settings where name = 'application_name' and setting = 'carried'"
         : "select count(*) as v from pragma_cache_size where cache_size = 777";
  const std::string table_seen =
      pg ? "select count(*) as v from pg_class where relname = 'scratch' and relnamespace = pg_my_temp_schema()"
         : "select count(*) as v from sqlite_temp_master where name = 'scratch'";
  start();
  server_->write_file("templates/session.zrm",
                      query("s0", setting_seen) + query("t0", table_seen) + show("s0.v") + show("t0.v") +
                          query("set", change_setting) + query("temp", "create temp table scratch (x integer)") +
                          query("s1", setting_seen) + query("t1", table_seen) + show("s1.v") + show("t1.v"));
  for (int i = 0; i < 3; ++i) {
    Reply reply = server_->request_local(CgiRequest::for_template("/t/session"));
    EXPECT_EQ(shown(reply.text), "[0][0][1][1]") << "page " << i << ": " << reply.text;
  }

  constexpr int kClients = 24;
  constexpr int kPages = ZARNEX_LOAD_PAGES / 20;
  auto client = [&] {
    std::string wrong;
    for (int i = 0; i < kPages && wrong.empty(); ++i) {
      Reply reply = server_->request_local(CgiRequest::for_template("/t/session"));
      if (!reply.ended || shown(reply.text) != "[0][0][1][1]") wrong = reply.text + reply.failure;
    }
    return wrong;
  };
  std::vector<std::future<std::string>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(std::async(std::launch::async, client));
  for (auto& done : clients) {
    const std::string wrong = done.get();
    EXPECT_EQ(wrong, "");
  }
}

// Under the request's time limit a statement stops when the time is up
// (the PostgreSQL driver keeps the query time-out; the SQLite driver has
// none): the page is the driver's error, the template stops, a transaction
// it ran in is rolled back, and the connection goes back to the pool clean:
// its server process lives on, idle, and later requests are served. (Which
// idle connection a later request gets depends on the order in which the
// requests gave theirs back, so the test asks PostgreSQL about that one.)
// The limit leaves the template ample time to reach its statement on a
// busy machine, and the statement would sleep far longer than any wait of
// the test: the driver's message says what stopped it, and the reply came
// no sooner than the limit after the request was sent.
TEST_P(DbTest, AStatementStopsAtTheRequestsTimeLimit) {
  if (!GetParam().postgres) {
    GTEST_SKIP() << "the SQLite driver takes no query time-out";
  }
  constexpr int kLimitSeconds = 10;
  start_server("", {{"Admin", "ZrnThreadTimeout=" + std::to_string(kLimitSeconds) + "\n"}}, kMessages);
  const std::string backend = query("b", "select pg_backend_pid() as pid") + "<zrnPrint Query=b>PID[#pid#]</zrnPrint>";
  const std::string sleep = query("s", "select pg_sleep(3600) as x");
  const std::string after = query("p", "select pg_backend_pid() as pid") + show("p.pid") +
                            query("n", "select count(*) as n from items") + show("n.n");
  const std::string sleeping =
      "select pid from pg_stat_activity where state = 'active' and pid <> pg_backend_pid() and "
      "query like '%select pg_sleep(3600) as x%'";
  // The pool's connection is made and in use before the limit is put to the test.
  ASSERT_EQ(shown(page(after)).substr(0, 1), "[");
  for (const std::string& body :
       {backend + sleep + "<zrnPrint Query=s>#x#</zrnPrint>AFTER",
        "<zrnDbTransaction>" + query("i", "insert into items values (1, 'x')") + backend + sleep +
            "</zrnDbTransaction>AFTER"}) {
    const auto sent = std::chrono::steady_clock::now();
    std::string out = page(body);
    const auto took = std::chrono::steady_clock::now() - sent;
    const size_t at = out.find("PID[");
    ASSERT_NE(at, std::string::npos) << body << "\n" << out;
    const std::string pid = out.substr(at + 4, out.find(']', at) - at - 4);
    EXPECT_NE(out.find("Error Code = 10023: Statement failed"), std::string::npos) << body << "\n" << out;
    EXPECT_NE(out.find("canceling statement due to statement timeout"), std::string::npos) << out;
    EXPECT_EQ(out.find("AFTER"), std::string::npos) << out;
    EXPECT_GE(took, std::chrono::seconds(kLimitSeconds - 1)) << "stopped before the limit";
    std::string state;
    EXPECT_TRUE(wait_until([&] {
      return (state = sql("select state from pg_stat_activity where pid = " + pid)) == "idle";
    })) << body << "\n" << state;
    EXPECT_EQ(sql(sleeping), "");
    const std::string later = shown(page(after));
    EXPECT_EQ(later.substr(later.find(']') + 1), "[0]") << later;
  }
  EXPECT_EQ(sql("select count(*) from items"), "0");
}

// The demo's query page on the database that demo/setup-db.sh creates.
TEST(DemoDatabase, QueryPageReadsTheDemoDatabase) {
  ServerProcess server(SiteFolder{ZARNEX_DEMO_DIR});
  ASSERT_TRUE(start_with_demo_database(server, ZARNEX_DEMO_DIR));
  int status = -1;
  std::string out = server.zrnxreq(true, {"-T", "/demo/query"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("Two customers live in York."), std::string::npos) << out;
  EXPECT_NE(out.find("<TR><TD ALIGN=LEFT>Bram Smith</TD><TD ALIGN=LEFT>York</TD><TD ALIGN=RIGHT>1</TD>"
                     "<TD ALIGN=RIGHT>65.25</TD></TR>"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Error Code"), std::string::npos) << out;
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zrn::test
