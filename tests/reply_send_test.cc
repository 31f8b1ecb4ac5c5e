// How a reply reaches the front end through the real server: its body pairs
// gather and leave several at a time, yet the front end has the page up to
// a wait (a slow statement, on SQLite and on PostgreSQL) while the request
// waits, a page that computes long arrives in pieces before its end, and a
// large page arrives whole and unchanged over either transport.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "proto/packet.h"
#include "testing/databases.h"
#include "testing/server_process.h"

namespace zrn::test {
namespace {

// A reply read one body pair at a time, as it arrives on the local socket.
class ArrivingReply {
 public:
  ArrivingReply(const ServerProcess& server, const CgiRequest& request) : fd_(server.connect_local()) {
    EXPECT_GE(fd_, 0);
    if (fd_ >= 0) socket_set_timeouts(fd_, kHangLimitMs);  // a stuck reply fails the test, never hangs it
    for (const std::string& packet : request.packets()) {
      if (fd_ >= 0) {
        EXPECT_EQ(send_packet(fd_, SocketKind::kPipe, packet.c_str()), 1);
      }
    }
  }
  ~ArrivingReply() {
    if (fd_ >= 0) ::close(fd_);
  }
  ArrivingReply(const ArrivingReply&) = delete;
  ArrivingReply& operator=(const ArrivingReply&) = delete;

  // Reads the next body into text; false at the reply's end (ended) or
  // when the reply cannot be read.
  bool next_body() {
    if (ended || fd_ < 0) return false;
    PacketBlock marker;
    if (recv_packet(fd_, SocketKind::kPipe, marker) < 0) return false;
    if (std::strcmp(marker.get(), "__EndReply") == 0) {
      ended = true;
      return false;
    }
    PacketBlock body;
    int32_t length = recv_packet(fd_, SocketKind::kPipe, body);
    if (std::strcmp(marker.get(), "__Body") != 0 || length < 0) return false;
    text.append(body.get(), static_cast<size_t>(length));
    return true;
  }
  // Reads bodies until text holds part; false when the reply ended first.
  bool read_until(const std::string& part) {
    while (text.find(part) == std::string::npos)
      if (!next_body()) return false;
    return true;
  }
  // Whether more of the reply has arrived and waits unread.
  bool more_waiting() const {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  }
  // Reads what has arrived, and no more.
  void read_what_arrived() {
    while (more_waiting() && next_body()) {
    }
  }
  void read_to_the_end() {
    while (next_body()) {
    }
  }

  std::string text;
  bool ended = false;

 private:
  int fd_;
};

constexpr const char* kMessages = "[ErrorMsg]\n10023c=Statement failed\n";

class SlowStatementReply : public DatabaseTest {};

INSTANTIATE_TEST_SUITE_P(Odbc, SlowStatementReply, ::testing::ValuesIn(kBackends), backend_name);

// The text before a statement that waits is at the front end while it
// waits (on PostgreSQL the server shows the statement as active then); the
// rest follows it. The statement waits for a lock on its table that a
// client of the test's own holds until the test has looked, so however busy
// the machine, the reply cannot have ended before that.
TEST_P(SlowStatementReply, TheTextBeforeTheStatementArrivesWhileItRuns) {
  start_server("", {}, kMessages);
  sql("drop table if exists held; create table held (x integer);");
  BackgroundProgram holder;
  const std::string release = g_databases->dir() + "/release-held";
  ::unlink(release.c_str());
  if (GetParam().postgres) {
    ASSERT_TRUE(holder.start({"/usr/bin/psql", "-X", "-q", "-h", g_databases->pg_dir(), "-p",
                              std::to_string(g_databases->pg_port()), "-U", "zarnex", "-d", "zarnex", "-c",
                              "begin; lock table held in access exclusive mode; select pg_sleep(3600);"},
                             {}));
    EXPECT_TRUE(wait_until([&] {
      return sql("select count(*) from pg_locks l join pg_class c on c.oid = l.relation "
                 "where c.relname = 'held' and l.granted and l.mode = 'AccessExclusiveLock'") == "1";
    }));
  } else {
    // The holder waits for the lock rather than failing at once: the
    // server's own connection may be reading the database as it starts.
    ASSERT_TRUE(holder.start({"/usr/bin/sqlite3", g_databases->dir() + "/lite.db", ".timeout 600000", "begin exclusive;",
                              ".shell while [ ! -e " + release + " ]; do sleep 0.05; done", "commit;"},
                             {}));
    EXPECT_TRUE(wait_until([&] {  // a read now finds the database locked
      int status = 0;
      run_program({"/usr/bin/sqlite3", g_databases->dir() + "/lite.db", "select count(*) from held;"}, &status);
      return status != 0;
    }));
  }
  const std::string held = "select count(*) as n from held";
  std::string before;
  for (int i = 0; i < 200; ++i) before += "line " + std::to_string(i) + " before the statement\n";
  const std::string page = before + "<zrnDbQuery Name=q DataSource=" + ds() + " Sql=\"" + held +
                           "\"><zrnPrint Query=q>[#n#]</zrnPrint>after";
  server_->write_file("templates/p.zrm", page);
  ArrivingReply reply(*server_, CgiRequest::for_template("/t/p"));
  // The send buffer keeps its last piece (under 1,024 characters) until
  // later text fills it: the whole bodies before the statement arrive.
  EXPECT_TRUE(reply.read_until("line 150 ")) << reply.text;
  reply.read_what_arrived();
  EXPECT_FALSE(reply.ended);
  EXPECT_EQ(reply.text.find("after"), std::string::npos) << reply.text.substr(reply.text.size() > 300 ? reply.text.size() - 300 : 0);
  if (GetParam().postgres) {
    EXPECT_TRUE(wait_until([&] {
      return !sql("select pid from pg_stat_activity where state = 'active' and query like '%" + held +
                  "%' and pid <> pg_backend_pid()")
                  .empty();
    })) << "the statement runs";
    EXPECT_FALSE(reply.more_waiting());
    sql("select pg_terminate_backend(pid) from pg_stat_activity where query like '%pg_sleep(3600)%' "
        "and pid <> pg_backend_pid()");
  } else {
    write_text(release, "go");
  }
  holder.stop(0);
  reply.read_to_the_end();
  EXPECT_TRUE(reply.ended);
  EXPECT_NE(reply.text.find(before + "[0]after"), std::string::npos) << reply.text;
}

class GatheredReply : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  ServerProcess server_;
};

// A page that computes long between its pieces of text reaches the front
// end in pieces: what arrived is read while the rest is still being made.
TEST_F(GatheredReply, APageThatComputesLongArrivesInPieces) {
  const std::string piece(1100, 'c');
  server_.write_file("templates/slow.zrm", "<zrnFor i = 1 to 6><zrnPrint>#i#</zrnPrint>" + piece +
                                               "<zrnSet s = 0><zrnFor j = 1 to 2000><zrnSet s = #s + j#>"
                                               "</zrnFor></zrnFor>done");
  ArrivingReply reply(server_, CgiRequest::for_template("/t/slow"));
  ASSERT_TRUE(reply.read_until("1c")) << reply.text;
  reply.read_what_arrived();
  EXPECT_FALSE(reply.ended) << "the first pieces arrived with the end";
  reply.read_to_the_end();
  ASSERT_TRUE(reply.ended);
  std::string expected;
  for (int i = 1; i <= 6; ++i) expected += std::to_string(i) + piece;
  EXPECT_NE(reply.text.find(expected + "done"), std::string::npos);
}

// A page of many bodies, and of texts longer than what gathers, arrives
// whole and in order over the local socket and over TCP.
TEST_F(GatheredReply, ALargePageArrivesWhole) {
  const std::string block(40000, 'L');
  std::string expected;
  for (int i = 1; i <= 3000; ++i) expected += "row " + std::to_string(i) + ";";
  expected += block;
  for (int i = 1; i <= 500; ++i) expected += "r" + std::to_string(i) + ";";
  server_.write_file("templates/large.zrm",
                     "<zrnFor i = 1 to 3000><zrnPrint>row #i#;</zrnPrint></zrnFor>" + block +
                         "<zrnFor i = 1 to 500><zrnPrint>r#i#;</zrnPrint></zrnFor>|");
  for (bool tcp : {false, true}) {
    CgiRequest request = CgiRequest::for_template("/t/large");
    Reply reply = tcp ? server_.request_tcp(request) : server_.request_local(request);
    ASSERT_TRUE(reply.ended) << reply.failure;
    size_t at = reply.text.find("\n\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(reply.text.substr(at + 2), expected + "|") << (tcp ? "TCP" : "local socket");
  }
}

}  // namespace
}  // namespace zrn::test
