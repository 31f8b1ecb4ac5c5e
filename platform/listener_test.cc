/*
 * Runs the listener calls against real sockets on the loopback address and in a temporary folder.
 * The tests that accept do so in one thread: listen, connect a client, then accept, which works
 * because the kernel completes a connection into the listen queue before it is accepted.
 * Unix-socket cases that leave a file behind share a fixture that gives each test a fresh folder.
 */
#include "platform/listener.h"

#include <sys/socket.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zrn {
namespace {

class ListenUnixFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrnx-listen-XXXXXX";
    // mkdtemp writes the unique name over the X's, so the pattern must be a writable array and is
    // copied only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/zrnx_pipe";
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the file at the path goes first.
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  std::string folder_;
  std::string path_;
};

TEST(ListenTcp, AcceptsWithPeerAddressAndTimeouts) {
  Socket listener;
  ListenFailure failure;
  // Port 0 lets the kernel pick a free port; the client learns it from the bound socket.
  ASSERT_EQ(listen_tcp(0, 20000, listener, &failure), 1);
  EXPECT_EQ(failure, ListenFailure::kNone);
  int port = socket_local_port(listener.fd());

  Socket client;
  ASSERT_EQ(socket_connect_tcp("127.0.0.1", port, client), 1);
  Socket accepted;
  char peer[kPeerAddressSize];
  ASSERT_EQ(accept_connection(listener.fd(), accepted, peer), AcceptResult::kAccepted);
  EXPECT_STREQ(peer, "127.0.0.1");

  timeval limit{};
  socklen_t length = sizeof limit;
  ASSERT_EQ(getsockopt(accepted.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, &length), 0);
  // The 20000 milliseconds given to listen_tcp appear as 20 seconds on the accepted socket.
  EXPECT_EQ(limit.tv_sec, 20);
}

TEST(ListenTcp, PortInUseFailsAtBind) {
  Socket first;
  ListenFailure failure;
  ASSERT_EQ(listen_tcp(0, 1000, first, &failure), 1);
  // A second listener on a port that is taken (SO_REUSEADDR does not share
  // a listening port).
  Socket second;
  EXPECT_EQ(listen_tcp(socket_local_port(first.fd()), 1000, second, &failure), 0);
  EXPECT_EQ(failure, ListenFailure::kBind);
  EXPECT_FALSE(second.is_open());
}

TEST_F(ListenUnixFolder, UnixSocketIsOpenToEveryone) {
  Socket listener;
  ASSERT_EQ(listen_unix(path_.c_str(), listener), 1);
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask drops the file-type bits. A plain bind under umask 022 would leave 0755, and
  // connecting needs write permission.
  EXPECT_EQ(info.st_mode & 0777, 0666u);

  Socket client;
  ASSERT_EQ(socket_connect_unix(path_.c_str(), client), 1);
  Socket accepted;
  char peer[kPeerAddressSize];
  ASSERT_EQ(accept_connection(listener.fd(), accepted, peer), AcceptResult::kAccepted);
  EXPECT_STREQ(peer, "");
}

TEST_F(ListenUnixFolder, LiveServerIsLeftAloneStaleSocketIsReplaced) {
  Socket live;
  ASSERT_EQ(listen_unix(path_.c_str(), live), 1);
  Socket second;
  // -1 tells a live server at the path apart from the other failures, which return 0.
  EXPECT_EQ(listen_unix(path_.c_str(), second), -1);
  EXPECT_FALSE(second.is_open());

  // The first server ends without removing its file: the file is stale.
  live.close();
  ASSERT_EQ(listen_unix(path_.c_str(), second), 1);
  Socket client;
  // Connecting proves that the path leads to the new listener; a stale socket file would refuse.
  EXPECT_EQ(socket_connect_unix(path_.c_str(), client), 1);
}

TEST_F(ListenUnixFolder, FileThatIsNoSocketIsNotRemoved) {
  FILE* file = std::fopen(path_.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  Socket listener;
  EXPECT_EQ(listen_unix(path_.c_str(), listener), 0);
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

// Lowers this process's descriptor limit and fills it up; both undone when
// it goes.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    // Only the soft limit drops, so the destructor may raise it again without privileges.
    low.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &low);
    // Descriptors take the lowest free number: with 0 to 9 open, 54 fillers reach the limit of 64
    // and the next open fails.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
  }
  ~DescriptorsUsedUp() {
    for (int fd : fillers_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

TEST(AcceptConnection, LackOfDescriptorsIsToldApart) {
  Socket listener;
  ListenFailure failure;
  ASSERT_EQ(listen_tcp(0, 1000, listener, &failure), 1);
  Socket client;
  ASSERT_EQ(socket_connect_tcp("127.0.0.1", socket_local_port(listener.fd()), client), 1);
  Socket accepted;
  char peer[kPeerAddressSize];
  {
    // Listener and client must be open before this point, since no further descriptor can be had
    // inside the block.
    DescriptorsUsedUp used_up;
    EXPECT_EQ(accept_connection(listener.fd(), accepted, peer), AcceptResult::kNoResources);
  }
  // The connection waited in the queue and is accepted now.
  EXPECT_EQ(accept_connection(listener.fd(), accepted, peer), AcceptResult::kAccepted);
}

TEST(ListenUnix, PathTooLongFails) {
  // 205 characters, more than the 108 bytes of sun_path on Linux.
  std::string path = "/tmp/" + std::string(200, 'x');
  Socket listener;
  EXPECT_EQ(listen_unix(path.c_str(), listener), 0);
}

}  // namespace
}  // namespace zrn
