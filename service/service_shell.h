// The service shell of zrnxsvc: the server run by the service manager
// (systemd, a unit of Type=notify) in place of the status window.
//
// The shell reports its state to the manager through sd_notify:
//   start pending (check points 1 and 2)  STATUS=start pending N, with
//                                         EXTEND_TIMEOUT_USEC= (3 seconds)
//   running                               READY=1 and STATUS=running
//   paused                                STATUS=paused
//   stop pending                          STOPPING=1 and STATUS=stop pending
// and ends the process in place of the stopped report, with the last error
// as its exit status (0 when none was reported).
//
// Controls arrive as signals, taken by one thread with sigwait (no work is
// done in a signal handler) once running was reported:
//   SIGTERM  stop: stop pending; the server stops in order (host/server.h)
//   SIGTSTP  pause (when running): the request listeners are held
//   SIGCONT  continue (when paused): they accept again
//   SIGUSR1  interrogate: the current state is reported again
//   SIGHUP   refresh: zrnxsvr.ini is read again
// Pause and continue in any other state report the current state and
// change nothing.
//
// Errors are entries of the system log under the ident "ZarnexService",
// "ZarnexService error: N: CALL" with N the system's error number and CALL
// what failed; they are also written to standard error unless that is the
// journal already. Every reported error ends the service: after the orderly
// stop the process ends with N as its status. A program that no service
// manager started (no NOTIFY_SOCKET) reports "StartServiceCtrlDispatcher
// failed." with ENOTCONN and ends. The running report comes as soon as the
// start-up thread runs; a start-up that then fails (a port in use, no
// configuration folder) is reported as an error.
#pragma once

#include <cerrno>
#include <cstdint>

namespace zrn {

constexpr const char* kServiceName = "ZarnexService";
constexpr int32_t kStartWaitHintMs = 3000;
constexpr int32_t kServiceErrorSize = 256;  // the formatted error text
// The last error of a program that no service manager started.
constexpr int32_t kNoServiceManager = ENOTCONN;

// The service states, as the service manager of the original platform
// numbers them.
enum class ServiceState : int32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kPaused = 7,
};

// The program after its options were read: runs the service until it
// stops and gives the exit status.
int service_entry_main();

}  // namespace zrn
