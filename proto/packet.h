// Packets: the unit of every exchange with the front end and the preset
// peer. A packet is a 4-byte little-endian signed length N followed by N
// bytes of payload, without terminator.
//
// The pipe routines speak on the local request socket, which moves the
// payload in pieces of at most 1,024 bytes; the TCP routines hand the whole
// remainder to each call. A received packet comes back as a fresh block of
// N + 1 bytes, the payload followed by a zero byte; the payload may itself
// hold zero bytes, so N is its only measure. A length below 0 or above
// kMaxPacketLength fails the receive before anything is allocated.
//
// Results: sending gives 1 when the whole packet went, -1 on failure;
// receiving gives N (0 or more) with the block set, or -1 with no block.
// A failure leaves the connection at an undefined place in the stream: the
// caller abandons the exchange. No routine takes a lock; one connection
// belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/socket.h"
#include "proto/items.h"

namespace zrn {

constexpr int32_t kPipePieceSize = 1024;
// The largest payload accepted from a peer. Upload data arrives one packet
// at a time, so this bounds one packet, never a file.
constexpr int32_t kMaxPacketLength = 4 * 1024 * 1024;

// A received packet: N payload bytes and a terminating zero byte.
using PacketBlock = std::unique_ptr<char[]>;

// The transport of a connection: the local request socket or TCP.
enum class SocketKind : uint8_t { kPipe, kTcp };

void encode_packet_length(unsigned char* header, int32_t length);
int32_t decode_packet_length(const unsigned char* header);

// Send a zero-terminated text as one packet.
int pipe_send_packet(int pipe, const char* text);
int tcp_send_packet(int socket, const char* text);

int32_t pipe_recv_packet(int pipe, PacketBlock& block);
int32_t tcp_recv_packet(int socket, PacketBlock& block);

// The same on the connection's transport. A receive that has not ended by
// the deadline fails.
int send_packet(int fd, SocketKind kind, const char* text);
int send_packet_bytes(int fd, SocketKind kind, const char* data, int32_t length);
int32_t recv_packet(int fd, SocketKind kind, PacketBlock& block, Deadline deadline = kNoDeadline);

// A connection's packets read through a buffer, by the one thread that
// reads the connection: each receive takes what has arrived, up to the
// buffer (on the local socket a piece at most), so that the packets of a
// request that arrived together cost one system call; a payload longer
// than the buffer is received straight into its block. The bytes the
// buffer holds beyond the packets read are the connection's next packets.
constexpr int32_t kPacketReadSize = 4096;
struct PacketReader {
  int fd = -1;
  SocketKind kind = SocketKind::kPipe;
  Deadline deadline = kNoDeadline;
  int32_t begin = 0;  // buffer[begin, end) is received and not read yet
  int32_t end = 0;
  char buffer[kPacketReadSize];
};
// recv_packet through the reader: the same packets, results and log lines.
int32_t read_packet(PacketReader& reader, PacketBlock& block);

// Packets laid out in memory, to leave later with one send: the reply's
// body pairs gather this way, so that the pairs of a page cost few system
// calls. The peer reads the same packets as from one send each.
// lay_out_packet writes the packet of `length` bytes of data at out (room
// for kPacketHeaderSize + length bytes) and gives the bytes it wrote.
int32_t lay_out_packet(char* out, const char* data, int32_t length);
// Sends `size` laid-out bytes and after them two packets, the text `first`
// and `length` bytes of `second` (none when first is null), with one
// gathered send on either transport (the pipe's piece bound is for single
// packets); the peer reads the same packets as from one send each. 1 when
// all went, -1 on failure (one log line as for one packet).
int send_laid_out(int fd, SocketKind kind, const char* bytes, size_t size, const char* first, const char* second,
                  int32_t length);

}  // namespace zrn
