// Test helpers that run the real zrnxsvr on a temporary configuration and
// speak the front end's protocol to it.
//
// ServerProcess makes a temporary site (configuration, run, log, template
// and file folders, and the folder "tmp" that is the server's TMP), starts
// zrnxsvr (or another server program such as zrnxsvc) on free ports with
// its standard output in a pipe, and waits for the status line that says it
// serves. Its destructor kills a server still running and removes the site.
//
// BackgroundProgram runs any program (a server or a peer such as a load
// balancer) with its output lines collected; ServerProcess runs zrnxsvr
// through one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proto/packet.h"

namespace zrn::test {

// How long a test waits for what must come (a reply, an output line, a
// state it polls for): a bound on a hang only, never a judgement of speed,
// so it leaves room for a sanitizer build on a machine busy with other work.
constexpr std::chrono::seconds kHangLimit{120};
constexpr int kHangLimitMs = 120000;

// The request time limit (ZrnThreadTimeout, seconds) of a test's server
// unless the test sets its own: long enough that only a hang reaches it.
constexpr int kRequestLimitSeconds = 600;

// Polls the condition until it holds or the limit has passed; whether it
// held.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = kHangLimit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One front-end request: its item packets, in order, between "__BeginCGI"
// and "__EndCGI".
struct CgiRequest {
  std::vector<std::string> items;

  // A request for a template (as a form variable) from remote_address.
  static CgiRequest for_template(const std::string& name, const std::string& remote_address = "127.0.0.1");
  // Adds a submitted variable (form variables after the URL ones).
  CgiRequest& with_variable(const std::string& name, const std::string& value);
  // Makes the first count variables (the template's one included) URL
  // variables, as a form sent with GET gives them.
  CgiRequest& with_url_variables(int count);
  std::vector<std::string> packets() const;

 private:
  int variables_ = 0;
  int url_variables_ = 0;
};

// What the server answered: the concatenated body texts, and whether
// "__EndReply" arrived.
struct Reply {
  std::string text;
  bool ended = false;
  std::string failure;  // which step failed, with errno, when not ended
};

// Sends the packets and reads the reply on a connected socket.
Reply exchange(int fd, SocketKind kind, const std::vector<std::string>& packets);

// How often part occurs in text (overlapping occurrences count).
size_t count_of(const std::string& text, const std::string& part);

// A free TCP port of the loopback address (free when asked).
int free_port();

// Runs a program to its end and gives its standard output; *status gets its
// exit status.
std::string run_program(const std::vector<std::string>& argv, int* status);

// Writes the bytes to the file at path, replacing what it held.
void write_text(const std::string& path, const std::string& text);

// The path of an installed ODBC driver library (such as "libsqlite3odbc.so")
// in the usual driver folders, or "" when it is not installed.
std::string find_odbc_driver(const std::string& file);

// How a program is started besides its words.
struct SpawnSetting {
  std::string working_dir;         // "": the test's own
  std::vector<std::string> env;    // NAME=VALUE entries added to this process's environment
  bool errors_too = false;         // standard error into the same pipe as standard output
};

// A program running beside the test, its standard output (and, when asked,
// standard error) read line by line by a thread of its own. The destructor
// kills a program still running.
class BackgroundProgram {
 public:
  BackgroundProgram() = default;
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Starts the program (argv[0] a path) with its input from /dev/null;
  // false when it could not be started. The lines of an earlier run are
  // dropped.
  bool start(std::vector<std::string> argv, const SpawnSetting& setting);
  // Sends a signal (0: none); waits for the end and gives the exit status
  // (-1 when it did not end normally or was not running).
  int stop(int signal_number);
  void send_signal(int signal_number);

  // Waits up to limit for a line, from line number `from` on, for which
  // match is true; false at once when the output ended without one.
  template <typename Match>
  bool wait_for(Match match, size_t from, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    auto seen = [&] {
      for (size_t i = from; i < lines_.size(); ++i)
        if (match(lines_[i])) return true;
      return false;
    };
    changed_.wait_for(hold, limit, [&] { return output_ended_ || seen(); });
    return seen();
  }
  // Every output line so far.
  std::vector<std::string> lines();
  pid_t pid() const { return pid_; }

 private:
  void read_output(int fd);

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool output_ended_ = false;
};

// A ready-made site folder (such as the demo) whose paths are relative to
// the folder the server runs in.
struct SiteFolder {
  std::string path;
};

class ServerProcess {
 public:
  // Writes the site. ini_extra is appended to zrnxsvr.ini's sections
  // (section name to lines); the request time limit is
  // kRequestLimitSeconds unless [Admin] names ZrnThreadTimeout.
  explicit ServerProcess(std::map<std::string, std::string> ini_extra = {});
  // Copies a site folder as the configuration folder; the server runs in it.
  explicit ServerProcess(const SiteFolder& folder);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Further command-line options for zrnxsvr; set before start.
  void set_arguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  // Another server program (such as zrnxsvc) and the standard output line
  // that says it serves ("" : start does not wait); set before start.
  void set_program(std::string program, std::string ready_line) {
    program_ = std::move(program);
    ready_line_ = std::move(ready_line);
  }
  // NAME=VALUE entries for the server's environment (a TMP entry replaces
  // the site's "tmp"); set before start.
  void set_environment(std::vector<std::string> entries) { environment_ = std::move(entries); }
  // The server's standard error joins its standard output lines.
  void take_errors_as_lines() { errors_in_lines_ = true; }

  // Starts zrnxsvr and waits until it serves. False when it did not. A
  // port taken by another process between free_port and the server's bind
  // is given up for new ones, a few times.
  bool start();
  // Starts zrnxsvr once, on the ports it has.
  bool start_once();
  // Sends a signal; waits for the end and gives the exit status (-1 when
  // it did not end normally).
  int stop(int signal_number);
  // Waits for a server that ends by itself; its exit status.
  int wait_for_exit() { return stop(0); }
  // Sends a signal and lets the server run on.
  void send_signal(int signal_number) { process_.send_signal(signal_number); }

  // Waits (up to kHangLimit) for a standard output line equal to text;
  // false at once when the server's output ended without it.
  bool wait_for_line(const std::string& text);
  // Every standard output line so far.
  std::vector<std::string> lines();

  void write_file(const std::string& relative, const std::string& text);
  void write_ini(std::map<std::string, std::string> extra);
  std::string read_log();
  // The server's resident memory in KiB (0 when it cannot be read).
  long resident_kib() const;

  const std::string& site() const { return site_; }
  pid_t pid() const { return process_.pid(); }
  std::string socket_path() const { return site_ + "/run/zrnx_pipe"; }
  int request_port() const { return request_port_; }
  int preset_port() const { return preset_port_; }

  // Connects to the local socket, or to a TCP port of the loopback address
  // (from the given local address when one is given; with time-outs of
  // kHangLimit); -1 on failure.
  int connect_local() const;
  static int connect_tcp(int port, const char* from_address = nullptr);

  // Runs zrnxreq against this server (over the local socket when local,
  // else over TCP) with the further arguments; its standard output, and its
  // exit status in *status.
  std::string zrnxreq(bool local, const std::vector<std::string>& args, int* status) const;

  // A whole request over a new connection.
  Reply request_tcp(const CgiRequest& request) const;
  Reply request_local(const CgiRequest& request) const;

 private:
  std::string site_;
  std::string working_dir_;  // "" : the test's own
  std::vector<std::string> arguments_;
  std::string program_;  // "" : zrnxsvr
  std::string ready_line_ = "Zarnex Idle";
  std::vector<std::string> environment_;
  bool errors_in_lines_ = false;
  int request_port_ = 0;
  int preset_port_ = 0;
  BackgroundProgram process_;
};

// Creates the demo's SQLite database in the site's config folder with the
// demo's setup-db.sh (demo_dir is the demo folder) and starts the server
// with the ODBC configuration written there; the test process's own ODBC
// settings are put back afterwards. False when either step fails.
bool start_with_demo_database(ServerProcess& server, const std::string& demo_dir);

}  // namespace zrn::test
