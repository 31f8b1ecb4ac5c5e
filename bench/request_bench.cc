// Requests per second through the real zrnxsvr.
//
// Starts zrnxsvr on a temporary site with free loopback ports (the
// integration tests' ServerProcess), then sends whole front-end requests over
// the local request socket and over TCP to 127.0.0.1, one new connection per
// request as the front end does, from one client thread and from several.
// Every benchmark runs a fixed count of requests per client thread, checks
// that each reply ended and carries its page, and then stops; the server is
// ended with SIGTERM at the end. The templates: a static page, forty
// zrnPrint tags, a zrnFor loop of zrnSet tags, and a page of both; the server
// logs errors only.
//
// Besides requests per second (items_per_second, on the wall clock) each
// benchmark reports the server's resident memory after its requests
// (server_rss_KiB), so that memory growing with the count of requests shows.
#include <benchmark/benchmark.h>


#include <string>

#include "bench/bench_server.h"

namespace zrn {
namespace {

using bench::Transport;
using test::CgiRequest;
using test::ServerProcess;

constexpr int kRequestsPerThread = 1000;
constexpr int kClientThreads = 4;

const ServerProcess* g_server = nullptr;

struct Page {
  const char* name;      // the template, below /t
  const char* file;      // its file in the site
  std::string text;      // its content
  const char* expected;  // a text its reply must hold
};

std::string static_page() {
  std::string text = "<HTML><HEAD><TITLE>Static</TITLE></HEAD><BODY>\n";
  for (int i = 0; i < 30; ++i) text += "<P>A paragraph of plain text that the server copies as it is.</P>\n";
  return text + "<P>END-OF-PAGE</P></BODY></HTML>\n";
}

// Forty zrnPrint tags with expressions, no loop.
std::string print_page() {
  std::string text = "<HTML><BODY>\n";
  for (int i = 1; i <= 40; ++i) {
    std::string number = std::to_string(i);
    text.append("<zrnPrint><P>").append(number).append(" = #").append(number).append("#</P></zrnPrint>\n");
  }
  return text + "</BODY></HTML>\n";
}

const Page kPages[] = {
    {"static", "templates/static.zrm", static_page(), "END-OF-PAGE"},
    {"prints", "templates/prints.zrm", print_page(), "<P>40 = 40</P>"},
    {"loop", "templates/loop.zrm",
     "<HTML><BODY><zrnSet total = 0><zrnFor i = 1 to 40><zrnSet total = #total + i#></zrnFor>"
     "<zrnPrint>total #total#</zrnPrint></BODY></HTML>\n",
     "total 820"},
    {"dynamic", "templates/dynamic.zrm",
     "<HTML><HEAD><TITLE>Dynamic</TITLE></HEAD><BODY>\n"
     "<zrnSet total = 0>\n"
     "<UL>\n"
     "<zrnFor i = 1 to 40>\n"
     "<zrnIf #i % 2 eq 0#><zrnPrint><LI>#i# is even</LI></zrnPrint>"
     "<zrnElse><zrnPrint><LI>#i# is odd</LI></zrnPrint></zrnIf>\n"
     "<zrnSet total = #total + i#>\n"
     "</zrnFor>\n"
     "</UL>\n"
     "<zrnPrint><P>#HTMLEditFormat(form.customer)# ordered #total# items (#NumSubmittedVars()# fields)</P>"
     "</zrnPrint>\n"
     "</BODY></HTML>\n",
     "Ada &lt;Lovelace&gt; ordered 820 items (2 fields)"},
};

void BM_Request(benchmark::State& state, const Page* page, Transport transport) {
  CgiRequest request = CgiRequest::for_template(std::string("/t/") + page->name);
  request.with_variable("customer", "Ada <Lovelace>");
  bench::run_checked_requests(state, *g_server, request, transport, page->expected);
}

void register_benchmarks(ServerProcess& server) {
  g_server = &server;
  for (const Page& page : kPages) {
    for (Transport transport : {Transport::kLocal, Transport::kTcp}) {
      std::string name =
          std::string("BM_Request/") + page.name + (transport == Transport::kLocal ? "/local" : "/tcp");
      benchmark::RegisterBenchmark(name.c_str(), BM_Request, &page, transport)
          ->Iterations(kRequestsPerThread)
          ->Threads(1)
          ->Threads(kClientThreads)
          ->UseRealTime();
    }
  }
}

// Writes the pages and starts the server.
bool prepare(ServerProcess& server) {
  for (const Page& page : kPages) server.write_file(page.file, page.text);
  return server.start();
}

}  // namespace
}  // namespace zrn

int main(int argc, char** argv) {
  return zrn::bench::run_server_benchmarks(argc, argv, "request_bench", "", zrn::prepare, zrn::register_benchmarks);
}
