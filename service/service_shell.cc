#include "service/service_shell.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/db/pool_table.h"
#include "runtime/status.h"
#include "host/server.h"
#include "host/server_program.h"

namespace zrn {
namespace {

constexpr int32_t kNotifySize = 160;
constexpr const char* kDispatcherFailed = "StartServiceCtrlDispatcher failed.";

// The service status block. The service main thread reports up to running,
// the control thread after it, the start-up thread may report an error at
// any time: each report is made whole under the block's lock.
struct StatusBlock {
  std::mutex lock;
  ServiceState state = ServiceState::kStopped;
  int32_t exit_code = 0;
  int32_t check_point = 0;
  int32_t wait_hint_ms = 0;
};
StatusBlock g_status;

// The stop event: set by a stop and by every error report; never cleared.
class StopEvent {
 public:
  void signal() {
    std::lock_guard<std::mutex> hold(lock_);
    set_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return set_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};
StopEvent g_stop_event;

std::mutex g_last_error_lock;
int32_t g_last_error = 0;

int32_t last_error() {
  std::lock_guard<std::mutex> hold(g_last_error_lock);
  return g_last_error;
}

// The exit status that carries the last error (1 for one that does not fit).
int exit_status(int32_t error) {
  if (error == 0) return 0;
  return error > 0 && error < 256 ? error : 1;
}

// 1 when standard error is the journal already (systemd names the stream
// in JOURNAL_STREAM as "device:inode").
int stderr_is_journal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  struct stat st;
  if (stream == nullptr || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return 0;
  if (fstat(STDERR_FILENO, &st) != 0) return 0;
  return st.st_dev == device && st.st_ino == inode;
}

// Records the error as the last error, writes its entry to the system log
// and sets the stop event: every reported error ends the service.
void report_service_error(const char* call, int32_t error) {
  {
    std::lock_guard<std::mutex> hold(g_last_error_lock);
    g_last_error = error != 0 ? error : EIO;
    error = g_last_error;
  }
  char text[kServiceErrorSize];
  std::snprintf(text, sizeof text, "ZarnexService error: %d", static_cast<int>(error));
  syslog(LOG_ERR, "%s: %s", text, call);
  g_stop_event.signal();
}

// The message that reports the block's state to the service manager.
void notify_text(const StatusBlock& status, char* text, int32_t size) {
  switch (status.state) {
    case ServiceState::kStartPending:
      std::snprintf(text, size, "STATUS=start pending %d\nEXTEND_TIMEOUT_USEC=%lld",
                    static_cast<int>(status.check_point), static_cast<long long>(status.wait_hint_ms) * 1000);
      return;
    case ServiceState::kRunning:
      std::snprintf(text, size, "READY=1\nSTATUS=running");
      return;
    case ServiceState::kPaused:
      std::snprintf(text, size, "STATUS=paused");
      return;
    case ServiceState::kStopPending:
      std::snprintf(text, size, "STOPPING=1\nSTATUS=stop pending\nEXTEND_TIMEOUT_USEC=%lld",
                    static_cast<long long>(status.wait_hint_ms) * 1000);
      return;
    case ServiceState::kStopped:
      std::snprintf(text, size, "STATUS=stopped");
      return;
  }
}

// Reports the state with the given values; a report that does not reach
// the service manager is an error (and so ends the service). 1 or 0.
int report_service_status(ServiceState state, int32_t exit_code, int32_t check_point, int32_t wait_hint_ms) {
  int sent;
  {
    std::lock_guard<std::mutex> hold(g_status.lock);
    g_status.state = state;
    g_status.exit_code = exit_code;
    g_status.check_point = check_point;
    g_status.wait_hint_ms = wait_hint_ms;
    char text[kNotifySize];
    notify_text(g_status, text, sizeof text);
    sent = sd_notify(0, text);
  }
  if (sent > 0) return 1;
  report_service_error("SetServiceStatus", sent < 0 ? -sent : kNoServiceManager);
  return 0;
}

// Reports the current state again, as it stands.
void report_current_state() {
  ServiceState state;
  int32_t check_point, wait_hint_ms;
  {
    std::lock_guard<std::mutex> hold(g_status.lock);
    state = g_status.state;
    check_point = g_status.check_point;
    wait_hint_ms = g_status.wait_hint_ms;
  }
  report_service_status(state, 0, check_point, wait_hint_ms);
}

ServiceState current_state() {
  std::lock_guard<std::mutex> hold(g_status.lock);
  return g_status.state;
}

// One control, on the control thread.
void service_ctrl_handler(int signal_number) {
  ServiceState state = current_state();
  switch (signal_number) {
    case SIGHUP:
      refresh_configuration_and_pools();
      return;
    case SIGTERM:
      if (state == ServiceState::kStopPending) break;
      // The stop itself (listeners, running requests, spool files, the
      // configuration) runs on the service main thread, so that controls
      // are still answered meanwhile.
      report_service_status(ServiceState::kStopPending, 0, 1, kStopGraceMs);
      g_stop_event.signal();
      return;
    case SIGTSTP:
      if (state != ServiceState::kRunning) break;
      pause_request_listeners();
      report_service_status(ServiceState::kPaused, 0, 0, 0);
      return;
    case SIGCONT:
      if (state != ServiceState::kPaused) break;
      continue_request_listeners();
      report_service_status(ServiceState::kRunning, 0, 0, 0);
      return;
    default:
      break;
  }
  report_current_state();
}

sigset_t control_signals() {
  sigset_t controls;
  sigemptyset(&controls);
  for (int s : {SIGTERM, SIGTSTP, SIGCONT, SIGUSR1, SIGHUP}) sigaddset(&controls, s);
  return controls;
}

// The control thread: takes the blocked control signals one by one.
void control_thread() {
  sigset_t controls = control_signals();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&controls, &signal_number) == 0) service_ctrl_handler(signal_number);
  }
}

// The start-up thread: starts the server and its housekeeping, then ends.
void service_worker_thread() {
  if (start_server()) return;
  char call[kServiceErrorSize];
  std::snprintf(call, sizeof call, "start_server_threads: %s", server_start_failure());
  report_service_error(call, server_start_error());
}

template <typename Body>
int start_thread(Body body) {
  try {
    std::thread(body).detach();
    return 1;
  } catch (const std::system_error& failure) {
    report_service_error("pthread_create", failure.code().value());
    return 0;
  }
}

// The service main routine: reports start pending and running around the
// start of the start-up thread, answers controls from then on and waits
// for the stop event; then the server stops in order and the process ends
// with the last error.
[[noreturn]] void service_main() {
  bool started = report_service_status(ServiceState::kStartPending, 0, 1, kStartWaitHintMs) &&
                 report_service_status(ServiceState::kStartPending, 0, 2, kStartWaitHintMs) &&
                 start_thread(service_worker_thread) && report_service_status(ServiceState::kRunning, 0, 0, 0) &&
                 start_thread(control_thread);
  if (started) g_stop_event.wait();
  end_server_process(exit_status(last_error()));
}

}  // namespace

int service_entry_main() {
  openlog(kServiceName, LOG_PID | (stderr_is_journal() ? 0 : LOG_PERROR), LOG_DAEMON);
  set_status_title_enabled(false);  // no window shows it
  if (!prepare_server_process(control_signals())) {
    report_service_error("create_server_mutexes", errno);
    return exit_status(last_error());
  }
  const char* manager = std::getenv("NOTIFY_SOCKET");
  if (manager == nullptr || *manager == '\0') {
    report_service_error(kDispatcherFailed, kNoServiceManager);
    return exit_status(last_error());
  }
  service_main();
}

}  // namespace zrn
