/*
 * Carries one server through a whole benchmark program and checks the replies being timed. The
 * server that prepare starts is passed to register_all, and the registered benchmarks can then
 * loop through run_checked_requests against it. It is a local object, so a pointer to it kept by a
 * benchmark is good only until run_server_benchmarks returns.
 */
#include "bench/bench_server.h"

#include <signal.h>

#include <cstdio>

namespace zrn::bench {

int run_server_benchmarks(int argc, char** argv, const char* program, const std::string& ini_extra,
                          Prepare prepare, Register register_all) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so whatever is left is unknown; checking
  // now avoids starting a server for nothing.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  test::ServerProcess server;
  server.write_file("config/zrnxsvr.ini", "[Admin]\nAllowedClients=127.0.0.1\n"
                                          "[Template]\nTmpLogicalPath1=/t\nTmpPhysicalPath1=" +
                                              server.site() + "/templates\n[Log]\nLogLevel=3\nLogFilePath=" +
                                              server.site() + "/log\n" + ini_extra);
  if (!prepare(server)) {
    std::fprintf(stderr, "%s: zrnxsvr did not start; its log:\n%s\n", program, server.read_log().c_str());
    return 1;
  }
  register_all(server);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (server.stop(SIGTERM) != 0) {
    std::fprintf(stderr, "%s: zrnxsvr did not end cleanly\n", program);
    return 1;
  }
  return 0;
}

void run_checked_requests(benchmark::State& state, const test::ServerProcess& server,
                          const test::CgiRequest& request, Transport transport, const char* expected) {
  for (auto _ : state) {
    test::Reply reply = transport == Transport::kLocal ? server.request_local(request) : server.request_tcp(request);
    if (!reply.ended || reply.text.find(expected) == std::string::npos) {
      state.SkipWithError(("a bad reply: " + reply.failure + " " + reply.text.substr(0, 200)).c_str());
      // SkipWithError does not leave the loop by itself.
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Counters are summed over the client threads, and each thread reads the same server: eight
  // readings of R add up to 8R, which kAvgThreads divides back to R.
  state.counters["server_rss_KiB"] =
      benchmark::Counter(static_cast<double>(server.resident_kib()), benchmark::Counter::kAvgThreads);
}

}  // namespace zrn::bench
