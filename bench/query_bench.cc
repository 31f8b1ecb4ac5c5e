// Query pages per second through the real zrnxsvr, from 1, 8 and 32
// clients at once.
//
// Starts zrnxsvr on a temporary site with the demo's SQLite database (made
// by demo/setup-db.sh, data source "zarnex_demo") and sends whole front-end
// requests over the local request socket, one new connection per request
// as the front end does. The pages: the demo's query page (a result table
// of a grouped join, a row count and a value list: three statements) and a
// page that reads one row by a submitted id. Every benchmark runs a fixed
// count of requests per client thread and checks that each reply ended
// and carries its page; the server logs errors only and is ended with
// SIGTERM at the end.
//
// Requests share the data source's pool of connections (at most 16 open):
// beyond 16 clients a request waits for a connection to come back. Besides
// requests per second (items_per_second, on the wall clock) each benchmark
// reports the server's resident memory after its requests
// (server_rss_KiB).
#include <benchmark/benchmark.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/server_process.h"

namespace zrn {
namespace {

using test::CgiRequest;
using test::Reply;
using test::ServerProcess;

constexpr int kRequestsPerThread = 200;

ServerProcess* g_server = nullptr;

struct Page {
  const char* name;      // the template, below /t
  const char* expected;  // a text its reply must hold
};

const Page kPages[] = {
    {"query", "Two customers live in York."},
    {"row", "<P>Cleo Jones</P>"},
};

void BM_QueryPage(benchmark::State& state, const Page* page) {
  CgiRequest request = CgiRequest::for_template(std::string("/t/") + page->name);
  request.with_variable("id", "3");
  for (auto _ : state) {
    Reply reply = g_server->request_local(request);
    if (!reply.ended || reply.text.find(page->expected) == std::string::npos) {
      state.SkipWithError(("a bad reply: " + reply.failure + " " + reply.text.substr(0, 200)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["server_rss_KiB"] =
      benchmark::Counter(static_cast<double>(g_server->resident_kib()), benchmark::Counter::kAvgThreads);
}

void register_benchmarks() {
  for (const Page& page : kPages) {
    benchmark::RegisterBenchmark((std::string("BM_QueryPage/") + page.name).c_str(), BM_QueryPage, &page)
        ->Iterations(kRequestsPerThread)
        ->Threads(1)
        ->Threads(8)
        ->Threads(32)
        ->UseRealTime();
  }
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace
}  // namespace zrn

int main(int argc, char** argv) {
  using namespace zrn;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  ServerProcess server;
  server.write_file("config/zrnxsvr.ini", "[Admin]\nAllowedClients=127.0.0.1\n"
                                          "[Template]\nTmpLogicalPath1=/t\nTmpPhysicalPath1=" + server.site() +
                                              "/templates\n"
                                              "[Log]\nLogLevel=3\nLogFilePath=" + server.site() + "/log\n"
                                              "[ODBC]\nSQLDataSource1=zarnex_demo\n");
  server.write_file("templates/query.zrm", read_text(std::string(ZARNEX_DEMO_DIR) + "/templates/query.zrm"));
  server.write_file("templates/row.zrm",
                    "<zrnDbQuery Name=c DataSource=zarnex_demo Sql=\"select name from customers where id = "
                    "#form.id#\"><zrnPrint><P>#c.name#</P></zrnPrint>\n");
  if (!start_with_demo_database(server, ZARNEX_DEMO_DIR)) {
    std::fprintf(stderr, "query_bench: zrnxsvr did not start; its log:\n%s\n", server.read_log().c_str());
    return 1;
  }
  g_server = &server;
  register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_server = nullptr;
  if (server.stop(SIGTERM) != 0) {
    std::fprintf(stderr, "query_bench: zrnxsvr did not end cleanly\n");
    return 1;
  }
  return 0;
}
