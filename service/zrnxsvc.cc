// zrnxsvc: the Zarnex application server run by the service manager.
//
// The same server as zrnxsvr, with the same options, reporting to systemd
// instead of showing a status window (service/service_shell.h).
#include "host/server_program.h"
#include "service/service_shell.h"

namespace {

constexpr zrn::ServerProgram kProgram = {
    "zrnxsvc",
    "Runs under systemd (a unit of Type=notify, such as zarnex.service): it\n"
    "reports its state through NOTIFY_SOCKET and fails when started without it.\n"
    "SIGTERM stops the server once the requests it is serving have finished (15\n"
    "seconds at most), SIGTSTP pauses the request listeners and SIGCONT lets\n"
    "them go on, SIGUSR1 reports the state again, SIGHUP rereads zrnxsvr.ini.\n"
    "Errors go to the system log as ZarnexService.\n"};

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (!zrn::read_server_options(kProgram, argc, argv, &status)) return status;
  return zrn::service_entry_main();
}
