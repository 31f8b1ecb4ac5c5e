// A front end that leaves before its reply has ended, through the real
// zrnxsvr on SQLite and on PostgreSQL. The request sees the closed
// connection without sending anything: at its next tag or loop pass, before
// every statement that may change data and before a transaction's commit,
// and stops as after a failed send (the log line, its transaction rolled
// back). A front end that stays gets its page and its row.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "proto/packet.h"
#include "testing/databases.h"
#include "testing/server_process.h"

namespace zrn::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kGoneLine = "The front end is gone: the template stops";
constexpr const char* kMessages = "[ErrorMsg]\n10023c=Statement failed\n12080c=Template failed\n";
// More page text than the send buffer holds: a body of it reaches the front
// end before the template waits.
const std::string kBefore(2000, 'b');

// Whether every thread of the process has stopped (a SIGSTOP took hold).
bool all_threads_stopped(pid_t pid) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t name_end = text.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= text.size() || text[name_end + 2] != 'T') return false;
  }
  return !error;
}

// A front end on its own connection: sends the request, reads the reply's
// bodies as they arrive, and may leave at any point.
class FrontEnd {
 public:
  FrontEnd(const ServerProcess& server, bool tcp, const CgiRequest& request)
      : kind_(tcp ? SocketKind::kTcp : SocketKind::kPipe),
        socket_(tcp ? ServerProcess::connect_tcp(server.request_port()) : server.connect_local()) {
    EXPECT_TRUE(socket_.is_open());
    for (const std::string& packet : request.packets()) {
      if (socket_.is_open()) {
        EXPECT_EQ(send_packet(socket_.fd(), kind_, packet.c_str()), 1);
      }
    }
  }

  // Reads bodies until the text holds part; false when the reply ended or
  // broke first.
  bool read_until(const std::string& part) {
    while (text.find(part) == std::string::npos)
      if (!next_body()) return false;
    return true;
  }
  void read_to_the_end() {
    while (next_body()) {
    }
  }
  void leave() { socket_.close(); }

  std::string text;
  bool ended = false;

 private:
  bool next_body() {
    if (ended || !socket_.is_open()) return false;
    PacketBlock marker, body;
    if (recv_packet(socket_.fd(), kind_, marker) < 0) return false;
    if (std::string(marker.get()) == "__EndReply") {
      ended = true;
      return false;
    }
    int32_t length = recv_packet(socket_.fd(), kind_, body);
    if (std::string(marker.get()) != "__Body" || length < 0) return false;
    text.append(body.get(), static_cast<size_t>(length));
    return true;
  }

  SocketKind kind_;
  Socket socket_;
};

class FrontEndGone : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sql("drop table if exists gone_rows; create table gone_rows (n integer)");
    // No time limit: only the front end's leaving stops a page here.
    start_server("", {{"ZrnRun", "ZrnRunEnabled=1\n"}, {"Admin", "ZrnThreadTimeout=0\n"}}, kMessages);
    if (HasFatalFailure()) return;
    // Waits until the file $1 exists (two minutes at most), letting go of
    // the server's standard error.
    const std::string wait = server_->site() + "/files/wait.sh";
    std::ofstream(wait) << "#!/bin/sh\nexec 2>/dev/null\ni=0\n"
                           "while [ ! -e \"$1\" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n";
    ::chmod(wait.c_str(), 0755);
  }

  // A zrnRun tag that waits until the test calls go(name).
  std::string wait_tag(const std::string& name) const {
    return "<zrnRun exe=\"" + server_->site() + "/files/wait.sh\" inpara=\"" + server_->site() + "/files/" + name +
           "\" timeout=\"INFINITE\">";
  }
  void go(const std::string& name) const { std::ofstream(server_->site() + "/files/" + name) << "go"; }

  std::string insert_tag(int n) const {
    return "<zrnDbQuery Name=i" + std::to_string(n) + " DataSource=" + ds() +
           " Sql=\"insert into gone_rows (n) values (" + std::to_string(n) + ")\">";
  }
  std::string rows(int n) { return sql("select count(*) from gone_rows where n = " + std::to_string(n)); }

  // Waits (up to 60 seconds) until the log holds the text `times` times.
  bool log_shows(const std::string& text, size_t times = 1) {
    for (auto end = Clock::now() + 60s; Clock::now() < end; std::this_thread::sleep_for(50ms))
      if (count_of(server_->read_log(), text) >= times) return true;
    return false;
  }
};

INSTANTIATE_TEST_SUITE_P(Odbc, FrontEndGone, ::testing::ValuesIn(kBackends), backend_name);

// A template that waits, then inserts: the front end that gives up during
// the wait leaves no row (and no commit of a transaction whose statements
// ran before it left); the front end that stays gets the page and the row.
TEST_P(FrontEndGone, AFrontEndThatLeavesDuringAWaitLeavesNoRowOneThatStaysGetsIt) {
  const struct {
    const char* what;
    bool tcp;
    bool stays;
    bool in_transaction;  // the insert before the wait, in a transaction that ends after it
  } cases[] = {
      {"leaves, local socket", false, false, false}, {"leaves, TCP", true, false, false},
      {"leaves, transaction", true, false, true},    {"stays", false, true, false},
      {"stays, transaction", true, true, true},
  };
  size_t gone = 0;
  for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.what);
    const std::string release = "go" + std::to_string(n);
    const std::string name = "wait" + std::to_string(n);
    server_->write_file("templates/" + name + ".zrm",
                        c.in_transaction
                            ? "<zrnDbTransaction>" + insert_tag(n) + kBefore + wait_tag(release) +
                                  "</zrnDbTransaction>ended"
                            : kBefore + wait_tag(release) + insert_tag(n) + "ended");
    FrontEnd front_end(*server_, c.tcp, CgiRequest::for_template("/t/" + name));
    ASSERT_TRUE(front_end.read_until(kBefore)) << "the page runs up to its wait";
    if (!c.stays) front_end.leave();
    go(release);
    if (c.stays) {
      front_end.read_to_the_end();
      EXPECT_TRUE(front_end.ended);
      EXPECT_NE(front_end.text.find(kBefore + "ended"), std::string::npos) << front_end.text;
      EXPECT_EQ(rows(n), "1");
      continue;
    }
    ASSERT_TRUE(log_shows(kGoneLine, ++gone)) << server_->read_log();
    ASSERT_TRUE(log_shows("---End All---", static_cast<size_t>(n) + 1));
    EXPECT_EQ(rows(n), "0");
    if (c.in_transaction) {
      EXPECT_NE(server_->read_log().find("Transaction rolled back"), std::string::npos);
    }
  }
  EXPECT_EQ(count_of(server_->read_log(), kGoneLine), gone) << "once per request";
}

// A front end that sent its request and gave up while the server was
// stopped: when the server goes on it finds the connection closed and runs
// neither the template's insert nor the form's.
TEST_P(FrontEndGone, ARequestWhoseFrontEndLeftWhileTheServerWasStoppedWritesNothing) {
  server_->write_file("templates/insert.zrm", insert_tag(1) + "inserted");
  server_->write_file("templates/form.zrm", "never run");
  CgiRequest by_template = CgiRequest::for_template("/t/insert");
  CgiRequest by_form = CgiRequest::for_template("/t/form");
  by_form.with_variable("n", "2").with_variable("action", "insert").with_variable("datasource", ds());
  by_form.with_variable("tablename", "gone_rows");
  size_t ended = 0;
  for (const CgiRequest* request : {&by_template, &by_form}) {
    server_->send_signal(SIGSTOP);
    const auto give_up = Clock::now() + 30s;
    while (!all_threads_stopped(server_->pid()) && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(all_threads_stopped(server_->pid()));
    {
      FrontEnd front_end(*server_, true, *request);
      front_end.leave();
    }
    server_->send_signal(SIGCONT);
    ASSERT_TRUE(log_shows("---End All---", ++ended)) << server_->read_log();
  }
  EXPECT_EQ(count_of(server_->read_log(), kGoneLine), 2u) << server_->read_log();
  EXPECT_EQ(sql("select count(*) from gone_rows"), "0");
  // The same requests from a front end that waits for its reply write.
  for (const CgiRequest* request : {&by_template, &by_form}) {
    FrontEnd front_end(*server_, true, *request);
    front_end.read_to_the_end();
    EXPECT_TRUE(front_end.ended);
  }
  EXPECT_EQ(sql("select n from gone_rows order by n"), "1\n2");
}

// A page that computes long without output sends nothing that could fail:
// it stops at a loop pass soon after its front end left (the time limit is
// off, and the loop has no end of its own).
TEST_P(FrontEndGone, APageThatComputesLongStopsAfterItsFrontEndLeft) {
  server_->write_file("templates/long.zrm",
                      "<zrnSet n = 0><zrnWhile 1 NoOutput><zrnSet n = #n + 1#></zrnWhile>never here");
  {
    FrontEnd front_end(*server_, true, CgiRequest::for_template("/t/long"));
    // Nothing arrives (the page has no output yet): the log says it runs.
    ASSERT_TRUE(log_shows("Loaded template file: ")) << server_->read_log();
  }
  ASSERT_TRUE(log_shows(kGoneLine)) << server_->read_log();
  EXPECT_TRUE(log_shows("---End All---")) << server_->read_log();
}

}  // namespace
}  // namespace zrn::test
