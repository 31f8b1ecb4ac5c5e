#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace zrn {
namespace {

// A command line and which of its characters stand for themselves.
struct LineReader {
  const char* text;
  const std::vector<bool>* as_is;
  size_t at = 0;

  char ch() const { return text[at]; }
  bool plain() const { return as_is != nullptr && at < as_is->size() && (*as_is)[at]; }
  // The character is that one of the rules' own characters.
  bool is(char rule_char) const { return ch() == rule_char && !plain(); }
  bool blank() const { return is(' ') || is('\t'); }
  bool ended() const { return ch() == '\0'; }
  void skip_blanks() {
    while (blank()) ++at;
  }
};

// The program name: quotes group, backslashes are literal.
void read_program_name(LineReader& r, std::string& name) {
  bool quoted = false;
  for (; !r.ended() && (quoted || !r.blank()); ++r.at) {
    if (r.is('"')) {
      quoted = !quoted;
    } else {
      name += r.ch();
    }
  }
}

// One further argument; the reader stands on its first character.
void read_argument(LineReader& r, std::string& arg) {
  bool quoted = false;
  while (!r.ended() && (quoted || !r.blank())) {
    size_t backslashes = 0;
    while (r.is('\\')) {
      ++backslashes;
      ++r.at;
    }
    if (r.is('"')) {
      arg.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        arg += '"';
        ++r.at;
      } else {
        ++r.at;
        if (quoted && r.is('"')) {
          arg += '"';
          ++r.at;
        } else {
          quoted = !quoted;
        }
      }
      continue;
    }
    arg.append(backslashes, '\\');
    if (r.ended() || (!quoted && r.blank())) break;
    arg += r.ch();
    ++r.at;
  }
}

// Standard input /dev/null, standard output out_fd or /dev/null, standard
// error kept or /dev/null, every other descriptor closed.
void plan_descriptors(posix_spawn_file_actions_t& files, int output_fd, ErrorOutput error_output) {
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&files, output_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (error_output == ErrorOutput::kNull) {
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
}

// A new session, no blocked signal, SIGPIPE back to its default.
void plan_attributes(posix_spawnattr_t& attributes) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// 1 reaped, 0 still running, -1 no such child.
int try_reap(pid_t pid) {
  for (;;) {
    pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid) return 1;
    if (done == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Drops the programs that ended (reaping them) or are no child.
void reap_ended(std::vector<pid_t>& pids) {
  pids.erase(std::remove_if(pids.begin(), pids.end(), [](pid_t pid) { return try_reap(pid) != 0; }), pids.end());
}

// The programs nobody waits for, and the one thread that reaps them. It
// looks at them every kReapIntervalMs and sleeps while there are none. The
// state is never destroyed: the thread may still run when the process ends.
constexpr int kReapIntervalMs = 200;

struct Reaper {
  std::mutex mutex;
  std::condition_variable added;
  std::vector<pid_t> pids;
  bool running = false;
};

Reaper& reaper() {
  static Reaper* instance = new Reaper;
  return *instance;
}

void reap_loop(Reaper& r) {
  std::unique_lock<std::mutex> hold(r.mutex);
  for (;;) {
    if (r.pids.empty()) {
      r.added.wait(hold);
      continue;
    }
    reap_ended(r.pids);
    r.added.wait_for(hold, std::chrono::milliseconds(kReapIntervalMs));
  }
}

}  // namespace

std::vector<std::string> split_command_line(const char* line, const std::vector<bool>* as_is) {
  std::vector<std::string> args;
  if (line == nullptr) return args;
  LineReader r{line, as_is};
  r.skip_blanks();
  if (r.ended()) return args;
  std::string name;
  read_program_name(r, name);
  args.push_back(std::move(name));
  for (;;) {
    r.skip_blanks();
    if (r.ended()) return args;
    std::string arg;
    read_argument(r, arg);
    args.push_back(std::move(arg));
  }
}

int start_program(const std::vector<std::string>& args, int output_fd, ErrorOutput error_output, pid_t* pid) {
  if (args.empty() || args[0].empty()) return EINVAL;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attributes);
  plan_descriptors(files, output_fd, error_output);
  plan_attributes(attributes);
  int error = posix_spawnp(pid, argv[0], &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  return error;
}

int wait_program(pid_t pid, int64_t timeout_ms) {
  if (timeout_ms == kWaitForever) {
    for (;;) {
      if (::waitpid(pid, nullptr, 0) == pid) return 1;
      if (errno != EINTR) return -1;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int state = try_reap(pid);
    if (state != 0) return state;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return 0;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void reap_later(pid_t pid) {
  Reaper& r = reaper();
  std::lock_guard<std::mutex> hold(r.mutex);
  r.pids.push_back(pid);
  if (!r.running) {
    try {
      std::thread(reap_loop, std::ref(r)).detach();
      r.running = true;
    } catch (const std::system_error&) {
      // No thread for now: the waiting programs are looked at at each
      // hand-over until one can be started.
      reap_ended(r.pids);
    }
  }
  r.added.notify_one();
}

int32_t programs_left_to_reap() {
  Reaper& r = reaper();
  std::lock_guard<std::mutex> hold(r.mutex);
  return static_cast<int32_t>(r.pids.size());
}

namespace {

// True when pid is a zombie as a whole: killed or ended and not yet reaped
// by its parent, no thread of it left ("State: Z" with one thread; a main
// thread that ended while others run shows Z too, with more threads).
bool is_zombie(pid_t pid) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  ssize_t length = 0, got = 0;
  while (length < static_cast<ssize_t>(sizeof text) - 1 &&
         (got = ::read(fd, text + length, sizeof text - 1 - length)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    length += got;
  }
  ::close(fd);
  text[length] = '\0';
  const char* state = std::strstr(text, "\nState:");
  const char* threads = std::strstr(text, "\nThreads:");
  if (state == nullptr || threads == nullptr) return false;
  state += std::strlen("\nState:");
  while (*state == ' ' || *state == '\t') ++state;
  return (*state == 'Z' || *state == 'X') && std::atoi(threads + std::strlen("\nThreads:")) <= 1;
}

}  // namespace

bool process_has_ended(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  return is_zombie(pid);
}

}  // namespace zrn
