// The real zrnxsvc run as the service manager runs it: NOTIFY_SOCKET names
// a datagram socket that the test reads, and the controls are signals. Also
// the orderly stop that zrnxsvr shares: a request that runs when SIGTERM
// comes may finish, up to 15 seconds.
//
// A template that waits: its query reads a SQLite database on which the
// test holds the write lock, as a writer in another process would; the
// query waits until the test lets go (the data source's Timeout is longer
// than any test).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kHelloTemplate = "<HTML><BODY>Hello page</BODY>\n";
constexpr const char* kQueryTemplate =
    "before <zrnDbQuery Name=q DataSource=zsvc Sql=\"select n from t\"><zrnPrint Query=q>n=#n#</zrnPrint> after";
constexpr const char* kStartPending1 = "STATUS=start pending 1\nEXTEND_TIMEOUT_USEC=3000000";
constexpr const char* kStartPending2 = "STATUS=start pending 2\nEXTEND_TIMEOUT_USEC=3000000";
constexpr const char* kRunning = "READY=1\nSTATUS=running";
constexpr const char* kPaused = "STATUS=paused";
constexpr const char* kStopPending = "STOPPING=1\nSTATUS=stop pending\nEXTEND_TIMEOUT_USEC=15000000";
constexpr const char* kConnectLine = "Received a request from the client to connect";

// The datagram socket that stands for the service manager.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (::bind(socket_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) socket_.close();
  }
  bool is_open() const { return socket_.is_open(); }
  const std::string& path() const { return path_; }

  // The next message, waiting up to 30 seconds ("" when none came).
  std::string next() {
    if (socket_wait_readable(socket_.fd(), 30000) != 1) return "";
    char buffer[4096];
    ssize_t got = recv(socket_.fd(), buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
  }
  // True when no message comes within the time.
  bool quiet_for(int32_t milliseconds) { return socket_wait_readable(socket_.fd(), milliseconds) == 0; }

 private:
  std::string path_;
  Socket socket_;
};

// The write lock of a SQLite database file, taken on the bytes where SQLite
// keeps its locks (the pending byte, the reserved byte and the shared range
// that follow it): readers in other processes wait for it.
class DatabaseLock {
 public:
  explicit DatabaseLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~DatabaseLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool set(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kPendingByte;
    lock.l_len = kLockBytes;
    return fd_ >= 0 && fcntl(fd_, F_SETLK, &lock) == 0;
  }
  bool take() { return set(F_WRLCK); }
  bool release() { return set(F_UNLCK); }

 private:
  static constexpr off_t kPendingByte = 0x40000000;
  static constexpr off_t kLockBytes = 512;
  int fd_;
};

// A request sent on its own connection, whose reply is read later.
class PendingRequest {
 public:
  PendingRequest(int fd, SocketKind kind, const CgiRequest& request) : socket_(fd), kind_(kind) {
    for (const std::string& packet : request.packets())
      sent_ = sent_ && socket_.is_open() && send_packet(socket_.fd(), kind_, packet.c_str()) >= 0;
  }
  bool sent() const { return sent_; }
  // True when the server answered nothing (nor closed) within the time.
  bool unanswered_for(int32_t milliseconds) { return socket_wait_readable(socket_.fd(), milliseconds) == 0; }
  Reply reply() { return exchange(socket_.fd(), kind_, {}); }

 private:
  Socket socket_;
  SocketKind kind_;
  bool sent_ = true;
};

class ServiceTest : public ::testing::Test {
 protected:
  // A site with the data source zsvc (a SQLite database holding n = 7).
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(
        std::map<std::string, std::string>{{"ODBC", "SQLDataSource1=zsvc\nSQL_Select1=1\n"}});
    const std::string& site = server_->site();
    std::string driver = find_odbc_driver("libsqlite3odbc.so");
    ASSERT_FALSE(driver.empty()) << "the SQLite 3 ODBC driver is not installed";
    database_ = site + "/files/svc.db";
    int status = -1;
    run_program({"/usr/bin/sqlite3", database_, "create table t (n integer); insert into t values (7);"}, &status);
    ASSERT_EQ(status, 0);
    server_->write_file("config/odbcinst.ini", "[SQLite3]\nDriver=" + driver + "\n");
    server_->write_file("config/odbc.ini", "[zsvc]\nDriver=SQLite3\nDatabase=" + database_ + "\nTimeout=120000\n");
    server_->write_file("templates/hello.zrm", kHelloTemplate);
    server_->write_file("templates/query.zrm", kQueryTemplate);
    notify_ = std::make_unique<NotifySocket>(site + "/notify");
    ASSERT_TRUE(notify_->is_open());
    environment_ = {"ODBCSYSINI=" + site + "/config", "ODBCINI=" + site + "/config/odbc.ini"};
  }

  // Starts zrnxsvc (with NOTIFY_SOCKET unless told otherwise); its standard
  // error joins its output lines.
  void start_service(bool with_manager = true, std::vector<std::string> arguments = {}) {
    std::vector<std::string> env = environment_;
    if (with_manager) env.push_back("NOTIFY_SOCKET=" + notify_->path());
    server_->set_program(ZRNXSVC_PATH, "");
    server_->set_environment(env);
    server_->set_arguments(std::move(arguments));
    server_->take_errors_as_lines();
    ASSERT_TRUE(server_->start_once());
  }

  // Starts zrnxsvc and reads its reports up to running.
  void start_running() {
    ASSERT_NO_FATAL_FAILURE(start_service());
    EXPECT_EQ(notify_->next(), kStartPending1);
    EXPECT_EQ(notify_->next(), kStartPending2);
    EXPECT_EQ(notify_->next(), kRunning);
  }

  // The service reports running before its listeners exist, and a refresh
  // is done after its signal: a request is tried again until its page holds
  // the text (up to kHangLimit).
  Reply served(const std::string& template_name, const std::string& text) {
    Reply reply;
    for (auto end = Clock::now() + kHangLimit; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
      reply = server_->request_tcp(CgiRequest::for_template(template_name));
      if (reply.ended && reply.text.find(text) != std::string::npos) break;
    }
    return reply;
  }

  // Waits (up to kHangLimit) until the log holds the text count times.
  bool log_shows(const std::string& text, size_t count) {
    return wait_until([&] { return count_of(server_->read_log(), text) >= count; });
  }

  // Waits (up to kHangLimit) until a connection to the request port is refused.
  bool port_closed() {
    return wait_until([&] { return !Socket(server_->connect_tcp(server_->request_port())).is_open(); });
  }

  // Sends the query page's request and waits until a worker has taken it.
  std::unique_ptr<PendingRequest> send_waiting_query() {
    size_t connected = count_of(server_->read_log(), kConnectLine);
    auto pending = std::make_unique<PendingRequest>(server_->connect_tcp(server_->request_port()), SocketKind::kTcp,
                                                    CgiRequest::for_template("/t/query"));
    EXPECT_TRUE(pending->sent());
    EXPECT_TRUE(log_shows(kConnectLine, connected + 1));
    return pending;
  }

  bool output_has(const std::string& text) {
    for (const std::string& line : server_->lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<NotifySocket> notify_;
  std::vector<std::string> environment_;
  std::string database_;
};

// The reports in order, a request served, pause holding new connections on
// both request listeners until continue while the preset port still
// answers, interrogate repeating the state, pause while paused and continue
// while running changing nothing, refresh, and a stop with status 0.
TEST_F(ServiceTest, ReportsItsStatesAndAnswersTheControls) {
  ASSERT_NO_FATAL_FAILURE(start_running());
  Reply hello = served("/t/hello", "Hello page");
  ASSERT_TRUE(hello.ended) << hello.failure;
  EXPECT_NE(hello.text.find("Hello page"), std::string::npos) << hello.text;

  server_->send_signal(SIGTSTP);
  EXPECT_EQ(notify_->next(), kPaused);
  server_->send_signal(SIGTSTP);
  EXPECT_EQ(notify_->next(), kPaused);
  PendingRequest over_tcp(server_->connect_tcp(server_->request_port()), SocketKind::kTcp,
                          CgiRequest::for_template("/t/hello"));
  PendingRequest over_socket(server_->connect_local(), SocketKind::kPipe, CgiRequest::for_template("/t/hello"));
  ASSERT_TRUE(over_tcp.sent());
  ASSERT_TRUE(over_socket.sent());
  {
    Socket preset(server_->connect_tcp(server_->preset_port()));
    for (const char* packet : {"10.0.0.7", "color", "red"}) ASSERT_EQ(tcp_send_packet(preset.fd(), packet), 1);
    socket_set_timeouts(preset.fd(), 30000);
    char byte;
    EXPECT_EQ(recv(preset.fd(), &byte, 1, 0), 0) << "the preset listener is held too";
  }
  EXPECT_TRUE(over_tcp.unanswered_for(500));
  EXPECT_TRUE(over_socket.unanswered_for(10));
  server_->send_signal(SIGUSR1);
  EXPECT_EQ(notify_->next(), kPaused);

  server_->send_signal(SIGCONT);
  EXPECT_EQ(notify_->next(), kRunning);
  for (PendingRequest* pending : {&over_tcp, &over_socket}) {
    Reply reply = pending->reply();
    EXPECT_TRUE(reply.ended) << reply.failure;
    EXPECT_NE(reply.text.find("Hello page"), std::string::npos) << reply.text;
  }
  server_->send_signal(SIGCONT);
  EXPECT_EQ(notify_->next(), kRunning);
  server_->send_signal(SIGUSR1);
  EXPECT_EQ(notify_->next(), kRunning);

  // SIGHUP reads zrnxsvr.ini again: a template path added to it serves.
  server_->write_ini({{"ODBC", "SQLDataSource1=zsvc\nSQL_Select1=1\n"},
                      {"Template", "TmpLogicalPath2=/u\nTmpPhysicalPath2=" + server_->site() + "/templates\n"}});
  EXPECT_EQ(server_->request_tcp(CgiRequest::for_template("/u/hello")).text.find("Hello page"), std::string::npos);
  server_->send_signal(SIGHUP);
  Reply refreshed = served("/u/hello", "Hello page");
  EXPECT_NE(refreshed.text.find("Hello page"), std::string::npos) << refreshed.text;
  EXPECT_TRUE(notify_->quiet_for(10));  // a refresh reports nothing

  EXPECT_EQ(server_->stop(SIGTERM), 0);
  EXPECT_EQ(notify_->next(), kStopPending);
  EXPECT_FALSE(output_has("ZarnexService error"));
  EXPECT_NE(access(server_->socket_path().c_str(), F_OK), 0);  // its local socket file is gone
}

// SIGTERM while a template waits: stop pending is reported, the listeners
// stop accepting, the template finishes and its page arrives whole; then
// the service ends with status 0.
TEST_F(ServiceTest, AStopLetsTheRunningRequestFinish) {
  ASSERT_NO_FATAL_FAILURE(start_running());
  ASSERT_NE(served("/t/query", "n=7").text.find("before n=7 after"), std::string::npos);  // the data source works
  DatabaseLock lock(database_);
  ASSERT_TRUE(lock.take());
  std::unique_ptr<PendingRequest> waiting = send_waiting_query();

  server_->send_signal(SIGTERM);
  EXPECT_EQ(notify_->next(), kStopPending);
  EXPECT_TRUE(port_closed());
  EXPECT_TRUE(waiting->unanswered_for(200));
  server_->send_signal(SIGUSR1);  // answered while stopping
  EXPECT_EQ(notify_->next(), kStopPending);
  ASSERT_TRUE(lock.release());

  Reply reply = waiting->reply();
  EXPECT_TRUE(reply.ended) << reply.failure;
  EXPECT_NE(reply.text.find("before n=7 after"), std::string::npos) << reply.text;
  EXPECT_EQ(server_->wait_for_exit(), 0);
  EXPECT_NE(server_->read_log().find("Stopped: every request finished"), std::string::npos);
}

// zrnxsvr stops the same way; a request still running after 15 seconds is
// cut off and the server ends with status 0. The half-written spool file of
// a mail that was being written is removed; a finished mail stays.
TEST_F(ServiceTest, TheWindowedServerCutsOffARequestAfterFifteenSeconds) {
  fs::create_directories(server_->site() + "/spool");
  server_->write_ini({{"ODBC", "SQLDataSource1=zsvc\nSQL_Select1=1\n"},
                      {"SMTP", "MailSpoolPath=" + server_->site() + "/spool\nSMTP_Server=127.0.0.1\nSMTP_Port=" +
                                   std::to_string(free_port()) + "\n"}});
  server_->set_environment(environment_);
  ASSERT_TRUE(server_->start());
  DatabaseLock lock(database_);
  ASSERT_TRUE(lock.take());
  std::unique_ptr<PendingRequest> waiting = send_waiting_query();
  server_->write_file("spool/tmp000042.txt", "half a mail");
  server_->write_file("spool/mail000043.txt", "a whole mail");

  server_->send_signal(SIGTERM);
  EXPECT_TRUE(port_closed());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(waitpid(server_->pid(), nullptr, WNOHANG), 0) << "the server did not wait for its request";
  EXPECT_EQ(server_->wait_for_exit(), 0);
  Reply reply = waiting->reply();
  EXPECT_FALSE(reply.ended);
  EXPECT_FALSE(fs::exists(server_->site() + "/spool/tmp000042.txt"));
  EXPECT_TRUE(fs::exists(server_->site() + "/spool/mail000043.txt"));
  EXPECT_NE(server_->read_log().find("Stopped after 15 seconds; the requests still running are cut off"),
            std::string::npos);
}

// Started without a service manager: one error entry naming the call that
// failed, and the exit status of its error.
TEST_F(ServiceTest, WithoutAServiceManagerItFails) {
  ASSERT_NO_FATAL_FAILURE(start_service(false));
  EXPECT_EQ(server_->wait_for_exit(), ENOTCONN);
  std::vector<std::string> lines = server_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ZarnexService error: " + std::to_string(ENOTCONN) + ": StartServiceCtrlDispatcher failed."),
            std::string::npos)
      << lines[0];
}

// A start-up that fails after the running report (the request port in use,
// or no configuration folder) is an error entry and a non-zero exit.
TEST_F(ServiceTest, AFailedStartUpEndsTheServiceWithItsError) {
  Socket taken;
  ListenFailure failure;
  ASSERT_EQ(listen_tcp(server_->request_port(), 1000, taken, &failure), 1);
  ASSERT_NO_FATAL_FAILURE(start_running());
  EXPECT_EQ(server_->wait_for_exit(), EADDRINUSE);
  EXPECT_TRUE(output_has("ZarnexService error: " + std::to_string(EADDRINUSE) +
                         ": start_server_threads: cannot bind the port: it is in use or not allowed (port " +
                         std::to_string(server_->request_port()) + ")"));

  std::string config = server_->site() + "/config";
  fs::rename(config, config + ".away");
  ASSERT_NO_FATAL_FAILURE(start_running());
  EXPECT_EQ(server_->wait_for_exit(), ENOENT);
  EXPECT_TRUE(output_has("ZarnexService error: " + std::to_string(ENOENT) +
                         ": start_server_threads: configuration folder " + config + " not found"));
  fs::rename(config + ".away", config);
}

}  // namespace
}  // namespace zrn::test
