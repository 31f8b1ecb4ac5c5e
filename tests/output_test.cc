// Query result tables and print levels through the real server on a SQLite
// data source: text and HTML tables with their column options, file tables,
// control-break reports, file insertion and mail levels that write spool
// files.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/server_process.h"
#include "testing/spool_test_text.h"

namespace zrn::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the \r\n line ends that the mail tests compare. A file that can't be opened
// gives an empty string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The ODBC configuration and the database of the whole test program.
class Database : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zrnx-out-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string driver = find_odbc_driver("libsqlite3odbc.so");
    ASSERT_FALSE(driver.empty()) << "the SQLite 3 ODBC driver is not installed";
    write_text(dir_ + "/odbcinst.ini", "[SQLite3]\nDriver=" + driver + "\n");
    write_text(dir_ + "/odbc.ini",
               "[zout]\nDriver=SQLite3\nDatabase=" + dir_ + "/out.db\nTimeout=" + std::to_string(kHangLimitMs) + "\n");
    // The variables are set in the test process, before a test starts its server, so that the ODBC
    // driver manager finds this folder's two files instead of the system's.
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
  }
  void TearDown() override {
    // dir_ stays empty when mkdtemp failed, and then there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Set in main before the tests run. googletest owns the object and deletes it, so nothing here
// may.
Database* g_database = nullptr;

// The brackets and bars make an error easy to spot in a page: code 10260 comes out as "[|Error
// Code = 10260: File failed||]". The expected strings below depend on these texts, so change both
// together.
constexpr const char* kMessages =
    "[ErrorMsg]\n00000header=[\n00000c=|\n00000e=|\n00000t=|\n00000footer=]\n"
    "10230c=Mail failed\n10260c=File failed\n10930c=Mail disabled\n12080c=Template failed\n"
    "12100c=Invalid #CurVarName__#\n";

// Long enough to show whether a group's footer still has the full text of a large column after the
// report has moved to the next row.
const std::string kLongNote(3000, 'n');

class OutputTest : public ::testing::Test {
 protected:
  // The tests share one database file, so both tables are built anew before each test. SQLite does
  // not enforce varchar(3), so Bobby is stored in full although the column is declared shorter.
  // Team t2 occurs in both departments on adjacent rows, which the nested group test relies on.
  void SetUp() override {
    sql("drop table if exists people; drop table if exists staff;"
        "create table people (id integer, name varchar(3), city varchar(10));"
        "insert into people values (1, 'Ann', 'Cork');"
        "insert into people values (22, 'Bobby', 'York');"
        "create table staff (dept varchar(10), team varchar(10), name varchar(10), note text);"
        "insert into staff values ('A', 't1', 'x', 'short');"
        "insert into staff values ('A', 't1', 'y', '" + kLongNote + "');"
        "insert into staff values ('A', 't2', 'z', 'z note');"
        "insert into staff values ('B', 't2', 'w', 'last');");
  }
  void TearDown() override {
    // server_ is null when a test ended before it called start.
    if (server_) {
      EXPECT_EQ(server_->stop(SIGTERM), 0);
    }
  }

  // Changes the database file directly, past the server. status starts at -1 so that it can't pass
  // for success unless it is set. The ASSERT leaves only this function; the calling test goes on.
  void sql(const std::string& text) {
    int status = -1;
    run_program({"/usr/bin/sqlite3", g_database->dir() + "/out.db", text}, &status);
    ASSERT_EQ(status, 0) << text;
  }

  // Starts a server with the data source zout, a file path \files, the
  // mail spool (an unreachable SMTP server keeps the mails there) and the
  // extra keys.
  void start(std::map<std::string, std::string> extra = {}, const std::string& spool = "spool") {
    // The object comes first because its site folder is part of the paths in the ini text. The
    // folder spool is created whatever the spool argument says, so another name there points the
    // server at a folder that does not exist.
    server_ = std::make_unique<ServerProcess>();
    std::string site = server_->site();
    fs::create_directories(site + "/files");
    fs::create_directories(site + "/spool");
    std::map<std::string, std::string> ini = {
        {"ODBC", "SQLDataSource1=zout\nSQL_Select1=1\n"},
        {"File IO", "FileIOLogicalPath1=\\files\nFileIOPhysicalPath1=" + site + "/files\nFileRead1=1\nFileWrite1=0\n"},
        {"SMTP", "MailSpoolPath=" + site + "/" + spool + "\nSMTP_Server=127.0.0.1\nSMTP_Port=" +
                     std::to_string(free_port()) + "\n"},
    };
    // Extra lines are appended to a section that is already listed, while a new name such as
    // Template starts a section of its own.
    for (auto& [name, lines] : extra) ini[name] += lines;
    server_->write_ini(ini);
    server_->write_file("config/zrnx_msg.ini", kMessages);
    ASSERT_TRUE(server_->start());
  }

  // The page text (after the headers) of the template, requested with the
  // form variables.
  std::string page(const std::string& text, const std::string& name = "p",
                   const std::vector<std::pair<std::string, std::string>>& form = {}) {
    // The template is written again on each call, so one server can serve many texts under one
    // name. The headers end at the first empty line; a reply without one is returned whole, which
    // makes the comparison in the test show it.
    server_->write_file("templates/" + name + ".zrm", text);
    CgiRequest request = CgiRequest::for_template("/t/" + name);
    for (const auto& [key, value] : form) request.with_variable(key, value);
    Reply reply = server_->request_local(request);
    EXPECT_TRUE(reply.ended);
    size_t at = reply.text.find("\n\n");
    return at == std::string::npos ? reply.text : reply.text.substr(at + 2);
  }

  // Directory iteration has no fixed order, so the names are sorted before they are compared. This
  // looks in the folder spool even when start was given another one.
  std::vector<std::string> mails() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(server_->site() + "/spool")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string mail(const std::string& name) const { return read_bytes(server_->site() + "/spool/" + name); }

  // The statement ends up between double quotes in the tag, so it may contain single quotes but no
  // double ones.
  static std::string query(const std::string& name, const std::string& sql) {
    return "<zrnDbQuery Name=" + name + " DataSource=zout Sql=\"" + sql + "\">";
  }

  std::unique_ptr<ServerProcess> server_;
};

using testing_support::mask_message_id;
using testing_support::spool_mail_head;

// Widths count visible characters, not markup, and the spacing follows each column, the last one
// too. "Name" in a width of 6 gets two blanks and then one of spacing. "City" centered in 7 has
// three blanks to spare and gets one on each side, then the spacing, which makes two at the line
// end.
TEST_F(OutputTest, TextTableWithEveryColumnOption) {
  start();
  std::string out = page(query("q", "select id, name, city from people order by id") +
                         "<zrnPrintTable Query=q HeaderLines=1 ColSpacing=1>"
                         "<zrnPrintTableCol Header=\"Id\" Text=\"#id#\" Width=4 Align=right>"
                         "<zrnPrintTableCol Header=\"<B>Name</B>\" Text=\"<B>#name#</B>\" Width=6>"
                         "<zrnPrintTableCol Header=\"City\" Text=\"#city#\" Width=7 Align=center>"
                         "</zrnPrintTable>|");
  EXPECT_EQ(out,
            "<PRE><TT>\n"
            "  Id <B>Name</B>    City  \n"
            "   1 <B>Ann</B>     Cork  \n"
            "  22 <B>Bobb</B>    York  \n"  // varchar(3): shown in a width of 4
            "</TT></PRE>|");
}

// The first table shows the default width: "1" and 19 blanks make 20. The second gives no
// ColSpacing and must not keep the 0 of the first: 3 for the width and 2 for the default spacing
// make the five characters of "1    ".
TEST_F(OutputTest, TextTableDefaultsAndSettingsResetAfterTheTag) {
  start();
  std::string out = page(query("q", "select id from people order by id") +
                         "<zrnPrintTable Query=q ColSpacing=0><zrnPrintTableCol Text=\"#id#\"></zrnPrintTable>"
                         "<zrnPrintTable Query=q><zrnPrintTableCol Text=\"#id#\" Width=3></zrnPrintTable>");
  EXPECT_EQ(out,
            "<PRE><TT>\n1" + std::string(19, ' ') + "\n22" + std::string(18, ' ') + "\n</TT></PRE>"
            "<PRE><TT>\n1    \n22   \n</TT></PRE>");
}

TEST_F(OutputTest, HtmlTableWithMaxRowsAndHeaderFromTheFirstRow) {
  start();
  std::string out = page(query("q", "select id, name, city from people order by id") +
                         "<zrnPrintTable Query=q HTMLTable Border WidthStyle=pixel ColSpacing=3 MaxRows=1>"
                         "<zrnPrintTableCol Header=\"First: #name#\" Text=\"#id#\" Width=40 Align=right>"
                         "<zrnPrintTableCol Text=\"#city#\" Align=center>"
                         "</zrnPrintTable>"
                         "<zrnPrintTable Query=q HTMLTable MaxRows=0><zrnPrintTableCol Text=\"#name#\" Width=50>"
                         "</zrnPrintTable>");
  // The pixel width 43 is the 40 of the one column that has a width plus the spacing of 3. Without
  // WidthStyle the widths are percentages and the table tag has none. MaxRows=1 stops after Ann,
  // while MaxRows=0 sets no limit. The header takes #name# from the first row.
  EXPECT_EQ(out,
            "<TABLE WIDTH=\"43\" CELLSPACING=\"3\"  BORDER>"
            "<TR><TH WIDTH=40 ALIGN=RIGHT>First: Ann</TH><TH ALIGN=MIDDLE></TR>\n"
            "<TR><TD WIDTH=40 ALIGN=RIGHT>1</TD><TD ALIGN=MIDDLE>Cork</TD></TR>\n"
            "</TABLE>"
            "<TABLE CELLSPACING=\"2\" >"
            "<TR><TD WIDTH=50% ALIGN=LEFT>Ann</TD></TR>\n"
            "<TR><TD WIDTH=50% ALIGN=LEFT>Bobb</TD></TR>\n"
            "</TABLE>");
}

// The cell text is run as a template for each row: 1 is not above 5 and gives small, 22 gives big.
// What a cell sets outlives the table, so last holds the name of the final row.
TEST_F(OutputTest, CellTemplatesWithIfAndSet) {
  start();
  std::string out = page(query("q", "select id, name from people order by id") +
                         "<zrnPrintTable Query=q ColSpacing=0>"
                         "<zrnPrintTableCol Text=\"<zrnIf #id gt 5#>big<zrnElse>small</zrnIf>\" Width=6>"
                         "<zrnPrintTableCol Text=\"<zrnSet last = #name#>#name#\" Width=4>"
                         "</zrnPrintTable><zrnPrint>last=#last#</zrnPrint>");
  EXPECT_EQ(out, "<PRE><TT>\nsmall Ann \nbig   Bobb\n</TT></PRE>last=Bobb");
}

// The fields form one stream in which a line end separates like the delimiter. Two columns
// therefore pair a with b, c with d, and leave e<f> alone in the last row; three columns happen to
// match the first line of the file. The absent file gives the error text in place of a table.
TEST_F(OutputTest, FileTableWithAMultiCharacterDelimiter) {
  start();
  write_text(server_->site() + "/files/t.txt", "a||b||c\r\nd||e<f>\n");
  std::string out = page(
      "<zrnPrintTable File=\"\\files\\t.txt\" Delimiter \"||\" HTMLTable>"
      "<zrnPrintTableCol Header=\"H1\"><zrnPrintTableCol Header=\"H2\"></zrnPrintTable>"
      "<zrnPrintTable File=\"\\files\\t.txt\" Delimiter \"||\" ColSpacing=1>"
      "<zrnPrintTableCol Width=2><zrnPrintTableCol Width=3><zrnPrintTableCol Width=4></zrnPrintTable>"
      "<zrnPrintTable File=\"\\files\\none.txt\" Delimiter \"||\"><zrnPrintTableCol></zrnPrintTable>");
  EXPECT_EQ(out,
            "<TABLE CELLSPACING=\"2\" ><TR><TH ALIGN=LEFT>H1</TH><TH ALIGN=LEFT>H2</TH></TR>\n"
            "<TR><TD ALIGN=LEFT>a</TD><TD ALIGN=LEFT>b</TD></TR>\n"
            "<TR><TD ALIGN=LEFT>c</TD><TD ALIGN=LEFT>d</TD></TR>\n"
            "<TR><TD ALIGN=LEFT>e<f></TD></TR>\n"
            "</TABLE>"
            "<PRE><TT>\na  b   c    \nd  e<f>   \n</TT></PRE>"  // markup counts nothing
            "[|Error Code = 10260: File failed||]");
}

// A group closes when its column changes, and by then the next row has been read. The text after
// the inner level must still use the row before: A closes with ":A}" though B is current. The
// change of department also ends the team group, so t2 is opened a second time under B.
TEST_F(OutputTest, ControlBreaksWithNestedGroupsAndFootersOfThePreviousRow) {
  start();
  std::string out = page(query("s", "select dept, team, name, note from staff order by rowid") +
                         "<zrnPrint Query=s Group=dept>{#dept#:"
                         "<zrnPrint Group=team>(#team#:<zrnPrint>#name#,</zrnPrint>#team#)</zrnPrint>"
                         ":#dept#}</zrnPrint>");
  EXPECT_EQ(out, "{A:(t1:x,y,t1)(t2:z,t2):A}{B:(t2:w,t2):B}");
  std::string notes = page(query("s", "select dept, name, note from staff order by rowid") +
                           "<zrnPrint Query=s Group=dept>[<zrnPrint>#name#</zrnPrint>|#note#]</zrnPrint>");
  EXPECT_EQ(notes, "[xyz|z note][w|last]");
  // Without z, the last row of department A is y with the 3000 character note, so the footer has
  // to print that long value after the row of B was reached.
  std::string long_note = page(query("s", "select dept, name, note from staff where name <> 'z' order by rowid") +
                               "<zrnPrint Query=s Group=dept>[<zrnPrint>#name#</zrnPrint>|#note#]</zrnPrint>");
  EXPECT_EQ(long_note, "[xy|" + kLongNote + "][w|last]");
}

// A client value substituted into Group names a column (or scope.name);
// anything that would evaluate is refused before a row is read.
TEST_F(OutputTest, ClientValueInGroupIsOnlyAName) {
  start();
  // The form variable g supplies the column name, so one template serves the accepted and the
  // refused values alike. Both accepted spellings must give the same two groups.
  const std::string report = query("s", "select dept, name from staff order by rowid") +
                             "<zrnPrint Query=s Group=\"#form.g#\">[#dept#:<zrnPrint>#name#</zrnPrint>]</zrnPrint>";
  EXPECT_EQ(page(report, "p", {{"g", "dept"}}), "[A:xyz][B:w]");
  EXPECT_EQ(page(report, "p", {{"g", "s.dept"}}), "[A:xyz][B:w]");
  // The page shows the refused value as text.
  const std::pair<const char*, const char*> hostile[] = {
      {"Len(name)", "Len(name)"}, {"dept & name", "dept &amp; name"}, {"#dept#", "#dept#"}};
  for (const auto& [value, shown] : hostile) {
    EXPECT_EQ(page(report, "p", {{"g", value}}), "[|Error Code = 12100: Invalid " + std::string(shown) + "||]")
        << value;
  }
}

// Without Group the whole result is one group: head and foot appear once, and the inner level
// repeats for each row. Without a query each level prints its text once.
TEST_F(OutputTest, LevelWithoutGroupAndPrintWithoutQuery) {
  start();
  std::string out = page(query("s", "select name from staff order by rowid") +
                         "<zrnPrint Query=s>head:<zrnPrint>#name#,</zrnPrint>:foot</zrnPrint>"
                         "<zrnSet v = 5><zrnPrint>v=#v#<zrnPrint>(in)</zrnPrint>out</zrnPrint>");
  EXPECT_EQ(out, "head:x,y,z,w,:footv=5(in)out");
}

// The file's text comes before the body of the tag. By default markup is escaped and each line end
// becomes <BR>; PreFormat alone keeps the escapes but uses <PRE>; with HTMLFormat off the text is
// inserted unescaped and without <PRE>. After a missing file the body is still printed.
TEST_F(OutputTest, FileInsertionFormats) {
  start();
  write_text(server_->site() + "/files/n.txt", "a<b\r\n\"q\"\n");
  std::string out = page("<zrnPrint File=\"\\files\\n.txt\">1</zrnPrint>"
                         "<zrnPrint File=\"\\files\\n.txt\" PreFormat \"On\">2</zrnPrint>"
                         "<zrnPrint File=\"\\files\\n.txt\" PreFormat \"ON\" HTMLFormat \"OFF\">3</zrnPrint>"
                         "<zrnPrint File=\"\\files\\no.txt\">4</zrnPrint>");
  EXPECT_EQ(out,
            "a&lt;b<BR>\n&quot;q&quot;<BR>\n1"
            "<PRE>\na&lt;b\n&quot;q&quot;\n</PRE>\n2"
            "a<b\n\"q\"\n3"
            "[|Error Code = 10260: File failed||]4");
}

// Two rows share a@x and one has b@x, so three rows make two mails, with the inner level listing
// each group's items. Nothing of a mail reaches the page, which reads only "sent.". The message
// ids are masked because they can't be predicted, and line feeds in the text are expected as \r\n
// in the file.
TEST_F(OutputTest, MailLevelsWriteOneSpoolFilePerGroup) {
  sql("drop table if exists orders; create table orders (email varchar(20), item varchar(10));"
      "insert into orders values ('a@x', 'pen'); insert into orders values ('a@x', 'ink');"
      "insert into orders values ('b@x', 'cap');");
  start();
  std::string out = page(query("o", "select email, item from orders order by rowid") +
                         "<zrnPrint Query=o>sent<zrnMail Group=email From=\"shop@x\" To=\"#email#\" "
                         "Subject=\"Order of #email#\" SendMode=\"Text\">Dear #email#,<zrnPrint>\n- #item#</zrnPrint>"
                         "\nBye</zrnMail>.</zrnPrint>");
  EXPECT_EQ(out, "sent.");
  ASSERT_EQ(mails(), (std::vector<std::string>{"mail000001.txt", "mail000002.txt"}));
  EXPECT_EQ(mask_message_id(mail("mail000001.txt")), spool_mail_head("shop@x", "a@x", "", "Order of a@x", "", "Text") +
                                                         "Message-ID: <id>\r\nDear a@x,\r\n- pen\r\n- ink\r\nBye");
  EXPECT_EQ(mask_message_id(mail("mail000002.txt")), spool_mail_head("shop@x", "b@x", "", "Order of b@x", "", "Text") +
                                                         "Message-ID: <id>\r\nDear b@x,\r\n- cap\r\nBye");
}

TEST_F(OutputTest, MailPermissionAndSpoolFailures) {
  start({{"Template", "UntrustedScript1=/t/p\nUntrustedScriptAllowOnly1=0\n"}});
  // A refused mail ends the page: the c after the tag is missing. Inside a print level the a
  // before it is missing too.
  EXPECT_EQ(page("a<zrnMail To=\"t@x\">b</zrnMail>c"), "a[|Error Code = 10930: Mail disabled||]");
  EXPECT_EQ(page("<zrnPrint>a<zrnMail To=\"t@x\">b</zrnMail></zrnPrint>"), "[|Error Code = 10930: Mail disabled||]");
  EXPECT_TRUE(mails().empty());
  // TearDown checks only the server that is current at the end, so the first one's exit status is
  // checked here, before start replaces it.
  EXPECT_EQ(server_->stop(SIGTERM), 0);
  server_.reset();
  start({}, "no-such-folder");
  std::string out = page("a<zrnMail To=\"t@x\">b</zrnMail>c", "q");
  // rfind from position 0 tests only the start of the page. Unlike the refusal above, a spool
  // failure lets the page go on, so it must still end in c.
  EXPECT_EQ(out.rfind("a[|Error Code = 10230: Mail failed||]", 0), 0u) << out;
  EXPECT_EQ(out.back(), 'c');
}

// Nesting fails the template as a whole: neither the 1 of the outer mail nor any spool file may
// appear.
TEST_F(OutputTest, MailInsideMailIsRefused) {
  start();
  EXPECT_EQ(page("<zrnMail To=\"a@x\">1<zrnMail To=\"b@x\">2</zrnMail></zrnMail>"),
            "[|Error Code = 12080: Template failed||]");
  EXPECT_TRUE(mails().empty());
}

// The demo's report page on the database that demo/setup-db.sh creates.
TEST(DemoReport, GroupedReportAndTextTable) {
  ServerProcess server(SiteFolder{ZARNEX_DEMO_DIR});
  ASSERT_TRUE(start_with_demo_database(server, ZARNEX_DEMO_DIR));
  int status = -1;
  // The page is fetched with the request program instead of request_local, so its exit status is
  // checked as well. Only fragments are compared, and the search for "Error Code" covers the rest
  // of the page.
  std::string out = server.zrnxreq(true, {"-T", "/demo/report"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("<H2>Cork</H2>\n<UL>\n<LI>Ada O'Brien: Lamp at 24.5 Desk at 180</LI>\n</UL>\n<H2>York</H2>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<LI>Cleo Jones: Shelf at 49.9 Lamp at 24.5</LI>"), std::string::npos) << out;
  EXPECT_NE(out.find("<PRE><TT>\n<B>Customer</B>      <B>City</B> \n\nAda O'Brien   Cork \n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Error Code"), std::string::npos) << out;
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zrn::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The environment has to be registered before RUN_ALL_TESTS, which calls its SetUp ahead of the
  // first test; the fixture's sql needs the folder made there.
  zrn::test::g_database = new zrn::test::Database;
  ::testing::AddGlobalTestEnvironment(zrn::test::g_database);
  return RUN_ALL_TESTS();
}
