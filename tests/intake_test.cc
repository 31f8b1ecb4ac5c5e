// Request intake through the real zrnxsvr: a hostile or broken front end
// costs its own request (error page 12020 where it still listens), never the
// server, and never memory sized by what the peer claims.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "proto/packet.h"
#include "testing/server_process.h"

namespace zrn::test {
namespace {

std::string header(int32_t length) {
  unsigned char bytes[kPacketHeaderSize];
  encode_packet_length(bytes, length);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

std::string packet(const std::string& payload) {
  return header(static_cast<int32_t>(payload.size())) + payload;
}

std::string begin() { return packet("__BeginCGI") + packet("15;127.0.0.1"); }

// The pid of the zrnxsvr serving site, found by its command line; -1 when
// none is found.
pid_t server_pid(const std::string& site) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return -1;
  const std::string wanted = site + "/config";
  while (dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(entry->d_name) + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find("zrnxsvr") != std::string::npos && cmdline.find(wanted) != std::string::npos)
      return static_cast<pid_t>(pid);
  }
  return -1;
}

// The peak of the process's virtual memory in KiB (VmPeak); -1 unknown.
long peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmPeak:", 0) == 0) return std::strtol(line.c_str() + 7, nullptr, 10);
  return -1;
}

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    server_->write_file("templates/hello.zrm", "<HTML>Hello page</HTML>\n");
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override { EXPECT_EQ(server_->stop(SIGTERM), 0); }  // still running, ends cleanly

  // Sends raw bytes as the front end, then either stops sending (the
  // server still gets to answer) or closes at once; returns the reply.
  Reply send_raw(SocketKind kind, const std::string& bytes, bool close_at_once = false) {
    Socket s(kind == SocketKind::kTcp ? server_->connect_tcp(server_->request_port()) : server_->connect_local());
    EXPECT_TRUE(s.is_open());
    if (!s.is_open()) return Reply{};
    socket_set_timeouts(s.fd(), 30000);
    socket_send_all(s.fd(), bytes.data(), bytes.size(), 0);
    if (close_at_once) return Reply{};
    socket_shutdown_send(s.fd());
    return exchange(s.fd(), kind, {});
  }

  std::unique_ptr<ServerProcess> server_;
};

TEST_F(IntakeTest, HostilePeerCostsOnlyItsOwnRequest) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"negative length", begin() + header(-1) + "tail"},
      {"largest length", begin() + header(INT32_MAX) + "tail"},
      {"length over the cap", begin() + header(kMaxPacketLength + 1) + "tail"},
      {"header stops half-way", begin() + header(10).substr(0, 2)},
      {"payload stops half-way", begin() + header(10) + "abc"},
      {"count above its table", begin() + packet("43;257") + packet("__EndCGI")},
      {"negative count", begin() + packet("41;-1") + packet("__EndCGI")},
      {"item without a number", begin() + packet("x;1") + packet("__EndCGI")},
      {"integer over 32 bits", begin() + packet("40;4294967296") + packet("__EndCGI")},
      // Its data packets would otherwise be read as items naming the template.
      {"upload beyond the table", begin() + packet("10129;f.txt") + packet("50;template") +
                                      packet("51;/t/hello") + packet("__EndCGI")},
  };
  pid_t pid = server_pid(server_->site());
  ASSERT_GT(pid, 0);
  long peak_before = peak_kib(pid);
  for (const auto& c : cases) {
    for (SocketKind kind : {SocketKind::kTcp, SocketKind::kPipe}) {
      Reply reply = send_raw(kind, c.bytes);
      EXPECT_TRUE(reply.ended) << c.what << ": " << reply.failure;
      EXPECT_NE(reply.text.find("Error Code = 12020"), std::string::npos) << c.what << ": " << reply.text;
      EXPECT_EQ(reply.text.find("Hello page"), std::string::npos) << c.what;
    }
  }
  // A peer that closes mid-request has nobody to answer; the server goes on.
  for (SocketKind kind : {SocketKind::kTcp, SocketKind::kPipe}) send_raw(kind, begin() + packet("50;template"), true);

  // Nothing was allocated for the lengths the peers claimed (2 GiB for the
  // largest one).
  long peak_after = peak_kib(pid);
  ASSERT_GT(peak_before, 0);
  EXPECT_LT(peak_after - peak_before, 1024L * 1024L) << peak_before << " KiB -> " << peak_after << " KiB";

  // Every later request is served as usual.
  EXPECT_NE(server_->request_tcp(CgiRequest::for_template("/t/hello")).text.find("Hello page"), std::string::npos);
  EXPECT_NE(server_->request_local(CgiRequest::for_template("/t/hello")).text.find("Hello page"),
            std::string::npos);
}

}  // namespace
}  // namespace zrn::test
