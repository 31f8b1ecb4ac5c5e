// Requests bounded in time and number, through the real zrnxsvr: a request
// must arrive whole within the socket time-out however slowly its bytes
// come, connections beyond the workers wait their turn, and a template
// stops once its front end is gone or its time limit has passed.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "proto/packet.h"
#include "testing/server_process.h"

namespace zrn::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kHelloTemplate = "<HTML><BODY>Hello page</BODY>\n";
constexpr const char* kStoppedLine = "Error: The template ran past its time limit (ZrnThreadTimeout) and was stopped";
constexpr const char* kGoneLine = "The front end is gone: the template stops";

// The packets of a request as the bytes on the wire.
std::string wire_bytes(const std::vector<std::string>& packets) {
  std::string bytes;
  for (const std::string& packet : packets) {
    unsigned char header[kPacketHeaderSize];
    encode_packet_length(header, static_cast<int32_t>(packet.size()));
    bytes.append(reinterpret_cast<const char*>(header), sizeof header);
    bytes += packet;
  }
  return bytes;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool readable_within(int fd, int milliseconds) {
  pollfd waiting{fd, POLLIN, 0};
  return ::poll(&waiting, 1, milliseconds) > 0;
}

// CPU time (user and system) the process has used so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stoll(field);
    if (n == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class BoundsTest : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::string> ini = {}, std::vector<std::string> arguments = {}) {
    server_ = std::make_unique<ServerProcess>(std::move(ini));
    server_->set_arguments(std::move(arguments));
    server_->write_file("templates/hello.zrm", kHelloTemplate);
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->stop(SIGTERM), 0);
    }
  }

  // Waits (up to kHangLimit) until the log holds the text.
  bool log_shows(const std::string& text) {
    return wait_until([&] { return server_->read_log().find(text) != std::string::npos; });
  }

  std::unique_ptr<ServerProcess> server_;
};

// A client that sends its request one byte a second, each byte well within
// the socket's time-out, is cut when the whole request has taken 20 seconds
// (never sooner), long before all of its bytes went through.
TEST_F(BoundsTest, ASlowSenderIsCutWhenTheWholeRequestTakesTooLong) {
  start();
  Socket s(server_->connect_tcp(server_->request_port()));
  ASSERT_TRUE(s.is_open());
  socket_set_timeouts(s.fd(), kHangLimitMs);
  std::string bytes = wire_bytes(CgiRequest::for_template("/t/hello")
                                     .with_variable("padding", std::string(100, 'p'))
                                     .packets());
  Clock::time_point started = Clock::now();
  size_t sent = 0;
  bool answered = false;
  ASSERT_GT(bytes.size(), 100u);  // minutes at a byte a second
  while (sent < bytes.size()) {
    if (socket_send_all(s.fd(), bytes.data() + sent, 1, 0) != 1) break;  // cut
    ++sent;
    if ((answered = readable_within(s.fd(), 1000))) break;
  }
  double cut_after = seconds_since(started);
  ASSERT_LT(sent, bytes.size()) << "the whole request went through, one byte a second";
  EXPECT_GT(cut_after, 15.0);
  if (answered) {
    Reply reply = exchange(s.fd(), SocketKind::kTcp, {});
    if (reply.ended) {
      EXPECT_NE(reply.text.find("12020"), std::string::npos) << reply.text;
    }
  }
  EXPECT_TRUE(server_->wait_for_line("Zarnex Current No. of Users: 0"));
}

// The drain after a request that failed half-way belongs to the same 20
// seconds: a peer that goes on trickling after its bad item is cut when the
// request's time is up, not 20 seconds after the failure. The failure
// comes 14 seconds in, so a drain of its own would end 34 seconds in at the
// soonest: a cut before then, however late the server is, is the right one.
TEST_F(BoundsTest, TheDrainAfterAFailedRequestIsPartOfItsTime) {
  start();
  Socket s(server_->connect_tcp(server_->request_port()));
  ASSERT_TRUE(s.is_open());
  socket_set_timeouts(s.fd(), kHangLimitMs);
  Clock::time_point started = Clock::now();
  std::string good = wire_bytes({"__BeginCGI", "11;" + std::string(200, 'q')});
  // Valid bytes for about 14 seconds, then an item type that fails the request.
  size_t sent = 0;
  while (seconds_since(started) < 14 && sent < good.size()) {
    ASSERT_EQ(socket_send_all(s.fd(), good.data() + sent, 1, 0), 1);
    ++sent;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_GT(seconds_since(started), 13.0);
  // The rest of the item, so that the server reads the next packet, a bad one.
  ASSERT_EQ(socket_send_all(s.fd(), good.data() + sent, good.size() - sent, 0), 1);
  std::string bad = wire_bytes({"45;x"});
  ASSERT_EQ(socket_send_all(s.fd(), bad.data(), bad.size(), 0), 1);
  // The 12020 page arrives; the peer goes on sending until the server closes.
  Reply reply = exchange(s.fd(), SocketKind::kTcp, {});
  EXPECT_TRUE(reply.ended) << reply.failure;
  EXPECT_NE(reply.text.find("12020"), std::string::npos) << reply.text;
  double closed_after = 0;
  while (seconds_since(started) < 60) {
    if (socket_send_all(s.fd(), "z", 1, 0) != 1) {
      closed_after = seconds_since(started);
      break;
    }
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_GT(closed_after, 15.0);
  EXPECT_LT(closed_after, 34.0) << "a drain of its own runs to 34 seconds or later";
}

// With every worker busy the server accepts nothing more: the next client
// waits in the listen queue and is served as soon as a worker is free.
TEST_F(BoundsTest, ConnectionsBeyondTheWorkersWaitTheirTurn) {
  start({}, {"--max-workers", "2"});
  std::vector<Socket> idle(2);
  for (Socket& s : idle) {
    s.reset(server_->connect_tcp(server_->request_port()));
    ASSERT_TRUE(s.is_open());
  }
  ASSERT_TRUE(server_->wait_for_line("Zarnex Current No. of Users: 2"));

  std::atomic<bool> served{false};
  Reply waiting;
  std::thread client([&] {
    Socket s(server_->connect_tcp(server_->request_port()));
    socket_set_timeouts(s.fd(), kHangLimitMs);
    waiting = exchange(s.fd(), SocketKind::kTcp, CgiRequest::for_template("/t/hello").packets());
    served = true;
  });
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(served.load()) << "served beyond the bound of two workers";

  idle[0].close();  // that worker answers a dead socket and is free again
  client.join();
  EXPECT_TRUE(waiting.ended) << waiting.failure;
  EXPECT_NE(waiting.text.find("Hello page"), std::string::npos) << waiting.text;
  idle[1].close();
  ASSERT_TRUE(server_->wait_for_line("Zarnex Current No. of Users: 0"));
  for (const std::string& line : server_->lines()) EXPECT_NE(line, "Zarnex Current No. of Users: 3");
}

// A client that hangs up on a page of two billion loop passes: the next
// pass finds the front end gone, and the server's CPU falls silent.
TEST_F(BoundsTest, ATemplateStopsWhenItsFrontEndHangsUp) {
  start({{"Admin", "ZrnThreadTimeout=0\n"}});
  server_->write_file("templates/endless.zrm",
                      "<zrnFor i = 1 to 2000000000>pass #i# of a loop that no reader waits for<BR>\n</zrnFor>");
  {
    Socket s(server_->connect_tcp(server_->request_port()));
    ASSERT_TRUE(s.is_open());
    socket_set_timeouts(s.fd(), kHangLimitMs);
    for (const std::string& packet : CgiRequest::for_template("/t/endless.zrm").packets())
      ASSERT_EQ(tcp_send_packet(s.fd(), packet.c_str()), 1);
    size_t received = 0;
    while (received < 64 * 1024) {
      PacketBlock block;
      int32_t length = tcp_recv_packet(s.fd(), block);
      ASSERT_GE(length, 0) << "the page ended before the client hung up";
      received += static_cast<size_t>(length);
    }
  }  // the client hangs up
  ASSERT_TRUE(log_shows(kGoneLine)) << server_->read_log().substr(0, 2000);
  ASSERT_TRUE(server_->wait_for_line("Zarnex Current No. of Users: 0"));
  double before = cpu_seconds(server_->pid());
  std::this_thread::sleep_for(2s);
  double used = cpu_seconds(server_->pid()) - before;
  EXPECT_LT(used, 1.0) << "the server still burns CPU after its client left";
}

// ZrnThreadTimeout: a template still running when its seconds are up stops
// at its next tag or loop pass, with a level-2 log line and the error page;
// a loop with no output at all stops the same way. The limit leaves a page
// that ends ample time on a busy machine.
TEST_F(BoundsTest, TheTimeLimitStopsAnEndlessLoop) {
  start({{"Admin", "ZrnThreadTimeout=5\n"}});
  server_->write_file("config/zrnx_msg.ini", "[ErrorMsg]\n12080c=The template stopped\n");
  server_->write_file("templates/loud.zrm", "<zrnWhile 1>tick </zrnWhile>never here");
  server_->write_file("templates/silent.zrm",
                      "before<zrnSet n = 0><zrnWhile 1 NoOutput><zrnSet n = #n + 1#></zrnWhile>never here");
  for (const char* page : {"/t/loud.zrm", "/t/silent.zrm"}) {
    Reply reply = server_->request_tcp(CgiRequest::for_template(page));
    EXPECT_TRUE(reply.ended) << page << ": " << reply.failure;
    EXPECT_NE(reply.text.find("Error Code = 12080: The template stopped"), std::string::npos) << page;
    EXPECT_EQ(reply.text.find("never here"), std::string::npos) << page;
  }
  EXPECT_EQ(count_of(server_->read_log(), kStoppedLine), 2u);
  // A page that ends in time is served whole.
  Reply hello = server_->request_tcp(CgiRequest::for_template("/t/hello"));
  EXPECT_NE(hello.text.find("Hello page"), std::string::npos) << hello.text;
}

}  // namespace
}  // namespace zrn::test
