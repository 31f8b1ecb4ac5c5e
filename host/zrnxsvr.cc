// zrnxsvr: the Zarnex application server with its status interface.
//
// Starts the server (configuration, data sources, listeners, mail delivery,
// housekeeping) and then runs the status interface until the operator ends
// the server or SIGTERM arrives; either ends it in order (stop_server). A
// start-up that fails ends the program with a message and status 1.
#include <cstdio>

#include "host/server.h"
#include "host/server_program.h"
#include "host/status_ui.h"

namespace {

constexpr zrn::ServerProgram kProgram = {
    "zrnxsvr",
    "On a terminal the server shows its status window; otherwise each change\n"
    "of the status title is a line on standard output. SIGTERM ends the server\n"
    "once the requests it is serving have finished (15 seconds at most);\n"
    "SIGHUP rereads zrnxsvr.ini.\n"};

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (!zrn::read_server_options(kProgram, argc, argv, &status)) return status;
  if (!zrn::prepare_server_process(zrn::status_ui_signals())) {
    std::fprintf(stderr, "zrnxsvr: cannot create the server's locks\n");
    return zrn::kStartFailed;
  }
  if (!zrn::status_ui_prepare()) {
    std::fprintf(stderr, "zrnxsvr: cannot prepare the status interface\n");
    return zrn::kStartFailed;
  }
  if (!zrn::start_server()) {
    std::fprintf(stderr, "zrnxsvr: start-up failed: %s\n", zrn::server_start_failure());
    zrn::end_server_process(zrn::kStartFailed);
  }
  if (*zrn::start_warning_text()) std::fprintf(stderr, "zrnxsvr: warning: %s\n", zrn::start_warning_text());
  zrn::end_server_process(zrn::run_status_ui(zrn::status_ui_on_terminal()));
}
