/*
 * Exercises packet framing over real sockets: the length header, exchanges on both transports, bad
 * lengths, streams cut short, the buffered reader, the failure log lines and the cutting of pipe
 * payloads. The parameterized tests run once over a Unix stream pair and once over loopback TCP,
 * sending from the near end and receiving at the far end. Raw writes bypass the framing to produce
 * streams the send routines would not. Where much data flows, a second thread sends while the test
 * thread receives, because a send could otherwise block on full socket buffers.
 */
#include "proto/packet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/textfile.h"
#include "runtime/log.h"
#include "testing/test_sockets.h"

namespace zrn {
namespace {

// A connected pair of sockets: a Unix stream pair (the local request
// socket) or a loopback TCP connection.
struct Link {
  Socket near_end, far_end;
};

// Uses EXPECT, since gtest's ASSERT macros return without a value and so compile only in void
// functions; after a failure the link is still returned.
Link unix_link() {
  Link link;
  EXPECT_EQ(socket_pair(link.near_end, link.far_end), 1);
  return link;
}

Link tcp_link() {
  Link link;
  EXPECT_EQ(testing_support::tcp_loopback_pair(link.near_end, link.far_end), 1);
  return link;
}

// Sends the bytes as they are, with no header added and no piece bound (0). A failed ASSERT leaves
// only this helper, not the calling test.
void write_raw(int fd, const std::string& bytes) {
  ASSERT_EQ(socket_send_all(fd, bytes.data(), bytes.size(), 0), 1);
}

// Sends packets to a peer that has closed until one fails: on TCP the
// first one may still go into the socket's buffer before the peer's reset
// comes back. The result of the last send.
int send_until_refused(int fd, SocketKind kind) {
  const std::string text(300000, 'z');  // more than the socket buffers hold
  int result = 1;
  for (int i = 0; i < 4 && result == 1; ++i) result = send_packet(fd, kind, text.c_str());
  return result;
}

// Takes lengths that send_packet_bytes refuses, such as negative ones, because
// encode_packet_length does no range check.
std::string header_bytes(int32_t length) {
  unsigned char h[kPacketHeaderSize];
  encode_packet_length(h, length);
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

TEST(PacketLength, LittleEndianSignedRoundTrip) {
  struct Case {
    int32_t length;
    unsigned char bytes[4];
  };
  // The lowest byte goes first: 0x01020304 gives 4, 3, 2, 1, and INT32_MIN, bit pattern
  // 0x80000000, gives 0, 0, 0, 0x80.
  const Case cases[] = {
      {0, {0, 0, 0, 0}},
      {1, {1, 0, 0, 0}},
      {0x01020304, {4, 3, 2, 1}},
      {-1, {0xff, 0xff, 0xff, 0xff}},
      {INT32_MAX, {0xff, 0xff, 0xff, 0x7f}},
      {INT32_MIN, {0, 0, 0, 0x80}},
  };
  for (const Case& c : cases) {
    unsigned char h[4];
    encode_packet_length(h, c.length);
    EXPECT_EQ(std::memcmp(h, c.bytes, 4), 0) << c.length;
    // Decodes the expected bytes rather than h, so that matching mistakes in the two functions
    // cannot cancel out.
    EXPECT_EQ(decode_packet_length(c.bytes), c.length);
  }
}

// The parameter picks the transport: true for TCP, false for the Unix pair.
class PacketTransport : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { link_ = GetParam() ? tcp_link() : unix_link(); }
  SocketKind kind() const { return GetParam() ? SocketKind::kTcp : SocketKind::kPipe; }
  int sender() const { return link_.near_end.fd(); }
  int receiver() const { return link_.far_end.fd(); }
  Link link_;
};

TEST_P(PacketTransport, EmptyTextIsFourZeroBytes) {
  ASSERT_EQ(send_packet(sender(), kind(), ""), 1);
  char raw[4];
  // Reads the socket directly to check the bytes on the wire; the second send below checks the
  // same packet through recv_packet, where length 0 still comes with a block holding just the
  // terminator.
  ASSERT_EQ(socket_recv_exact(receiver(), raw, 4, 0), 1);
  EXPECT_EQ(std::string(raw, 4), std::string(4, '\0'));
  ASSERT_EQ(send_packet(sender(), kind(), ""), 1);
  PacketBlock block;
  EXPECT_EQ(recv_packet(receiver(), kind(), block), 0);
  ASSERT_TRUE(block);
  EXPECT_EQ(block[0], '\0');
}

TEST_P(PacketTransport, TextsAndBinaryPayloadsArriveWhole) {
  std::string big(5000, 'q');
  // The explicit size 6 is needed because the data starts with a zero byte; for the same reason it
  // goes out by send_packet_bytes, as send_packet would measure it as empty.
  std::string binary("\0ab\0\x01\xff", 6);
  std::thread peer([&] {
    EXPECT_EQ(send_packet(sender(), kind(), "__BeginCGI"), 1);
    EXPECT_EQ(send_packet(sender(), kind(), big.c_str()), 1);
    EXPECT_EQ(send_packet_bytes(sender(), kind(), binary.data(), 6), 1);
  });
  PacketBlock block;
  EXPECT_EQ(recv_packet(receiver(), kind(), block), 10);
  EXPECT_STREQ(block.get(), "__BeginCGI");
  EXPECT_EQ(recv_packet(receiver(), kind(), block), 5000);
  EXPECT_EQ(std::string(block.get()), big);
  EXPECT_EQ(recv_packet(receiver(), kind(), block), 6);
  EXPECT_EQ(std::string(block.get(), 6), binary);
  EXPECT_EQ(block[6], '\0');
  peer.join();
}

TEST_P(PacketTransport, HeaderInPiecesIsAssembled) {
  // The writes carry header byte 0, then bytes 1 and 2, then byte 3 with the payload. The result
  // must hold however the kernel groups them on arrival.
  std::string packet = header_bytes(3) + "xyz";
  std::thread peer([&] {
    write_raw(sender(), packet.substr(0, 1));
    write_raw(sender(), packet.substr(1, 2));
    write_raw(sender(), packet.substr(3));
  });
  PacketBlock block;
  EXPECT_EQ(recv_packet(receiver(), kind(), block), 3);
  EXPECT_STREQ(block.get(), "xyz");
  peer.join();
}

TEST_P(PacketTransport, HostileLengthsFailBeforeReadingThePayload) {
  // The first two fail as negative, the last two as above the limit. One link serves all four
  // rounds, because reading "tail" brings the stream back to a packet boundary.
  for (int32_t length : {-1, INT32_MIN, kMaxPacketLength + 1, INT32_MAX}) {
    write_raw(sender(), header_bytes(length) + "tail");
    PacketBlock block;
    EXPECT_EQ(recv_packet(receiver(), kind(), block), -1) << length;
    EXPECT_FALSE(block);
    // Nothing past the header was consumed.
    char rest[4];
    ASSERT_EQ(socket_recv_exact(receiver(), rest, 4, 0), 1);
    EXPECT_EQ(std::string(rest, 4), "tail");
  }
}

TEST_P(PacketTransport, LargestAcceptedPacket) {
  // Exactly 4,194,304 bytes, which passes because only a length greater than the limit is refused.
  std::string payload(static_cast<size_t>(kMaxPacketLength), 'm');
  std::thread peer([&] { EXPECT_EQ(send_packet(sender(), kind(), payload.c_str()), 1); });
  PacketBlock block;
  EXPECT_EQ(recv_packet(receiver(), kind(), block), kMaxPacketLength);
  peer.join();
}

TEST_P(PacketTransport, PeerClosingMidPacketFails) {
  // The peer closes before the header, after 2 of its 4 bytes, and after 3 of 10 payload bytes. In
  // the last case a buffer was already allocated, yet the caller's block must stay empty.
  const std::string truncated[] = {"", header_bytes(10).substr(0, 2), header_bytes(10) + "abc"};
  for (const std::string& bytes : truncated) {
    // Makes a fresh link for each case, as the previous round closed the near end.
    SetUp();
    if (!bytes.empty()) write_raw(sender(), bytes);
    link_.near_end.close();
    PacketBlock block;
    EXPECT_EQ(recv_packet(receiver(), kind(), block), -1);
    EXPECT_FALSE(block);
  }
}

// A reader gives the packets as they were sent: many that arrive together,
// one longer than its buffer, headers cut by its fills; then the peer's
// close in a header, and a wait past the deadline, fail.
TEST_P(PacketTransport, ReaderGivesThePacketsAsSent) {
  std::vector<std::string> texts;
  // The texts take 3,090 bytes and their headers 1,600, together 4,690, more than the 4,096-byte
  // buffer, so the reader must refill and move leftover bytes to the front.
  for (int i = 0; i < 400; ++i) texts.push_back("item " + std::to_string(i));
  // At 12,293 bytes this exceeds the buffer, so the reader copies what it holds and receives the
  // rest straight into the block; "last" then shows that the stream is still in step.
  const std::string big(3 * kPacketReadSize + 5, 'q');
  std::thread peer([&] {
    for (const std::string& text : texts) EXPECT_EQ(send_packet(sender(), kind(), text.c_str()), 1);
    EXPECT_EQ(send_packet(sender(), kind(), big.c_str()), 1);
    EXPECT_EQ(send_packet(sender(), kind(), "last"), 1);
  });
  PacketReader reader;
  reader.fd = receiver();
  reader.kind = kind();
  reader.deadline = deadline_after(20000);
  PacketBlock block;
  for (const std::string& text : texts) {
    ASSERT_EQ(read_packet(reader, block), static_cast<int32_t>(text.size()));
    EXPECT_EQ(std::string(block.get()), text);
  }
  ASSERT_EQ(read_packet(reader, block), static_cast<int32_t>(big.size()));
  EXPECT_EQ(std::string(block.get()), big);
  ASSERT_EQ(read_packet(reader, block), 4);
  EXPECT_STREQ(block.get(), "last");
  peer.join();

  // The reader is empty here and the timeout consumes nothing, so the same reader can go on to the
  // next check.
  reader.deadline = deadline_after(50);
  EXPECT_EQ(read_packet(reader, block), -1);  // nothing arrives in time
  EXPECT_FALSE(block);
  write_raw(sender(), header_bytes(10).substr(0, 2));
  link_.near_end.close();
  // A distant deadline makes the close, not the clock, the cause of this failure.
  reader.deadline = deadline_after(20000);
  EXPECT_EQ(read_packet(reader, block), -1);
  EXPECT_FALSE(block);
}

TEST_P(PacketTransport, SendingToAClosedPeerFails) {
  link_.far_end.close();
  EXPECT_EQ(send_until_refused(sender(), kind()), -1);
}

INSTANTIATE_TEST_SUITE_P(UnixAndTcp, PacketTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Unix"; });

// The failure lines mark the peer closing on TCP and a system error on the
// local socket; the other endings fail silently.
TEST(PacketFailureLines, WrittenAtTraceLevelWithoutPrefix) {
  char folder[] = "/tmp/zrnlogXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_EQ(log_configure(kLogTrace, folder, LogStart::kEmpty), 1);
  PacketBlock block;
  {
    Link tcp = tcp_link();
    // One header byte and then the close give outcome 0, the one TCP logs; the same ending on the
    // local socket below is not logged.
    write_raw(tcp.near_end.fd(), "\x01");
    tcp.near_end.close();
    EXPECT_EQ(tcp_recv_packet(tcp.far_end.fd(), block), -1);
  }
  {
    Link local = unix_link();
    local.near_end.close();
    EXPECT_EQ(pipe_recv_packet(local.far_end.fd(), block), -1);  // closed: silent
    local.far_end.close();
  }
  {
    Link tcp = tcp_link();
    tcp.far_end.close();
    EXPECT_EQ(send_until_refused(tcp.near_end.fd(), SocketKind::kTcp), -1);  // error: silent
    Link local = unix_link();
    local.far_end.close();
    EXPECT_EQ(pipe_send_packet(local.near_end.fd(), "abc"), -1);
  }
  std::string path = std::string(folder) + "/zarnex.log", text;
  read_text_file(path.c_str(), text, 1 << 16);
  EXPECT_EQ(text, "Error: Read Timeout for the TCP/IP\nError: Write Timeout for the named pipe\n");
  // The log settings outlast this test, so they are replaced before the folder they name is
  // removed.
  log_configure(0, "", LogStart::kEmpty);
  ::unlink(path.c_str());
  ::rmdir(folder);
}

TEST(PipePacket, PayloadMovesInPiecesOf1024) {
  // A sequenced-packet pair keeps every send call as one record, so the
  // records show how the payload was cut.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  Socket a(fds[0]), b(fds[1]);
  // Header and payload make 2,504 bytes, over the 1,024 bound, so they are not gathered: the
  // header goes alone as 4 bytes, then 1024 + 1024 + 452 = 2500.
  std::string payload(2500, 'p');
  ASSERT_EQ(pipe_send_packet(a.fd(), payload.c_str()), 1);
  // Closing the sender makes recv give 0 after the last record, which ends the loop below.
  a.close();
  std::vector<ssize_t> records;
  // Larger than any expected record, since a sequenced-packet receive discards what does not fit
  // and would report a shortened size.
  char buffer[4096];
  for (ssize_t got; (got = ::recv(b.fd(), buffer, sizeof buffer, 0)) > 0;) records.push_back(got);
  EXPECT_EQ(records, (std::vector<ssize_t>{4, 1024, 1024, 452}));
}

}  // namespace
}  // namespace zrn
