// The file and profile tags run by the real zrnxsvr on files of its site.
// Values read by a template come back as the Set-Cookie lines of zrnCookie,
// which the reply carries ahead of the page.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {
namespace {

// Runs small templates through a live server and checks both the reply text and the files left on
// disk. The fixture gives each test its own server: SetUp writes the settings and messages and
// then starts the process, the test adds its input files and a template, and TearDown stops the
// server. Trusted and untrusted runs differ in the template's name, which the settings match.
// Expected error pages repeat the texts of kMessages, so the two must change together.
constexpr const char* kMessages =
    "[ErrorMsg]\n00000header=[\n00000c=|\n00000e=|\n00000t=|\n00000footer=]\n"
    "10510c=no path #CurFileName__#\n10520c=read denied\n10530c=write denied\n10650c=read password\n12080c=tag failed\n";

// The brackets and bars come from the 00000 entries of kMessages: 10650 with "read password" gives
// "[|Error Code = 10650: read password||]".
std::string page(const std::string& code, const std::string& message) {
  return "[|Error Code = " + code + ": " + message + "||]";
}

class FileTagsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    const std::string& site = server_->site();
    std::filesystem::create_directories(site + "/files/private");
    // The template u is an untrusted script that may only write files.
    server_->write_ini({{"Template", "UntrustedScript1=/t/u\nUntrustedScriptAllowOnly1=2\n"},
                        {"File IO",
                         "FileIOLogicalPath1=\\files\nFileIOPhysicalPath1=" + site + "/files\nFileRead1=1\nFileWrite1=1\n"
                         "FileIOLogicalPath2=\\files\\private\nFileIOPhysicalPath2=" + site +
                             "/files/private\nFileRead2=1\nFileWrite2=1\nFileReadPassword2=Open Sesame\n"
                             "FileWritePassword2=Open Sesame\n"}});
    server_->write_file("config/zrnx_msg.ini", kMessages);
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(server_->start());
  }
  // The exit status is checked first, so a server that ends badly fails the test even when its
  // replies matched, and its log is then printed too.
  void TearDown() override {
    EXPECT_EQ(server_->stop(SIGTERM), 0);
    if (HasFailure()) std::cerr << "The server's log:\n" << server_->read_log();
  }

  // Overwrites the same template on each call, so a test can loop over texts. The result includes
  // the headers.
  std::string run(const std::string& text) {
    server_->write_file("templates/t.zrm", text);
    Reply reply = server_->request_tcp(CgiRequest::for_template("/t/t"));
    EXPECT_TRUE(reply.ended);
    return reply.text;
  }

  // The reply to the untrusted script u of the given text.
  std::string run_untrusted(const std::string& text) {
    server_->write_file("templates/u.zrm", text);
    Reply reply = server_->request_tcp(CgiRequest::for_template("/t/u"));
    EXPECT_TRUE(reply.ended);
    return reply.text;
  }

  // Binary mode keeps CR LF visible to the comparisons. A file that cannot be opened reads as an
  // empty string.
  std::string read(const std::string& relative) {
    std::ifstream in(server_->site() + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<ServerProcess> server_;
};

TEST_F(FileTagsServer, ReadWriteCopyAndProfiles) {
  server_->write_file("files/in.txt", "first\r\nsecond\r\n");
  std::string reply = run(
      "<zrnFileOpen name=\"/files/in.txt\" as=\"in\" ret=\"r\">"
      "<zrnFileGetLine file=\"in\" result=\"a\"><zrnFileGetLine file=\"in\" result=\"b\">"
      "<zrnFileOpen name=\"\\files\\out.txt\" mode=\"write\" as=\"out\">"
      "<zrnFilePutLine file=\"out\" value=\"#a#!\"><zrnFileClose file=\"out\">"
      "<zrnFileCopy from=\"/files/in.txt\" to=\"/files/copy.txt\" ret=\"c\">"
      "<zrnPutProfile section=\"S\" key=\"k\" value=\"#b# value\" file=\"/files/p.ini\">"
      "<zrnGetProfile section=\"s\" key=\"K\" file=\"/files/p.ini\" result=\"pv\">"
      "<zrnCookie name=\"v\" value=\"#a#/#b#/#r#/#c#/#pv#\">page");
  // The line reads drop their CR LF, the open leaves NOEOF in r and the copy leaves 1 in c. The
  // profile value is found although section and key are asked for in the other case.
  EXPECT_EQ(reply, "Content-type: text/html\nSet-Cookie:v=first/second/NOEOF/1/second value\n\npage");
  // The value "first!" gains a plain newline, while the copy below keeps its CR LF bytes.
  EXPECT_EQ(read("files/out.txt"), "first!\n");
  EXPECT_EQ(read("files/copy.txt"), "first\r\nsecond\r\n");
  EXPECT_NE(read("files/p.ini").find("k=second value"), std::string::npos);
}

// A missing "b" shows that the page stopped at the refused tag. The private file also lies under
// /files, which has no password, so error 10650 shows that the deeper path's entry governs it.
TEST_F(FileTagsServer, RefusalsNameTheFileAndStopThePage) {
  server_->write_file("files/private/p.txt", "hidden\n");
  struct {
    std::string text;
    std::string reply;
  } cases[] = {
      {"a<zrnFileOpen name=\"/elsewhere/x.txt\">b", "Content-type: text/html\n\na" + page("10510", "no path /elsewhere/x.txt")},
      {"a<zrnFileCopy from=\"/files/private/p.txt\" to=\"/files/x.txt\">b",
       "Content-type: text/html\n\na" + page("10650", "read password")},
      {"a<zrnFileCopy from=\"/files/private/p.txt\" fromPassword=\"Open Sesame\" to=\"/files/x.txt\" ret=\"c\">b",
       "Content-type: text/html\n\nab"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.reply) << c.text;
  // Only the last case, which gives the password, can have written this text.
  EXPECT_EQ(read("files/x.txt"), "hidden\n");
}

// The first case sets ret and is still stopped by the refusal. Append counts as writing to a file
// that must be read, yet its refusal is 10530, not 10520.
TEST_F(FileTagsServer, AnUntrustedScriptWithoutFileReadMayOnlyWrite) {
  server_->write_file("files/in.txt", "first\n");
  const std::string header = "Content-type: text/html\n\n";
  struct {
    std::string text;
    std::string reply;
  } cases[] = {
      {"a<zrnFileOpen name=\"/files/in.txt\" ret=\"r\">b", header + "a" + page("10520", "read denied")},
      {"a<zrnFileOpen name=\"/files/in.txt\" mode=\"append\">b", header + "a" + page("10530", "write denied")},
      {"a<zrnGetProfile section=\"s\" key=\"k\" file=\"/files/p.ini\" result=\"v\">b",
       header + "a" + page("10520", "read denied")},
      {"a<zrnFileOpen name=\"/files/out.txt\" mode=\"write\" as=\"o\"><zrnFilePutLine file=\"o\" value=\"w\"><zrnFileClose file=\"o\">b",
       header + "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_untrusted(c.text), c.reply) << c.text;
  EXPECT_EQ(read("files/out.txt"), "w\n");
  // The same texts run by a trusted template read the file.
  EXPECT_EQ(run("<zrnFileOpen name=\"/files/in.txt\" as=\"i\"><zrnFileGetLine file=\"i\" result=\"l\">"
                "<zrnCookie name=\"l\" value=\"#l#\">"),
            "Content-type: text/html\nSet-Cookie:l=first\n\n");
}

}  // namespace
}  // namespace zrn::test
