// The tags that work on the request itself (zrnSet, zrnLocation, zrnCookie,
// zrnVarExistCheck, zrnIniRefresh, zrnEval, zrnCheck) and the settings
// functions, run by the real zrnxsvr. Values are made visible through the
// Set-Cookie lines of zrnCookie, which the reply carries ahead of the page.
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {
namespace {

// The header, c, e, t and footer pieces are cut down to single marks, so an error page shrinks to
// the short string that page() builds. The texts beside the codes must stay equal to those the
// tests pass to page(); 10810 with the variable nosuch becomes "undefined nosuch".
constexpr const char* kMessages =
    "[ErrorMsg]\n00000header=[\n00000c=|\n00000e=|\n00000t=|\n00000footer=]\n"
    "10220c=The template or file #CurTemplateName__# was not found\n"
    "10520c=read denied\n10530c=write denied\n10710c=refresh refused\n10720c=settings refused\n"
    "10730c=settings arguments\n10810c=undefined #CurVarName__#\n12080c=tag failed\n";

// For 12080 and "tag failed" this gives "[|Error Code = 12080: tag failed||]". The brackets and
// bars come from kMessages, so the two must change together.
std::string page(const char* code, const char* message) {
  return std::string("[|Error Code = ") + code + ": " + message + "||]";
}

// A file that can't be opened gives an empty string, not a failure. A check that some text is
// absent would then pass, so it needs another check that the file was there.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a server and site of its own, so settings and files changed by one test don't
// reach the next. Within a test the server keeps running between calls of run().
class TagsServer : public ::testing::Test {
 protected:
  // The settings, messages and hello page are written before the start, so they are in place when
  // the server comes up. If the start fails, the ASSERT keeps the test body from running.
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    server_->write_ini(ini());
    server_->write_file("config/zrnx_msg.ini", kMessages);
    server_->write_file("templates/hello.zrm", "Hello page\n");
    ASSERT_TRUE(server_->start());
  }
  // A stop that doesn't return 0 fails the test too. The stop comes before HasFailure(), so the
  // log is also printed when the stop itself was the failure.
  void TearDown() override {
    EXPECT_EQ(server_->stop(SIGTERM), 0);
    if (HasFailure()) std::cerr << "The server's log:\n" << server_->read_log();
  }

  // log_extra goes to the end of the Log section and needs its own line end. ini("EchoCGI=1\n") is
  // thus the starting configuration with one setting more, and \files stays mapped to the site's
  // files folder.
  std::map<std::string, std::string> ini(const std::string& log_extra = "") const {
    const std::string& site = server_->site();
    return {{"Admin", "AdminPassword=Secret\n"},
            {"Log", "LogAppend=1\n" + log_extra},
            {"File IO", "FileIOLogicalPath1=\\files\nFileIOPhysicalPath1=" + site + "/files\nFileRead1=1\nFileWrite1=1\n"}};
  }

  // Writes the template and requests it with the form variables.
  std::string run(const std::string& text, std::vector<std::pair<std::string, std::string>> form = {}) {
    // Every call overwrites the same template, so a test can call run() repeatedly, but each reply
    // belongs to the text passed last.
    server_->write_file("templates/t.zrm", text);
    CgiRequest request = CgiRequest::for_template("/t/t");
    for (auto& [name, value] : form) request.with_variable(name, value);
    Reply reply = server_->request_tcp(request);
    // An ASSERT can't be used here because the function returns a value. A reply cut short is
    // recorded as a failure and its text is still returned.
    EXPECT_TRUE(reply.ended);
    return reply.text;
  }

  std::unique_ptr<ServerProcess> server_;
};

TEST_F(TagsServer, SetInEveryTargetForm) {
  // With i = 2 the target arr[i+1] is arr[3], and n = 7 from the form selects arr[7]. Assigning to
  // list[] splits at the leading comma: ",a,b,,c" gives a, b, an empty element and c. The later
  // ",x" replaces element 0 and leaves the rest, hence x/b//c.
  std::string reply = run(
      "<zrnSet plain = \"one\"><zrnSet #hashed# = two><zrnSet i = 2><zrnSet #arr[i+1]# = \"three\">"
      "<zrnSet #list[]# = \",a,b,,c\"><zrnSet #list[]# = \",x\"><zrnSet q = \"#plain#-#hashed#\">"
      "<zrnSet #arr[form.n]# = \"by form\">"
      "<zrnCookie Name=v Value=\"#plain#/#hashed#/#arr[3]#/#list[0]#/#list[1]#/#list[2]#/#list[3]#/#q#/#arr[7]#\">"
      "page",
      {{"n", "7"}});
  // The whole reply is compared, which also shows that the zrnSet tags print nothing of their own.
  EXPECT_EQ(reply, "Content-type: text/html\nSet-Cookie:v=one/two/three/x/b//c/one-two/by form\n\npage");

  // A dotted name can be read but not assigned. The tag reports the bad target, the error page
  // follows and the template ends there.
  std::string bad = run("<zrnSet #x.y# = 1>after");
  EXPECT_NE(bad.find("Error: Illegal variable: #x.y#in ZrnSet<BR>\n"), std::string::npos) << bad;
  EXPECT_NE(bad.find(page("12080", "tag failed")), std::string::npos) << bad;
  EXPECT_EQ(bad.find("after"), std::string::npos);
}

TEST_F(TagsServer, LocationSendsItsHeaderAheadOfTheHeldPage) {
  // Two redirects in one template: the text after the first is dropped inside its zrnIf block, yet
  // the template goes on behind the block, and the second URL is the one sent.
  std::string reply = run("before<zrnSet u = \"two\"><zrnIf 1><zrnLocation URL=\"http://one/\">skipped</zrnIf>"
                          "<zrnLocation URL=\"http://example.test/#u#?p=#form.p#\">after",
                          {{"p", "3"}});
  // Position 0 matters: "before" was produced earlier but must come after the header. The
  // variables are put into the URL first, u giving two and p giving 3.
  EXPECT_EQ(reply.find("Location:http://example.test/two?p=3\n\n"), 0u) << reply;
  EXPECT_NE(reply.find("before"), std::string::npos);
  EXPECT_EQ(reply.find("http://one/"), std::string::npos);
  EXPECT_EQ(reply.find("skipped"), std::string::npos);
  EXPECT_EQ(reply.find("after"), std::string::npos);

  // A line end in the URL would add header lines: the tag fails.
  std::string injected = run("<zrnLocation URL=\"#form.u#\">", {{"u", "http://x/\r\nSet-Cookie:evil=1"}});
  EXPECT_EQ(injected.find("Location:"), std::string::npos) << injected;
  // The refused value must not show up in the error page either.
  EXPECT_EQ(injected.find("evil"), std::string::npos) << injected;
  EXPECT_NE(injected.find(page("12080", "tag failed")), std::string::npos) << injected;
}

TEST_F(TagsServer, CookiesAreSeenLaterInTheRequestAndRefuseInjection) {
  // Cookie names are looked up without regard to case: after c=first and C=second, #cookie.c#
  // reads second. Both lines still go out, in the order of the tags and with the names as written.
  std::string reply = run(
      "<zrnCookie Name=c Value=first><zrnCookie Name=C Value=\"second\" Secure>"
      "<zrnCookie Name=seen Value=\"#cookie.c#\">held");
  EXPECT_EQ(reply,
            "Content-type: text/html\nSet-Cookie:c=first\nSet-Cookie:C=second;secure\nSet-Cookie:seen=second\n\nheld");

  // Each row puts a forbidden character into one attribute. The last row begins with a date that
  // CookieExpiryForms shows to be accepted, so it is the part after the semicolon that must cause
  // the refusal.
  struct Case {
    const char* what;
    const char* name;
    const char* value;
    const char* expires;
  } cases[] = {
      {"line end in the value", "n", "a\r\nX-Evil: 1", ""},
      {"semicolon in the value", "n", "a;domain=evil", ""},
      {"blank in the name", "a b", "v", ""},
      {"equals in the name", "a=b", "v", ""},
      {"comma in the name", "a,b", "v", ""},
      {"semicolon in the name", "a;b", "v", ""},
      {"line end in the expiry", "n", "v", "x\nX-Evil: 1"},
      {"semicolon in the expiry", "n", "v", "Thu, 01 Jan 2037 00:00:00 GMT;domain=evil"},
  };
  for (const Case& c : cases) {
    // The values come in as form variables, so line ends and semicolons reach the tag as data and
    // don't disturb the template's own syntax.
    std::string text = run("<zrnCookie Name=\"#form.n#\" Value=\"#form.v#\" Expires=\"#form.e#\">after",
                           {{"n", c.name}, {"v", c.value}, {"e", c.expires}});
    EXPECT_EQ(text.find("Set-Cookie"), std::string::npos) << c.what << ": " << text;
    EXPECT_EQ(text.find("after"), std::string::npos) << c.what;
    EXPECT_NE(text.find(page("12080", "tag failed")), std::string::npos) << c.what << ": " << text;
  }
}

// The expiry of one Set-Cookie line as a time, or -1.
time_t expiry_of(const std::string& reply, const std::string& name) {
  // The name goes into the pattern unescaped, so it must hold no regex characters. The cookie's
  // value must be v.
  std::regex line("Set-Cookie:" + name + "=v;expires=([^\n]*)\n");
  std::smatch m;
  if (!std::regex_search(reply, m, line)) return -1;
  const std::string date = m[1].str();
  struct tm t = {};
  // strptime stops at the first character that doesn't fit, so the end is checked as well: text
  // behind GMT makes the date invalid. timegm then reads the fields as UTC, whatever the local
  // time zone is.
  const char* end = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
  if (end == nullptr || *end != '\0') return -1;
  return timegm(&t);
}

TEST_F(TagsServer, CookieExpiryForms) {
  // The server computes the expiry somewhere between the two clock readings, so each date is
  // checked against a range. For Expires=1 that is before + 86400 to after + 86400 seconds.
  time_t before = time(nullptr);
  std::string reply = run(
      "<zrnCookie Name=d0 Value=v Expires=0><zrnCookie Name=d1 Value=v Expires=1>"
      "<zrnCookie Name=d30 Value=v Expires=\"#form.days#\"><zrnCookie Name=now Value=v Expires=Now>"
      "<zrnCookie Name=never Value=v Expires=NEVER>"
      "<zrnCookie Name=written Value=v Expires=\"Thu, 01 Jan 2037 00:00:00 GMT\">",
      {{"days", "30"}});
  time_t after = time(nullptr);
  struct Case {
    const char* name;
    long days;
  } cases[] = {{"d0", 0}, {"d1", 1}, {"d30", 30}, {"now", -1}};
  // Now is expected a full day in the past, unlike 0, which means the present moment. A missing or
  // malformed line gives -1 from expiry_of() and fails the lower bound.
  for (const Case& c : cases) {
    time_t at = expiry_of(reply, c.name);
    EXPECT_GE(at, before + c.days * 86400) << c.name << ": " << reply;
    EXPECT_LE(at, after + c.days * 86400) << c.name << ": " << reply;
  }
  EXPECT_NE(reply.find("Set-Cookie:never=v;expires=Fri, 31 Dec 9999 23:59:59 GMT\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Set-Cookie:written=v;expires=Thu, 01 Jan 2037 00:00:00 GMT\n"), std::string::npos) << reply;
}

TEST_F(TagsServer, VarExistCheckOnAndOff) {
  std::string strict = run("<zrnSet a = \"#nosuch#\">after");
  EXPECT_NE(strict.find(page("10810", "undefined nosuch")), std::string::npos) << strict;

  // Turning the check off silences both error pages, but the failed lookup still ends the
  // template, so "after" is missing here as well.
  std::string off = run("<zrnVarExistCheck Off><zrnSet a = \"#nosuch#\">after");
  EXPECT_EQ(off.find("10810"), std::string::npos) << off;
  EXPECT_EQ(off.find("12080"), std::string::npos) << off;  // the lookup's failure is reported
  EXPECT_EQ(off.find("after"), std::string::npos) << off;

  // The switch also takes its value from a variable, and the later tag wins over the earlier Off.
  std::string again = run("<zrnSet mode = \"On\"><zrnVarExistCheck Off><zrnVarExistCheck #mode#>"
                          "<zrnSet a = \"#nosuch#\">");
  EXPECT_NE(again.find(page("10810", "undefined nosuch")), std::string::npos) << again;
}

TEST_F(TagsServer, EvalOfAVariableAndOfAFile) {
  // The HTML comment ahead of the expression must not become part of the result: with n = 21 the
  // file yields plain 42.
  server_->write_file("files/code.txt", "<!-- doubles n -->#n * 2#");
  // A doubled # in template text stands for one # as data, so code holds "#n + 1#" and is
  // evaluated later by zrnEval, giving 22. The form value is no template text and needs no
  // doubling; it gives 20.
  std::string reply = run(
      "<zrnSet n = 21><zrnSet code = \"##n + 1##\">"
      "<zrnEval CodeVar=#code# Ret=fromvar><zrnEval CodeFile=\"\\files\\code.txt\" Ret=\"#r[1]#\">"
      "<zrnEval CodeVar=#form.formula# Ret=fromform>"
      "<zrnCookie Name=v Value=\"#fromvar#/#r[1]#/#fromform#\">",
      {{"formula", "#n - 1#"}});
  EXPECT_NE(reply.find("Set-Cookie:v=22/42/20\n"), std::string::npos) << reply;

  // No file access entry covers \elsewhere, so the file isn't read and the template ends at the
  // tag.
  std::string refused = run("<zrnEval CodeFile=\"\\elsewhere\\code.txt\" Ret=x>after");
  EXPECT_EQ(refused.find("after"), std::string::npos) << refused;
}

TEST_F(TagsServer, CheckWritesItsResultFileAndVariable) {
  server_->write_file("files/sample.zrm", "one\n<zrnSet x 1>\n");
  // RetVar is 1 for the faulty sample as well as for the good text, so it doesn't tell whether
  // errors were found. Those are in the result file.
  std::string reply = run(
      "<zrnCheck CodeFile=\"\\files\\sample.zrm\" RetFile=\"\\files\\result.txt\" RetVar=ok>"
      "<zrnSet good = \"<zrnSet ##x## = 1>\"><zrnCheck CodeVar=#good# RetVar=ok2>"
      "<zrnCookie Name=v Value=\"#ok#/#ok2#\">");
  EXPECT_NE(reply.find("Set-Cookie:v=1/1\n"), std::string::npos) << reply;
  std::string result = read_file(server_->site() + "/files/result.txt");
  // The faulty tag is quoted once, followed by its three messages, each with the tag's line number
  // in the sample, 2.
  EXPECT_EQ(result, "<zrnSet x 1>\n2: Syntax error with the variable in zrnSet\n2: No = in zrnSet\n2: Missing > in zrnSet\n") << result;
}

TEST_F(TagsServer, IniRefreshNeedsTheAdminPassword) {
  // EchoCGI written to the file is taken up only by a refresh.
  server_->write_ini(ini("EchoCGI=1\n"));
  struct Case {
    const char* what;
    const char* tag;
  } cases[] = {
      {"wrong password", "<zrnIniRefresh Password=\"secret\">"},
      {"missing password", "<zrnIniRefresh>"},
  };
  for (const Case& c : cases) {
    std::string reply = run(std::string(c.tag) + "after");
    EXPECT_NE(reply.find(page("10710", "refresh refused")), std::string::npos) << c.what << ": " << reply;
    EXPECT_NE(reply.find("after"), std::string::npos) << c.what;  // the template goes on
    Reply later = server_->request_tcp(CgiRequest::for_template("/t/hello"));
    EXPECT_EQ(later.text.find("The CGI Variables:"), std::string::npos) << c.what;
  }
  std::string right = run("<zrnSet pw = \"Secret\"><zrnIniRefresh Password=\"#pw#\">after");
  EXPECT_EQ(right.find("10710"), std::string::npos) << right;
  Reply later = server_->request_tcp(CgiRequest::for_template("/t/hello"));
  EXPECT_NE(later.text.find("The CGI Variables:"), std::string::npos) << later.text;
  EXPECT_EQ(server_->read_log().find("Secret"), std::string::npos);
}

TEST_F(TagsServer, SettingsFunctionsReadWriteAndReload) {
  // The value is stored as Color and read back as color in the same request, so keys ignore case
  // and no refresh is needed in between.
  std::string reply = run(
      "<zrnSet put = #ZrnIniPut(\"Main\", \"Color\", form.color, \"Secret\")#>"
      "<zrnSet got = #ZrnIniGet(\"color\", \"Secret\")#>"
      "<zrnCookie Name=v Value=\"#put#/#got#\">",
      {{"color", "teal"}});
  EXPECT_NE(reply.find("Set-Cookie:v=1/teal\n"), std::string::npos) << reply;
  EXPECT_NE(read_file(server_->site() + "/config/zrnxsvr.ini").find("Color=teal"), std::string::npos);

  // Unlike a refused zrnIniRefresh tag, a refused settings function ends the template. The 10720
  // page stands alone, without a second one for the failed zrnSet.
  std::string refused = run("<zrnSet got = #ZrnIniGet(\"Color\", \"secret\")#>after");
  EXPECT_NE(refused.find(page("10720", "settings refused")), std::string::npos) << refused;
  EXPECT_EQ(refused.find("after"), std::string::npos);
  EXPECT_EQ(refused.find("12080"), std::string::npos);

  // A line end in the value would add a setting of its own to the file. The function returns 0
  // instead, the template goes on and the file doesn't take the text.
  std::string injected = run("<zrnSet put = #ZrnIniPut(\"Main\", \"Color\", form.color, \"Secret\")#>"
                             "<zrnCookie Name=v Value=\"#put#\">",
                             {{"color", "x\nAdminPassword=mine"}});
  EXPECT_NE(injected.find("Set-Cookie:v=0\n"), std::string::npos) << injected;
  EXPECT_EQ(read_file(server_->site() + "/config/zrnxsvr.ini").find("mine"), std::string::npos);

  server_->write_ini(ini("EchoCGI=1\n"));
  std::string reload = run("<zrnSet r = #ZrnIniRefresh(\"Secret\")#>after");
  EXPECT_NE(reload.find("after"), std::string::npos) << reload;
  Reply later = server_->request_tcp(CgiRequest::for_template("/t/hello"));
  EXPECT_NE(later.text.find("The CGI Variables:"), std::string::npos) << later.text;
  // The function's name must be in the log, which shows that calls are recorded and that the
  // password was left out of them.
  std::string log = server_->read_log();
  EXPECT_EQ(log.find("Secret"), std::string::npos);
  EXPECT_NE(log.find("ZrnIniGet"), std::string::npos);
}

// zrnSet in the texts of print levels and table cells, with the row being
// printed, on a SQLite data source.
TEST(TagsInPrintBodies, SetSeesTheRowBeingPrinted) {
  std::string driver = find_odbc_driver("libsqlite3odbc.so");
  if (driver.empty()) GTEST_SKIP() << "the SQLite 3 ODBC driver is not installed";
  ServerProcess server(std::map<std::string, std::string>{{"ODBC", "SQLDataSource1=ztags\n"}});
  const std::string site = server.site();
  server.write_file("odbcinst.ini", "[SQLite3]\nDriver=" + driver + "\n");
  server.write_file("odbc.ini", "[ztags]\nDriver=SQLite3\nDatabase=" + site + "/tags.db\n");
  // Both variables are set before the start so that the server can inherit them. unixODBC looks
  // for odbcinst.ini in the first and takes the second as the data source file. They stay set for
  // the rest of this test process.
  setenv("ODBCSYSINI", site.c_str(), 1);
  setenv("ODBCINI", (site + "/odbc.ini").c_str(), 1);
  int status = -1;
  run_program({"/usr/bin/sqlite3", site + "/tags.db",
               "create table people (id integer, name varchar(10));"
               "insert into people values (1, 'Ann'); insert into people values (2, 'Bob');"},
              &status);
  ASSERT_EQ(status, 0);
  server.write_file("config/zrnx_msg.ini", kMessages);
  ASSERT_TRUE(server.start());

  // The row's columns serve as index and value: byid[1] is Ann and byid[2] is Bob. all[] is split
  // anew for each row, so the second leaves Bob and 2. The table then goes through the same rows
  // again from the first, filling cell[11] and cell[12].
  server.write_file("templates/t.zrm",
                    "<zrnDbQuery Name=q DataSource=ztags Sql=\"select id, name from people order by id\">"
                    "<zrnPrint Query=q><zrnSet #byid[id]# = #name#><zrnSet #all[]# = \",#name#,#id#\">"
                    "<zrnSet last = \"#q.name#\"></zrnPrint>"
                    "<zrnPrintTable Query=q><zrnPrintTableCol Text=\"<zrnSet #cell[id + 10]# = #name#>\">"
                    "</zrnPrintTable>"
                    "<zrnCookie Name=v Value=\"#byid[1]#/#byid[2]#/#all[0]#/#all[1]#/#last#/#cell[11]#/#cell[12]#\">");
  Reply reply = server.request_tcp(CgiRequest::for_template("/t/t"));
  EXPECT_TRUE(reply.ended);
  EXPECT_NE(reply.text.find("Set-Cookie:v=Ann/Bob/Bob/2/Bob/Ann/Bob\n"), std::string::npos) << reply.text;
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zrn::test
