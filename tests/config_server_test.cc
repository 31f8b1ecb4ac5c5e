// The configuration as the real zrnxsvr applies it: a file access entry
// that the load could not read whole opens nothing to templates; what is
// missing from a site is named at start and at each refresh.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {
namespace {

constexpr const char* kMessages = "[ErrorMsg]\n10510c=no path #CurFileName__#\n12080c=tag failed\n";

// Reads a line of the file at logical into the cookie "v", so the reply
// shows whether the read worked.
std::string read_template(const std::string& logical) {
  return "<zrnFileOpen name=\"" + logical + "\" as=\"f\"><zrnFileGetLine file=\"f\" result=\"a\">"
         "<zrnCookie name=\"v\" value=\"#a#\">page";
}

TEST(ConfigServer, FileEntryNotReadWholeGrantsNothing) {
  const std::string too_long(1100, 'p');
  const struct {
    const char* what;
    std::string second_entry;  // number 2 of the File IO family
  } cases[] = {
      {"FileWrite missing", "FileIOLogicalPath2=\\half\nFileIOPhysicalPath2=@/files/half\nFileRead2=1\n"},
      {"read password too long to keep",
       "FileIOLogicalPath2=\\half\nFileIOPhysicalPath2=@/files/half\nFileRead2=1\nFileWrite2=1\n"
       "FileReadPassword2=" + too_long + "\n"},
  };
  for (const auto& c : cases) {
    ServerProcess server;
    const std::string& site = server.site();
    std::string second = c.second_entry;
    second.replace(second.find('@'), 1, site);
    server.write_ini({{"File IO", "FileIOLogicalPath1=\\whole\nFileIOPhysicalPath1=" + site +
                                      "/files/whole\nFileRead1=1\nFileWrite1=1\n" + second}});
    server.write_file("config/zrnx_msg.ini", kMessages);
    std::filesystem::create_directories(site + "/files/whole");
    std::filesystem::create_directories(site + "/files/half");
    server.write_file("files/whole/w.txt", "whole text\n");
    server.write_file("files/half/h.txt", "half text\n");
    server.write_file("templates/whole.zrm", read_template("/whole/w.txt"));
    server.write_file("templates/half.zrm", read_template("/half/h.txt"));
    ASSERT_TRUE(server.start()) << c.what;

    Reply whole = server.request_tcp(CgiRequest::for_template("/t/whole"));
    EXPECT_NE(whole.text.find("Set-Cookie:v=whole text"), std::string::npos) << c.what << ": " << whole.text;
    Reply half = server.request_tcp(CgiRequest::for_template("/t/half"));
    EXPECT_TRUE(half.ended) << c.what;
    EXPECT_EQ(half.text.find("half text"), std::string::npos) << c.what << ": " << half.text;
    EXPECT_NE(half.text.find("Error Code = 10510: no path /half/h.txt"), std::string::npos)
        << c.what << ": " << half.text;
    EXPECT_EQ(server.stop(SIGTERM), 0) << c.what;
  }
}

// How many of the server's output lines (standard error among them) equal
// text.
size_t lines_equal(ServerProcess& server, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : server.lines()) n += line == text ? 1 : 0;
  return n;
}

// A site without its messages file, or whose log folder cannot be written,
// says so on standard error and in the log (where it can be written), at
// start and at each refresh.
TEST(ConfigServer, StartAndRefreshSayWhatIsMissing) {
  ServerProcess server;
  server.take_errors_as_lines();
  const std::string site = server.site();
  server.write_ini({{"Log", "LogAppend=1\n"}});  // the log keeps the lines of each load
  std::filesystem::remove(site + "/config/zrnx_msg.ini");
  ASSERT_TRUE(server.start());
  const std::string no_messages = "Warning: " + site + "/config/zrnx_msg.ini not found; error pages will be empty";
  EXPECT_EQ(lines_equal(server, "Zarnex: " + no_messages), 1u);
  EXPECT_NE(server.read_log().find(no_messages + "\n"), std::string::npos) << server.read_log();

  // A refresh onto a log folder that does not exist: both warnings again,
  // on standard error only.
  server.write_file("config/zrnxsvr.ini", "[Admin]\nAllowedClients=127.0.0.1\n[Template]\nTmpLogicalPath1=/t\n"
                                          "TmpPhysicalPath1=" + site + "/templates\n[Log]\nLogLevel=1\n"
                                          "LogFilePath=" + site + "/nolog\n");
  const std::string no_log = "Zarnex: Warning: the log folder " + site + "/nolog cannot be written; no log is written";
  server.send_signal(SIGHUP);
  ASSERT_TRUE(server.wait_for_line(no_log));
  EXPECT_TRUE(server.wait_for_line("Zarnex: " + no_messages));
  EXPECT_EQ(lines_equal(server, "Zarnex: " + no_messages), 2u);

  // Both mended: the next refresh warns of nothing.
  server.write_ini({{"Log", "LogAppend=1\n"}});
  server.write_file("config/zrnx_msg.ini", kMessages);
  const size_t finished = count_of(server.read_log(), "Finish reading zrnxsvr.ini");
  server.send_signal(SIGHUP);
  for (int i = 0; i < 300 && count_of(server.read_log(), "Finish reading zrnxsvr.ini") == finished; ++i) usleep(100 * 1000);
  EXPECT_EQ(count_of(server.read_log(), "Finish reading zrnxsvr.ini"), finished + 1);
  EXPECT_EQ(lines_equal(server, no_log), 1u);
  EXPECT_EQ(server.read_log().find("Warning: the log folder"), std::string::npos);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(lines_equal(server, "Zarnex: " + no_messages), 2u);
}

// A configuration folder without zrnxsvr.ini: the server runs on its
// defaults and says so.
TEST(ConfigServer, AMissingConfigurationFileIsNamed) {
  ServerProcess server;
  server.take_errors_as_lines();
  std::filesystem::remove(server.site() + "/config/zrnxsvr.ini");
  ASSERT_TRUE(server.start());
  EXPECT_EQ(lines_equal(server, "Zarnex: Warning: " + server.site() +
                                    "/config/zrnxsvr.ini not found; the server runs on its defaults"),
            1u);
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zrn::test
