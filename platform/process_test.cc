#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zrn {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  struct {
    const char* line;
    Args args;
  } cases[] = {
      {"prog a  b\tc", {"prog", "a", "b", "c"}},
      {"  prog  ", {"prog"}},
      {"", {}},
      {" \t ", {}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog \"\" x", {"prog", "", "x"}},
      {"prog \"a\"\"b\"", {"prog", "a\"b"}},
      {"prog \"unclosed quote", {"prog", "unclosed quote"}},
      // Backslashes: literal unless before a quote; 2n + 1 escape it.
      {"prog a\\b a\\\\b", {"prog", "a\\b", "a\\\\b"}},
      {"prog a\\\"b", {"prog", "a\"b"}},
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
      {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},
      // The program name: quotes group, backslashes stay.
      {"\"my prog\" x", {"my prog", "x"}},
      {"C:\\bin\\\"p q\" x", {"C:\\bin\\p q", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
}

// The characters under "^" in the mark line stand for themselves.
TEST(SplitCommandLine, MarkedCharactersStandForThemselves) {
  struct {
    const char* line;
    const char* marks;
    Args args;
  } cases[] = {
      {"prog a b \"c d\" e", "     ^^^^^^^^^^^^", {"prog", "a b \"c d\" e"}},
      {"prog x\\\"y z", "      ^", {"prog", "x\\y z"}},                  // a marked backslash escapes nothing
      {"prog \"a\\\\\" b\" c", "        ^", {"prog", "a\\\\", "b c"}},  // nor joins the template's run
      {"prog \"a b\"\" c", "         ^", {"prog", "a b\"", "c"}},       // a marked quote closes nothing
      {"my prog x", "  ^", {"my prog", "x"}},
      {"prog a\t", "      ^", {"prog", "a\t"}},
      {"prog a", "", {"prog", "a"}},
  };
  for (const auto& c : cases) {
    std::vector<bool> marks;
    for (const char* m = c.marks; *m != '\0'; ++m) marks.push_back(*m == '^');
    EXPECT_EQ(split_command_line(c.line, &marks), c.args) << c.line;
  }
}

// A temporary file the test reads back.
class OutputFile {
 public:
  OutputFile() {
    char name[] = "/tmp/zrn-process-XXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
  }
  ~OutputFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// Runs a shell command line as a program (the test's own use of a shell)
// and gives its standard output.
std::string run_shell(const std::string& script) {
  OutputFile out;
  pid_t pid = 0;
  EXPECT_EQ(start_program({"sh", "-c", script}, out.fd(), ErrorOutput::kServers, &pid), 0);
  EXPECT_EQ(wait_program(pid, kWaitForever), 1);
  return out.text();
}

TEST(StartProgram, ArgumentsArriveAsGivenAndOutputGoesToTheDescriptor) {
  EXPECT_EQ(run_shell("printf '[%s]' \"$0\" x"), "[sh][x]");
  OutputFile out;
  pid_t pid = 0;
  ASSERT_EQ(start_program({"printf", "%s|", "a b", "\"q\"", ""}, out.fd(), ErrorOutput::kServers, &pid), 0);
  EXPECT_EQ(wait_program(pid, 10000), 1);
  EXPECT_EQ(out.text(), "a b|\"q\"||");
}

TEST(StartProgram, InheritsNoDescriptorReadsNothingAndRunsInANewSession) {
  int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GT(leaked, 2);
  ASSERT_EQ(::dup2(leaked, 50), 50);
  std::string probe = "for f in 0 1 2 " + std::to_string(leaked) + " 50; do [ -e /proc/$$/fd/$f ] && echo $f; done";
  std::string fds = run_shell(probe);
  ::close(leaked);
  ::close(50);
  EXPECT_EQ(fds, "0\n1\n2\n");
  // Standard input is /dev/null: cat ends at once.
  EXPECT_EQ(run_shell("cat; echo end"), "end\n");
  // The session id (field 6 of stat) is the program's own process id.
  EXPECT_EQ(run_shell("set -- $(cat /proc/$$/stat); [ \"$6\" = $$ ] && echo own"), "own\n");
}

TEST(StartProgram, NoBlockedSignalAndSigpipeAtItsDefault) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  std::string status = run_shell("grep -E '^Sig(Blk|Ign)' /proc/$$/status");
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
  size_t ignored = status.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos);
  unsigned long long mask = std::strtoull(status.c_str() + ignored + 8, nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << status;
}

TEST(StartProgram, AProgramThatDoesNotExistIsAnError) {
  pid_t pid = 0;
  EXPECT_EQ(start_program({"zrn-no-such-program"}, -1, ErrorOutput::kNull, &pid), ENOENT);
  EXPECT_EQ(start_program({"/no/such/program"}, -1, ErrorOutput::kNull, &pid), ENOENT);
  EXPECT_EQ(start_program({}, -1, ErrorOutput::kNull, &pid), EINVAL);
  EXPECT_EQ(start_program({""}, -1, ErrorOutput::kNull, &pid), EINVAL);
}

bool is_zombie_or_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  if (!(stat >> pid_field >> name >> state)) return true;
  return state == "Z";
}

TEST(WaitProgram, ATimeOutLeavesTheProgramRunningAndTheReaperTakesItWhenItEnds) {
  pid_t pid = 0;
  ASSERT_EQ(start_program({"sleep", "0.5"}, -1, ErrorOutput::kServers, &pid), 0);
  EXPECT_EQ(wait_program(pid, 20), 0);
  EXPECT_FALSE(is_zombie_or_gone(pid));  // still running
  reap_later(pid);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (programs_left_to_reap() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(programs_left_to_reap(), 0);
  // Reaped: no process of that id is left, not even a zombie.
  EXPECT_FALSE(std::ifstream("/proc/" + std::to_string(pid) + "/stat").good());
  EXPECT_EQ(wait_program(pid, 0), -1);
}

TEST(WaitProgram, AProgramThatEndsInTimeIsReaped) {
  pid_t pid = 0;
  ASSERT_EQ(start_program({"true"}, -1, ErrorOutput::kServers, &pid), 0);
  EXPECT_EQ(wait_program(pid, 30000), 1);
  EXPECT_FALSE(std::ifstream("/proc/" + std::to_string(pid) + "/stat").good());
}

// Waits up to 30 seconds for the condition.
template <typename Condition>
bool eventually_true(Condition condition) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The state letter of /proc/PID/stat ("" when there is none).
std::string state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? "" : line.substr(close + 2, 1);
}

TEST(ProcessHasEnded, OnlyForAProcessThatIsGone) {
  EXPECT_FALSE(process_has_ended(::getpid()));
  EXPECT_FALSE(process_has_ended(1));
  EXPECT_FALSE(process_has_ended(0));  // no process id: nothing to judge
  pid_t pid = 0;
  ASSERT_EQ(start_program({"sleep", "30"}, -1, ErrorOutput::kServers, &pid), 0);
  EXPECT_FALSE(process_has_ended(pid));
  ::kill(pid, SIGKILL);
  // A zombie until it is reaped: it runs no more.
  EXPECT_TRUE(eventually_true([&] { return process_has_ended(pid); }));
  EXPECT_EQ(wait_program(pid, 30000), 1);
  EXPECT_TRUE(process_has_ended(pid));
}

void* sleep_a_while(void*) {
  ::sleep(30);
  return nullptr;
}

// A process whose main thread ended while another thread runs shows as a
// zombie too, but still runs.
TEST(ProcessHasEnded, NotWhileAThreadOfAProcessRuns) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pthread_t sleeper;
    if (::pthread_create(&sleeper, nullptr, sleep_a_while, nullptr) != 0) ::_exit(1);
    ::syscall(SYS_exit, 0);  // this thread ends, the process runs on
  }
  ASSERT_TRUE(eventually_true([&] { return state_of(pid) == "Z"; }));
  EXPECT_FALSE(process_has_ended(pid));
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(eventually_true([&] { return process_has_ended(pid); }));
  EXPECT_EQ(wait_program(pid, 30000), 1);
}

}  // namespace
}  // namespace zrn
