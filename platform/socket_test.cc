#include "platform/socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "testing/test_sockets.h"

namespace zrn {
namespace {

TEST(SocketTransfer, MovesWholeCountsInPieces) {
  Socket a, b;
  ASSERT_EQ(socket_pair(a, b), 1);
  std::string data(5000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  std::thread sender([&] { EXPECT_EQ(socket_send_all(a.fd(), data.data(), data.size(), 1024), 1); });
  std::string got(data.size(), '\0');
  EXPECT_EQ(socket_recv_exact(b.fd(), got.data(), got.size(), 1024), 1);
  sender.join();
  EXPECT_EQ(got, data);
}

TEST(SocketTransfer, AssemblesBytesThatArriveOneByOne) {
  Socket a, b;
  ASSERT_EQ(socket_pair(a, b), 1);
  std::thread sender([&] {
    for (char c : std::string("abcd")) EXPECT_EQ(socket_send_all(a.fd(), &c, 1, 0), 1);
  });
  char got[4];
  EXPECT_EQ(socket_recv_exact(b.fd(), got, 4, 0), 1);
  sender.join();
  EXPECT_EQ(std::string(got, 4), "abcd");
}

TEST(SocketTransfer, PeerClosingEarlyGivesZero) {
  Socket a, b;
  ASSERT_EQ(socket_pair(a, b), 1);
  ASSERT_EQ(socket_send_all(a.fd(), "ab", 2, 0), 1);
  a.close();
  char got[4];
  EXPECT_EQ(socket_recv_exact(b.fd(), got, 4, 0), 0);
}

TEST(SocketTransfer, SendingToAClosedPeerFailsWithoutSignal) {
  Socket a, b;
  ASSERT_EQ(socket_pair(a, b), 1);
  b.close();
  // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
  EXPECT_EQ(socket_send_all(a.fd(), "abc", 3, 0), -1);
}

TEST(SocketTransfer, ReceiveTimeOutIsAnError) {
  Socket a, b;
  ASSERT_EQ(socket_pair(a, b), 1);
  ASSERT_EQ(socket_set_timeouts(b.fd(), 50), 1);
  char got[1];
  EXPECT_EQ(socket_recv_exact(b.fd(), got, 1, 0), -1);
}

// Bytes that keep trickling in, each well within the socket's own time-out,
// do not stretch a receive past its deadline (one that did would take hours
// for the megabyte: the test's own limit only bounds that).
TEST(SocketTransfer, DeadlineBoundsTheWholeReceive) {
  Socket a, b;
  ASSERT_EQ(socket_pair(a, b), 1);
  ASSERT_EQ(socket_set_timeouts(b.fd(), 10000), 1);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      if (socket_send_all(a.fd(), "x", 1, 0) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::string got(1 << 20, '\0');
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(socket_recv_exact(b.fd(), got.data(), got.size(), 0, deadline_after(300)), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  stop = true;
  trickle.join();

  EXPECT_EQ(milliseconds_left(kNoDeadline), INT32_MAX);
  EXPECT_EQ(milliseconds_left(deadline_after(-5)), 0);
}

// A peer that stops reading, or takes the bytes slowly, cannot stretch a
// send past its deadline, even when each wait is within the socket's own
// time-out; a peer that reads gets everything.
TEST(SocketTransfer, DeadlineBoundsTheWholeSend) {
  Socket a, b;
  ASSERT_EQ(socket_pair(a, b), 1);
  ASSERT_EQ(socket_set_timeouts(a.fd(), 10000), 1);
  std::string big(8 << 20, 'x');
  std::atomic<bool> stop{false};
  std::thread slow_reader([&] {
    char byte;
    while (!stop && ::recv(b.fd(), &byte, 1, MSG_DONTWAIT) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(socket_send_text(a.fd(), big.c_str(), deadline_after(300)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  stop = true;
  slow_reader.join();

  Socket c, d;
  ASSERT_EQ(socket_pair(c, d), 1);
  std::string got(big.size(), '\0');
  std::thread reader([&] { EXPECT_EQ(socket_recv_exact(d.fd(), got.data(), got.size(), 0), 1); });
  EXPECT_EQ(socket_send_text(c.fd(), big.c_str(), deadline_after(60000)), 1);
  reader.join();
  EXPECT_EQ(got, big);
}

TEST(SocketTransfer, ShutdownSendEndsThePeersStream) {
  Socket a, b;
  ASSERT_EQ(socket_pair(a, b), 1);
  ASSERT_EQ(socket_shutdown_send(a.fd()), 1);
  char got[1];
  EXPECT_EQ(socket_recv_exact(b.fd(), got, 1, 0), 0);
  EXPECT_EQ(socket_send_all(b.fd(), "z", 1, 0), 1);
  EXPECT_EQ(socket_recv_exact(a.fd(), got, 1, 0), 1);
  EXPECT_EQ(got[0], 'z');
}

// The server stopped reading a request, answered, and closes: the peer,
// still sending, must get the answer and the end of the stream, not a reset.
TEST(SocketTransfer, DrainBeforeCloseKeepsTheAnswerForAPeerStillSending) {
  Socket client, server;
  ASSERT_EQ(testing_support::tcp_loopback_pair(client, server), 1);
  ASSERT_EQ(socket_set_timeouts(client.fd(), 10000), 1);
  std::string request(16 << 20, 'r');  // far more than the socket buffers hold
  char answer[7] = "";
  int got_answer = -2, end = -2;
  std::thread peer([&] {
    EXPECT_EQ(socket_send_all(client.fd(), request.data(), request.size(), 0), 1);
    got_answer = socket_recv_exact(client.fd(), answer, 6, 0);
    end = socket_recv_exact(client.fd(), answer + 6, 1, 0);  // the server's end of stream
    client.close();  // as the front end does after the reply
  });
  ASSERT_EQ(socket_send_all(server.fd(), "answer", 6, 0), 1);
  socket_drain_before_close(server.fd(), 32 << 20, deadline_after(10000));
  server.close();
  peer.join();
  EXPECT_EQ(got_answer, 1);
  EXPECT_STREQ(answer, "answer");
  EXPECT_EQ(end, 0);
}

TEST(SocketTransfer, DrainStopsAtItsBounds) {
  Socket a, b;
  ASSERT_EQ(socket_pair(a, b), 1);
  // A silent peer that keeps the connection open: the time bound ends it.
  socket_drain_before_close(a.fd(), 1 << 20, deadline_after(50));
  // A peer that sends more than the byte bound: the drain stops there.
  std::string flood(64 * 1024, 'f');
  ASSERT_EQ(socket_send_all(b.fd(), flood.data(), flood.size(), 0), 1);
  socket_drain_before_close(a.fd(), 4096, deadline_after(10000));
  char rest[1];
  EXPECT_EQ(::recv(a.fd(), rest, 1, MSG_DONTWAIT), 1);  // unread input is left
}

TEST(SocketText, ReceivesOnceIntoABoundedTextAndSendsWholeTexts) {
  Socket a, b;
  ASSERT_EQ(socket_pair(a, b), 1);
  ASSERT_EQ(socket_send_text(a.fd(), "hello"), 1);
  ASSERT_EQ(socket_wait_readable(b.fd(), 5000), 1);
  char text[4] = "xyz";
  EXPECT_EQ(socket_receive_text(b.fd(), text, 1), 1);  // no room: "" without receiving
  EXPECT_STREQ(text, "");
  EXPECT_EQ(socket_receive_text(b.fd(), text, sizeof text), 1);
  EXPECT_STREQ(text, "hel");
  EXPECT_EQ(socket_receive_text(b.fd(), text, sizeof text), 1);
  EXPECT_STREQ(text, "lo");
  // Nothing more: the time-out fails the receive, and the wait runs out.
  ASSERT_EQ(socket_set_timeouts(b.fd(), 50), 1);
  EXPECT_EQ(socket_wait_readable(b.fd(), 50), 0);
  EXPECT_EQ(socket_receive_text(b.fd(), text, sizeof text), 0);
  // The peer's close: "" and success, then sending fails without a signal.
  a.close();
  EXPECT_EQ(socket_wait_readable(b.fd(), 5000), 1);
  EXPECT_EQ(socket_receive_text(b.fd(), text, sizeof text), 1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(socket_send_bytes(b.fd(), "x", 1), 0);
}

// The peer's close is seen without reading or sending, over both
// transports; a peer that is still there is not taken for gone, whether it
// is silent or has sent more.
TEST(SocketPeer, ClosedOrResetIsSeenAndAnOpenPeerIsNot) {
  enum class Peer { kSilent, kSentMore, kShutDownSending, kClosedWithInputUnread, kReset };
  const struct {
    Peer peer;
    bool gone;
    const char* what;
  } cases[] = {
      {Peer::kSilent, false, "silent"},
      {Peer::kSentMore, false, "sent more"},
      {Peer::kShutDownSending, true, "shut down sending"},
      {Peer::kClosedWithInputUnread, true, "closed, its bytes unread"},
      {Peer::kReset, true, "reset"},
  };
  for (bool tcp : {false, true}) {
    for (const auto& c : cases) {
      if (c.peer == Peer::kReset && !tcp) continue;  // a local socket has no reset
      Socket peer, server;
      ASSERT_EQ(tcp ? testing_support::tcp_loopback_pair(peer, server) : socket_pair(peer, server), 1);
      switch (c.peer) {
        case Peer::kSilent:
          break;
        case Peer::kSentMore:
          ASSERT_EQ(socket_send_text(peer.fd(), "more"), 1);
          break;
        case Peer::kShutDownSending:
          ASSERT_EQ(socket_shutdown_send(peer.fd()), 1);
          break;
        case Peer::kClosedWithInputUnread:
          ASSERT_EQ(socket_send_text(peer.fd(), "more"), 1);
          peer.close();
          break;
        case Peer::kReset: {
          linger abort_on_close{1, 0};
          ASSERT_EQ(setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
          peer.close();
          break;
        }
      }
      // What the peer did has arrived once the server's side is readable.
      if (c.peer != Peer::kSilent) {
        ASSERT_EQ(socket_wait_readable(server.fd(), 5000), 1) << c.what;
      }
      EXPECT_EQ(socket_peer_closed(server.fd()), c.gone) << c.what << (tcp ? " (TCP)" : " (local)");
    }
  }
  EXPECT_FALSE(socket_peer_closed(-1));
}

TEST(SocketConnect, UnixPathAndLoopbackTcp) {
  char folder[] = "/tmp/zrnsockXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string path = std::string(folder) + "/s";
  Socket listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  std::strcpy(ua.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
  ASSERT_EQ(::listen(listener.fd(), 1), 0);
  Socket client;
  EXPECT_EQ(socket_connect_unix(path.c_str(), client), 1);
  EXPECT_EQ(socket_connect_unix((std::string(folder) + "/missing").c_str(), client), 0);
  EXPECT_EQ(socket_connect_unix(std::string(200, 'a').c_str(), client), 0);
  ::unlink(path.c_str());
  ::rmdir(folder);

  Socket tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in ta{};
  ta.sin_family = AF_INET;
  ta.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(tcp.fd(), reinterpret_cast<sockaddr*>(&ta), sizeof ta), 0);
  socklen_t len = sizeof ta;
  ASSERT_EQ(::getsockname(tcp.fd(), reinterpret_cast<sockaddr*>(&ta), &len), 0);
  ASSERT_EQ(::listen(tcp.fd(), 1), 0);
  Socket tclient;
  EXPECT_EQ(socket_connect_tcp("127.0.0.1", ntohs(ta.sin_port), tclient), 1);
  EXPECT_EQ(socket_connect_tcp("127.0.0.1", 0, tclient), 0);
}

}  // namespace
}  // namespace zrn
