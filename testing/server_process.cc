/*
 * Runs servers and other programs as child processes and speaks the front end's packet protocol to
 * them. A temporary site is filled first; the spawn then puts the child's output into a pipe, and
 * a reader thread cuts it into lines that waiting tests search under one mutex. Requests go the
 * other way: a CgiRequest becomes a list of packets, which exchange sends before it gathers body
 * texts up to the end marker. Ports are picked ahead and passed on the command line, so a start
 * that loses one can be repeated without rewriting the configuration.
 */
#include "testing/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/listener.h"
#include "platform/socket.h"
#include "proto/packet.h"

// POSIX leaves this declaration to the program; environment_with copies the entries from here.
extern char** environ;

namespace zrn::test {
namespace {

// The pointers lead into words, which must stay alive and unchanged while the result is used. The
// closing null pointer marks the end for posix_spawn.
std::vector<char*> as_argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// The name part of a NAME=VALUE entry, with its "=".
std::string entry_name(const std::string& entry) { return entry.substr(0, entry.find('=') + 1); }

// This process's environment with the given NAME=VALUE entries in place of
// (or beside) its own.
std::vector<std::string> environment_with(const std::vector<std::string>& entries) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& entry : entries) {
      // The name is compared with its "=", so an entry "TMP=/a" replaces "TMP=/b" but leaves
      // "TMPDIR=/c" alone.
      std::string name = entry_name(entry);
      replaced = replaced || std::strncmp(*e, name.c_str(), name.size()) == 0;
    }
    if (!replaced) env.push_back(*e);
  }
  env.insert(env.end(), entries.begin(), entries.end());
  return env;
}

// Starts a program with its standard output in a pipe (read end in *out)
// and standard input from /dev/null. The child's pid, or -1.
pid_t spawn_with_output(std::vector<std::string> words, int* out, const SpawnSetting& setting = {}) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of other children, where a stray write end would hold
  // back the end of the output. The copies dup2 makes as descriptors 1 and 2 lack the flag and
  // stay open in this child.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, pipe_fds[1], 1);
  if (setting.errors_too) posix_spawn_file_actions_adddup2(&files, pipe_fds[1], 2);
  // File actions run in the child, so the test's own working directory does not change.
  if (!setting.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&files, setting.working_dir.c_str());
  std::vector<char*> argv = as_argv(words);
  // env_words owns the text that env points to, so both have to live until posix_spawn has
  // returned.
  std::vector<std::string> env_words = environment_with(setting.env);
  std::vector<char*> env = as_argv(env_words);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  // The parent has to give up its write end, or reading the pipe would never meet the end of file
  // after the child is gone.
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return -1;
  }
  *out = pipe_fds[0];
  return pid;
}

// Reaps the child, so it may be called only once per pid. A program that calls exit(3) gives 3;
// one killed by a signal gives -1.
int exit_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

CgiRequest CgiRequest::for_template(const std::string& name, const std::string& remote_address) {
  CgiRequest request;
  request.items.push_back("15;" + remote_address);
  // An empty name leaves the template variable out, for a request that names none.
  if (!name.empty()) request.with_variable("template", name);
  return request;
}

CgiRequest& CgiRequest::with_variable(const std::string& name, const std::string& value) {
  // Each variable takes two consecutive type numbers, name then value: the first gets 50 and 51,
  // the second 52 and 53.
  int type = 50 + 2 * variables_++;
  items.push_back(std::to_string(type) + ";" + name);
  items.push_back(std::to_string(type + 1) + ";" + value);
  return *this;
}

CgiRequest& CgiRequest::with_url_variables(int count) {
  // Only the announced count changes; the items keep their order and numbers.
  url_variables_ = count;
  return *this;
}

std::vector<std::string> CgiRequest::packets() const {
  // Item 42 counts all variables, the URL ones included. A template and one more variable, with
  // one URL variable set, give "41;1" and "42;2" ahead of the items.
  std::vector<std::string> all = {"__BeginCGI", "41;" + std::to_string(url_variables_),
                                  "42;" + std::to_string(variables_)};
  all.insert(all.end(), items.begin(), items.end());
  all.push_back("__EndCGI");
  return all;
}

Reply exchange(int fd, SocketKind kind, const std::vector<std::string>& packets) {
  Reply reply;
  // Captures the reply by reference, so a failure still returns the body text gathered before it,
  // with ended left false.
  auto fail = [&reply](const char* step) {
    reply.failure = std::string(step) + ": " + std::strerror(errno);
    return reply;
  };
  for (const std::string& packet : packets)
    if (send_packet(fd, kind, packet.c_str()) < 0) return fail("send");
  for (;;) {
    PacketBlock block;
    if (recv_packet(fd, kind, block) < 0) return fail("receive");
    if (std::strcmp(block.get(), "__EndReply") == 0) {
      reply.ended = true;
      return reply;
    }
    // A body comes as two packets, the "__Body" marker and then the text, so each round of the
    // loop reads either the end marker or one such pair.
    if (std::strcmp(block.get(), "__Body") != 0) return fail("unexpected packet");
    PacketBlock body;
    int32_t length = recv_packet(fd, kind, body);
    if (length < 0) return fail("receive body");
    // Appending by length keeps zero bytes that are part of the body.
    reply.text.append(body.get(), static_cast<size_t>(length));
  }
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search moves on by one character, not by the length of part: "aa" is found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

int free_port() {
  Socket probe;
  ListenFailure failure;
  // Port 0 lets the system choose, and the socket is then asked which port it got. The number is
  // not reserved afterwards, which is why ServerProcess::start can try again with others.
  if (!listen_tcp(0, 1000, probe, &failure)) return -1;
  return socket_local_port(probe.fd());
}

std::string run_program(const std::vector<std::string>& argv, int* status) {
  int out = -1;
  pid_t pid = spawn_with_output(argv, &out);
  if (pid < 0) {
    *status = -1;
    return "";
  }
  // The output is read to its end before the wait: a child that fills the pipe would block on
  // writing and never exit if the wait came first.
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(out, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(out);
  *status = exit_status(pid);
  return text;
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string find_odbc_driver(const std::string& file) {
  // The folders are tried in this order and the first that holds the file wins.
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc", "/usr/lib/odbc",
                          "/usr/local/lib/odbc", "/usr/lib64"}) {
    std::string path = std::string(dir) + "/" + file;
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

bool start_with_demo_database(ServerProcess& server, const std::string& demo_dir) {
  const std::string site = server.site() + "/config";
  int status = -1;
  run_program({demo_dir + "/setup-db.sh", site}, &status);
  if (status != 0) return false;
  // Copied into strings at once, as the setenv calls below may invalidate the pointers getenv
  // returned.
  const std::string sysini = getenv("ODBCSYSINI") ? getenv("ODBCSYSINI") : "";
  const std::string ini = getenv("ODBCINI") ? getenv("ODBCINI") : "";
  // The server inherits its environment when it is spawned, so these values need to stand only
  // while start() runs, its repeated attempts included.
  setenv("ODBCSYSINI", site.c_str(), 1);
  setenv("ODBCINI", (site + "/odbc.ini").c_str(), 1);
  bool started = server.start();
  setenv("ODBCSYSINI", sysini.c_str(), 1);
  setenv("ODBCINI", ini.c_str(), 1);
  return started;
}

ServerProcess::ServerProcess(std::map<std::string, std::string> ini_extra) {
  char pattern[] = "/tmp/zrnx-site-XXXXXX";
  // mkdtemp writes the chosen name into pattern, hence the writable array. site_ has to be set
  // before the folders and write_ini, which build their paths from it.
  if (mkdtemp(pattern)) site_ = pattern;
  for (const char* folder : {"config", "run", "log", "templates", "files", "tmp"})
    std::filesystem::create_directories(site_ + "/" + folder);
  request_port_ = free_port();
  preset_port_ = free_port();
  write_ini(std::move(ini_extra));
  write_file("config/zrnx_msg.ini",
             "[ErrorMsg]\n"
             "10220c=The template or file #CurTemplateName__# was not found\n"
             "12020c=The request did not arrive whole\n");
}

ServerProcess::ServerProcess(const SiteFolder& folder) {
  char pattern[] = "/tmp/zrnx-site-XXXXXX";
  if (mkdtemp(pattern)) site_ = pattern;
  // The copied folder brings its own configuration, so write_ini is not called here. Its relative
  // paths resolve because the server runs in the copy, and read_log then looks in config/log.
  std::filesystem::copy(folder.path, site_ + "/config", std::filesystem::copy_options::recursive);
  for (const char* sub : {"run", "config/log", "tmp"}) std::filesystem::create_directories(site_ + "/" + sub);
  working_dir_ = site_ + "/config";
  request_port_ = free_port();
  preset_port_ = free_port();
}

BackgroundProgram::~BackgroundProgram() {
  // stop also joins the reader; destroying a std::thread that is still joinable would end the test
  // program.
  if (pid_ > 0) stop(SIGKILL);
}

bool BackgroundProgram::start(std::vector<std::string> argv, const SpawnSetting& setting) {
  {
    // Cleared before the new reader exists, so wait_for cannot match a line of the earlier run.
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
    output_ended_ = false;
  }
  int out = -1;
  pid_ = spawn_with_output(std::move(argv), &out, setting);
  if (pid_ < 0) return false;
  // An earlier run must have been ended with stop, since assigning to a joinable std::thread
  // terminates the process.
  reader_ = std::thread(&BackgroundProgram::read_output, this, out);
  return true;
}

void BackgroundProgram::send_signal(int signal_number) {
  // The check matters because kill treats 0 and negative pids as groups of processes, and -1 as
  // every process it may signal.
  if (pid_ > 0) kill(pid_, signal_number);
}

int BackgroundProgram::stop(int signal_number) {
  if (pid_ <= 0) return -1;
  if (signal_number != 0) kill(pid_, signal_number);
  int status = exit_status(pid_);
  // Forgetting the pid makes a second stop return -1 instead of signalling a number the system may
  // have given to another process.
  pid_ = -1;
  // The reader finishes at the end of the pipe, so after the join lines() holds the complete run.
  // A descendant that still has the pipe open delays this.
  if (reader_.joinable()) reader_.join();
  return status;
}

void BackgroundProgram::read_output(int fd) {
  std::string pending;
  char buffer[1024];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    // A read can end in mid-line: "ab\ncd" yields the line "ab", and "cd" waits in pending for its
    // line end.
    pending.append(buffer, static_cast<size_t>(got));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      changed_.notify_all();
    }
  }
  close(fd);
  std::lock_guard<std::mutex> hold(mutex_);
  // Set under the mutex so that a waiter cannot miss it between its check and its sleep; wait_for
  // then returns without using up its limit.
  output_ended_ = true;
  changed_.notify_all();
}

std::vector<std::string> BackgroundProgram::lines() {
  std::lock_guard<std::mutex> hold(mutex_);
  return lines_;
}

ServerProcess::~ServerProcess() {
  // The server is ended before its site is removed, as process_ is destroyed only after this body
  // has run.
  if (process_.pid() > 0) process_.stop(SIGKILL);
  if (!site_.empty()) std::filesystem::remove_all(site_);
}

void ServerProcess::write_ini(std::map<std::string, std::string> extra) {
  std::map<std::string, std::string> sections = {
      {"Admin", "AllowedClients=127.0.0.1\n"},
      {"Template", "TmpLogicalPath1=/t\nTmpPhysicalPath1=" + site_ + "/templates\n"},
      {"Log", "LogLevel=1\nLogFilePath=" + site_ + "/log\n"},
  };
  // Extra lines go behind the defaults of a section of the same name, or open a new section. Each
  // call starts from the defaults again and keeps nothing of an earlier call's extras.
  for (auto& [name, lines] : extra) sections[name] += lines;
  // Looked up after the merge, so a limit given by the test stands alone.
  if (sections["Admin"].find("ZrnThreadTimeout=") == std::string::npos)
    sections["Admin"] += "ZrnThreadTimeout=" + std::to_string(kRequestLimitSeconds) + "\n";
  std::string text;
  for (auto& [name, lines] : sections) text += "[" + name + "]\n" + lines + "\n";
  write_file("config/zrnxsvr.ini", text);
}

void ServerProcess::write_file(const std::string& relative, const std::string& text) {
  // Written apart and renamed, so the server never reads half a file.
  std::string path = site_ + "/" + relative;
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the rename.
  std::ofstream(path + ".new", std::ios::binary) << text;
  std::filesystem::rename(path + ".new", path);
}

std::string ServerProcess::read_log() {
  // A log that does not exist yet reads as an empty string.
  std::ifstream in((working_dir_.empty() ? site_ : working_dir_) + "/log/zarnex.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long ServerProcess::resident_kib() const {
  std::ifstream status("/proc/" + std::to_string(process_.pid()) + "/status");
  std::string word;
  while (status >> word) {
    // The number follows its label as the next word: "VmRSS: 5120 kB" gives 5120.
    if (word != "VmRSS:") continue;
    long kib = 0;
    status >> kib;
    return kib;
  }
  return 0;
}

bool ServerProcess::start() {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    if (start_once()) return true;
    // Only a port conflict named in the log is worth another attempt; other failures would just
    // repeat.
    if (attempt == kAttempts || read_log().find("Can't bind socket to the port") == std::string::npos)
      return false;
    // Reaps the ended server and joins its reader, which process_ needs before it can start again.
    wait_for_exit();
    request_port_ = free_port();
    preset_port_ = free_port();
  }
}

bool ServerProcess::start_once() {
  std::vector<std::string> argv = {program_.empty() ? ZRNXSVR_PATH : program_, "--config-dir", site_ + "/config", "--run-dir", site_ + "/run",
                                   "--request-port", std::to_string(request_port_), "--preset-port",
                                   std::to_string(preset_port_)};
  argv.insert(argv.end(), arguments_.begin(), arguments_.end());
  SpawnSetting setting{working_dir_, environment_, errors_in_lines_};
  const bool own_tmp = std::any_of(environment_.begin(), environment_.end(),
                                   [](const std::string& entry) { return entry.rfind("TMP=", 0) == 0; });
  // Added only when the test gave no TMP entry, so the child never gets two of them.
  if (!own_tmp) setting.env.push_back("TMP=" + site_ + "/tmp");
  if (!process_.start(std::move(argv), setting)) return false;
  return ready_line_.empty() || wait_for_line(ready_line_);
}

int ServerProcess::stop(int signal_number) { return process_.stop(signal_number); }

bool ServerProcess::wait_for_line(const std::string& text) {
  return process_.wait_for([&text](const std::string& line) { return line == text; }, 0, kHangLimit);
}

std::vector<std::string> ServerProcess::lines() { return process_.lines(); }

int ServerProcess::connect_local() const {
  Socket s;
  if (!socket_connect_unix(socket_path().c_str(), s)) return -1;
  // release hands the descriptor to the caller, who has to close it. No time-outs are set on it
  // here; request_local adds its own.
  return s.release();
}

int ServerProcess::connect_tcp(int port, const char* from_address) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.is_open()) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (from_address) {
    inet_pton(AF_INET, from_address, &address.sin_addr);
    if (bind(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  }
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  socket_set_timeouts(s.fd(), kHangLimitMs);
  return s.release();
}

std::string ServerProcess::zrnxreq(bool local, const std::vector<std::string>& args, int* status) const {
  std::vector<std::string> argv = {ZRNXREQ_PATH};
  // The run folder leads zrnxreq to the local socket; the other way needs the current request
  // port, which start() may have changed.
  if (local) {
    argv.insert(argv.end(), {"--run-dir", site_ + "/run"});
  } else {
    argv.insert(argv.end(), {"--tcp", "127.0.0.1:" + std::to_string(request_port_)});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, status);
}

Reply ServerProcess::request_tcp(const CgiRequest& request) const {
  Socket s(connect_tcp(request_port_));
  // Without a connection nothing is sent, and failure carries the reason with ended false.
  if (!s.is_open()) return Reply{"", false, std::string("connect: ") + std::strerror(errno)};
  return exchange(s.fd(), SocketKind::kTcp, request.packets());
}

Reply ServerProcess::request_local(const CgiRequest& request) const {
  Socket s(connect_local());
  if (!s.is_open()) return Reply{"", false, std::string("connect: ") + std::strerror(errno)};
  socket_set_timeouts(s.fd(), kHangLimitMs);
  return exchange(s.fd(), SocketKind::kPipe, request.packets());
}

}  // namespace zrn::test
