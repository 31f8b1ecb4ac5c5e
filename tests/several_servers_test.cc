// Several servers on one database behind a TCP load balancer, as the README
// ("Several servers") sets them up: two zrnxsvr on a throw-away PostgreSQL
// cluster, HAProxy in front of them running deploy/haproxy.cfg itself (its
// addresses and check times given through the environment), and many
// clients inserting and reading through HAProxy's port. A server stopped
// with SIGSTOP still completes connections in the kernel: the file's health
// check, a whole request that waits for "__EndReply", takes it out, and
// brings it back after SIGCONT; a server killed outright is passed over at
// once.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "proto/packet.h"
#include "testing/databases.h"
#include "testing/server_process.h"

namespace zrn::test {
namespace {

constexpr const char* kHaproxy = "/usr/sbin/haproxy";
constexpr const char* kConfig = ZARNEX_DEPLOY_DIR "/haproxy.cfg";
constexpr int kClients = 16;
constexpr auto kStateLimit = kHangLimit;  // a server taken out or brought back

// The hex text of the health check's request in the configuration file.
std::string configured_check() {
  std::ifstream in(kConfig);
  const std::string key = "tcp-check send-binary ";
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(key);
    if (at != std::string::npos && line.find_first_not_of(' ') == at) return line.substr(at + key.size());
  }
  return "";
}

// The bytes the server's own packet code sends for a request without a
// template (the information page), as lower-case hex.
std::string information_request_hex() {
  Socket ends[2];
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return "";
  ends[0].reset(fds[0]);
  ends[1].reset(fds[1]);
  for (const std::string& packet : CgiRequest{}.packets())
    if (send_packet(ends[0].fd(), SocketKind::kTcp, packet.c_str()) != 1) return "";
  ends[0].reset(-1);
  std::string hex;
  unsigned char byte;
  while (read(ends[1].fd(), &byte, 1) == 1) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

TEST(SeveralServers, HealthCheckIsTheInformationRequest) {
  const std::string expected = information_request_hex();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(configured_check(), expected) << kConfig;
}

// `haproxy -c` on a configuration file with these environment entries: its
// exit status, and its output in *output.
int check_configuration(const std::string& file, const std::vector<std::string>& env, std::string* output) {
  BackgroundProgram check;
  SpawnSetting setting;
  setting.errors_too = true;
  setting.env = env;
  if (!check.start({kHaproxy, "-c", "-f", file}, setting)) return -1;
  const int status = check.stop(0);
  output->clear();
  for (const std::string& line : check.lines()) *output += line + "\n";
  return status;
}

// The balancer listens where the environment says, and nowhere without it
// (whoever reaches its port may send requests). Appended to Debian's own
// haproxy.cfg, whose global section stays, the file is still valid.
TEST(SeveralServers, TheBalancerListensOnlyWhereItIsTold) {
  if (access(kHaproxy, X_OK) != 0) GTEST_SKIP() << "HAProxy is not installed (scripts/install-deps.sh)";
  ASSERT_EQ(getenv("ZARNEX_LISTEN"), nullptr);
  const std::vector<std::string> servers = {"ZARNEX_SERVER1=127.0.0.1:6018", "ZARNEX_SERVER2=127.0.0.2:6018"};
  std::vector<std::string> listening = servers;
  listening.push_back("ZARNEX_LISTEN=127.0.0.1:" + std::to_string(free_port()));
  std::string output;
  EXPECT_NE(check_configuration(kConfig, servers, &output), 0) << output;
  EXPECT_NE(output.find("'bind' expects"), std::string::npos) << output;
  EXPECT_EQ(check_configuration(kConfig, listening, &output), 0) << output;

  const char* system_file = "/etc/haproxy/haproxy.cfg";
  if (access(system_file, R_OK) != 0) GTEST_SKIP() << "no " << system_file << " to append to";
  const std::string merged = testing::TempDir() + "zarnex-merged-haproxy.cfg";
  std::ifstream system_in(system_file), deploy_in(kConfig);
  std::ofstream(merged) << system_in.rdbuf() << "\n" << deploy_in.rdbuf();
  EXPECT_EQ(check_configuration(merged, listening, &output), 0) << output;
  EXPECT_NE(check_configuration(merged, servers, &output), 0) << output;
  std::filesystem::remove(merged);
}

// HAProxy running the deploy file, listening on a free port of its own.
class Balancer {
 public:
  // Starts HAProxy in front of the two request ports; false when it did not
  // come to serve (a port taken meanwhile is given up for another, a few
  // times).
  bool start(int server1, int server2) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_port();
      SpawnSetting setting;
      setting.errors_too = true;
      setting.env = {"ZARNEX_LISTEN=127.0.0.1:" + std::to_string(port_),
                     "ZARNEX_SERVER1=127.0.0.1:" + std::to_string(server1),
                     "ZARNEX_SERVER2=127.0.0.1:" + std::to_string(server2),
                     "ZARNEX_CHECK_INTERVAL=200ms", "ZARNEX_CHECK_TIMEOUT=5s"};
      if (!process_.start({kHaproxy, "-db", "-f", kConfig}, setting)) return false;
      if (serves()) return true;
      process_.stop(SIGKILL);
    }
    return false;
  }

  // The information page through HAProxy (up to 30 seconds of attempts).
  bool serves() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      Socket s(ServerProcess::connect_tcp(port_));
      if (s.is_open() && exchange(s.fd(), SocketKind::kTcp, CgiRequest{}.packets()).ended) return true;
      usleep(50 * 1000);
    }
    return false;
  }

  // Waits for HAProxy's line saying that server `name` went "DOWN" or "UP"
  // after output line number from.
  bool wait_for_state(const std::string& name, const std::string& state, size_t from) {
    const std::string text = "Server zarnex_servers/" + name + " is " + state + ",";
    return process_.wait_for([&text](const std::string& line) { return line.find(text) != std::string::npos; },
                             from, kStateLimit);
  }
  size_t line_count() { return process_.lines().size(); }
  std::string output() {
    std::string text;
    for (const std::string& line : process_.lines()) text += line + "\n";
    return text;
  }
  void stop() { process_.stop(SIGTERM); }
  int port() const { return port_; }

 private:
  BackgroundProgram process_;
  int port_ = 0;
};

// A template that inserts the client's row, counts the client's rows so far
// (written through either server) and says which server served it.
std::string visit_template(const std::string& server) {
  return "<zrnDbQuery Name=i DataSource=zpg Sql=\"insert into visits values (#form.client#, #form.seq#, '" + server +
         "')\">"
         "<zrnDbQuery Name=n DataSource=zpg Sql=\"select count(*) as n from visits where client = #form.client#\">"
         "<zrnCookie Name=rows Value=\"#n.n#\">served by " +
         server + "\n";
}

class SeveralServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kHaproxy, X_OK) != 0) GTEST_SKIP() << "HAProxy is not installed (scripts/install-deps.sh)";
    if (!g_databases->postgres()) {
      if (g_databases->postgres_missing()) GTEST_SKIP() << "PostgreSQL is not installed";
      FAIL() << "the PostgreSQL cluster did not start";
    }
    g_databases->sql(true, "drop table if exists visits; create table visits (client integer, seq integer, server varchar(8))");
    for (const char* name : {"zarnex1", "zarnex2"}) {
      // Each server allows only the balancer's address: the clients below
      // connect from another one.
      auto server = std::make_unique<ServerProcess>(
          std::map<std::string, std::string>{{"ODBC", "SQLDataSource1=zpg\n"}});
      server->write_file("templates/visit.zrm", visit_template(name));
      ASSERT_TRUE(server->start()) << name;
      servers_.push_back(std::move(server));
    }
    ASSERT_TRUE(balancer_.start(servers_[0]->request_port(), servers_[1]->request_port())) << balancer_.output();
  }

  void TearDown() override {
    balancer_.stop();
    for (auto& server : servers_) {
      if (server->pid() <= 0) continue;  // killed by the test
      server->send_signal(SIGCONT);
      EXPECT_EQ(server->stop(SIGTERM), 0);
    }
    if (HasFailure()) {
      std::cerr << "HAProxy's output:\n" << balancer_.output();
      for (auto& server : servers_) std::cerr << "A server's log:\n" << server->read_log();
    }
  }

  // Served requests per server.
  struct Round {
    int served[2] = {0, 0};
    int wrong = 0;
    std::string first_wrong;
  };

  // kClients clients at once, each sending `requests` inserts through
  // HAProxy from 127.0.0.3, numbered from seq on; every reply must end and
  // show the client's own row count (its rows of earlier rounds included).
  Round round(int seq, int requests) {
    std::vector<std::future<Round>> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.push_back(std::async(std::launch::async, [this, c, seq, requests] {
        Round out;
        for (int i = seq; i < seq + requests; ++i) {
          CgiRequest request = CgiRequest::for_template("/t/visit", "203.0.113.7");
          request.with_variable("client", std::to_string(c)).with_variable("seq", std::to_string(i));
          Socket s(ServerProcess::connect_tcp(balancer_.port(), "127.0.0.3"));
          Reply reply =
              s.is_open() ? exchange(s.fd(), SocketKind::kTcp, request.packets()) : Reply{"", false, "connect"};
          const std::string rows = "Set-Cookie:rows=" + std::to_string(i + 1) + "\n";
          int by = reply.text.find("served by zarnex1") != std::string::npos   ? 0
                   : reply.text.find("served by zarnex2") != std::string::npos ? 1
                                                                               : -1;
          if (!reply.ended || by < 0 || reply.text.find(rows) == std::string::npos) {
            if (out.wrong++ == 0) out.first_wrong = reply.failure + " " + reply.text;
            continue;
          }
          ++out.served[by];
        }
        return out;
      }));
    }
    Round all;
    for (auto& client : clients) {
      Round one = client.get();
      for (int k : {0, 1}) all.served[k] += one.served[k];
      if (all.wrong == 0) all.first_wrong = one.first_wrong;
      all.wrong += one.wrong;
    }
    return all;
  }

  std::vector<std::unique_ptr<ServerProcess>> servers_;
  Balancer balancer_;
};

TEST_F(SeveralServersTest, ClientsThroughHaproxyEachWriteOnceAndAStoppedServerIsTakenOut) {
  constexpr int kFirst = 40, kWhileStopped = 10, kAfter = 20, kAfterKill = 10;

  // The servers see HAProxy's address, never the clients': a client straight
  // to a server is refused.
  Socket direct(ServerProcess::connect_tcp(servers_[0]->request_port(), "127.0.0.3"));
  ASSERT_TRUE(direct.is_open());
  EXPECT_FALSE(exchange(direct.fd(), SocketKind::kTcp, CgiRequest{}.packets()).ended);

  Round both = round(0, kFirst);
  EXPECT_EQ(both.wrong, 0) << both.first_wrong;
  // Both served, neither left with much less than its share.
  EXPECT_GE(both.served[0], kClients * kFirst / 4);
  EXPECT_GE(both.served[1], kClients * kFirst / 4);

  // A frozen server: the kernel still completes connections to it.
  size_t from = balancer_.line_count();
  servers_[0]->send_signal(SIGSTOP);
  ASSERT_TRUE(balancer_.wait_for_state("zarnex1", "DOWN", from));
  Round one = round(kFirst, kWhileStopped);
  EXPECT_EQ(one.wrong, 0) << one.first_wrong;
  EXPECT_EQ(one.served[0], 0);
  EXPECT_EQ(one.served[1], kClients * kWhileStopped);

  from = balancer_.line_count();
  servers_[0]->send_signal(SIGCONT);
  ASSERT_TRUE(balancer_.wait_for_state("zarnex1", "UP", from));
  Round again = round(kFirst + kWhileStopped, kAfter);
  EXPECT_EQ(again.wrong, 0) << again.first_wrong;
  EXPECT_GT(again.served[0], 0);
  EXPECT_GT(again.served[1], 0);

  // A server killed outright refuses connections: the balancer sends those
  // requests to the other server before any check has noticed.
  EXPECT_NE(servers_[0]->stop(SIGKILL), 0);
  Round killed = round(kFirst + kWhileStopped + kAfter, kAfterKill);
  EXPECT_EQ(killed.wrong, 0) << killed.first_wrong;
  EXPECT_EQ(killed.served[1], kClients * kAfterKill);

  // Every insert is there exactly once, and written by the server that said
  // it served it.
  const int total = kClients * (kFirst + kWhileStopped + kAfter + kAfterKill);
  EXPECT_EQ(g_databases->sql(true, "select count(*), count(distinct (client, seq)) from visits"),
            std::to_string(total) + "|" + std::to_string(total));
  EXPECT_EQ(g_databases->sql(true, "select count(*) from visits where server = 'zarnex1'"),
            std::to_string(both.served[0] + one.served[0] + again.served[0]));
}

}  // namespace
}  // namespace zrn::test
