#include "host/server.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "proto/packet.h"
#include "runtime/status.h"
#include "runtime/tempname.h"
#include "testing/test_config.h"

namespace zrn {
namespace {

std::atomic<int> g_title_changes{0};
void count_title_change() { ++g_title_changes; }

std::string shown_title() {
  char title[kStatusTitleSize];
  copy_status_title(title, sizeof title);
  return title;
}

TEST(UserCount, BusyAndIdleShowAtOnceOtherChangesAtMostOncePerInterval) {
  EXPECT_EQ(shown_title(), "Zarnex Idle");
  ASSERT_EQ(get_user_count(), 0);
  g_title_changes = 0;
  set_title_observer(count_title_change);

  user_count_increment();  // 0 -> 1: at once
  EXPECT_EQ(shown_title(), "Zarnex Current No. of Users: 1");
  EXPECT_EQ(show_pending_title(), -1);
  user_count_increment();  // 1 -> 2 within the interval: pending
  EXPECT_EQ(get_user_count(), 2);
  EXPECT_EQ(shown_title(), "Zarnex Current No. of Users: 1");
  int32_t due = show_pending_title();
  EXPECT_GT(due, 0);
  EXPECT_LE(due, kTitleIntervalMs);
  EXPECT_EQ(g_title_changes.load(), 2);  // told of the pending count
  user_count_increment();                // 2 -> 3: still pending, nobody told again
  user_count_decrement();
  EXPECT_EQ(g_title_changes.load(), 2);

  std::this_thread::sleep_for(std::chrono::milliseconds(kTitleIntervalMs + 50));
  EXPECT_EQ(show_pending_title(), -1);  // due: shown now
  EXPECT_EQ(shown_title(), "Zarnex Current No. of Users: 2");
  EXPECT_EQ(g_title_changes.load(), 3);

  user_count_decrement();  // 2 -> 1 within the interval: pending
  EXPECT_EQ(shown_title(), "Zarnex Current No. of Users: 2");
  user_count_decrement();  // 1 -> 0: at once, so the idle title is true
  EXPECT_EQ(shown_title(), "Zarnex Current No. of Users: 0");
  EXPECT_EQ(show_pending_title(), -1);
  EXPECT_EQ(g_title_changes.load(), 5);
  set_title_observer(nullptr);
}

TEST(UserCount, ATitleSwitchedOffCountsButShowsNothing) {
  ASSERT_EQ(get_user_count(), 0);
  // "Zarnex Idle" when this test runs alone; what the tests before it left otherwise.
  const std::string title_before = shown_title();
  g_title_changes = 0;
  set_title_observer(count_title_change);
  set_status_title_enabled(false);
  user_count_increment();
  user_count_increment();
  EXPECT_EQ(get_user_count(), 2);
  user_count_decrement();
  user_count_decrement();
  EXPECT_EQ(shown_title(), title_before);
  EXPECT_EQ(show_pending_title(), -1);
  EXPECT_EQ(g_title_changes.load(), 0);
  set_status_title_enabled(true);
  set_title_observer(nullptr);
}

TEST(UserCount, ConcurrentChangesLoseNothing) {
  int32_t before = get_user_count();
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([] {
      for (int n = 0; n < 1000; ++n) {
        user_count_increment();
        user_count_decrement();
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(get_user_count(), before);
}

TEST(UserCount, TitleIsCutToItsBuffer) {
  char small[8];
  copy_status_title(small, sizeof small);
  EXPECT_EQ(std::string(small).size(), sizeof small - 1);
}

int refuse_to_start(void (*)(void*), void*) { return 0; }

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The whole reply to a request without a template (the information page);
// false when "__EndReply" did not arrive.
bool information_page_served(int port) {
  Socket s;
  if (!socket_connect_tcp("127.0.0.1", port, s)) return false;
  socket_set_timeouts(s.fd(), 30000);
  for (const char* packet : {"__BeginCGI", "41;0", "42;0", "__EndCGI"}) {
    if (!tcp_send_packet(s.fd(), packet)) return false;
  }
  for (;;) {
    PacketBlock block;
    if (tcp_recv_packet(s.fd(), block) < 0) return false;
    if (std::strcmp(block.get(), "__EndReply") == 0) return true;
  }
}

// The real listeners on ports of their own; only the start of the worker
// threads fails, as it does when the system has no thread to spare (the
// pool then has none started, so each connection asks for one).
TEST(Workers, AWorkerThatCannotStartCostsOnlyItsConnection) {
  testing_support::TestConfigFolder config;
  std::filesystem::path log = config.make_folder("log");
  testing_support::TestConfigFolder::write(
      config.root() / "config" / kServerIniName,
      "[Admin]\nEnableNamedPipe=0\n[Log]\nLogLevel=1\nLogFilePath=" + log.string() + "\n");
  set_server_ports(0, 0);
  set_worker_starter(refuse_to_start);
  ASSERT_EQ(start_server_threads(), 1) << start_failure_text();
  int32_t users = get_user_count();

  for (int port : {request_port(), preset_port()}) {
    Socket s;
    ASSERT_EQ(socket_connect_tcp("127.0.0.1", port, s), 1);
    socket_set_timeouts(s.fd(), 30000);
    char byte;
    EXPECT_EQ(::recv(s.fd(), &byte, 1, 0), 0) << "closed at once, port " << port;
  }
  EXPECT_EQ(get_user_count(), users);
  std::ifstream in(log / "zarnex.log");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(count_of(text, "Can't start a worker thread; the connection is closed\n"), 2u) << text;

  // The listeners go on: the next connection gets its worker.
  set_worker_starter(nullptr);
  EXPECT_TRUE(information_page_served(request_port()));
  remove_private_temp_folder();
}

}  // namespace
}  // namespace zrn
