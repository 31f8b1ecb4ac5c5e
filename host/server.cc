#include "host/server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/db/pool_table.h"
#include "host/driver.h"
#include "host/preset.h"
#include "host/smtp.h"
#include "platform/listener.h"
#include "platform/listener_gate.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/socket.h"
#include "platform/worker_pool.h"
#include "proto/receive.h"
#include "proto/reply.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/spool.h"
#include "runtime/status.h"
#include "runtime/tempname.h"

namespace zrn {
namespace {

constexpr int32_t kStartFailureSize = 256;
constexpr int kLowestPriority = 19;  // the nice value of the housekeeping thread

// Ports and the start-up outcome: written before any listener exists.
int g_request_port = kDefaultRequestPort;
int g_preset_port = kDefaultPresetPort;
char g_start_failure[kStartFailureSize] = "";
int g_start_error = 0;
char g_start_warning[kStartFailureSize] = "";

// Set while start_server_threads runs: a stop that comes meanwhile (the
// service takes its stop at any time) leaves the configuration to it.
std::atomic<bool> g_starting{false};

// The local request socket file this server made, removed when it stops.
std::mutex g_pipe_mutex;
SocketFile g_pipe_file;

struct StartingFlag {
  StartingFlag() { g_starting.store(true); }
  ~StartingFlag() { g_starting.store(false); }
};

enum class ConnectionKind { kPipe, kRequest, kPreset };

// Logs "Removed N what" when a sweep removed files.
void log_removed(int32_t count, const char* what) {
  if (count <= 0) return;
  char line[128];
  std::snprintf(line, sizeof line, "Removed %d %s\n", static_cast<int>(count), what);
  log_write(0, kLogTrace, line);
}

// Every worker holds a connection and may open files, queries and programs:
// the soft limit of descriptors (often 1,024) is raised to the hard limit
// so that the bound on workers, not the descriptors, limits the server.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

int start_failed(const char* what, int port, int error) {
  g_start_error = error;
  std::snprintf(g_start_failure, sizeof g_start_failure, "%s (port %d)", what, port);
  return 0;
}

// A thread that cannot be created lacks resources.
int start_failed(const char* what) {
  g_start_error = EAGAIN;
  text_copy_bounded(g_start_failure, sizeof g_start_failure, what);
  return 0;
}

// Opens a TCP listener, logging the step that failed as the listeners do.
int open_tcp_listener(int port, Socket& out) {
  ListenFailure failure = ListenFailure::kNone;
  if (listen_tcp(port, kSocketTimeoutMs, out, &failure)) return 1;
  int error = errno;  // before the log line
  switch (failure) {
    case ListenFailure::kSendTimeout:
      log_write(0, kLogTrace, "Can't set Send Timeout for the socket\n");
      return start_failed("cannot set the send time-out of the listening socket", port, error);
    case ListenFailure::kReceiveTimeout:
      log_write(0, kLogTrace, "Can't set Receive Timeout for the socket\n");
      return start_failed("cannot set the receive time-out of the listening socket", port, error);
    case ListenFailure::kBind:
      log_write(0, kLogTrace, "Can't bind socket to the port\n");
      return start_failed("cannot bind the port: it is in use or not allowed", port, error);
    default:
      log_write(0, kLogError, "Can't create a listening socket\n");
      return start_failed("cannot create a listening socket", port, error);
  }
}

int named_pipe_enabled() {
  LockGuard hold(LockId::kConfig);
  return configuration().settings.enable_named_pipe != 0;
}

// Opens the local request socket in the run folder. A socket that a live
// server holds, or a run folder that cannot be made, leaves the server
// without it (logged); requests still arrive on the request port.
void open_pipe_listener(Socket& out) {
  char path[kPathSize];
  const char* problem = nullptr;
  if (!ensure_run_dir() || !join_path(path, sizeof path, run_dir().c_str(), kPipeName)) {
    problem = "Can't create the run folder for the local request socket";
  } else {
    int opened = listen_unix(path, out);
    if (opened == -1) problem = "The local request socket is held by a running server";
    if (opened == 0) problem = "Can't create the local request socket";
  }
  if (!problem) {
    std::lock_guard<std::mutex> hold(g_pipe_mutex);
    g_pipe_file = socket_file_at(path);
    return;
  }
  std::snprintf(g_start_warning, sizeof g_start_warning, "%s (run folder %s)", problem, run_dir().c_str());
  char line[kStartFailureSize + 1];
  std::snprintf(line, sizeof line, "%s\n", g_start_warning);
  log_write(0, kLogWarning, line);
}

// Before the first request: the private folder of temporary names (those
// of killed servers removed), and no half-written spool file of an earlier
// process left in the spool folder.
void prepare_temporary_files() {
  log_removed(remove_ended_servers_folders(), "temporary folders of ended servers");
  if (!create_private_temp_folder())
    log_write(0, kLogWarning, "Can't create the private folder for temporary files\n");
  log_removed(remove_spool_temp_files(configured_spool_folders()), "unfinished spool files");
}

// Removes the uploads that outlived their hour.
void remove_expired_uploads() {
  log_removed(remove_old_uploads(std::time(nullptr)), "uploaded files older than an hour");
}

template <typename Body, typename... Args>
int start_thread(Body body, Args... args) {
  try {
    std::thread(body, args...).detach();
    return 1;
  } catch (const std::system_error&) {
    return 0;
  }
}

// The gate of every listener: pause and continue hold and release the
// request listeners, a stop ends them all. Kept for the life of the process.
ListenerGate& listener_gate() {
  static ListenerGate* gate = new ListenerGate;
  return *gate;
}

// Hands the listening socket to its listener thread, which leaves the gate
// when it ends; on failure the socket is closed.
int start_listener(void (*body)(int), Socket& listener) {
  listener_gate().enter();
  int fd = listener.release();
  if (start_thread(body, fd)) return 1;
  Socket closing(fd);
  listener_gate().leave();
  return 0;
}

// The workers of every listener. Made once at start-up and kept for the
// life of the process (never destroyed: a worker may be serving when the
// process ends).
std::atomic<int32_t> g_max_workers{kMaxWorkers};
std::atomic<ThreadStarter> g_worker_starter{start_detached_thread};
std::atomic<WorkerPool*> g_pool{nullptr};

WorkerPool& worker_pool() {
  static WorkerPool* pool = [] {
    int32_t max = g_max_workers.load();
    int32_t cores = static_cast<int32_t>(std::thread::hardware_concurrency());
    int32_t core = std::max(kMinCoreWorkers, kCoreWorkersPerCpu * std::max(cores, 1));
    auto* made = new WorkerPool(std::min(core, max), max, kWorkerIdleMs, g_worker_starter.load(), kCoreWaitMs);
    g_pool.store(made);
    return made;
  }();
  return *pool;
}

PoolJob job_for(ConnectionKind kind, int fd) {
  switch (kind) {
    case ConnectionKind::kPipe:
      return {pipe_connection_thread, fd};
    case ConnectionKind::kRequest:
      return {tcp_connection_thread, fd};
    case ConnectionKind::kPreset:
      return {preset_connection_thread, fd};
  }
  return {};
}

int counts_user(ConnectionKind kind) { return kind != ConnectionKind::kPreset; }
// Pause holds the request listeners; presets go on arriving.
bool pausable(ConnectionKind kind) { return kind != ConnectionKind::kPreset; }

// Closes a connection from an address outside AllowedClients.
int refuse_client(ConnectionKind kind, const char* peer) {
  if (kind == ConnectionKind::kPipe || client_address_allowed(peer)) return 0;
  char line[kPeerAddressSize + 64];
  std::snprintf(line, sizeof line, "Refused a connection from %s (not in AllowedClients)\n", peer);
  log_write(0, kLogWarning, line);
  return 1;
}

// Hands an accepted connection with its slot to a worker. A worker that
// cannot be started costs this connection only.
void dispatch_connection(ConnectionKind kind, Socket& connection, WorkerSlot& slot) {
  // A peer that connects and never sends may hold its worker 20 seconds, no
  // longer; this holds for the local socket as for TCP. A TCP connection has
  // them from its listener already (accepted sockets inherit them); a local
  // one does not.
  if (kind == ConnectionKind::kPipe) socket_set_timeouts(connection.fd(), kSocketTimeoutMs);
  log_write(0, kLogTrace, "Received a request from the client to connect\n");
  if (counts_user(kind)) user_count_increment();
  int fd = connection.release();
  if (worker_pool().run(slot, job_for(kind, fd))) return;
  Socket closing(fd);
  if (counts_user(kind)) user_count_decrement();
  log_write(0, kLogError, "Can't start a worker thread; the connection is closed\n");
}

// Running out of descriptors is one episode from the first accept that
// lacks them to the next that does not: logged when it starts (the log
// itself needs a descriptor, so that line may be lost) and when it ends,
// with the number of accepts that failed.
class DescriptorEpisode {
 public:
  void lacking() {
    if (failed_++ == 0) log_write(0, kLogError, "Can't accept a connection: out of descriptors\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPauseMs));
  }
  void over() {
    if (failed_ == 0) return;
    char line[128];
    std::snprintf(line, sizeof line, "Accepting connections again after %d accepts that lacked descriptors\n",
                  failed_);
    log_write(0, kLogWarning, line);
    failed_ = 0;
  }

 private:
  int32_t failed_ = 0;
};

// Accepts connections until the server stops. Once a client is pending and
// the gate lets the listener through, a worker's slot is taken, and only
// then the client accepted: while every worker is busy the listener waits,
// and new connections wait in the listen queue until a worker is free. (A
// slot taken before the wait would idle with the listener and lower the
// bound.) At a stop the listening socket is closed: clients still in the
// queue are refused.
void accept_loop(int listener_fd, ConnectionKind kind) {
  Socket listener(listener_fd);
  DescriptorEpisode episode;
  ListenerGate& gate = listener_gate();
  for (;;) {
    GateWait waited = gate.wait_at_gate(listener.fd(), pausable(kind));
    if (waited == GateWait::kStopped) break;
    if (waited == GateWait::kFailed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPauseMs));
      continue;
    }
    WorkerSlot slot = worker_pool().take_slot();
    if (gate.stopped()) break;  // the stop came while every worker was busy
    if (kind == ConnectionKind::kPipe) log_write(0, kLogTrace, "A named pipe created successfully\n");
    Socket connection;
    char peer[kPeerAddressSize];
    AcceptResult got = accept_connection(listener.fd(), connection, peer);
    if (got == AcceptResult::kNoResources) {
      if (kind == ConnectionKind::kPipe) log_write(0, kLogTrace, "Can not build connection with the client\n");
      episode.lacking();
      continue;
    }
    episode.over();
    if (got != AcceptResult::kAccepted) {
      if (kind == ConnectionKind::kPipe) log_write(0, kLogTrace, "Can not build connection with the client\n");
      continue;
    }
    if (refuse_client(kind, peer)) continue;
    dispatch_connection(kind, connection, slot);
  }
  listener.close();
  gate.leave();
}

// The reply to a request that did not arrive whole: error page 12020.
void answer_unreceived_request(RequestContext& context) {
  Reply& reply = context.reply;
  write_content_type_header(reply, HeaderPlace::kLast);
  error_page(context, kErrRequestIncomplete);
  write_html_footer(reply);
  end_reply(reply);
}

// Serves one request on the connection and closes it. The request context
// lives on this thread's stack and goes when the function returns; its
// reply goes back on the same connection.
void answer_request(Socket& connection, SocketKind kind) {
  PacketSink sink(connection.fd(), kind);
  RequestContext context(&sink);
  context.thread_id = static_cast<uint32_t>(current_thread_id());
  // Every header this request's reply writes names the charset configured now.
  context.reply.charset = configured_charset(context.config);
  // The whole request, and the drain after a failed one, must fit in one
  // time-out: a peer trickling a byte at a time holds the worker no longer.
  RequestSource from{connection.fd(), kind, deadline_after(kSocketTimeoutMs)};
  if (receive_request(from, context.request)) {
    handle_request(context);
  } else {
    answer_unreceived_request(context);
    // The rest of the request may still be arriving; closing on it would
    // reset the connection and could destroy the error page on its way.
    socket_drain_before_close(connection.fd(), static_cast<size_t>(kMaxRequestBytes), from.deadline);
  }
  connection.close();
}

// Uncounts the connected user when the worker ends, however it ends.
class CountedUser {
 public:
  CountedUser() = default;
  ~CountedUser() { user_count_decrement(); }
  CountedUser(const CountedUser&) = delete;
  CountedUser& operator=(const CountedUser&) = delete;
};

void serve_connection(int fd, SocketKind kind) {
  CountedUser counted;
  Socket connection(fd);
  try {
    answer_request(connection, kind);
  } catch (...) {
    // Nothing may end the process from a worker; the connection closes.
    log_write(0, kLogError, "A worker thread ended on an unexpected error\n");
  }
}

}  // namespace

void set_server_ports(int request, int preset) {
  g_request_port = request;
  g_preset_port = preset;
}

int request_port() { return g_request_port; }
int preset_port() { return g_preset_port; }
const char* start_failure_text() { return g_start_failure; }
int start_failure_error() { return g_start_error; }
const char* start_warning_text() { return g_start_warning; }

int start_server_threads() {
  StartingFlag starting;
  g_start_failure[0] = '\0';
  g_start_error = 0;
  g_start_warning[0] = '\0';
  set_configuration_loaded(false);
  read_configuration(ConfigLoad::kFirst);
  connect_data_source_pools();
  if (!configuration_loaded()) set_configuration_loaded(true);
  prepare_temporary_files();

  raise_descriptor_limit();
  worker_pool().start_core();

  Socket pipe_listener, request_listener, preset_listener;
  if (named_pipe_enabled()) open_pipe_listener(pipe_listener);
  if (!open_tcp_listener(g_request_port, request_listener)) return 0;
  if (!open_tcp_listener(g_preset_port, preset_listener)) return 0;
  g_request_port = socket_local_port(request_listener.fd());
  g_preset_port = socket_local_port(preset_listener.fd());

  if (pipe_listener.is_open() && !start_listener(pipe_listener_thread, pipe_listener))
    return start_failed("cannot create the local socket listener thread");
  if (!start_listener(tcp_listener_thread, request_listener))
    return start_failed("cannot create the request listener thread");
  if (!start_listener(preset_listener_thread, preset_listener))
    return start_failed("cannot create the preset listener thread");
  if (!start_mail_delivery_thread(mail_delivery_pass)) return start_failed("cannot create the mail delivery thread");
  return 1;
}

void pause_request_listeners() { listener_gate().pause(); }
void continue_request_listeners() { listener_gate().resume(); }

int stop_server(int32_t grace_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  log_write(0, kLogTrace, "Stopping the server: no new connections; running requests may finish\n");
  listener_gate().stop();
  {
    // No front end finds the socket of a server that takes no request.
    std::lock_guard<std::mutex> hold(g_pipe_mutex);
    remove_socket_file(g_pipe_file);
    g_pipe_file = {};
  }
  bool finished = listener_gate().wait_until_left(deadline);
  WorkerPool* pool = g_pool.load();
  if (pool != nullptr) finished = pool->wait_until_idle(deadline) && finished;
  // A request that finished committed its mail or removed it; one that is
  // cut off may have left its spool file half-written.
  log_removed(remove_spool_temp_files(configured_spool_folders()), "unfinished spool files");
  if (!finished) {
    char line[128];
    std::snprintf(line, sizeof line, "Stopped after %d seconds; the requests still running are cut off\n",
                  static_cast<int>(grace_ms / 1000));
    log_write(0, kLogError, line);
    return 0;
  }
  if (!g_starting.load()) {
    free_configuration(DataSourceEntries::kDrop);
    close_data_source_pools();  // disconnects the data sources
  }
  log_write(0, kLogTrace, "Stopped: every request finished\n");
  return 1;
}

void start_housekeeping_thread() {
  if (!start_thread(housekeeping_thread))
    log_write(0, kLogError, "Can't create the housekeeping thread\n");
}

void housekeeping_thread() {
  // On Linux the nice value is per thread: this lowers this thread only.
  setpriority(PRIO_PROCESS, static_cast<id_t>(current_thread_id()), kLowestPriority);
  for (;;) {
    if (spool_has_mail(configured_spool_folders())) mail_wake_delivery();
    remove_expired_uploads();
    std::this_thread::sleep_for(std::chrono::milliseconds(kHousekeepingPeriodMs));
  }
}

void set_worker_starter(ThreadStarter starter) {
  g_worker_starter.store(starter != nullptr ? starter : start_detached_thread);
  if (WorkerPool* pool = g_pool.load()) pool->set_thread_starter(starter);
}

void set_max_workers(int32_t count) { g_max_workers.store(std::clamp(count, 1, kMaxWorkers)); }

void pipe_listener_thread(int listener) { accept_loop(listener, ConnectionKind::kPipe); }
void tcp_listener_thread(int listener) { accept_loop(listener, ConnectionKind::kRequest); }
void preset_listener_thread(int listener) { accept_loop(listener, ConnectionKind::kPreset); }

void pipe_connection_thread(int connection) { serve_connection(connection, SocketKind::kPipe); }
void tcp_connection_thread(int connection) { serve_connection(connection, SocketKind::kTcp); }

void preset_connection_thread(int connection) {
  Socket peer(connection);
  read_preset_variable(peer.fd());
}

}  // namespace zrn
