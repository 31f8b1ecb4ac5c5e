// zrnRun and the socket tags run by the real zrnxsvr: small shell scripts
// of the test's own are the programs, and a TCP peer of the test's own is
// the service the templates talk to.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader = "Content-type: text/html\n\n";
constexpr const char* kPassword = "Open Sesame";
constexpr int kTableSockets = 1024;  // the sockets the server keeps open at most
constexpr int kClientSockets = 64;   // of them opened for one client address
constexpr const char* kMessages =
    "[ErrorMsg]\n00000header=[\n00000c=|\n00000e=|\n00000t=|\n00000footer=]\n"
    "10610c=run disabled\n10620c=wrong password\n10210c=no start #EXEFile#\n12080c=tag failed\n";

std::string page(const std::string& code, const std::string& message) {
  return "[|Error Code = " + code + ": " + message + "||]";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The state of a process ("R", "S", "Z"...), or "" when there is none.
std::string process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field, name, state;
  if (!(stat >> field >> name >> state)) return "";
  return state;
}

// Waits (up to kHangLimit) for the condition.
template <typename Condition>
bool eventually(Condition condition) {
  return wait_until(condition);
}

// Regular files below a folder.
std::vector<std::string> files_below(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) found.push_back(entry.path().string());
  }
  return found;
}

class ServerFixture : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::string> ini, std::vector<std::string> environment = {}) {
    server_ = std::make_unique<ServerProcess>(std::move(ini));
    server_->set_environment(std::move(environment));
    server_->write_file("config/zrnx_msg.ini", kMessages);
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override {
    if (server_ && server_->pid() > 0) {
      EXPECT_EQ(server_->stop(SIGTERM), 0);
    }
    if (HasFailure() && server_) std::cerr << "The server's log:\n" << server_->read_log();
  }

  // Writes the template and requests it with the form variables.
  std::string run(const std::string& name, const std::string& text,
                  std::vector<std::pair<std::string, std::string>> form = {}) {
    server_->write_file("templates/" + name + ".zrm", text);
    CgiRequest request = CgiRequest::for_template("/t/" + name);
    for (auto& [field, value] : form) request.with_variable(field, value);
    Reply reply = server_->request_tcp(request);
    EXPECT_TRUE(reply.ended) << reply.failure;
    return reply.text;
  }
  std::string run(const std::string& text, std::vector<std::pair<std::string, std::string>> form = {}) {
    return run("t", text, std::move(form));
  }
  // Requests the template t (written before) for the client address.
  std::string run_from(const std::string& client, std::vector<std::pair<std::string, std::string>> form = {}) {
    CgiRequest request = CgiRequest::for_template("/t/t", client);
    for (auto& [field, value] : form) request.with_variable(field, value);
    Reply reply = server_->request_tcp(request);
    EXPECT_TRUE(reply.ended) << reply.failure;
    return reply.text;
  }

  std::string site() const { return server_->site(); }

  std::unique_ptr<ServerProcess> server_;
};

// ---- zrnRun --------------------------------------------------------------------

class RunServer : public ServerFixture {
 protected:
  void SetUp() override {
    // The template u is an untrusted script with every right but programs
    // and mail.
    start({{"ZrnRun", "ZrnRunEnabled=1\nZrnRunPassword=" + std::string(kPassword) + "\n"},
           {"Template", "UntrustedScript1=/t/u\nUntrustedScriptAllowOnly1=7\n"},
           {"Admin", admin_settings()}});
    fs::create_directories(site() + "/bin");
    program("lines.sh", "printf 'one\\r\\ntwo\\r\\n'\n");
    program("args.sh", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    // Writes its process id into $1, then runs until $2 exists (a minute at
    // most). It lets go of the server's standard error, which the test reads
    // to its end when the server stops.
    program("hold.sh", "exec 2>/dev/null\necho $$ > \"$1\"\ni=0\n"
                       "while [ ! -e \"$2\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n");
    program("big.sh", "head -c 17000000 /dev/zero\n");
  }

  // The Admin section of the configuration.
  virtual std::string admin_settings() const { return ""; }

  void program(const std::string& name, const std::string& body) {
    std::string path = site() + "/bin/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }

  // A zrnRun tag with the right password and the further keywords.
  std::string run_tag(const std::string& keywords) {
    return "<zrnRun " + keywords + " password=\"" + kPassword + "\">";
  }
  std::string bin(const std::string& name) { return site() + "/bin/" + name; }

  // The hold.sh that wrote pid_file still runs; released, it ends and is
  // reaped (no zombie is left behind).
  void expect_running_then_reaped(const std::string& pid_file, const std::string& release) {
    ASSERT_TRUE(eventually([&] { return read_file(pid_file).find('\n') != std::string::npos; }));
    pid_t pid = std::atoi(read_file(pid_file).c_str());
    ASSERT_GT(pid, 0);
    std::string state = process_state(pid);
    EXPECT_TRUE(state != "" && state != "Z") << state;
    std::ofstream(release) << "go";
    EXPECT_TRUE(eventually([&] { return process_state(pid).empty(); })) << process_state(pid);
  }
};

TEST_F(RunServer, OutputIntoAVariableHasLfLineEndsAndLeavesNoTemporaryFile) {
  std::string reply = run(run_tag("exe=\"" + bin("lines.sh") + "\" outvar=\"out\"") + "<zrnPrint>[#out#]</zrnPrint>after");
  EXPECT_EQ(reply, kHeader + std::string("[one\ntwo\n]after"));
  EXPECT_TRUE(files_below(site() + "/tmp").empty());
  std::string log = server_->read_log();
  EXPECT_NE(log.find("Begin run: " + bin("lines.sh") + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("End run\n"), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_F(RunServer, OutputGoesToTheFileAfterTheRedirectUnlessOutvarIsGiven) {
  std::string to_file = run(run_tag("exe=\"" + bin("args.sh") + " x\" inpara=\"y >  " + site() + "/files/out.txt \"") + "after");
  EXPECT_EQ(to_file, kHeader + std::string("after"));
  EXPECT_EQ(read_file(site() + "/files/out.txt"), "[x][y]");

  std::string to_var = run(run_tag("exe=\"" + bin("args.sh") + " z > " + site() + "/files/unused.txt\" outvar=o") +
                           "<zrnPrint>#o#</zrnPrint>");
  EXPECT_EQ(to_var, kHeader + std::string("[z]"));
  EXPECT_FALSE(fs::exists(site() + "/files/unused.txt"));
  EXPECT_TRUE(files_below(site() + "/tmp").empty());
}

// The template's own text, and values that read no client value, split by
// the Windows rules (a quote in a template's string is written twice).
TEST_F(RunServer, ArgumentsAreSplitByTheWindowsRules) {
  const std::string args = "a  \"\"b c\"\" d\\\"\"e f\\\\g \"\"\"\" \"\"h \\\\\"\"i\"\"\"\"j\"\"";
  for (const std::string& inpara : {args, std::string("#args#")}) {
    std::string reply = run("<zrnSet args = \"" + args + "\">" +
                            run_tag("exe=\"" + bin("args.sh") + "\" inpara=\"" + inpara + "\" outvar=o") +
                            "<zrnPrint>#o#</zrnPrint>");
    EXPECT_EQ(reply, kHeader + std::string("[a][b c][d\"e][f\\\\g][][h \\ij]")) << inpara;
  }
}

// A value that read a client value lands inside one argument, whatever
// blanks, quotes, backslashes or ">" it holds; the template's own text
// around it still splits and redirects.
TEST_F(RunServer, AClientValueIsOneArgumentNeverARedirectOrMoreArguments) {
  const std::string victim = site() + "/files/victim.txt", link = site() + "/files/link",
                    fresh = site() + "/files/fresh.txt", out = site() + "/files/out.txt";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, link);
  const std::string args = bin("args.sh");
  // No outvar: a ">" of the value's writes no file.
  for (const std::string& value : {"x > " + victim, "x >" + link, ">" + fresh, "\"x\" > \"" + fresh + "\"",
                                   "x\\\" > " + fresh}) {
    EXPECT_EQ(run(run_tag("exe=\"" + args + "\" inpara=\"#form.a#\"") + "after", {{"a", value}}),
              kHeader + std::string("after"))
        << value;
  }
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::exists(fresh));
  struct {
    std::string keywords;
    std::string value;
    std::string output;
  } cases[] = {
      {"exe=\"" + args + "\" inpara=\"#form.a#\"", "x > " + victim, "[x > " + victim + "]"},
      {"exe=\"" + args + "\" inpara=\"#form.a#\"", "a  \"b c\" d\\\"e \\\\\"f", "[a  \"b c\" d\\\"e \\\\\"f]"},
      {"exe=\"" + args + " #form.a# z\"", "x y", "[x y][z]"},
      {"exe=\"" + args + " #form.a# z\"", "", "[z]"},
      {"exe=\"" + args + " w#form.a#\"", "\\", "[w\\]"},
      // The template's quotes around a value: its quote or backslash closes nothing.
      {"exe=\"" + args + "\" inpara=\"\"\"#form.a#\"\" z\"", "x\" y", "[x\" y][z]"},
      {"exe=\"" + args + "\" inpara=\"\"\"#form.a#\"\" z\"", "x y\\", "[x y\\][z]"},
      // A variable assigned from a client value keeps the mark.
      {"exe=\"" + args + "\" inpara=\"#v# #w#\"", "p q", "[p q][1][2]"},
  };
  for (const auto& c : cases) {
    std::string reply = run("<zrnSet v = \"#form.a#\"><zrnSet w = \"1 2\">" + run_tag(c.keywords + " outvar=o") +
                                "<zrnPrint>#o#</zrnPrint>",
                            {{"a", c.value}});
    EXPECT_EQ(reply, kHeader + c.output) << c.keywords << " with " << c.value;
  }
  // The template's own ">" after a client value still redirects.
  EXPECT_EQ(run(run_tag("exe=\"" + args + "\" inpara=\"#form.a# > " + out + "\"") + "after", {{"a", "x > y z"}}),
            kHeader + std::string("after"));
  EXPECT_EQ(read_file(out), "[x > y z]");
  EXPECT_EQ(read_file(victim), "keep");
}

// After the template's own ">", a client value may only name a file in the
// folder the template chose: a value that would leave it (a separator, "."
// or "..", an absolute path) or name a link there fails the tag, and the
// program does not start. The template's own path, and a value it builds
// from its own text, still reach where they name.
TEST_F(RunServer, AClientValueInTheOutputPathNamesOnlyAFileOfItsFolder) {
  const std::string runout = site() + "/runout", sub = runout + "/sub";
  fs::create_directories(sub);
  std::ofstream(runout + "/victim.txt") << "keep";
  std::ofstream(runout + "/target.txt") << "old";
  fs::create_symlink(runout + "/victim.txt", sub + "/link");
  fs::create_symlink(runout + "/fresh.txt", sub + "/dangling");
  fs::create_symlink(runout, sub + "/dirlink");
  fs::create_symlink(runout + "/target.txt", sub + "/ownlink");
  fs::create_symlink(sub, runout + "/via");
  const std::string in_sub = sub + "/#form.n#.txt";
  struct {
    std::string output;  // what follows the template's ">"
    std::string value;   // form.n
    std::string written; // the file that gets the output; "": none (the tag fails)
  } cases[] = {
      {in_sub, "../escaped", ""},
      {in_sub, "..\\escaped", ""},
      {"#form.n#", runout + "/absolute.txt", ""},
      {sub + "/#form.n#", "..", ""},
      {sub + "/#form.n#", ".", ""},
      {sub + "/#form.n#.", ".", ""},            // ".." with the template's own dot
      {sub + "/#form.n#/x.txt", "..", ""},
      {sub + "/#form.n#", "link", ""},
      {sub + "/#form.n#", "dangling", ""},
      {sub + "/#form.n#/escaped.txt", "dirlink", ""},
      {sub + "/#v#.txt", "../escaped", ""},     // a variable assigned from it keeps the mark
      {in_sub, "name", sub + "/name.txt"},
      {in_sub, "..", sub + "/...txt"},
      {in_sub, "a b>c", sub + "/a b>c.txt"},
      {runout + "/via/#form.n#.txt", "through", sub + "/through.txt"},  // the template's own link
      {sub + "/ownlink", "", runout + "/target.txt"},                   // the template's own text
      {sub + "/#w#.txt", "", runout + "/own.txt"},                      // a value of its own text
  };
  int round = 0;
  for (const auto& c : cases) {
    const std::string mark = "case" + std::to_string(round++);
    std::string reply = run("<zrnSet v = \"#form.n#\"><zrnSet w = \"../own\">a" +
                                run_tag("exe=\"" + bin("args.sh") + " " + mark + "\" inpara=\"> " + c.output + "\"") + "b",
                            {{"n", c.value}});
    std::string log = server_->read_log();
    bool started = log.find("Begin run: " + bin("args.sh") + " " + mark + "\n") != std::string::npos;
    if (c.written.empty()) {
      EXPECT_EQ(reply, kHeader + std::string("a") + page("12080", "tag failed")) << c.output << " with " << c.value;
      EXPECT_FALSE(started) << c.output << " with " << c.value;
    } else {
      EXPECT_EQ(reply, kHeader + std::string("ab")) << c.output << " with " << c.value;
      EXPECT_EQ(read_file(c.written), "[" + mark + "]") << c.output << " with " << c.value;
    }
  }
  EXPECT_EQ(read_file(runout + "/victim.txt"), "keep");
  for (const char* name : {"escaped.txt", "absolute.txt", "fresh.txt", "x.txt"}) {
    EXPECT_FALSE(fs::exists(runout + "/" + name)) << name;
  }
  EXPECT_FALSE(fs::exists(site() + "/escaped.txt"));
  EXPECT_FALSE(fs::exists(sub + "/..\\escaped.txt"));
  std::string log = server_->read_log();
  std::string template_path = site() + "/templates/t.zrm";
  std::replace(template_path.begin(), template_path.end(), '/', '\\');  // as the server names it
  const std::string named = "Error: The output file of zrnRun in " + template_path + " is refused: ";
  EXPECT_NE(log.find(named + "a client value in it names no file of its folder\n"), std::string::npos) << log;
  EXPECT_NE(log.find(named + "a client value in it names a link\n"), std::string::npos) << log;
}

TEST_F(RunServer, RefusalsAndFailuresStopThePage) {
  const std::string args = bin("args.sh");
  std::string long_exe = args + " " + std::string(1023 - args.size() - 3, 'x');  // 1,021 characters
  struct {
    std::string name;
    std::string text;
    std::string reply;
  } cases[] = {
      {"u", "a" + run_tag("exe=\"" + args + "\"") + "b", page("10610", "run disabled")},
      {"t", "a<zrnRun exe=\"" + args + "\">b", page("10620", "wrong password")},
      {"t", "a<zrnRun exe=\"" + args + "\" password=\"open sesame\">b", page("10620", "wrong password")},
      {"t", "a" + run_tag("exe=\"" + bin("none") + " -x\"") + "b", page("10210", "no start " + bin("none") + " -x")},
      {"t", "a" + run_tag("exe=\"" + args + "\" timeout=1.5") + "b", page("12080", "tag failed")},
      {"t", "a" + run_tag("exe=\"" + args + "\" timeout=-1") + "b", page("12080", "tag failed")},
      {"t", "a" + run_tag("exe=\"" + args + "\" timeout=soon") + "b", page("12080", "tag failed")},
      {"t", "a" + run_tag("exe=\"" + args + "\" outvar=o") + "b", "b"},
      {"t", "a" + run_tag("exe=\"" + args + "\" timeout=INFINITE") + "b", "b"},
      {"t", "a" + run_tag("exe=\"" + long_exe + "\" inpara=\"y\"") + "b", "b"},       // 1,023 characters
      {"t", "a" + run_tag("exe=\"" + long_exe + "\" inpara=\"yz\"") + "b", page("12080", "tag failed")},
      {"t", "a" + run_tag("exe=\"" + bin("big.sh") + "\" outvar=o") + "b", page("12080", "tag failed")},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.name, c.text), kHeader + std::string("a") + c.reply) << c.text;
  EXPECT_TRUE(files_below(site() + "/tmp").empty());
  std::string log = server_->read_log();
  EXPECT_NE(log.find("Error: ZrnRun is disabled\n"), std::string::npos);
  EXPECT_NE(log.find("Error: Wrong password: , you provide the wrong Password to execute zrnRun\n"), std::string::npos);
  EXPECT_EQ(log.find("open sesame"), std::string::npos);
  EXPECT_NE(log.find("Error: CreateProcess: 2\n"), std::string::npos);
}

TEST_F(RunServer, AProgramStillRunningAtItsTimeOutRunsOnAndIsReapedWhenItEnds) {
  const std::string pid_file = site() + "/files/pid", release = site() + "/files/release";
  std::string reply = run(run_tag("exe=\"" + bin("hold.sh") + " " + pid_file + " " + release + "\" timeout=1") + "after");
  EXPECT_EQ(reply, kHeader + std::string("after"));
  EXPECT_NE(server_->read_log().find("Warning: Timeout for ZrnRUN\n"), std::string::npos);
  expect_running_then_reaped(pid_file, release);
}

TEST_F(RunServer, TheServerEndsWithoutWaitingForAProgram) {
  const std::string pid_file = site() + "/files/pid", release = site() + "/files/release";
  EXPECT_EQ(run(run_tag("exe=\"" + bin("hold.sh") + " " + pid_file + " " + release + "\" timeout=0") + "after"),
            kHeader + std::string("after"));
  ASSERT_TRUE(eventually([&] { return read_file(pid_file).find('\n') != std::string::npos; }));
  pid_t pid = std::atoi(read_file(pid_file).c_str());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(server_->stop(SIGTERM), 0);
  std::string state = process_state(pid);
  EXPECT_TRUE(state != "" && state != "Z") << state;  // the server did not wait for it
  std::ofstream(release) << "go";
}

// Requests that may run five seconds (ZrnThreadTimeout): ample time to
// reach the program on a busy machine.
class RunTimeLimit : public RunServer {
 protected:
  std::string admin_settings() const override { return "ZrnThreadTimeout=5\n"; }
};

// The wait for a program ends at the request's time limit, with a timeout
// or without: the program is left running, as at a time-out, and the
// template stops at its next tag.
TEST_F(RunTimeLimit, TheWaitForAProgramEndsAtTheRequestsTimeLimit) {
  int round = 0;
  for (const std::string timeout : {"", " timeout=INFINITE", " timeout=100"}) {
    const std::string pid_file = site() + "/files/pid" + std::to_string(round),
                      release = site() + "/files/release" + std::to_string(round++);
    std::string reply = run(run_tag("exe=\"" + bin("hold.sh") + " " + pid_file + " " + release + "\"" + timeout) +
                            "<zrnPrint>after</zrnPrint>");
    // The template stops at the first tag that finds its time up, on a
    // clock that may lag the end of the wait by a timer tick.
    EXPECT_TRUE(reply == kHeader + page("12080", "tag failed") || reply == kHeader + std::string("after"))
        << timeout << ": " << reply;
    expect_running_then_reaped(pid_file, release);
  }
  std::string log = server_->read_log();
  size_t warnings = 0;
  for (size_t at = log.find("Warning: Timeout for ZrnRUN\n"); at != std::string::npos;
       at = log.find("Warning: Timeout for ZrnRUN\n", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 3u) << log;
}

TEST(RunDisabled, WithoutZrnRunEnabledNoProgramStarts) {
  ServerProcess server;
  server.write_file("config/zrnx_msg.ini", kMessages);
  ASSERT_TRUE(server.start());
  server.write_file("templates/t.zrm", "a<zrnRun exe=\"true\">b");
  Reply reply = server.request_tcp(CgiRequest::for_template("/t/t"));
  EXPECT_EQ(reply.text, kHeader + std::string("a") + page("10610", "run disabled"));
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// ---- Sockets --------------------------------------------------------------------

// A TCP service on the loopback address: one thread polls every
// connection; each gets the greeting when it is accepted, and what it sends
// is kept (and sent back when echoing). say() sends a text to every
// connection open.
class TcpPeer {
 public:
  TcpPeer(std::string greeting, bool echo) : greeting_(std::move(greeting)), echo_(echo) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 2048) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    ::pipe2(stop_, O_CLOEXEC);
    ::pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  ~TcpPeer() {
    if (thread_.joinable()) {
      ::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : connections_) ::close(fd);
    for (int fd : {listener_, stop_[0], stop_[1], wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  int port() const { return port_; }
  std::string received() {
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
  }
  int accepted() const { return accepted_; }
  int closed() const { return closed_; }
  void say(const std::string& text) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      to_say_ += text;
    }
    ::write(wake_[1], "x", 1);
  }

 private:
  void serve() {
    for (;;) {
      std::vector<pollfd> waiting = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (int fd : connections_) waiting.push_back({fd, POLLIN, 0});
      if (::poll(waiting.data(), waiting.size(), -1) < 0) continue;
      if (waiting[0].revents) return;
      if (waiting[1].revents) accept_one();
      if (waiting[2].revents) say_now();
      for (size_t i = 3; i < waiting.size(); ++i) {
        if (waiting[i].revents) read_from(waiting[i].fd);
      }
    }
  }
  void accept_one() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ++accepted_;
    connections_.push_back(fd);
    if (!greeting_.empty()) ::send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
  }
  void say_now() {
    char byte;
    ::read(wake_[0], &byte, 1);
    std::string text;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      text.swap(to_say_);
    }
    for (int fd : connections_) ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  void read_from(int fd) {
    char buffer[8192];
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      ::close(fd);
      connections_.erase(std::find(connections_.begin(), connections_.end(), fd));
      ++closed_;
      return;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      received_.append(buffer, static_cast<size_t>(got));
    }
    if (echo_) ::send(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL);
  }

  std::string greeting_;
  bool echo_;
  int listener_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  int wake_[2] = {-1, -1};
  std::vector<int> connections_;  // the serving thread's own
  std::mutex mutex_;
  std::string received_;
  std::string to_say_;
  std::atomic<int> accepted_{0}, closed_{0};
  std::thread thread_;
};

// The descriptors the server holds.
std::set<int> descriptors_of(pid_t pid) {
  std::set<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    found.insert(std::atoi(entry.path().filename().c_str()));
  }
  return found;
}

// The descriptors the server holds for good: the log file, a connection that
// is ending or a folder being swept are open for a moment only, so a number
// counts when three readings in a row show it.
std::set<int> lasting_descriptors_of(pid_t pid) {
  std::set<int> lasting = descriptors_of(pid);
  for (int reading = 0; reading < 2; ++reading) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::set<int> now = descriptors_of(pid);
    std::set<int> both;
    std::set_intersection(lasting.begin(), lasting.end(), now.begin(), now.end(),
                          std::inserter(both, both.end()));
    lasting = std::move(both);
  }
  return lasting;
}

class SocketServer : public ServerFixture {
 protected:
  void SetUp() override { start({}); }
};

TEST_F(SocketServer, OpenSendReceiveAndClose) {
  std::string greeting;
  for (int i = 0; i < 6000; ++i) greeting += static_cast<char>('a' + i % 26);
  TcpPeer peer(greeting, false);
  ASSERT_GT(peer.port(), 0);
  std::string reply = run(
      "<zrnSet h = \"none\">"
      "<zrnSocketOpen IPAddress=\"127.0.0.1\" PortNumber=#form.closed# Handle=#h# RetVar=#r0#>"
      "<zrnPrint>[#h#|#r0#]</zrnPrint>"
      "<zrnSocketOpen PortNumber=#form.port# DomainName=\"no.such.host.invalid\" IPAddress=\"127.0.0.1\" "
      "Handle=#h# RetVar=#r1# Timeout=5>"
      "<zrnPrint>[#r1#|#h gt 2#]</zrnPrint>"
      "<zrnSet greeting = \"hello #form.who#\"><zrnSocketSendText Handle=#h# Text=#greeting# RetVar=#s#>"
      "<zrnSocketRcvText Handle=#h# Text=t1 RetVar=#g1#>"
      "<zrnSocketRcvText Handle=#h# Text=t2 RetVar=#g2#>"
      "<zrnPrint>[#s#|#g1#|#Len(t1)#|#g2#|#Len(t2)#]</zrnPrint>"
      "<zrnSocketClose Handle=#h# RetVar=#c1#><zrnSocketClose Handle=#h# RetVar=#c2#>"
      "<zrnSocketSendText Handle=#h# Text=\"late\" RetVar=#s2#><zrnSocketRcvText Handle=#h# Text=t3 RetVar=#g3#>"
      "<zrnPrint>[#c1#|#c2#|#s2#|#g3#]</zrnPrint>",
      {{"closed", std::to_string(free_port())}, {"port", std::to_string(peer.port())}, {"who", "bob"}});
  std::smatch m;
  ASSERT_TRUE(std::regex_match(reply, m, std::regex(std::string(kHeader) +
                                                   R"(\[none\|0\]\[1\|1\]\[1\|1\|(\d+)\|1\|(\d+)\]\[1\|0\|0\|0\])")))
      << reply;
  int first = std::stoi(m[1]), second = std::stoi(m[2]);
  EXPECT_GT(first, 0);
  EXPECT_LE(first, 4095);  // one receive takes at most 4,095 bytes
  EXPECT_GT(second, 0);    // the next one takes more
  EXPECT_LE(first + second, 6000);
  EXPECT_TRUE(eventually([&] { return peer.received() == "hello bob" && peer.closed() == 1; })) << peer.received();
}

TEST_F(SocketServer, NumbersThatAreNoHandleTouchNothing) {
  std::set<int> before = lasting_descriptors_of(server_->pid());
  ASSERT_FALSE(before.empty());
  // Every descriptor the server holds (standard streams, listeners, its
  // local socket), numbers never opened, and texts that are no number.
  std::string template_text = "<zrnSet all = \"\">";
  std::vector<std::string> handles = {"99999", "-1", "\"abc\"", "2147483648"};
  for (int fd : before) handles.push_back(std::to_string(fd));
  for (const std::string& h : handles) {
    template_text += "<zrnSocketSendText Handle=" + h + " Text=\"x\" RetVar=#s#>"
                     "<zrnSocketRcvText Handle=" + h + " Text=t RetVar=#g#>"
                     "<zrnSocketClose Handle=" + h + " RetVar=#c#><zrnSet all = \"#all##s##g##c#\">";
  }
  template_text += "<zrnPrint>[#all#]</zrnPrint>";
  std::string zeros(handles.size() * 3, '0');
  EXPECT_EQ(run(template_text), kHeader + ("[" + zeros + "]"));
  // The server is unharmed: it still holds its descriptors and serves.
  std::set<int> after = descriptors_of(server_->pid());
  EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
  EXPECT_EQ(run("still here"), kHeader + std::string("still here"));
  EXPECT_NE(server_->read_log().find("Warning: No open socket of that handle\n"), std::string::npos);
}

TEST_F(SocketServer, MissingOrMalformedKeywordsFailTheTemplate) {
  const std::string failed = kHeader + std::string("a") + page("12080", "tag failed");
  const char* texts[] = {
      "a<zrnSocketOpen IPAddress=\"127.0.0.1\" PortNumber=\"80x\" Handle=#h#>b",
      "a<zrnSocketOpen IPAddress=\"127.0.0.1\" PortNumber=1.5 Handle=#h#>b",
      "a<zrnSocketOpen IPAddress=\"127.0.0.1\" PortNumber=-1 Handle=#h#>b",
      "a<zrnSocketOpen IPAddress=\"127.0.0.1\" Handle=#h#>b",
      "a<zrnSocketOpen IPAddress=\"127.0.0.1\" PortNumber=80>b",
      "a<zrnSocketOpen IPAddress=\"127.0.0.1\" PortNumber=80 Handle=#h# Timeout=\"soon\">b",
      "a<zrnSocketOpen DomainName=\"no.such.host.invalid\" PortNumber=80 Handle=#h#>b",
      "a<zrnSocketOpen IPAddress \"127.0.0.1\" PortNumber=80 Handle=#h#>b",
      "a<zrnSocketClose RetVar=#r#>b",
      "a<zrnSocketSendText Text=\"x\">b",
      "a<zrnSocketRcvText Handle=3>b",
      "a<zrnSocketRcvText Text=t>b",
  };
  for (const char* text : texts) EXPECT_EQ(run(text), failed) << text;
}

// The sockets a template opens and keeps: [the number opened] and their
// handles.
std::string open_sockets(int count) {
  return "<zrnSet ok = 0><zrnFor i = 1 to " + std::to_string(count) + ">"
         "<zrnSocketOpen IPAddress=\"127.0.0.1\" PortNumber=#form.port# Handle=#hs[i]# RetVar=#r#>"
         "<zrnSet ok = #ok + r#></zrnFor><zrnPrint>[#ok#]</zrnPrint>"
         "<zrnFor i = 1 to #ok#><zrnPrint> #hs[i]#</zrnPrint></zrnFor>";
}

// The reply of open_sockets: the number opened (-1 for another reply); the
// handles are added to handles.
// (Read without std::regex, whose compiling is not safe from several
// threads at once.)
int opened_in(const std::string& reply, std::vector<std::string>* handles) {
  const std::string header = kHeader;
  if (reply.compare(0, header.size(), header) != 0) return -1;
  size_t close = reply.find(']', header.size());
  if (close == std::string::npos || reply[header.size()] != '[') return -1;
  const std::string count = reply.substr(header.size() + 1, close - header.size() - 1);
  if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) return -1;
  const std::string rest = reply.substr(close + 1);
  if (rest.find_first_not_of(" 0123456789") != std::string::npos) return -1;
  std::istringstream words(rest);
  for (std::string h; words >> h;) handles->push_back(h);
  return std::stoi(count);
}

// The table is filled from as many client addresses as it takes, each
// holding as many sockets as one may.
constexpr int kFillingClients = kTableSockets / kClientSockets;

TEST_F(SocketServer, TheTableHoldsAtMost1024OpenSockets) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 2200) GTEST_SKIP() << "too few descriptors for the server: " << limit.rlim_cur;
  TcpPeer peer("", false);
  const std::vector<std::pair<std::string, std::string>> form = {{"port", std::to_string(peer.port())}};
  server_->write_file("templates/t.zrm", open_sockets(kClientSockets));
  std::vector<std::string> handles;
  for (int c = 1; c <= kFillingClients; ++c) {
    EXPECT_EQ(opened_in(run_from("10.0.1." + std::to_string(c), form), &handles), kClientSockets) << c;
  }
  ASSERT_EQ(handles.size(), static_cast<size_t>(kTableSockets));
  server_->write_file("templates/t.zrm", open_sockets(1));
  EXPECT_EQ(opened_in(run_from("10.0.2.1", form), &handles), 0);
  EXPECT_EQ(run("<zrnSocketClose Handle=" + handles[0] + " RetVar=#c#><zrnPrint>[#c#]</zrnPrint>"),
            kHeader + std::string("[1]"));
  server_->write_file("templates/t.zrm", open_sockets(1));
  EXPECT_EQ(opened_in(run_from("10.0.2.1", form), &handles), 1);
  EXPECT_NE(server_->read_log().find("Error: No socket opened: 1024 sockets are open, none unused for 600 seconds\n"),
            std::string::npos);
  std::string close_all;
  for (size_t i = 1; i < handles.size(); ++i) close_all += "<zrnSocketClose Handle=" + handles[i] + ">";
  run(close_all);
  EXPECT_TRUE(eventually([&] { return peer.closed() == peer.accepted(); }))
      << peer.closed() << " of " << peer.accepted();
}

// One client address holds at most 64 open sockets, across its requests;
// other addresses keep opening, and a place of its own that is freed (by
// any request) it may take again.
TEST_F(SocketServer, OneClientAddressHoldsAtMost64OpenSockets) {
  TcpPeer peer("", false);
  const std::vector<std::pair<std::string, std::string>> form = {{"port", std::to_string(peer.port())}};
  std::vector<std::string> first, other;
  server_->write_file("templates/t.zrm", open_sockets(kClientSockets + 1));
  EXPECT_EQ(opened_in(run_from("10.0.3.1", form), &first), kClientSockets);
  server_->write_file("templates/t.zrm", open_sockets(1));
  EXPECT_EQ(opened_in(run_from("10.0.3.1", form), &first), 0);
  EXPECT_EQ(opened_in(run_from("10.0.3.2", form), &other), 1);
  EXPECT_EQ(opened_in(run_from("", form), &other), 1);  // a request without an address
  EXPECT_NE(server_->read_log().find("Error: No socket opened: 64 sockets are open for the client 10.0.3.1, "
                                     "none unused for 600 seconds\n"),
            std::string::npos)
      << server_->read_log();
  server_->write_file("templates/t.zrm", "<zrnSocketClose Handle=#form.h# RetVar=#c#><zrnPrint>[#c#]</zrnPrint>");
  EXPECT_EQ(run_from("10.0.3.2", {{"h", first[0]}}), kHeader + std::string("[1]"));
  server_->write_file("templates/t.zrm", open_sockets(2));
  EXPECT_EQ(opened_in(run_from("10.0.3.1", form), &first), 1);
  // The three refused opens and the closed socket.
  EXPECT_TRUE(eventually([&] { return peer.closed() == 4; })) << peer.closed();
}

// Handles are random numbers, no descriptors: a request that tries numbers
// reaches no socket it did not open, while the handle itself still works
// in later requests.
TEST_F(SocketServer, HandlesCannotBeGuessedAndHoldAcrossRequests) {
  TcpPeer peer("", true);
  std::string reply = run(
      "<zrnFor i = 1 to 3><zrnSocketOpen IPAddress=\"127.0.0.1\" PortNumber=#form.port# Handle=#hs[i]#></zrnFor>"
      "<zrnPrint>#hs[1]# #hs[2]# #hs[3]# #hs[1] gt 0#</zrnPrint>",
      {{"port", std::to_string(peer.port())}});
  std::smatch m;
  ASSERT_TRUE(std::regex_match(reply, m, std::regex(std::string(kHeader) + R"((\d+) (\d+) (\d+) 1)"))) << reply;
  std::set<std::string> handles = {m[1], m[2], m[3]};
  EXPECT_EQ(handles.size(), 3u);
  std::set<int> descriptors = descriptors_of(server_->pid());
  for (const std::string& h : handles) {
    EXPECT_GT(h.size(), 4u) << h;  // no small number (the chance of one is below 2^-40)
    EXPECT_EQ(descriptors.count(std::atoi(h.c_str())), 0u) << h;
  }
  // Other requests try the numbers 0 to 4,096, a slice each.
  constexpr int kSlice = 512;
  for (int from = 0; from <= 4096; from += kSlice) {
    const int to = std::min(from + kSlice - 1, 4096);
    EXPECT_EQ(run("<zrnSet all = 0><zrnSet tried = 0><zrnFor i = #form.from# to #form.to#>"
                  "<zrnSocketSendText Handle=#i# Text=\"x\" RetVar=#s#><zrnSocketRcvText Handle=#i# Text=t RetVar=#g#>"
                  "<zrnSocketClose Handle=#i# RetVar=#c#><zrnSet all = #all + s + g + c#><zrnSet tried = #tried + 1#>"
                  "</zrnFor><zrnPrint>#all# #tried#</zrnPrint>",
                  {{"from", std::to_string(from)}, {"to", std::to_string(to)}}),
              kHeader + ("0 " + std::to_string(to - from + 1)))
        << from;
  }
  EXPECT_EQ(peer.received(), "");
  // The owner's handles still work, in a later request.
  std::string use = "";
  for (const std::string& h : handles) {
    use += "<zrnSocketSendText Handle=" + h + " Text=\"m\" RetVar=#s#><zrnSocketRcvText Handle=" + h +
           " Text=t RetVar=#g#><zrnSocketClose Handle=" + h + " RetVar=#c#><zrnPrint>[#s##g##c##t#]</zrnPrint>";
  }
  EXPECT_EQ(run(use), kHeader + std::string("[111m][111m][111m]"));
  EXPECT_TRUE(eventually([&] { return peer.closed() == 3; }));
}

// Sockets that no tag used for the idle time (shortened here) are closed
// and their places freed; a socket in use is never idle.
class IdleSockets : public ServerFixture {
 protected:
  void start_with_idle(int milliseconds) {
    start({}, {"ZARNEX_SOCKET_IDLE_MS=" + std::to_string(milliseconds)});
  }
  static void wait_ms(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
};

TEST_F(IdleSockets, AnUnusedSocketIsClosedAndAUsedOneKept) {
  start_with_idle(3000);
  TcpPeer silent("", false);
  const std::vector<std::pair<std::string, std::string>> form = {{"port", std::to_string(silent.port())}};
  // a is left alone; b, opened by another request, waits for a reply that
  // comes only once a request has looked for idle sockets, with a's idle
  // time long past.
  std::string opened = run("<zrnSocketOpen IPAddress=\"127.0.0.1\" PortNumber=#form.port# Handle=#a#>"
                           "<zrnPrint>#a#</zrnPrint>",
                           form);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(opened, m, std::regex(std::string(kHeader) + R"((\d+))"))) << opened;
  const std::string a = m[1];
  std::string waited;
  std::thread waiting([&] {
    waited = run("w",
                 "<zrnSocketOpen IPAddress=\"127.0.0.1\" PortNumber=#form.port# Handle=#b# Timeout=" +
                     std::to_string(kHangLimit.count()) +
                     "><zrnSocketSendText Handle=#b# Text=\"ready\" RetVar=#r#>"
                     "<zrnSocketRcvText Handle=#b# Text=t RetVar=#g#>"
                     "<zrnSocketSendText Handle=#b# Text=\"after\" RetVar=#s#><zrnPrint>#b# [#r##g##s#|#t#]</zrnPrint>",
                 form);
  });
  // b is in its receive (or about to be) once the peer has its "ready".
  EXPECT_TRUE(eventually([&] { return silent.received() == "ready"; })) << silent.received();
  wait_ms(3500);
  EXPECT_EQ(run("<zrnSocketSendText Handle=" + a + " Text=\"late\" RetVar=#s#><zrnPrint>[#s#]</zrnPrint>"),
            kHeader + std::string("[0]"));
  silent.say("go");
  waiting.join();
  ASSERT_TRUE(std::regex_match(waited, m, std::regex(std::string(kHeader) + R"((\d+) \[111\|go\])"))) << waited;
  const std::string b = m[1];  // b was kept through its receive
  EXPECT_TRUE(eventually([&] { return silent.closed() == 1 && silent.received() == "readyafter"; }))
      << silent.closed() << " " << silent.received();
  EXPECT_NE(server_->read_log().find("Warning: The socket to 127.0.0.1:" + std::to_string(silent.port()) +
                                     " was unused for 3 seconds and is closed\n"),
            std::string::npos);
  // b is idle from the end of its use on.
  wait_ms(3500);
  EXPECT_EQ(run("<zrnSocketClose Handle=" + b + " RetVar=#c#><zrnPrint>[#c#]</zrnPrint>"), kHeader + std::string("[0]"));
  EXPECT_TRUE(eventually([&] { return silent.closed() == 2; }));
}

// A full table refuses an open and says why; once its sockets have been
// idle, an open closes them and takes a place.
TEST_F(IdleSockets, AFullTableFreesItsIdlePlaces) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 2200) GTEST_SKIP() << "too few descriptors for the server: " << limit.rlim_cur;
  // The refusal is judged once the table was full before its first socket
  // had been idle; a machine too busy to fill it within the idle time gets a
  // new server with a longer one.
  int idle_ms = 6000;
  std::unique_ptr<TcpPeer> peer;
  std::vector<std::pair<std::string, std::string>> form;
  std::vector<std::string> handles;
  for (;; idle_ms *= 4) {
    start_with_idle(idle_ms);
    peer = std::make_unique<TcpPeer>("", false);
    form = {{"port", std::to_string(peer->port())}};
    handles.clear();
    auto filling = std::chrono::steady_clock::now();
    server_->write_file("templates/t.zrm", open_sockets(kClientSockets));
    std::vector<int> opened;
    for (int c = 1; c <= kFillingClients; ++c) {
      opened.push_back(opened_in(run_from("10.0.1." + std::to_string(c), form), &handles));
    }
    server_->write_file("templates/t.zrm", open_sockets(1));
    const int refused = opened_in(run_from("10.0.2.1", form), &handles);
    if (std::chrono::steady_clock::now() - filling < std::chrono::milliseconds(idle_ms)) {
      EXPECT_EQ(opened, std::vector<int>(kFillingClients, kClientSockets));
      EXPECT_EQ(refused, 0);
      break;
    }
    ASSERT_LT(idle_ms, 96000) << "the table took longer to fill than " << idle_ms << " ms";
    EXPECT_EQ(server_->stop(SIGTERM), 0);
  }
  EXPECT_NE(server_->read_log().find("Error: No socket opened: 1024 sockets are open, none unused for " +
                                     std::to_string(idle_ms / 1000) + " seconds\n"),
            std::string::npos);
  wait_ms(idle_ms);
  EXPECT_EQ(opened_in(run_from("10.0.2.1", form), &handles), 1);
  // The 1,024 idle sockets and the refused one are closed; the new one is open.
  EXPECT_TRUE(eventually([&] { return peer->closed() == 1025 && peer->accepted() == 1026; }))
      << peer->closed() << " of " << peer->accepted();
}

// A client address at its bound takes a place again once its sockets have
// been idle.
TEST_F(IdleSockets, AClientAtItsBoundFreesItsIdlePlaces) {
  constexpr int kIdleMs = 6000;
  start_with_idle(kIdleMs);
  TcpPeer peer("", false);
  const std::vector<std::pair<std::string, std::string>> form = {{"port", std::to_string(peer.port())}};
  auto filled_at = std::chrono::steady_clock::now();
  std::vector<std::string> handles;
  server_->write_file("templates/t.zrm", open_sockets(kClientSockets + 1));
  int opened = opened_in(run_from("10.0.4.1", form), &handles);
  if (std::chrono::steady_clock::now() - filled_at >= std::chrono::milliseconds(kIdleMs)) {
    GTEST_SKIP() << "the sockets took longer to open than the idle time";
  }
  EXPECT_EQ(opened, kClientSockets);
  wait_ms(kIdleMs);
  server_->write_file("templates/t.zrm", open_sockets(1));
  EXPECT_EQ(opened_in(run_from("10.0.4.1", form), &handles), 1);
  EXPECT_TRUE(eventually([&] { return peer.closed() == kClientSockets + 1; })) << peer.closed();
}

// Many requests use the table at once, each with a socket of its own, while
// others try numbers that are no handle.
void requests_share_the_table(ServerProcess& server) {
  TcpPeer peer("", true);
  auto page_of = [&](const std::string& name) { return server.request_tcp(CgiRequest::for_template("/t/" + name)).text; };
  server.write_file("templates/x.zrm", "x");
  // The descriptors the server keeps (held before and after a request).
  std::set<int> server_fds = descriptors_of(server.pid()), later;
  EXPECT_EQ(page_of("x"), kHeader + std::string("x"));
  later = descriptors_of(server.pid());
  for (auto it = server_fds.begin(); it != server_fds.end();) it = later.count(*it) ? std::next(it) : server_fds.erase(it);
  server.write_file("templates/echo.zrm",
                      "<zrnSocketOpen IPAddress=\"127.0.0.1\" PortNumber=#form.port# Handle=#h# RetVar=#r#>"
                      "<zrnSet m = \"m#form.n#;\"><zrnSocketSendText Handle=#h# Text=#m# RetVar=#s#>"
                      "<zrnSocketRcvText Handle=#h# Text=t RetVar=#g#>"
                      "<zrnSocketClose Handle=#h# RetVar=#c#><zrnPrint>[#r##s##g##c#|#t#]</zrnPrint>");
  std::string probe = "<zrnSet all = \"\">";
  for (int fd : server_fds) {
    probe += "<zrnSocketSendText Handle=" + std::to_string(fd) + " Text=\"x\" RetVar=#s#>"
             "<zrnSocketClose Handle=" + std::to_string(fd) + " RetVar=#c#><zrnSet all = \"#all##s##c#\">";
  }
  server.write_file("templates/probe.zrm", probe + "<zrnPrint>[#all#]</zrnPrint>");
  const std::string probe_reply = kHeader + ("[" + std::string(server_fds.size() * 2, '0') + "]");

  constexpr int kClients = 16, kRequests = 15;
  std::atomic<int> wrong{0};
  std::mutex first_wrong_lock;
  std::string first_wrong;  // the first wrong reply, to tell how it went wrong
  auto note_wrong = [&](const std::string& text) {
    std::lock_guard<std::mutex> hold(first_wrong_lock);
    if (wrong++ == 0) first_wrong = text;
  };
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRequests; ++i) {
        if (c % 4 == 3) {
          Reply reply = server.request_tcp(CgiRequest::for_template("/t/probe"));
          if (reply.text != probe_reply) note_wrong(reply.text);
          continue;
        }
        std::string n = std::to_string(c * 1000 + i);
        CgiRequest request = CgiRequest::for_template("/t/echo");
        request.with_variable("port", std::to_string(peer.port())).with_variable("n", n);
        Reply reply = server.request_tcp(request);
        // A short message on loopback arrives whole in one receive.
        if (reply.text != kHeader + ("[1111|m" + n + ";]")) note_wrong(reply.text);
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong, 0) << "first wrong reply: " << first_wrong;
  EXPECT_TRUE(eventually([&] { return peer.closed() == peer.accepted(); }));
  EXPECT_EQ(peer.accepted(), kClients / 4 * 3 * kRequests);
  EXPECT_EQ(page_of("x"), kHeader + std::string("x"));
}

TEST_F(SocketServer, ConcurrentRequestsShareTheTable) { requests_share_the_table(*server_); }

// Requests of three client addresses open sockets at once and keep them:
// each address ends with exactly as many as it may hold.
TEST_F(SocketServer, ConcurrentOpensOfOneClientStopAtItsBound) {
  TcpPeer peer("", false);
  server_->write_file("templates/t.zrm", open_sockets(5));
  constexpr int kClients = 3, kThreadsEach = 4, kRequests = 5;  // 100 opens for each address
  std::atomic<int> opened[kClients] = {};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    for (int t = 0; t < kThreadsEach; ++t) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < kRequests; ++i) {
          CgiRequest request = CgiRequest::for_template("/t/t", "10.0.5." + std::to_string(c + 1));
          request.with_variable("port", std::to_string(peer.port()));
          std::vector<std::string> handles;
          int count = opened_in(server_->request_tcp(request).text, &handles);
          if (count < 0 || handles.size() != static_cast<size_t>(count)) ++wrong;
          if (count > 0) opened[c] += count;
        }
      });
    }
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(opened[c], kClientSockets) << c;
  EXPECT_TRUE(eventually([&] { return peer.accepted() - peer.closed() == kClients * kClientSockets; }))
      << peer.accepted() << " " << peer.closed();
}

// The same while the table is looked through for idle sockets every half
// second.
TEST_F(IdleSockets, ConcurrentRequestsShareTheTableWhileItIsSwept) {
  start_with_idle(5000);
  requests_share_the_table(*server_);
}

}  // namespace
}  // namespace zrn::test
