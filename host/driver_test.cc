/*
 * Tests the driver from the outside: a request is sent as packets over a socket pair, a server
 * thread receives and answers it, and the test compares the collected reply. The fixture writes a
 * configuration and a site folder, and load replaces the server settings within a test. What the
 * reply cannot show is checked through a callback that sees the request context after the driver
 * has returned. One test skips the connection and reads the buffered chunks directly, since it
 * needs to place statements in the context by hand.
 */
#include "host/driver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/context.h"
#include "engine/db/db_session.h"
#include "engine/db/query_record.h"
#include "engine/forms/form_target.h"
#include "proto/packet.h"
#include "proto/receive.h"
#include "testing/test_config.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::TestConfigFolder;
using Vars = std::vector<std::pair<std::string, std::string>>;

// What the front end received: the texts of the body pairs and whether
// "__EndReply" closed them.
struct Reply {
  // One entry for each body packet, kept apart so that a test can check how the output was cut
  // into pieces.
  std::vector<std::string> bodies;
  bool ended = false;
  std::string text() const {
    std::string all;
    for (const auto& b : bodies) all += b;
    return all;
  }
};

// The items of a request with form variables (and any other items).
std::vector<std::string> request_items(const Vars& vars, std::vector<std::string> extra = {}) {
  std::vector<std::string> items = std::move(extra);
  items.push_back("41;0");
  // The count must match the pairs that follow. Variable i uses the numbers 50 + 2i for its name
  // and 51 + 2i for its value, so two variables take 50 to 53.
  items.push_back("42;" + std::to_string(vars.size()));
  for (size_t i = 0; i < vars.size(); ++i) {
    items.push_back(std::to_string(50 + 2 * i) + ";" + vars[i].first);
    items.push_back(std::to_string(51 + 2 * i) + ";" + vars[i].second);
  }
  return items;
}

// Runs one request through a real connection: the front end sends the
// packets, the server end receives and answers it, the front end collects
// the reply. inspect sees the request context after the driver returned.
Reply exchange(const std::vector<std::string>& items,
               const std::function<void(RequestContext&)>& inspect = nullptr) {
  int fds[2];
  // fds[0] is the server's end and fds[1] the front end's.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // The server needs its own thread: both ends block on the socket, so one thread that sent
  // everything before reading could wait for itself.
  std::thread server([&] {
    // Declared before the context, which keeps a pointer to it, and so destroyed after it.
    PacketSink sink(fds[0], SocketKind::kTcp);
    RequestContext ctx(&sink);
    EXPECT_EQ(receive_request(RequestSource{fds[0], SocketKind::kTcp}, ctx.request), 1);
    EXPECT_EQ(handle_request(ctx), 1);
    // Runs on the server thread while the context still exists, but after the request has ended:
    // what end_request frees is already gone here.
    if (inspect) inspect(ctx);
    ::close(fds[0]);
  });
  tcp_send_packet(fds[1], "__BeginCGI");
  for (const auto& item : items) tcp_send_packet(fds[1], item.c_str());
  tcp_send_packet(fds[1], "__EndCGI");
  Reply reply;
  PacketBlock block;
  // Packets come in pairs, a "__Body" marker and then its text, until "__EndReply". A failed
  // receive also ends the loop and leaves ended false, which tells a broken reply from a finished
  // one.
  for (int32_t n; (n = tcp_recv_packet(fds[1], block)) >= 0;) {
    std::string marker(block.get(), n);
    if (marker == "__EndReply") {
      reply.ended = true;
      break;
    }
    EXPECT_EQ(marker, "__Body");
    n = tcp_recv_packet(fds[1], block);
    if (n < 0) break;
    // Built from the received length, so a NUL byte in the text would be kept and show up in the
    // comparison.
    reply.bodies.emplace_back(block.get(), n);
  }
  // The thread refers to locals of this function, so it must be finished before they go out of
  // scope. The join also makes what inspect stored visible to the caller.
  server.join();
  ::close(fds[1]);
  return reply;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = config_.make_folder("site");
    // Gives 10220 a known text, so the error page tests can compare it.
    config_.write_message_ini("[ErrorMsg]\n10220c=File not found\n");
    load("");
  }

  // The added text follows the Admin section, so it has to open with a section of its own;
  // otherwise its keys would count as Admin keys. The logical path "\" stands for the site folder,
  // which is why "/page.htm" reaches site/page.htm.
  void load(const std::string& more) {
    config_.load_server_ini("[Template]\nTmpLogicalPath1=\\\nTmpPhysicalPath1=" + site_.string() +
                            "\n[Admin]\nAdminPassword=Secret7\n" + more);
  }
  void site_file(const std::string& name, const std::string& bytes) const {
    TestConfigFolder::write(site_ / name, bytes);
  }

  TestConfigFolder config_;
  fs::path site_;
};

TEST_F(DriverTest, NoTemplateGivesTheProductInformationPage) {
  // With no variables there is no template either, which is the null case of handle_admin_request.
  Reply reply = exchange(request_items({}));
  ASSERT_TRUE(reply.ended);
  std::string text = reply.text();
  // rfind limited to position 0 can only match at the start, so this tests a prefix without
  // searching the text.
  EXPECT_EQ(text.rfind("Content-type: text/html\n\n<html>\n<head>\n <title>Halvicor Zarnex&#153 Product "
                       "Information</title>\n",
                       0),
            0u)
      << text;
  // The address and the domain name depend on the machine, so only their labels are compared.
  EXPECT_TRUE(contains(text, "<center><p><b>Version</b>: 2.1 Client-Server\n<br><b>Compile Number</b>: 151\n"
                             "<br><b>Release Date</b>: 1996.10.02 09:00 PM\n<br><b>Operating System</b>: Linux\n"
                             "<br><b>Web Server IP Address</b>: "));
  EXPECT_TRUE(contains(text, "<br><b>Web Server Domain Name</b>: "));
  EXPECT_TRUE(text.ends_with("</TD>\n</TR>\n</TABLE></CENTER>\n\n</BODY>\n</HTML>\n")) << text;
}

TEST_F(DriverTest, InformationRequestsAreNamedByTheirTokens) {
  // The page exists, so the first two cases show that "info" wins over a file that could be sent,
  // and "?other" that the words behind "?" are not cut off to find it. The version case relies on
  // the default text, because no Main section is loaded.
  site_file("page.htm", "the page");
  struct Case {
    const char* template_path;
    const char* expect;
  } cases[] = {
      {"/page.htm?info", "Product Information"},
      {"/page.htm ? INFO", "Product Information"},
      {"/page.htm?other", "Error Code = 10220"},
      // The word after "?" is only compared with info: the superuser words
      // behind it make an ordinary request.
      {"/x?superuser=Secret7", "Error Code = 10220"},
      {"/superuser=Secret7", "<B>Version=2.1<BR><BR></B></HTML>"},
      {"superuser", "Error Code = 10220"},
  };
  for (const Case& c : cases) {
    Reply reply = exchange(request_items({{"template", c.template_path}}));
    EXPECT_TRUE(reply.ended);
    EXPECT_TRUE(contains(reply.text(), c.expect)) << c.template_path << "\n" << reply.text();
  }
}

TEST_F(DriverTest, SuperuserPageChecksThePassword) {
  // Whole replies are compared, so anything written besides the header, the message and the footer
  // fails the test.
  const std::string kWarning =
      "Content-type: text/html\n\n<B>Warning: You enter the wrong superuser's password<BR>Use the correct "
      "password to invoke this function</B><BR></HTML>";
  load("[Main]\nVersion=3.0 test\n");
  struct Case {
    const char* template_path;
    std::string page;
  } cases[] = {
      {"superuser=Secret7", "Content-type: text/html\n\n<B>3.0 test<BR><BR></B></HTML>"},
      {"/tools/superuser = sEcReT7", "Content-type: text/html\n\n<B>3.0 test<BR><BR></B></HTML>"},
      {"superuser=Secret", kWarning},
      {"superuser=Secret77", kWarning},
      {"superuser=wrong", kWarning},
  };
  // "Secret" and "Secret77" are a prefix and an extension of the right password: a comparison that
  // stopped at the shorter length would accept one of them.
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(request_items({{"template", c.template_path}})).text(), c.page) << c.template_path;
  }
  load("");
  fs::path ini = config_.root() / "config" / kServerIniName;
  // Written straight to the file without loading it again: the page must follow the file as it is
  // now. With no Admin section, even the password that was right before is refused.
  TestConfigFolder::write(ini, "[Main]\nVersion=3.0\n");
  EXPECT_EQ(exchange(request_items({{"template", "superuser=Secret7"}})).text(), kWarning);
  // An empty password counts as none, so it must not open the page either.
  TestConfigFolder::write(ini, "[Admin]\nAdminPassword=\n");
  EXPECT_EQ(exchange(request_items({{"template", "superuser=anything"}})).text(), kWarning);
}

TEST_F(DriverTest, TemplateRuns) {
  // Blanks after the last token of a template are not sent.
  site_file("hello.zrm", "Hello <B>world</B> #1+1#\n");
  Reply reply = exchange(request_items({{"template", "/hello.zrm"}}));
  EXPECT_TRUE(reply.ended);
  // "#1+1#" in plain page text is not evaluated and comes out as written.
  EXPECT_EQ(reply.text(), "Content-type: text/html\n\nHello <B>world</B> #1+1#");
  // Upper case ".ZRM" is a template too.
  site_file("upper.ZRM", "Upper");
  // The field "code" names the template just as "template" does.
  EXPECT_EQ(exchange(request_items({{"code", "/upper.ZRM"}})).text(), "Content-type: text/html\n\nUpper");
  // The request's template variables are gone once the reply has ended.
  site_file("set.zrm", "<zrnSet kept = 1>set");
  Reply set = exchange(request_items({{"template", "/set.zrm"}}),
                       [](RequestContext& ctx) { EXPECT_TRUE(ctx.variables.empty()); });
  EXPECT_EQ(set.text(), "Content-type: text/html\n\nset");
}

TEST_F(DriverTest, MissingTemplateNamesItsPathEscaped) {
  // Without a text for 10220 the built-in line names the path that failed
  // to open: it is written as text, never as markup.
  config_.write_message_ini("[ErrorMsg]\n");
  // The outer template opens and its include fails, so the path in the message comes from template
  // text that holds markup.
  site_file("outer.zrm", "<zrnInclude template=\"/a<b>x.zrm\">");
  std::string text = exchange(request_items({{"template", "/outer.zrm"}})).text();
  EXPECT_TRUE(contains(text, "Error: Open template file: ")) << text;
  EXPECT_TRUE(contains(text, "a&lt;b&gt;x.zrm Failed<BR>")) << text;
  // The search is case-sensitive, so the page's own upper case tags do not match.
  EXPECT_FALSE(contains(text, "<b>")) << text;
}

TEST_F(DriverTest, PlainFileIsCopiedInPieces) {
  std::string big;
  // The letters repeat every 26 bytes and 1023 is not a multiple of 26 (39 * 26 = 1014), so a lost
  // or doubled piece shifts the pattern and shows in the comparison.
  for (int i = 0; i < 2500; ++i) big += static_cast<char>('a' + i % 26);
  site_file("big.htm", big);
  Reply reply = exchange(request_items({{"template", "/big.htm"}}));
  ASSERT_TRUE(reply.ended);
  std::vector<size_t> sizes;
  for (const auto& b : reply.bodies) sizes.push_back(b.size());
  // 1023 + 1023 + 454 = 2500: two full pieces and the rest.
  EXPECT_EQ(sizes, (std::vector<size_t>{1023, 1023, 454}));
  EXPECT_EQ(reply.text(), big);

  site_file("crlf.htm", "Content-type: text/plain\r\n\r\nline1\r\nline2\rX\r\n");
  // The file brings its own header and none is added. Each CR LF becomes LF, while the CR before
  // "X" stays because no LF follows it. The field "script" names the file here.
  EXPECT_EQ(exchange(request_items({{"script", "/crlf.htm"}})).text(),
            "Content-type: text/plain\n\nline1\nline2\rX\n");

  // A NUL byte ends the piece it stands in; the next piece goes on.
  std::string with_nul = big.substr(0, 2000);
  with_nul[10] = '\0';
  site_file("nul.htm", with_nul);
  // The 2000 bytes are read as pieces of 1023 and 977. The NUL at index 10 leaves 10 bytes of the
  // first; bytes 11 to 1022 are lost, and the second piece arrives whole from index 1023.
  EXPECT_EQ(exchange(request_items({{"template", "/nul.htm"}})).text(),
            big.substr(0, 10) + big.substr(1023, 2000 - 1023));
}

TEST_F(DriverTest, MissingPlainFileGivesErrorPageWithoutAppendices) {
  // The appendices are switched on so that their absence below proves something.
  load("[Log]\nEchoTime=1\nEchoCGI=1\n");
  // Only regular files are copied: a folder, and a pipe that would hold the
  // worker for ever, count as files that cannot be opened.
  fs::create_directory(site_ / "folder.htm");
  ASSERT_EQ(::mkfifo((site_ / "pipe.htm").c_str(), 0600), 0);
  // Besides the missing file, the list tries a path that climbs out of the site folder and the
  // site folder itself.
  for (const char* path : {"/missing.htm", "/../outside.htm", "/", "/folder.htm", "/pipe.htm"}) {
    Reply reply = exchange(request_items({{"template", path}}));
    ASSERT_TRUE(reply.ended);
    std::string text = reply.text();
    EXPECT_EQ(text.rfind("Content-type: text/html\n\n<HR><H2>", 0), 0u) << path << "\n" << text;
    EXPECT_TRUE(contains(text, "Error Code = 10220: File not found")) << path;
    EXPECT_TRUE(text.ends_with("<HR>\n</HTML>")) << path;
    // EchoTime writes its line without further conditions, so a missing line means that the
    // appendices were skipped.
    EXPECT_FALSE(contains(text, "Execution Time")) << path;
  }
}

TEST_F(DriverTest, AppendicesFollowInOrderUnderOneHeading) {
  load("[Log]\nEchoTime=1\nEchoTimeSQL=1\nEchoSQL=1\nEchoCGI=1\nEchoForm=1\n");
  // No template is sent, so the appendices follow the product information page. The extra items
  // supply the remote address and a cookie "c" with the value "v".
  std::string text = exchange(request_items({{"name", "<Smith>"}}, {"15;10.0.0.7", "43;1", "5000;c", "5001;v"})).text();
  std::vector<std::string> order = {"</HTML>\n",
                                    "<HR><BR><B>Execution Time:</B><BR> ",
                                    "<HR><BR><B>SQL Execution Time:</B><BR> 0 milliseconds<BR>\n",
                                    "<HR><BR><B>Parameters</B><BR>\n",
                                    "<BR><B>The CGI Variables:</B><BR>",
                                    "REMOTE_ADDR=10.0.0.7<BR>",
                                    "<BR><B>The URL and Form Variables:</B><BR>name=&lt;Smith&gt;<BR>",
                                    "<BR><B>The Cookie Variables:</B><BR>c=v<BR>"};
  size_t at = 0;
  for (const auto& part : order) {
    // Each search starts behind the previous match, so a part that is present but out of order
    // fails too.
    size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << text;
    at = found + part.size();
  }
  EXPECT_FALSE(contains(text, "Query SQL Statements")) << "no statement ran";
  // The first and the last match are the same, so the heading occurs once although both switches
  // are on.
  EXPECT_EQ(text.find("Parameters"), text.rfind("Parameters"));

  load("[Log]\nEchoForm=1\n");
  text = exchange(request_items({{"a", "1"}})).text();
  // With EchoForm alone the form variables come directly under the heading. The cookie heading is
  // written even when no cookie was sent.
  EXPECT_TRUE(contains(text, "<HR><BR><B>Parameters</B><BR>\n<BR><B>The URL and Form Variables:</B><BR>a=1<BR>"
                             "<BR><B>The Cookie Variables:</B><BR>"));
  EXPECT_FALSE(contains(text, "The CGI Variables"));
}

TEST_F(DriverTest, SqlAppendixEscapesItsStatements) {
  load("[Log]\nEchoSQL=1\n");
  RequestContext ctx;
  // This context has no connection; buffering keeps the output in the chunks, where the loop below
  // collects it.
  ctx.reply.buffering = 1;
  text_assign(form_target(ctx).executed_dml.emplace_back(), "INSERT INTO t VALUES ('<b>')");
  form_target(ctx).executed_dml.emplace_back();  // a statement without text is left out
  auto query = std::make_unique<QueryRecord>();
  text_assign(query->sql, "SELECT a & b FROM t");
  db_session(ctx).queries.push_back(std::move(query));
  // The start time 0 does no harm, since EchoTime is off and the value is not printed.
  write_debug_appendices(ctx, 0);
  std::string text;
  // Only the first used bytes of a chunk hold output, so the length is passed instead of relying
  // on a terminator.
  for (const OutputChunk* c = ctx.reply.chunks.head(); c != nullptr; c = c->next.get()) text.append(c->text, c->used);
  EXPECT_EQ(text,
            "<HR><BR><B>Query SQL Statements:</B><BR><PRE>INSERT INTO t VALUES ('&lt;b&gt;')</PRE><BR>\n"
            "<PRE>SELECT a &amp; b FROM t</PRE><BR>\n");
}

TEST_F(DriverTest, SpecialFieldsSteerTheRequest) {
  site_file("a.htm", "page a");
  site_file("b.htm", "page b");
  struct Case {
    const char* value;
    FormAction action;
  } actions[] = {{"Insert", FormAction::kInsert},
                 {"UPDATE", FormAction::kUpdate},
                 {"query", FormAction::kQuery},
                 {"delete", FormAction::kNone}};
  for (const Case& c : actions) {
    // These requests name no template and get the product information page; only the parsed action
    // matters. It can still be read here because ending the request leaves the form target in
    // place.
    exchange(request_items({{"action", c.value}}), [&](RequestContext& ctx) { EXPECT_EQ(form_target(ctx).action, c.action) << c.value; });
  }
  // Later fields of a special name override earlier ones; an unknown action
  // leaves the last known one.
  Vars vars = {{"Action", "insert"},      {"ACTION", "bogus"},    {"DataSource", "first"},
               {"datasource", "second"},  {"template", "/a.htm"}, {"Template", "/b.htm"},
               {"TableName", "people"},   {"nextpage", "/done"},  {"formfields", "a,b"}};
  Reply reply = exchange(request_items(vars), [](RequestContext& ctx) {
    // "bogus" came after "insert" and did not reset it.
    EXPECT_EQ(form_target(ctx).action, FormAction::kInsert);
    EXPECT_STREQ(form_target(ctx).data_source.get(), "second");
    EXPECT_STREQ(form_target(ctx).table_name.get(), "people");
    EXPECT_STREQ(form_target(ctx).next_page.get(), "/done");
    EXPECT_STREQ(form_target(ctx).form_fields.get(), "a,b");
    // No field set the owner, and an unset text stays null, not empty.
    EXPECT_TRUE(form_target(ctx).table_owner.is_null());
    EXPECT_TRUE(contains(ctx.run.template_path.c_str(), "b.htm"));
  });
  // The action is insert, yet the page is copied: for a plain file the driver does not look at the
  // action.
  EXPECT_EQ(reply.text(), "page b");
}

TEST_F(DriverTest, ValueMacrosAndCgiFieldsReplaceValues) {
  Vars vars = {{"addr", "cgi.remote_addr"}, {"agent", "CGI.Http_User_Agent"}, {"none", "cgi.no_such_field"},
               {"d", "CurrentDate()"},      {"t", "currenttime()"},         {"dt", "CURRENTDATETIME()"},
               {"part", "x CurrentDate()"}};
  // The two extra items supply the values that "cgi.remote_addr" and "CGI.Http_User_Agent" are
  // replaced with.
  exchange(request_items(vars, {"15;10.0.0.7", "21;tester/1.0"}), [](RequestContext& ctx) {
    // Variables keep the order in which they were submitted, so index i is the i-th pair of vars.
    auto value = [&](int i) { return std::string(ctx.request.variables[i].value.c_str()); };
    EXPECT_EQ(value(0), "10.0.0.7");
    EXPECT_EQ(value(1), "tester/1.0");
    // An unknown field name leaves the value as submitted instead of emptying it.
    EXPECT_EQ(value(2), "cgi.no_such_field");
    // The clock decides the digits, so only the shape of date and time is checked.
    EXPECT_TRUE(std::regex_match(value(3), std::regex(R"(\d{4}-\d{2}-\d{2})"))) << value(3);
    EXPECT_TRUE(std::regex_match(value(4), std::regex(R"(\d{2}:\d{2}:\d{2})"))) << value(4);
    EXPECT_TRUE(std::regex_match(value(5), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << value(5);
    // A macro counts only when it is the whole value; behind other text it stays as it is.
    EXPECT_EQ(value(6), "x CurrentDate()");
    // Only values are replaced; the name of the variable is untouched.
    EXPECT_STREQ(ctx.request.variables[0].name.get(), "addr");
  });
}

}  // namespace
}  // namespace zrn
