// The one main of the request benchmarks: a real zrnxsvr on a temporary
// site, the benchmarks run against it, the server ended at the end.
//
// run_server_benchmarks parses Google Benchmark's arguments, writes the
// site's zrnxsvr.ini (templates below /t in the site's "templates" folder,
// logging errors only, as a site in service does: the trace log writes
// several lines for every tag and would be most of what is timed; ini_extra
// is appended), lets prepare write the site's files and start the server
// (false when it did not start), registers the benchmarks with the started
// server and runs them, then ends the server with SIGTERM. The exit status:
// 0, 1 when the server did not start or did not end cleanly, 2 for unknown
// arguments.
//
// run_checked_requests is the loop of a request benchmark: each iteration
// sends the request over a new connection (the local socket, or TCP to
// 127.0.0.1) and checks that the reply ended and holds expected, ending the
// benchmark with an error at the first that does not; then it reports the
// requests as items and the server's resident memory (server_rss_KiB).
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "testing/server_process.h"

namespace zrn::bench {

using Prepare = bool (*)(test::ServerProcess& server);
using Register = void (*)(test::ServerProcess& server);

int run_server_benchmarks(int argc, char** argv, const char* program, const std::string& ini_extra,
                          Prepare prepare, Register register_all);

enum class Transport { kLocal, kTcp };

void run_checked_requests(benchmark::State& state, const test::ServerProcess& server,
                          const test::CgiRequest& request, Transport transport, const char* expected);

}  // namespace zrn::bench
