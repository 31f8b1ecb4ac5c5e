// zrnxsvr: the Zarnex application server with its status interface.
//
// Starts the server (configuration, data sources, listeners, mail delivery,
// housekeeping) and then runs the status interface until the operator ends
// the server or SIGTERM arrives. A start-up that fails ends the program with
// a message and status 1.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/driver.h"
#include "host/server.h"
#include "host/status_ui.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "runtime/tempname.h"

namespace {

constexpr int kStartFailed = 1;
constexpr int kUsageError = 2;

void print_usage(FILE* out) {
  std::fprintf(out,
               "Usage: zrnxsvr [OPTION]...\n"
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
               "On a terminal the server shows its status window; otherwise each change\n"
               "of the status title is a line on standard output. SIGTERM ends the server.\n",
               zrn::kDefaultConfigDir, zrn::kPipeName, zrn::kDefaultRunDir, zrn::kDefaultRequestPort,
               zrn::kDefaultPresetPort, zrn::kMaxWorkers, zrn::kMaxWorkers);
}

// Reads a whole number from low to high; 0 when the text is not one.
int parse_number(const char* text, long low, long high, int* out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return 0;
  *out = static_cast<int>(value);
  return 1;
}

// Reads the options that remain after the folder options. 1 to go on, 0 when
// the program ends with *status.
int read_options(int argc, char** argv, int* status) {
  int request = zrn::kDefaultRequestPort;
  int preset = zrn::kDefaultPresetPort;
  int workers = zrn::kMaxWorkers;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (std::strcmp(option, "--help") == 0) {
      print_usage(stdout);
      *status = 0;
      return 0;
    }
    if (std::strcmp(option, "--version") == 0) {
      std::printf("zrnxsvr %s", zrn::kProductVersion);
      *status = 0;
      return 0;
    }
    bool is_workers = std::strcmp(option, "--max-workers") == 0;
    int* value = std::strcmp(option, "--request-port") == 0  ? &request
                 : std::strcmp(option, "--preset-port") == 0 ? &preset
                 : is_workers                                ? &workers
                                                             : nullptr;
    long low = is_workers ? 1 : 0;
    long high = is_workers ? zrn::kMaxWorkers : 65535;
    if (!value || i + 1 >= argc || !parse_number(argv[i + 1], low, high, value)) {
      std::fprintf(stderr, "zrnxsvr: bad option or value: %s\n", option);
      print_usage(stderr);
      *status = kUsageError;
      return 0;
    }
    ++i;
  }
  zrn::set_server_ports(request, preset);
  zrn::set_max_workers(workers);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!zrn::take_folder_options(argc, argv)) {
    std::fprintf(stderr, "zrnxsvr: --config-dir and --run-dir need a folder\n");
    return kUsageError;
  }
  int status = 0;
  if (!read_options(argc, argv, &status)) return status;

  // Before any thread exists: signals the interface takes, and no SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  zrn::status_ui_block_signals();
  if (!zrn::create_server_mutexes()) {
    std::fprintf(stderr, "zrnxsvr: cannot create the server's locks\n");
    return kStartFailed;
  }
  if (!zrn::config_dir_exists()) {
    std::fprintf(stderr, "zrnxsvr: configuration folder %s not found\n", zrn::config_dir().c_str());
    return kStartFailed;
  }
  if (!zrn::status_ui_prepare()) {
    std::fprintf(stderr, "zrnxsvr: cannot prepare the status interface\n");
    return kStartFailed;
  }
  if (!zrn::start_server_threads()) {
    std::fprintf(stderr, "zrnxsvr: start-up failed: %s\n", zrn::start_failure_text());
    std::fflush(stderr);
    zrn::remove_private_temp_folder();
    _exit(kStartFailed);  // threads may already run: no orderly stop
  }
  if (*zrn::start_warning_text()) std::fprintf(stderr, "zrnxsvr: warning: %s\n", zrn::start_warning_text());
  zrn::start_housekeeping_thread();
  int code = zrn::run_status_ui(zrn::status_ui_on_terminal());
  // The process ends with all its threads, without an orderly stop.
  std::fflush(stdout);
  _exit(code);
}
