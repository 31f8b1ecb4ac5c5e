// The real zrnxsvr on a temporary site, spoken to over the local socket and
// TCP as the front end and the preset peer do.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/listener.h"
#include "platform/socket.h"
#include "proto/packet.h"
#include "testing/server_process.h"

namespace zrn::test {
namespace {

constexpr const char* kHelloTemplate = "<HTML><BODY>Hello page</BODY>\n";
constexpr const char* kPlainFile = "Content-type: text/plain\n\nplain file text\n";

// Waits until the peer closed the connection (or 30 seconds passed).
bool wait_closed(int fd) {
  socket_set_timeouts(fd, kHangLimitMs);
  char byte;
  return recv(fd, &byte, 1, 0) <= 0;
}

class ServerTest : public ::testing::Test {
 protected:
  virtual std::map<std::string, std::string> ini_extra() { return {}; }

  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(ini_extra());
    server_->write_file("templates/hello.zrm", kHelloTemplate);
    server_->write_file("templates/plain.txt", kPlainFile);
    ASSERT_TRUE(server_->start());
  }

  void TearDown() override { EXPECT_EQ(server_->stop(SIGTERM), 0); }

  std::unique_ptr<ServerProcess> server_;
};

// Pages requested with zrnxreq, as the front end does, over both transports.
TEST_F(ServerTest, PagesThroughTheFrontEndClient) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* expected;  // a part of the reply
  } cases[] = {
      {"template page", {"-T", "/t/hello"}, "Content-type: text/html\n\n<HTML><BODY>Hello page</BODY>"},
      {"plain file", {"-T", "/t/plain.txt"}, kPlainFile},
      {"information page", {}, "About Halvicor Zarnex&#153"},
      {"error page", {"-T", "/t/missing"}, "Error Code = 10220: The template or file"},
      {"failed receive", {"-T", "/t/hello", "-i", "45;x"}, "Error Code = 12020: The request did not arrive whole"},
  };
  for (const Case& c : cases) {
    for (bool local : {true, false}) {
      int status = -1;
      std::string out = server_->zrnxreq(local, c.args, &status);
      EXPECT_EQ(status, 0) << c.what;
      EXPECT_NE(out.find(c.expected), std::string::npos) << c.what << (local ? " (local): " : " (tcp): ") << out;
    }
  }
  int status = -1;
  EXPECT_EQ(server_->zrnxreq(true, {"-T", "/t/plain.txt"}, &status), kPlainFile);
}

TEST_F(ServerTest, RequestNotReceivedWholeGetsErrorPage12020) {
  struct Case {
    const char* what;
    std::vector<std::string> packets;
  } cases[] = {
      {"first packet in other case", {"__begincgi"}},
      {"undefined item type", {"__BeginCGI", "45;x"}},
      {"item without ;", {"__BeginCGI", "3"}},
  };
  for (const Case& c : cases) {
    for (SocketKind kind : {SocketKind::kTcp, SocketKind::kPipe}) {
      Socket s(kind == SocketKind::kTcp ? server_->connect_tcp(server_->request_port()) : server_->connect_local());
      ASSERT_TRUE(s.is_open());
      Reply reply = exchange(s.fd(), kind, c.packets);
      EXPECT_TRUE(reply.ended) << c.what;
      EXPECT_EQ(reply.text.find("Content-type: text/html\n\n"), 0u) << c.what;
      EXPECT_NE(reply.text.find("Error Code = 12020: The request did not arrive whole"), std::string::npos)
          << c.what << ": " << reply.text;
    }
  }
}

// Charset of section Template names the charset in every header the server
// writes itself: templates (with cookies too), the validation page and the
// missing-template page, which echo what the client typed, and the page of a
// request that did not arrive whole. A plain file keeps the header it
// carries. Unset, or refused as no charset name, every reply is the bytes it
// was without the key.
TEST(ServerCharset, TheConfiguredCharsetIsNamedInTheHeadersTheServerWrites) {
  const std::string typed = "\xC5\x81\xC3\xB3\x64\xC5\xBA";  // Łódź
  auto replies = [&](const std::string& charset_line, std::string* log) {
    ServerProcess server(charset_line.empty() ? std::map<std::string, std::string>{}
                                              : std::map<std::string, std::string>{{"Template", charset_line}});
    server.write_file("templates/hello.zrm", kHelloTemplate);
    server.write_file("templates/cookie.zrm", "<zrnCookie Name=\"c\" Value=\"1\">cookie page\n");
    server.write_file("templates/plain.txt", kPlainFile);
    EXPECT_TRUE(server.start());
    std::vector<std::string> out;
    for (const CgiRequest& request :
         {CgiRequest::for_template("/t/hello"), CgiRequest::for_template("/t/cookie"),
          CgiRequest::for_template("/t/plain.txt"), CgiRequest::for_template("/t/" + typed),
          CgiRequest::for_template("/t/hello").with_variable("city", typed).with_variable(
              "city_integer", typed + " is no number")}) {
      Reply reply = server.request_local(request);
      EXPECT_TRUE(reply.ended) << reply.failure;
      out.push_back(reply.text);
    }
    {
      Socket s(server.connect_local());
      out.push_back(exchange(s.fd(), SocketKind::kPipe, {"__BeginCGI", "45;x"}).text);
    }  // closed at once: the server drains the rest of the request until then
    EXPECT_EQ(server.stop(SIGTERM), 0);
    *log = server.read_log();
    return out;
  };
  std::string log;
  const std::vector<std::string> plain = replies("", &log);
  ASSERT_EQ(plain.size(), 6u);
  EXPECT_EQ(plain[0], "Content-type: text/html\n\n<HTML><BODY>Hello page</BODY>");
  EXPECT_EQ(plain[1].find("Content-type: text/html\nSet-Cookie:c=1"), 0u) << plain[1];
  EXPECT_EQ(plain[2], kPlainFile);
  EXPECT_NE(plain[3].find("Error Code = 10220"), std::string::npos) << plain[3];
  EXPECT_NE(plain[3].find(typed), std::string::npos) << plain[3];
  EXPECT_NE(plain[4].find("Error Code = 10010"), std::string::npos) << plain[4];
  EXPECT_NE(plain[4].find(typed + " is no number"), std::string::npos) << plain[4];
  EXPECT_NE(plain[5].find("Error Code = 12020"), std::string::npos) << plain[5];
  for (const std::string& page : {plain[0], plain[1], plain[3], plain[4], plain[5]})
    EXPECT_EQ(page.find("Content-type: text/html\n"), 0u) << page;

  struct Case {
    const char* value;
    const char* header;  // null: the value is refused
  } cases[] = {
      {"utf-8", "Content-type: text/html; charset=utf-8\n"},
      {"ISO_8859-1:1987", "Content-type: text/html; charset=ISO_8859-1:1987\n"},
      {"utf-8; x=1", nullptr},
      {"<b>", nullptr},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "Content-type: text/html; charset=abcdefghijklmnopqrstuvwxyzabcdefghijklmn\n"},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmno", nullptr},  // 41 characters
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = replies(std::string("Charset=") + c.value + "\n", &log);
    ASSERT_EQ(got.size(), plain.size()) << c.value;
    for (size_t i = 0; i < got.size(); ++i) {
      std::string expected = plain[i];
      if (c.header != nullptr && i != 2) expected.replace(0, std::string("Content-type: text/html\n").size(), c.header);
      EXPECT_EQ(got[i], expected) << c.value << ", reply " << i;
    }
    EXPECT_EQ(log.find("Charset in section Template is no charset name and is ignored") != std::string::npos,
              c.header == nullptr)
        << c.value << ": " << log;
  }
}

TEST_F(ServerTest, ClientAddressOutsideAllowedClientsIsRefused) {
  // Loopback answers on all of 127.0.0.0/8; only 127.0.0.1 is allowed.
  for (int port : {server_->request_port(), server_->preset_port()}) {
    Socket s(server_->connect_tcp(port, "127.0.0.2"));
    ASSERT_TRUE(s.is_open());
    Reply reply = exchange(s.fd(), SocketKind::kTcp, CgiRequest::for_template("/t/hello").packets());
    EXPECT_FALSE(reply.ended);
    EXPECT_EQ(reply.text, "");
  }
  EXPECT_EQ(count_of(server_->read_log(), "Refused a connection from 127.0.0.2"), 2u);
  // The allowed address is still served.
  EXPECT_TRUE(server_->request_tcp(CgiRequest::for_template("/t/hello")).ended);
}

TEST_F(ServerTest, UserCountCountsRequestConnectionsButNotPresetOnes) {
  Socket preset(server_->connect_tcp(server_->preset_port()));
  ASSERT_TRUE(preset.is_open());
  Socket tcp(server_->connect_tcp(server_->request_port()));
  ASSERT_TRUE(tcp.is_open());
  ASSERT_TRUE(server_->wait_for_line("Zarnex Current No. of Users: 1"));
  Socket local(server_->connect_local());
  ASSERT_TRUE(local.is_open());
  ASSERT_TRUE(server_->wait_for_line("Zarnex Current No. of Users: 2"));

  // Clients that close without sending get 12020 on a dead connection; the
  // count goes back to 0 while the preset connection is still open.
  tcp.close();
  local.close();
  ASSERT_TRUE(server_->wait_for_line("Zarnex Current No. of Users: 0"));
  for (const std::string& line : server_->lines()) EXPECT_NE(line, "Zarnex Current No. of Users: 3");
}

// An accept that fails for lack of descriptors leaves the listener at work:
// a client that connected meanwhile is served once descriptors are free.
TEST_F(ServerTest, ListenerOutlivesALackOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime needs descriptors of its own for its checks (a
  // pipe to probe memory), so without any it reports errors that are none.
  GTEST_SKIP() << "the sanitizer runtime cannot run without descriptors";
#endif
  pid_t pid = server_->pid();
  auto lowest_free = [pid] {
    int fd = 0;
    while (access(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), F_OK) == 0) ++fd;
    return fd;
  };
  std::atomic<bool> connected{false};
  auto request = [this, &connected] {
    Socket s(server_->connect_tcp(server_->request_port()));
    connected = true;
    return s.is_open() ? exchange(s.fd(), SocketKind::kTcp, CgiRequest::for_template("/t/hello").packets()) : Reply{};
  };
  rlimit old{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
  // The server's lowest free descriptor as its limit, so that every new one
  // fails; taken again until it holds still (the server may have had a
  // descriptor open for a moment).
  rlimit tight = old;
  for (int tries = 0; tries < 50; ++tries) {
    tight.rlim_cur = static_cast<rlim_t>(lowest_free());
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (static_cast<rlim_t>(lowest_free()) == tight.rlim_cur) break;
  }
  // A client connects; the listener, woken at once by the pending client,
  // finds no descriptor for it: the client waits (and the listener tries
  // again and again) until the limit is lifted.
  Reply waiting;
  std::thread client([&] { waiting = request(); });
  EXPECT_TRUE(wait_until([&] { return connected.load(); }));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
  client.join();
  EXPECT_TRUE(waiting.ended) << waiting.failure;
  // The listener is still at work once descriptors are free again.
  Reply after = request();
  EXPECT_TRUE(after.ended) << after.failure;
  EXPECT_NE(after.text.find("Hello page"), std::string::npos) << after.text;
  // The run of failed accepts is logged once when it starts (a line that
  // itself needs a descriptor and may be lost) and once, with its count,
  // when it ends.
  std::string log = server_->read_log();
  EXPECT_LE(count_of(log, "Can't accept a connection: out of descriptors\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "Accepting connections again after "), 1u) << log;
  EXPECT_EQ(count_of(log, " accepts that lacked descriptors\n"), 1u) << log;
}

TEST_F(ServerTest, StartingASecondServerOnTheSamePortsFails) {
  int status = 0;
  std::string out = run_program({ZRNXSVR_PATH, "--config-dir", server_->site() + "/config", "--run-dir",
                                 server_->site() + "/run", "--request-port",
                                 std::to_string(server_->request_port()), "--preset-port",
                                 std::to_string(server_->preset_port())},
                                &status);
  EXPECT_EQ(status, 1);
  // The running server keeps its local socket and goes on serving.
  EXPECT_TRUE(server_->request_local(CgiRequest::for_template("/t/hello")).ended);
}

class EchoFormServerTest : public ServerTest {
 protected:
  std::map<std::string, std::string> ini_extra() override { return {{"Log", "EchoForm=1\n"}}; }

  // Registers a preset variable and waits until the server closed the
  // connection, which it does once the registration is stored.
  void register_preset(const char* address, const char* name, const char* value) {
    Socket s(server_->connect_tcp(server_->preset_port()));
    ASSERT_TRUE(s.is_open());
    ASSERT_EQ(tcp_send_packet(s.fd(), address), 1);
    ASSERT_EQ(tcp_send_packet(s.fd(), name), 1);
    ASSERT_EQ(tcp_send_packet(s.fd(), value), 1);
    ASSERT_TRUE(wait_closed(s.fd()));
  }
};

TEST_F(EchoFormServerTest, PresetVariableIsGivenToLaterRequestsFromThatAddress) {
  register_preset("10.0.0.7", "color", "red");
  register_preset("10.0.0.7", "COLOR", "blue");

  int status = -1;
  std::string appended = server_->zrnxreq(false, {"-T", "/t/hello", "-e", "remote_addr=10.0.0.7"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(appended.find("color=blue<BR>"), std::string::npos) << appended;
  EXPECT_EQ(appended.find("red"), std::string::npos);

  Reply replaced =
      server_->request_local(CgiRequest::for_template("/t/hello", "10.0.0.7").with_variable("Color", "green"));
  EXPECT_NE(replaced.text.find("Color=blue<BR>"), std::string::npos) << replaced.text;
  EXPECT_EQ(replaced.text.find("green"), std::string::npos);

  Reply other = server_->request_tcp(CgiRequest::for_template("/t/hello", "10.0.0.8"));
  EXPECT_TRUE(other.ended);
  EXPECT_EQ(other.text.find("olor="), std::string::npos);
}

TEST_F(EchoFormServerTest, PresetPeerThatSendsTwoPacketsRegistersNothing) {
  Socket s(server_->connect_tcp(server_->preset_port()));
  ASSERT_TRUE(s.is_open());
  ASSERT_EQ(tcp_send_packet(s.fd(), "10.0.0.7"), 1);
  ASSERT_EQ(tcp_send_packet(s.fd(), "color"), 1);
  ASSERT_EQ(shutdown(s.fd(), SHUT_WR), 0);
  ASSERT_TRUE(wait_closed(s.fd()));
  Reply reply = server_->request_tcp(CgiRequest::for_template("/t/hello", "10.0.0.7"));
  EXPECT_TRUE(reply.ended);
  EXPECT_EQ(reply.text.find("color="), std::string::npos);
}

TEST_F(EchoFormServerTest, FiftyConcurrentClientsEachGetTheirOwnPage) {
  constexpr int kClients = 50;
  std::vector<Reply> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      CgiRequest request = CgiRequest::for_template("/t/hello").with_variable("client", std::to_string(i));
      replies[i] = i % 2 ? server_->request_tcp(request) : server_->request_local(request);
    });
  }
  for (std::thread& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_TRUE(replies[i].ended) << i << " " << replies[i].failure;
    EXPECT_NE(replies[i].text.find("client=" + std::to_string(i) + "<BR>"), std::string::npos) << i;
    EXPECT_EQ(count_of(replies[i].text, "client="), 1u) << i;
    EXPECT_EQ(count_of(replies[i].text, "Hello page"), 1u) << i;
  }
  ASSERT_TRUE(server_->wait_for_line("Zarnex Current No. of Users: 0"));
}

TEST_F(ServerTest, RefreshPicksUpAChangedConfiguration) {
  Reply before = server_->request_tcp(CgiRequest::for_template("/t/hello"));
  ASSERT_EQ(before.text.find("The CGI Variables:"), std::string::npos);

  server_->write_ini({{"Log", "EchoCGI=1\n"}});
  server_->send_signal(SIGHUP);
  bool refreshed = false;
  for (int i = 0; i < 600 && !refreshed; ++i) {
    Reply after = server_->request_tcp(CgiRequest::for_template("/t/hello"));
    refreshed = after.text.find("The CGI Variables:") != std::string::npos;
    if (!refreshed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(refreshed);
}

class NoPipeServerTest : public ServerTest {
 protected:
  std::map<std::string, std::string> ini_extra() override { return {{"Admin", "EnableNamedPipe=0\n"}}; }
};

TEST_F(NoPipeServerTest, WithoutTheLocalSocketRequestsArriveOnTcp) {
  EXPECT_NE(access(server_->socket_path().c_str(), F_OK), 0);
  EXPECT_TRUE(server_->request_tcp(CgiRequest::for_template("/t/hello")).ended);
}

TEST(ServerStart, StaleLocalSocketIsReplaced) {
  ServerProcess server;
  server.write_file("templates/hello.zrm", kHelloTemplate);
  {
    // A socket file whose server has ended.
    Socket stale;
    ASSERT_EQ(listen_unix(server.socket_path().c_str(), stale), 1);
  }
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(server.request_local(CgiRequest::for_template("/t/hello")).ended);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  // A clean stop removes the socket file the server made.
  EXPECT_NE(access(server.socket_path().c_str(), F_OK), 0);
}

// A socket file that another server made in the stopped server's place
// stays.
TEST(ServerStart, AStopLeavesAnotherServersSocketFile) {
  ServerProcess server;
  ASSERT_TRUE(server.start());
  ASSERT_EQ(unlink(server.socket_path().c_str()), 0);
  Socket other;
  ASSERT_EQ(listen_unix(server.socket_path().c_str(), other), 1);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(access(server.socket_path().c_str(), F_OK), 0);
}

TEST(ServerStart, PortInUseEndsTheProgramWithStatus1) {
  ServerProcess server;
  Socket taken;
  ListenFailure failure;
  ASSERT_EQ(listen_tcp(server.request_port(), 1000, taken, &failure), 1);
  EXPECT_FALSE(server.start_once());
  EXPECT_EQ(server.wait_for_exit(), 1);
}

TEST(ServerStart, OptionsAndMissingConfigurationFolder) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output;
  } cases[] = {
      {{"--help"}, 0, "--max-workers N"},
      {{"--version"}, 0, "2.1 Client-Server"},
      {{"--config-dir", "/nonexistent/zarnex-config"}, 1, ""},
      {{"--request-port", "seventy"}, 2, ""},
      {{"--max-workers", "0"}, 2, ""},
      {{"--max-workers", "1025"}, 2, ""},
      {{"--config-dir"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ZRNXSVR_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    int status = -1;
    std::string out = run_program(argv, &status);
    EXPECT_EQ(status, c.status) << c.args[0];
    EXPECT_NE(out.find(c.output), std::string::npos) << c.args[0];
  }
}

// The demo site as scripts/demo.sh runs it: every page it lists is served.
TEST(DemoSite, EveryDemoPageIsServed) {
  ServerProcess server(SiteFolder{ZARNEX_DEMO_DIR});
  ASSERT_TRUE(server.start());
  struct Case {
    const char* args;
    const char* expected;
  } cases[] = {
      {"/demo/index", "This page was requested without a form"},
      {"/demo/loops", "<LI>an even number</LI>"},
      {"/demo/loops", "medium"},
      {"/demo/loops", "<LI>ZARNEX LOOPS has 12 characters; \"loops\" starts at 8</LI>"},
      {"/demo/loops", "<LI>Zarnex, loops and Zarnex l00ps</LI>"},
      {"/demo/loops", "<LI>Zarnex+loops</LI>"},
      {"/demo/include", "Footer: included from parts/footer.zrm."},
      {"/demo/cookie", "Set-Cookie:demo=7;expires="},
      {"/demo/redirect", "Location:/cgi-bin/zrnx?template=/demo/index\n\n"},
      {"/demo/error", "Error Code = 12100: Invalid value"},
      {"/demo/plain.txt", "Content-type: text/plain; charset=utf-8\n\nThis is demo/templates/plain.txt"},
      {"/demo/form", "<H2>A form sent with POST, with a file field</H2>"},
      {"/demo/missing", "Error Code = 10220: The template or file was not found"},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string out = server.zrnxreq(true, {"-T", c.args}, &status);
    EXPECT_EQ(status, 0) << c.args;
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.args << ": " << out;
  }
  int status = -1;
  std::string loops = server.zrnxreq(false, {"-T", "/demo/loops"}, &status);
  EXPECT_EQ(count_of(loops, "<LI>tick</LI>"), 3u) << loops;
  loops = server.zrnxreq(false, {"-T", "/demo/loops", "name=<Ann>"}, &status);
  EXPECT_NE(loops.find("<LI>Hello &lt;Ann&gt;</LI>"), std::string::npos) << loops;
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zrn::test
