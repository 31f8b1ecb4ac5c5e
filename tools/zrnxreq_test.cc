// zrnxreq against a real receiver: the test plays the server on a local
// socket or a loopback TCP port, receives the tool's request with the
// server's own receiving code and answers with the server's reply output.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/locks.h"
#include "platform/socket.h"
#include "proto/receive.h"
#include "proto/reply.h"
#include "proto/request.h"
#include "runtime/config.h"

namespace zrn {
namespace {

// Runs zrnxreq with the arguments; its standard output and exit status.
std::string run_zrnxreq(const std::vector<std::string>& args, int* status) {
  // Wraps each argument in single quotes so that the shell started by popen passes spaces,
  // semicolons and backslashes through unchanged.
  std::string command = ZRNXREQ_PATH;
  for (const std::string& a : args) {
    command += " '";
    // A single quote can't appear inside a single-quoted shell word, so it closes the word, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  command += " 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // Here *status keeps the value the caller gave it, which is why the tests start from -1, a value
  // no normal exit produces.
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  // pclose waits for the command to finish and returns a wait status, which still has to be
  // decoded; a command that did not exit normally is reported as -1.
  int raw = ::pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// The server's end of one exchange: the request received on the connection
// and the reply sent back on it.
struct ServerEnd {
  ServerEnd(int fd, bool tcp)
      : from{fd, tcp ? SocketKind::kTcp : SocketKind::kPipe}, sink(fd, from.kind), reply(&sink) {}
  int receive() { return receive_request(from, request); }

  // The declaration order matters: members are initialized in this order, so from.kind is set
  // before sink reads it, and sink exists before reply receives its address.
  RequestSource from;
  Request request;
  PacketSink sink;
  Reply reply;
};

// One listening end that serves a single connection on a thread with
// `serve`.
class OneShotServer {
 public:
  using Serve = std::function<void(ServerEnd&)>;

  // Binds and listens before starting the thread, so the tool can connect as soon as the
  // constructor returns, even if accept4 has not been reached yet.
  OneShotServer(bool tcp, Serve serve) : tcp_(tcp) {
    if (tcp) {
      listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The port is still zero from the value initialization, so bind lets the system pick a free
      // one and getsockname reads it back for target_.
      socklen_t length = sizeof address;
      EXPECT_EQ(::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), length), 0);
      EXPECT_EQ(::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
      target_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    } else {
      // A writable array, because mkdtemp replaces the X characters in place; the fresh folder
      // keeps the socket path from clashing with another run.
      char folder[] = "/tmp/zrnreqXXXXXX";
      EXPECT_NE(mkdtemp(folder), nullptr);
      folder_ = folder;
      target_ = folder_ + "/zrnx_pipe";
      listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The path is 27 characters plus the terminator, well within sun_path.
      std::strcpy(address.sun_path, target_.c_str());
      EXPECT_EQ(::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    EXPECT_EQ(::listen(listener_.fd(), 1), 0);
    // The thread uses this object through `this`, so the object must stay in place until the
    // thread is joined. `serve` is copied, but locals it captured by reference must live as long.
    thread_ = std::thread([this, serve] {
      Socket connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.is_open()) return;
      socket_set_timeouts(connection.fd(), 10000);
      ServerEnd end(connection.fd(), tcp_);
      serve(end);
    });
  }

  ~OneShotServer() {
    // A test that already called join() leaves the thread not joinable, and joining it a second
    // time would throw.
    if (thread_.joinable()) thread_.join();
    if (!folder_.empty()) {
      ::unlink(target_.c_str());
      ::rmdir(folder_.c_str());
    }
  }

  // The tool's arguments that reach this server.
  std::vector<std::string> connect_args() const {
    return {tcp_ ? "--tcp" : "--socket", target_};
  }

  // Call once, after the tool has run and before reading anything `serve` wrote: the join makes
  // the thread's writes visible to the test.
  void join() { thread_.join(); }

 private:
  bool tcp_;
  Socket listener_;
  std::string folder_, target_;
  std::thread thread_;
};

// A page of several KiB whose pieces show their order.
std::string long_page() {
  std::string page;
  for (int i = 0; page.size() < 9000; ++i) page += "<P>line " + std::to_string(i) + "</P>\n";
  return page;
}

// The parameter selects the transport: false for a Unix socket, true for TCP.
class Zrnxreq : public ::testing::TestWithParam<bool> {};

TEST_P(Zrnxreq, SendsTheRequestAndWritesTheReplyInOrder) {
  std::string page = long_page();
  // Holds copies for the checks, since the request inside ServerEnd is destroyed when the server
  // thread finishes.
  Request seen;
  int received = -1;
  OneShotServer server(GetParam(), [&](ServerEnd& end) {
    received = end.receive();
    const Request& r = end.request;
    char name[64];
    // The buffer carries the lookup name in and the value out. A failed lookup assigns nothing, so
    // the check on that slot fails later.
    auto copy = [&](HeapText& to, const char* lookup, int (*find)(const Request&, char*, int32_t)) {
      text_copy_bounded(name, sizeof name, lookup);
      if (find(r, name, sizeof name)) text_assign(to, name);
    };
    copy(seen.variables.slot(0)->value, "template", get_url_variable);
    copy(seen.variables.slot(1)->value, "q", get_url_variable);
    copy(seen.variables.slot(2)->value, "city", get_form_variable);
    copy(seen.variables.slot(3)->value, "note", get_form_variable);
    copy(seen.cgi_text[15], "remote_addr", get_cgi_variable);
    copy(seen.cgi_text[7], "REQUEST_METHOD", get_cgi_variable);
    *seen.cookies.slot(0) = r.cookies[0];
    write_content_type_header(end.reply, HeaderPlace::kLast);
    // Small texts through the send buffer, then one that bypasses it.
    for (size_t at = 0; at < page.size(); at += 100) emit_text(end.reply, page.substr(at, 100).c_str());
    // The different letter exposes any reordering: if this text overtook earlier pieces, the exact
    // comparison of the output would fail.
    emit_text(end.reply, std::string(3000, 'Z').c_str());
    end_reply(end.reply);
  });
  int status = -1;
  std::vector<std::string> args = server.connect_args();
  // Covers values with a space, a semicolon and a second equals sign, where note=x=y must split at
  // the first one. city=Bern has no option before it and must still arrive as a form variable.
  for (const char* a : {"--template", "shop.zrm", "--url", "q=a b;c", "--cookie", "sid=42",
                        "--cgi", "remote_addr=10.1.2.3", "city=Bern", "--form", "note=x=y"})
    args.push_back(a);
  std::string out = run_zrnxreq(args, &status);
  server.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(received, 1);
  EXPECT_EQ(out, "Content-type: text/html\n\n" + page + std::string(3000, 'Z'));
  EXPECT_STREQ(seen.variables[0].value.get(), "shop.zrm");
  EXPECT_STREQ(seen.variables[1].value.get(), "a b;c");
  EXPECT_STREQ(seen.variables[2].value.get(), "Bern");
  EXPECT_STREQ(seen.variables[3].value.get(), "x=y");
  EXPECT_STREQ(seen.cgi_text[15].get(), "10.1.2.3");
  // No argument sets the method, so this value has to come from the tool itself.
  EXPECT_STREQ(seen.cgi_text[7].get(), "POST");
  EXPECT_STREQ(seen.cookies[0].name.get(), "sid");
  EXPECT_STREQ(seen.cookies[0].value.get(), "42");
}

TEST_P(Zrnxreq, UploadsAFile) {
  char folder[] = "/tmp/zrnupXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string source = std::string(folder) + "/data.bin";
  std::string content;
  // Runs through all 256 byte values, zero and newline included: 39 full rounds plus 16 bytes. Any
  // text handling of the content would show up in the comparison.
  for (int i = 0; i < 10000; ++i) content += static_cast<char>(i % 256);
  {
    FILE* f = std::fopen(source.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  setenv("TMP", folder, 1);
  {
    // The block releases the lock before the server thread starts receiving.
    LockGuard lock(LockId::kConfig);
    FileIoEntry entry;
    entry.complete = 1;
    text_assign(entry.logical_path, "\\temp");
    text_assign(entry.physical_path, folder);
    configuration().file_paths.push_back(std::move(entry));
  }
  std::string temp_name, value;
  OneShotServer server(GetParam(), [&](ServerEnd& end) {
    if (end.receive()) {
      // Copied into strings that outlive the request, for use after the join.
      temp_name = end.request.uploads[0].temp_name.c_str();
      value = end.request.uploads[0].value.c_str();
    }
    end_reply(end.reply);
  });
  int status = -1;
  std::vector<std::string> args = server.connect_args();
  args.push_back("--file");
  args.push_back("attach=" + source);
  run_zrnxreq(args, &status);
  server.join();
  EXPECT_EQ(status, 0);
  // Only the file's base name is sent as the value, not the folder it was read from.
  EXPECT_EQ(value, "data.bin");
  ASSERT_EQ(temp_name.rfind("\\Temp\\", 0), 0u);
  // Skips the six characters of "\Temp\" and looks for the rest in the real folder, so "\Temp\abc"
  // would be read from folder/abc.
  std::string stored_path = std::string(folder) + "/" + temp_name.substr(6);
  std::string stored;
  FILE* f = std::fopen(stored_path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) stored.append(buffer, got);
  std::fclose(f);
  EXPECT_EQ(stored, content);
  {
    LockGuard lock(LockId::kConfig);
    configuration().file_paths.clear();
  }
  ::unlink(stored_path.c_str());
  ::unlink(source.c_str());
  ::rmdir(folder);
  unsetenv("TMP");
}

TEST_P(Zrnxreq, RawShowsEveryPacket) {
  OneShotServer server(GetParam(), [&](ServerEnd& end) {
    end.receive();
    emit_text(end.reply, "a\nb");
    end_reply(end.reply);
  });
  int status = -1;
  std::vector<std::string> args = server.connect_args();
  args.push_back("--raw");
  args.push_back("--item");
  // The argument is the five characters 9;x\y. The expected line shows the backslash doubled but
  // still counts 5, so lengths refer to the packet before escaping.
  args.push_back("9;x\\y");
  std::string out = run_zrnxreq(args, &status);
  server.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.rfind("> 10 __BeginCGI\n", 0), 0u) << out;
  // ">" marks packets the tool sent and "<" those it received. The leading newline ties the match
  // to the start of a line, and the packets in between are left unchecked.
  EXPECT_NE(out.find("\n> 5 9;x\\\\y\n> 8 __EndCGI\n< 6 __Body\n< 3 a\\nb\n< 10 __EndReply\n"),
            std::string::npos)
      << out;
}

TEST_P(Zrnxreq, ReplyBreakingOffFails) {
  OneShotServer server(GetParam(), [&](ServerEnd& end) {
    end.receive();
    emit_text(end.reply, std::string(2000, 'p').c_str());  // a body pair, then no end
  });
  int status = -1;
  // The reply never gets its end packet, so the tool must report failure even though body text
  // arrived.
  run_zrnxreq(server.connect_args(), &status);
  server.join();
  EXPECT_EQ(status, 1);
}

INSTANTIATE_TEST_SUITE_P(UnixAndTcp, Zrnxreq, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Unix"; });

TEST(ZrnxreqUsage, HelpAndErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 stands for arguments the tool rejects, such as a port above 65535, and 1 for a valid
  // target that can't be reached.
  const Case cases[] = {
      {{"--help"}, 0},
      {{"--url", "novalue"}, 2},
      {{"--cgi", "no_such_field=1"}, 2},
      {{"--tcp", "127.0.0.1:99999"}, 2},
      {{"--bogus"}, 2},
      {{"--socket", "/nonexistent/zrnx_pipe"}, 1},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string out = run_zrnxreq(c.args, &status);
    EXPECT_EQ(status, c.status) << c.args[0];
    if (c.status == 0) {
      EXPECT_NE(out.find("Usage: zrnxreq"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zrn
