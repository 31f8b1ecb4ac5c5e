// zrnload: a load generator on the front end's own protocol.
//
//   zrnload HOST PORT CLIENTS REQUESTS_PER_CLIENT TEMPLATE [NAME=VALUE...]
//
// CLIENTS threads each send REQUESTS_PER_CLIENT whole requests to HOST:PORT
// over TCP, one new connection per request as the front end does: the
// template as a form variable, then the further NAME=VALUE pairs as form
// variables, and read the reply packets up to "__EndReply". One line on
// standard output gives the count of requests, those that ended, the wall
// time, the rate and the median and 99th percentile of the latencies (of the
// requests that ended) and the mean reply size:
//
//   requests 3200 ok 3200 errors 0 seconds 0.210 rps 15238.1 p50_ms 1.9 p99_ms 4.1 bytes_per_reply 162.0
//
// The exit status is 0 when every request ended, 1 when some failed (the
// first failure is written to standard error), 2 for wrong arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "testing/server_process.h"

namespace {

using zrn::test::CgiRequest;
using Clock = std::chrono::steady_clock;

struct Target {
  sockaddr_in address{};
  std::vector<std::string> packets;
};

struct Results {
  std::mutex mutex;
  std::vector<double> latencies_ms;
  long errors = 0;
  long reply_bytes = 0;
  std::string first_failure;
};

// One request over a new connection. True when the reply ended.
bool one_request(const Target& target, long* bytes, std::string* failure) {
  zrn::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.is_open()) {
    *failure = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(s.fd(), reinterpret_cast<const sockaddr*>(&target.address), sizeof target.address) != 0) {
    *failure = std::string("connect: ") + std::strerror(errno);
    return false;
  }
  zrn::socket_set_timeouts(s.fd(), 30000);
  zrn::test::Reply reply = zrn::test::exchange(s.fd(), zrn::SocketKind::kTcp, target.packets);
  if (!reply.ended) {
    *failure = reply.failure;
    return false;
  }
  *bytes = static_cast<long>(reply.text.size());
  return true;
}

void client(const Target& target, int requests, Results& results) {
  std::vector<double> mine;
  mine.reserve(static_cast<size_t>(requests));
  long errors = 0, bytes = 0;
  std::string failure;
  for (int i = 0; i < requests; ++i) {
    long reply_bytes = 0;
    std::string why;
    Clock::time_point start = Clock::now();
    bool ok = one_request(target, &reply_bytes, &why);
    std::chrono::duration<double, std::milli> took = Clock::now() - start;
    if (ok) {
      mine.push_back(took.count());
      bytes += reply_bytes;
    } else {
      ++errors;
      if (failure.empty()) failure = why;
    }
  }
  std::lock_guard<std::mutex> hold(results.mutex);
  results.latencies_ms.insert(results.latencies_ms.end(), mine.begin(), mine.end());
  results.errors += errors;
  results.reply_bytes += bytes;
  if (results.first_failure.empty()) results.first_failure = failure;
}

double percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  size_t at = static_cast<size_t>(static_cast<double>(sorted.size()) * fraction);
  return sorted[std::min(at, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: zrnload HOST PORT CLIENTS REQUESTS_PER_CLIENT TEMPLATE [NAME=VALUE...]\n");
    return 2;
  }
  Target target;
  target.address.sin_family = AF_INET;
  target.address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  const int clients = std::atoi(argv[3]);
  const int requests = std::atoi(argv[4]);
  if (inet_pton(AF_INET, argv[1], &target.address.sin_addr) != 1 || clients <= 0 || requests <= 0) {
    std::fprintf(stderr, "zrnload: a numeric IPv4 host and positive counts, please\n");
    return 2;
  }
  CgiRequest request = CgiRequest::for_template(argv[5]);
  for (int i = 6; i < argc; ++i) {
    const char* equals = std::strchr(argv[i], '=');
    std::string name = equals ? std::string(argv[i], static_cast<size_t>(equals - argv[i])) : std::string(argv[i]);
    request.with_variable(name, equals ? equals + 1 : "");
  }
  target.packets = request.packets();

  Results results;
  Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) threads.emplace_back(client, std::cref(target), requests, std::ref(results));
  for (std::thread& t : threads) t.join();
  std::chrono::duration<double> seconds = Clock::now() - start;

  std::vector<double>& sorted = results.latencies_ms;
  std::sort(sorted.begin(), sorted.end());
  const long total = static_cast<long>(clients) * requests;
  const long ok = static_cast<long>(sorted.size());
  std::printf("requests %ld ok %ld errors %ld seconds %.3f rps %.1f p50_ms %.3f p99_ms %.3f bytes_per_reply %.1f\n",
              total, ok, results.errors, seconds.count(), static_cast<double>(ok) / seconds.count(),
              percentile(sorted, 0.5), percentile(sorted, 0.99),
              ok ? static_cast<double>(results.reply_bytes) / static_cast<double>(ok) : 0.0);
  if (results.errors != 0) std::fprintf(stderr, "zrnload: first failure: %s\n", results.first_failure.c_str());
  return results.errors != 0 ? 1 : 0;
}
