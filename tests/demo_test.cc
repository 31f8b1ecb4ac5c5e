// The demo site as a newcomer meets it, through the real zrnxsvr: the form
// page with a file field sent as a browser sends it, the page for a
// template that does not exist, the links of the index, the cookie page and
// the charset of every page.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when text is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 9;
    if (extra == 9 || text.size() - i <= extra) return false;  // a bad lead byte, or cut short
    uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

class DemoFirstUse : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  void TearDown() override {
    EXPECT_EQ(server_.stop(SIGTERM), 0);
    if (HasFailure()) std::cerr << "The server's log:\n" << server_.read_log();
  }

  // zrnxreq over the local socket with the arguments; its output.
  std::string request(const std::vector<std::string>& args) {
    int status = -1;
    std::string out = server_.zrnxreq(true, args, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  std::string uploads() const { return server_.site() + "/config/temp"; }

  ServerProcess server_{SiteFolder{ZARNEX_DEMO_DIR}};
};

// The form page's POST form as a browser sends it: the text fields and the
// checkboxes with their hidden fields as form variables, and the file field
// as an upload, also when no file was chosen (an empty file name, no data).
TEST_F(DemoFirstUse, TheFormPageTakesItsFormWithAndWithoutAFile) {
  const std::vector<std::string> form = {"-T", "/demo/form", "name=Zoë <b>", "tea=yes", "tea=no", "coffee=no"};

  std::vector<std::string> no_file = form;
  no_file.insert(no_file.end(), {"-F", "photo="});
  std::string page = request(no_file);
  EXPECT_EQ(page.find("Error Code"), std::string::npos) << page;
  EXPECT_NE(page.find("<LI>form.name: Zoë &lt;b&gt;</LI>"), std::string::npos) << page;
  EXPECT_NE(page.find("<LI>form.photo, the file field:  (the name of the"), std::string::npos) << page;
  EXPECT_NE(page.find("<LI>form.tea: yes, form.coffee: no</LI>"), std::string::npos) << page;

  // The packets of the empty file part: its name, an empty value and the end flag alone.
  std::vector<std::string> raw = no_file;
  raw.push_back("--raw");
  std::string packets = request(raw);
  EXPECT_NE(packets.find("> 11 10000;photo\n> 6 10001;\n> 1 \\x00\n"), std::string::npos) << packets;

  const std::string picture = server_.site() + "/picture.txt";
  std::ofstream(picture) << "not really a picture\n";
  std::vector<std::string> with_file = form;
  with_file.insert(with_file.end(), {"-F", "photo=" + picture});
  page = request(with_file);
  EXPECT_EQ(page.find("Error Code"), std::string::npos) << page;
  EXPECT_NE(page.find("<LI>form.photo, the file field: picture.txt (the name"), std::string::npos) << page;

  // Both uploads wait in the folder of the \temp entry; one holds the file.
  std::vector<std::string> stored;
  for (const auto& entry : fs::directory_iterator(uploads()))
    if (entry.path().filename().string().rfind("zrnxup", 0) == 0) stored.push_back(file_text(entry.path()));
  std::sort(stored.begin(), stored.end());
  std::vector<std::string> expected = {"", "", "not really a picture\n"};  // the --raw request sent one too
  EXPECT_EQ(stored, expected);
}

TEST_F(DemoFirstUse, TheFormPageReadsAGetFormFromUrlVariables) {
  std::string page = request({"-T", "/demo/form", "-u", "city=Köln"});
  EXPECT_NE(page.find("url.city is\nKöln."), std::string::npos) << page;
  page = request({"-T", "/demo/form"});
  EXPECT_EQ(page.find("url.city is"), std::string::npos) << page;
  EXPECT_EQ(page.find("form.name:"), std::string::npos) << page;
  EXPECT_NE(page.find("ENCTYPE=\"multipart/form-data\""), std::string::npos) << page;
}

// The page for a template that does not exist names it as the client wrote
// it, HTML-escaped, and the log says "not found".
TEST_F(DemoFirstUse, TheMissingTemplatePageNamesTheTemplateEscaped) {
  std::string page = request({"-T", "/demo/<b>nosuch</b>"});
  EXPECT_NE(page.find("Error Code = 10220: The template or file was not found"), std::string::npos) << page;
  EXPECT_NE(page.find("The server could not open /demo/&lt;b&gt;nosuch&lt;/b&gt;."), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>nosuch"), std::string::npos) << page;

  // The demo names its charset in the header, so the name typed shows as typed.
  page = request({"-T", "/demo/Łódź"});
  EXPECT_EQ(page.find("Content-type: text/html; charset=utf-8\n\n"), 0u) << page;
  EXPECT_NE(page.find("The server could not open /demo/Łódź."), std::string::npos) << page;

  page = request({"-T", "/demo/nosuch"});
  EXPECT_NE(page.find("The server could not open /demo/nosuch."), std::string::npos) << page;
  std::string log = server_.read_log();
  EXPECT_NE(log.find("Error: Template not found: /demo/nosuch\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Template path refused"), std::string::npos) << log;
}

TEST_F(DemoFirstUse, TheCookiePageShowsTheCookieOnTheNextVisit) {
  std::string first = request({"-T", "/demo/cookie"});
  EXPECT_NE(first.find("Set-Cookie:demo=7;expires="), std::string::npos) << first;
  const std::string again = "/cgi-bin/zrnx?template=/demo/cookie&amp;again=1";
  EXPECT_NE(first.find("<A HREF=\"" + again + "\">"), std::string::npos) << first;
  // The browser follows the link with the cookie it was given.
  std::string next = request({"-T", "/demo/cookie", "-u", "again=1", "-c", "demo=7"});
  EXPECT_NE(next.find("cookie.demo is\n7."), std::string::npos) << next;
  // The page shows what the browser sent, not what it sets again.
  next = request({"-T", "/demo/cookie", "-u", "again=1", "-c", "demo=41<"});
  EXPECT_NE(next.find("cookie.demo is\n41&lt;."), std::string::npos) << next;
  EXPECT_NE(next.find("Set-Cookie:demo=7;expires="), std::string::npos) << next;
}

// The index links every page of the demo, in the URL form the front end
// takes; every page is UTF-8 and the HTML pages declare it.
TEST_F(DemoFirstUse, TheIndexLinksEveryPageAndEveryPageDeclaresUtf8) {
  std::string index = request({"-T", "/demo/index"});
  const fs::path templates = fs::path(ZARNEX_DEMO_DIR) / "templates";
  int pages = 0;
  for (const auto& entry : fs::directory_iterator(templates)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename();
    if (name == "index.zrm") continue;
    if (entry.path().extension() == ".zrm") name = entry.path().stem();
    EXPECT_NE(index.find("<A HREF=\"/cgi-bin/zrnx?template=/demo/" + name + "\">"), std::string::npos) << name;
    ++pages;
  }
  EXPECT_GE(pages, 9);
  EXPECT_NE(index.find("<A HREF=\"/cgi-bin/zrnx\">"), std::string::npos);  // the information page

  for (const auto& entry : fs::recursive_directory_iterator(templates)) {
    if (!entry.is_regular_file()) continue;
    std::string text = file_text(entry.path());
    EXPECT_TRUE(is_utf8(text)) << entry.path();
    if (text.find("<HTML>") != std::string::npos) {
      EXPECT_NE(text.find("<HEAD><META charset=\"utf-8\">"), std::string::npos) << entry.path();
    }
  }
  EXPECT_NE(request({"-T", "/demo/plain.txt"}).find("Content-type: text/plain; charset=utf-8\n\n"),
            std::string::npos);
  EXPECT_TRUE(is_utf8("Zoë Köln"));
  EXPECT_FALSE(is_utf8("Zo\xEB"));  // windows-1252
  EXPECT_FALSE(is_utf8("\xC0\xAF"));  // overlong
}

// The loops page, its zrnSet and zrnFor written as the checker wants them
// (#name#), runs each loop, branch and built-in as before.
TEST_F(DemoFirstUse, TheLoopsPageRunsItsLoops) {
  std::string page = request({"-T", "/demo/loops"});
  std::string items;
  for (int i = 1; i <= 6; ++i) items += std::string("\n<LI>an ") + (i % 2 == 0 ? "even" : "odd") + " number</LI>";
  EXPECT_NE(page.find("<UL>\n" + items + "\n</UL>"), std::string::npos) << page;
  EXPECT_NE(page.find("<OL>\n\n<LI>tick</LI>\n\n<LI>tick</LI>\n\n<LI>tick</LI>\n\n</OL>"), std::string::npos) << page;
  EXPECT_NE(page.find("\nmedium\n"), std::string::npos) << page;
  for (const char* item : {"<LI>ZARNEX LOOPS has 12 characters; \"loops\" starts at 8</LI>",
                           "<LI>Zarnex, loops and Zarnex l00ps</LI>", "<LI>Zarnex+loops</LI>"})
    EXPECT_NE(page.find(item), std::string::npos) << item << "\n" << page;
  EXPECT_EQ(page.find("Error"), std::string::npos) << page;
}

// The error page's texts fit what raised it, and the log names the tag that
// failed and the template that holds it.
TEST_F(DemoFirstUse, TheErrorPageAndTheLogNameWhatFailed) {
  std::string page = request({"-T", "/demo/error"});
  EXPECT_NE(page.find("Error Code = 12100: Invalid value"), std::string::npos) << page;
  EXPECT_NE(page.find("The value many cannot be used where the page uses it."), std::string::npos) << page;
  EXPECT_EQ(page.find("never shown"), std::string::npos) << page;
  EXPECT_NE(server_.read_log().find("Error: The tag zrnFor of templates\\error.zrm failed\n"), std::string::npos);
}

// The guest book form, sent with its own hidden fields as a browser sends
// them: its rules refuse a form without a name, and a valid form inserts a
// row (the visits rounded by their rule, today's date from currentdate(), a
// city in any alphabet) that the guest book page lists.
TEST(DemoGuestBook, TheFormInsertsARowThatTheListShows) {
  ServerProcess server(SiteFolder{ZARNEX_DEMO_DIR});
  ASSERT_TRUE(start_with_demo_database(server, ZARNEX_DEMO_DIR));
  const std::string form_page = file_text(fs::path(ZARNEX_DEMO_DIR) / "templates" / "guestbook.zrm");
  std::vector<std::pair<std::string, std::string>> hidden;
  const std::regex field("<INPUT TYPE=hidden NAME=\"?([^\" ]+)\"? VALUE=\"([^\"]*)\">");
  for (std::sregex_iterator it(form_page.begin(), form_page.end(), field), end; it != end; ++it) {
    if ((*it)[1] != "template") hidden.emplace_back((*it)[1].str(), (*it)[2].str());
  }
  ASSERT_GE(hidden.size(), 9u);
  auto send = [&](const std::vector<std::pair<std::string, std::string>>& fields) {
    CgiRequest request = CgiRequest::for_template("/demo/guests");
    for (const auto& [name, value] : hidden) request.with_variable(name, value);
    for (const auto& [name, value] : fields) request.with_variable(name, value);
    Reply reply = server.request_local(request);
    EXPECT_TRUE(reply.ended) << reply.failure;
    return reply.text;
  };
  std::string page = send({{"name", ""}, {"city", "Łódź"}, {"visits", "0"}});
  EXPECT_NE(page.find("Content-type: text/html; charset=utf-8\n\n"), std::string::npos) << page;
  EXPECT_NE(page.find("Error Code = 10010"), std::string::npos) << page;
  for (const char* item : {"<li>Please enter your name.", "between 1 and 1000 (your entry was 0)"})
    EXPECT_NE(page.find(item), std::string::npos) << item << "\n" << page;
  EXPECT_EQ(page.find("city"), std::string::npos) << page;
  page = send({{"name", "Zoë <b> Łukasiewicz-Müller-Lüdenscheidt"}, {"city", "Köln"}, {"visits", "2.5"}});
  EXPECT_NE(page.find("<H1>Thank you for signing</H1>"), std::string::npos) << page;
  page = send({{"name", "Ola"}, {"city", "Łódź"}, {"visits", "1"}});
  EXPECT_NE(page.find("<H1>Thank you for signing</H1>"), std::string::npos) << page;
  int status = -1;
  std::string list = server.zrnxreq(true, {"-T", "/demo/guests"}, &status);
  EXPECT_NE(list.find("<TD ALIGN=LEFT>Ada O'Brien</TD><TD ALIGN=LEFT>Cork</TD><TD ALIGN=RIGHT>3</TD>"),
            std::string::npos)
      << list;
  // Names that fill their column's characters with more bytes show whole.
  for (const char* row : {"<TD ALIGN=LEFT>Jürgen Müller-Lüdenscheidt von Großkönig</TD><TD ALIGN=LEFT>Łódź</TD>",
                          "<TD ALIGN=LEFT>王秀英</TD><TD ALIGN=LEFT>北京市</TD>"})
    EXPECT_NE(list.find(row), std::string::npos) << row << "\n" << list;
  char today[16];
  time_t now = time(nullptr);
  strftime(today, sizeof today, "%Y-%m-%d", localtime(&now));
  EXPECT_NE(list.find(std::string("<TD ALIGN=LEFT>Zoë &lt;b&gt; Łukasiewicz-Müller-Lüdenscheidt</TD>"
                                  "<TD ALIGN=LEFT>Köln</TD><TD ALIGN=RIGHT>3</TD>"
                                  "<TD ALIGN=LEFT>") + today),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("<TD ALIGN=LEFT>Ola</TD><TD ALIGN=LEFT>Łódź</TD>"), std::string::npos) << list;
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zrn::test
