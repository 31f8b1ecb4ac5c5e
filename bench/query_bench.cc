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

#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_server.h"

namespace zrn {
namespace {

using test::CgiRequest;
using test::ServerProcess;

constexpr int kRequestsPerThread = 200;

const ServerProcess* g_server = nullptr;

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
  bench::run_checked_requests(state, *g_server, request, bench::Transport::kLocal, page->expected);
}

void register_benchmarks(ServerProcess& server) {
  g_server = &server;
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

// Writes the pages and starts the server on the demo's database.
bool prepare(ServerProcess& server) {
  server.write_file("templates/query.zrm", read_text(std::string(ZARNEX_DEMO_DIR) + "/templates/query.zrm"));
  server.write_file("templates/row.zrm",
                    "<zrnDbQuery Name=c DataSource=zarnex_demo Sql=\"select name from customers where id = "
                    "#form.id#\"><zrnPrint><P>#c.name#</P></zrnPrint>\n");
  return start_with_demo_database(server, ZARNEX_DEMO_DIR);
}

}  // namespace
}  // namespace zrn

int main(int argc, char** argv) {
  return zrn::bench::run_server_benchmarks(argc, argv, "query_bench", "[ODBC]\nSQLDataSource1=zarnex_demo\n",
                                           zrn::prepare, zrn::register_benchmarks);
}
