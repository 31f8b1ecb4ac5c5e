/*
 * Turns the command line into server settings and carries the process from its preparation to its
 * end. The folder options are taken out first; the rest are parsed into locals and stored only
 * when all of them are good. That must happen before start_server, because the ports and the
 * worker bound have to be set before the listeners open. A failed start leaves its reason in
 * g_failure and g_error, which the two getters hand out.
 */
#include "host/server_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/driver.h"
#include "host/server.h"
#include "runtime/tempname.h"
#include "platform/allocator.h"
#include "platform/thread_lconv.h"
#include "platform/locks.h"
#include "platform/paths.h"

namespace zrn {
namespace {

constexpr int kFailureSize = 512;
char g_failure[kFailureSize] = "";
int g_error = 0;

void print_usage(const ServerProgram& program, FILE* out) {
  // The arguments follow the placeholders in order; kMaxWorkers stands twice, as the upper limit
  // and as the default.
  std::fprintf(out,
               "Usage: %s [OPTION]...\n"
               "Runs the Zarnex application server.\n"
               "\n"
               "  --config-dir DIR     folder of zrnxsvr.ini and zrnx_msg.ini\n"
               "                       (else $ZARNEX_CONFIG_DIR, else %s)\n"
               "  --run-dir DIR        folder of the local request socket %s\n"
               "                       (else $ZARNEX_RUN_DIR, else %s)\n"
               "  --request-port PORT  TCP port for requests (default %d)\n"
               "  --preset-port PORT   TCP port for preset variables (default %d)\n"
               "  --max-workers N      serve at most N connections at once, 1 to %d\n"
               "                       (default %d); more wait until a worker is free\n"
               "  --help               show this help and end\n"
               "  --version            show the version and end\n"
               "\n"
               "%s",
               program.name, kDefaultConfigDir, kPipeName, kDefaultRunDir, kDefaultRequestPort,
               kDefaultPresetPort, kMaxWorkers, kMaxWorkers, program.help_tail);
}

// Reads a whole number from low to high; 0 when the text is not one.
int parse_number(const char* text, long low, long high, int* out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // "6018x" fails because parsing stops at the x, and empty text because no digit was read. A
  // number too big for long comes back as its largest or smallest value, which the range check
  // refuses.
  if (end == text || *end != '\0' || value < low || value > high) return 0;
  *out = static_cast<int>(value);
  return 1;
}

// Reads the options that remain after the folder options. 1 to go on, 0 when
// the program ends with *status.
int read_value_options(const ServerProgram& program, int argc, char** argv, int* status) {
  int request = kDefaultRequestPort;
  int preset = kDefaultPresetPort;
  int workers = kMaxWorkers;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (std::strcmp(option, "--help") == 0) {
      print_usage(program, stdout);
      *status = 0;
      return 0;
    }
    if (std::strcmp(option, "--version") == 0) {
      std::printf("%s %s", program.name, kProductVersion);
      *status = 0;
      return 0;
    }
    bool is_workers = std::strcmp(option, "--max-workers") == 0;
    int* value = std::strcmp(option, "--request-port") == 0  ? &request
                 : std::strcmp(option, "--preset-port") == 0 ? &preset
                 : is_workers                                ? &workers
                                                             : nullptr;
    long low = is_workers ? 1 : 0;
    long high = is_workers ? kMaxWorkers : 65535;
    // An unknown option has a null value and ends here too. The test of i + 1 must come before
    // argv[i + 1] is parsed.
    if (!value || i + 1 >= argc || !parse_number(argv[i + 1], low, high, value)) {
      std::fprintf(stderr, "%s: bad option or value: %s\n", program.name, option);
      print_usage(program, stderr);
      *status = kUsageError;
      return 0;
    }
    ++i;
  }
  // Reached only when every option was good, so a usage error changes neither setting.
  set_server_ports(request, preset);
  set_max_workers(workers);
  return 1;
}

}  // namespace

int read_server_options(const ServerProgram& program, int argc, char** argv, int* status) {
  // Must run first: read_value_options would refuse a folder option as unknown.
  if (!take_folder_options(argc, argv)) {
    std::fprintf(stderr, "%s: --config-dir and --run-dir need a folder\n", program.name);
    *status = kUsageError;
    return 0;
  }
  return read_value_options(program, argc, argv, status);
}

int prepare_server_process(const sigset_t& taken) {
  // Without this, writing to a connection the client has closed would kill the process instead of
  // returning an error.
  signal(SIGPIPE, SIG_IGN);
  tune_allocator();  // where it cannot be tuned, the defaults serve as well
  own_lconv_linked();
  pthread_sigmask(SIG_BLOCK, &taken, nullptr);
  return create_server_mutexes();
}

int start_server() {
  // Cleared so that a successful start does not still show the reason of an earlier failure.
  g_failure[0] = '\0';
  g_error = 0;
  if (!config_dir_exists()) {
    std::snprintf(g_failure, sizeof g_failure, "configuration folder %s not found", config_dir().c_str());
    g_error = ENOENT;
    return 0;
  }
  if (!start_server_threads()) {
    std::snprintf(g_failure, sizeof g_failure, "%s", start_failure_text());
    g_error = start_failure_error();
    return 0;
  }
  // Comes after start_server_threads because housekeeping wakes the delivery thread started there.
  start_housekeeping_thread();
  return 1;
}

const char* server_start_failure() { return g_failure; }
int server_start_error() { return g_error; }

// Requests are stopped before the temporary folder goes, as they may still be using it. The
// flushes are needed because _exit writes out no buffered output; it also skips static
// destructors, which could destroy objects that threads cut off by the stop still use.
void end_server_process(int status) {
  stop_server(kStopGraceMs);
  remove_private_temp_folder();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace zrn
