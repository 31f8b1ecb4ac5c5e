// What the two server programs share: zrnxsvr (the server with its status
// interface) and zrnxsvc (the server run by the service manager) take the
// same options, start the same server and end it the same way.
//
// Options: --config-dir DIR and --run-dir DIR (else ZARNEX_CONFIG_DIR and
// ZARNEX_RUN_DIR, platform/paths.h), --request-port PORT, --preset-port
// PORT, --max-workers N, --help and --version.
#pragma once

#include <signal.h>

namespace zrn {

constexpr int kStartFailed = 1;
constexpr int kUsageError = 2;

struct ServerProgram {
  const char* name;       // in messages, the usage and the version line
  const char* help_tail;  // the last paragraph of --help: how the program runs
};

// Reads the command line into the server's settings. 1 to go on; 0 when
// the program ends with *status: after --help or --version (0), or after a
// bad option (kUsageError; a line and the usage on standard error).
int read_server_options(const ServerProgram& program, int argc, char** argv, int* status);

// Before any thread exists: SIGPIPE is ignored, the allocator keeps freed
// memory for reuse (platform/allocator.h), the signals that the
// program takes itself are blocked (so in every thread started later), and
// the server's locks are made. 1 on success; 0 when the locks cannot be made.
int prepare_server_process(const sigset_t& taken);

// Starts the server: the configuration folder must exist; then
// start_server_threads and the housekeeping thread. 1 on success; 0 with
// the reason in server_start_failure().
int start_server();
const char* server_start_failure();
// The system's error number of that failure: ENOENT for a missing
// configuration folder, else start_failure_error().
int server_start_error();

// Ends the process: the orderly stop (stop_server, up to kStopGraceMs),
// then the private folder of temporary names is removed and standard output
// flushed; the process ends with status and every thread still running.
[[noreturn]] void end_server_process(int status);

}  // namespace zrn
