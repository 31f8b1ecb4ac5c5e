#include "proto/packet.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/socket.h"
#include "runtime/log.h"

namespace zrn {

namespace {

// How one transport moves packets and names its failures in the log.
struct Transport {
  size_t piece;  // bytes per system call, 0 for no bound
  const char* write_failure;
  const char* read_failure;
  // Which ending of a transfer writes the failure line: on TCP the peer
  // closing (0), on the local socket a system error (-1).
  int logged_outcome;
};

constexpr Transport kPipe = {kPipePieceSize, "Error: Write Timeout for the named pipe\n",
                             "Error: Read Timeout for the named pipe\n", -1};
constexpr Transport kTcp = {0, "Error: Write Timeout for the TCP/IP\n",
                            "Error: Read Timeout for the TCP/IP\n", 0};

const Transport& transport_of(SocketKind kind) { return kind == SocketKind::kTcp ? kTcp : kPipe; }

// Turns a transfer outcome into 1 or -1, logging the transport's line.
int transfer_result(const Transport& t, int outcome, const char* failure_line) {
  if (outcome == 1) return 1;
  if (outcome == t.logged_outcome) log_write(0, kLogTrace, failure_line);
  return -1;
}

int send_bytes(int fd, const Transport& t, const char* data, int32_t length) {
  if (length < 0) return -1;
  unsigned char header[kPacketHeaderSize];
  encode_packet_length(header, length);
  if (t.piece == 0 || sizeof header + static_cast<size_t>(length) <= t.piece) {
    // The header and the payload go with one gathered send when the
    // transport takes them in one piece.
    const iovec parts[] = {{header, sizeof header}, {const_cast<char*>(data), static_cast<size_t>(length)}};
    return transfer_result(t, socket_send_parts(fd, parts, 2), t.write_failure);
  }
  if (transfer_result(t, socket_send_all(fd, header, sizeof header, t.piece), t.write_failure) < 0)
    return -1;
  return transfer_result(t, socket_send_all(fd, data, static_cast<size_t>(length), t.piece),
                         t.write_failure);
}

// The laid-out bytes, then the pair (none when first is null), with one
// gathered send.
int send_after_laid_out(int fd, const Transport& t, const char* bytes, size_t size, const char* first,
                        const char* second, int32_t length) {
  size_t first_length = first != nullptr ? std::strlen(first) : 0;
  if (length < 0 || first_length > static_cast<size_t>(INT32_MAX)) return -1;
  unsigned char first_header[kPacketHeaderSize];
  unsigned char second_header[kPacketHeaderSize];
  encode_packet_length(first_header, static_cast<int32_t>(first_length));
  encode_packet_length(second_header, length);
  const iovec parts[] = {{const_cast<char*>(bytes), size},
                         {first_header, sizeof first_header},
                         {const_cast<char*>(first), first_length},
                         {second_header, sizeof second_header},
                         {const_cast<char*>(second), static_cast<size_t>(length)}};
  return transfer_result(t, socket_send_parts(fd, parts, first != nullptr ? 5 : 1), t.write_failure);
}

int send_text(int fd, const Transport& t, const char* text) {
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  if (length > static_cast<size_t>(INT32_MAX)) return -1;
  return send_bytes(fd, t, text, static_cast<int32_t>(length));
}

// A packet received through take (which fills a count of bytes and gives
// the transfer outcome): its header, then its payload into a fresh block.
template <typename Take>
int32_t recv_block_by(const Transport& t, PacketBlock& block, Take take) {
  block.reset();
  unsigned char header[kPacketHeaderSize];
  if (transfer_result(t, take(reinterpret_cast<char*>(header), kPacketHeaderSize), t.read_failure) < 0) return -1;
  int32_t length = decode_packet_length(header);
  if (length < 0) return -1;
  if (length > kMaxPacketLength) {
    std::fprintf(stderr, "Packet too large (%d)\n", length);
    return -1;
  }
  PacketBlock data(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!data) {
    std::fprintf(stderr, "Packet too large (%d)\n", length);
    return -1;
  }
  if (transfer_result(t, take(data.get(), length), t.read_failure) < 0) return -1;
  data[length] = '\0';
  block = std::move(data);
  return length;
}

int32_t recv_block(int fd, const Transport& t, PacketBlock& block, Deadline deadline) {
  return recv_block_by(t, block, [&](char* out, int32_t count) {
    return socket_recv_exact(fd, out, static_cast<size_t>(count), t.piece, deadline);
  });
}

// Receives into the reader's buffer until it holds need bytes (need at
// most kPacketReadSize). A transfer outcome.
int fill_reader(PacketReader& r, const Transport& t, int32_t need) {
  if (r.end - r.begin >= need) return 1;
  if (r.begin > 0) {
    std::memmove(r.buffer, r.buffer + r.begin, static_cast<size_t>(r.end - r.begin));
    r.end -= r.begin;
    r.begin = 0;
  }
  while (r.end < need) {
    size_t room = static_cast<size_t>(kPacketReadSize - r.end);
    if (t.piece > 0 && room > t.piece) room = t.piece;
    long got = socket_receive_within(r.fd, r.buffer + r.end, room, r.deadline);
    if (got < 0) return -1;
    if (got == 0) return 0;
    r.end += static_cast<int32_t>(got);
  }
  return 1;
}

// count bytes from the reader into out: through its buffer, or, beyond
// the buffer's size, what it holds and the rest straight from the socket.
int take_from_reader(PacketReader& r, const Transport& t, char* out, int32_t count) {
  if (count <= kPacketReadSize) {
    int outcome = fill_reader(r, t, count);
    if (outcome != 1) return outcome;
    std::memcpy(out, r.buffer + r.begin, static_cast<size_t>(count));
    r.begin += count;
    return 1;
  }
  int32_t held = r.end - r.begin;
  std::memcpy(out, r.buffer + r.begin, static_cast<size_t>(held));
  r.begin = r.end = 0;
  return socket_recv_exact(r.fd, out + held, static_cast<size_t>(count - held), t.piece, r.deadline);
}

}  // namespace

void encode_packet_length(unsigned char* header, int32_t length) {
  uint32_t bits = static_cast<uint32_t>(length);
  for (int i = 0; i < kPacketHeaderSize; ++i) header[i] = static_cast<unsigned char>(bits >> (8 * i));
}

int32_t decode_packet_length(const unsigned char* header) {
  uint32_t bits = 0;
  for (int i = 0; i < kPacketHeaderSize; ++i) bits |= static_cast<uint32_t>(header[i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

int pipe_send_packet(int pipe, const char* text) { return send_text(pipe, kPipe, text); }
int tcp_send_packet(int socket, const char* text) { return send_text(socket, kTcp, text); }

int32_t pipe_recv_packet(int pipe, PacketBlock& block) { return recv_block(pipe, kPipe, block, kNoDeadline); }
int32_t tcp_recv_packet(int socket, PacketBlock& block) { return recv_block(socket, kTcp, block, kNoDeadline); }

int32_t read_packet(PacketReader& reader, PacketBlock& block) {
  const Transport& t = transport_of(reader.kind);
  return recv_block_by(t, block, [&](char* out, int32_t count) { return take_from_reader(reader, t, out, count); });
}

int send_packet(int fd, SocketKind kind, const char* text) {
  return send_text(fd, transport_of(kind), text);
}
int send_packet_bytes(int fd, SocketKind kind, const char* data, int32_t length) {
  return send_bytes(fd, transport_of(kind), data, length);
}
int32_t recv_packet(int fd, SocketKind kind, PacketBlock& block, Deadline deadline) {
  return recv_block(fd, transport_of(kind), block, deadline);
}

int32_t lay_out_packet(char* out, const char* data, int32_t length) {
  encode_packet_length(reinterpret_cast<unsigned char*>(out), length);
  std::memcpy(out + kPacketHeaderSize, data, static_cast<size_t>(length));
  return kPacketHeaderSize + length;
}

int send_laid_out(int fd, SocketKind kind, const char* bytes, size_t size, const char* first, const char* second,
                  int32_t length) {
  return send_after_laid_out(fd, transport_of(kind), bytes, size, first, second, length);
}

}  // namespace zrn
