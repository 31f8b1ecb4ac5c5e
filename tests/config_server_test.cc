// The configuration as the real zrnxsvr applies it: a file access entry
// that the load could not read whole opens nothing to templates.
#include <signal.h>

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

}  // namespace
}  // namespace zrn::test
