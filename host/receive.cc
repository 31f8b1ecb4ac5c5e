#include "host/receive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/packet.h"
#include "host/preset.h"
#include "platform/locks.h"  // guarded_sprintf
#include "platform/profile.h"  // parse_decimal
#include "runtime/log.h"
#include "runtime/tempname.h"

namespace zrn {

namespace {

constexpr char kBeginRequest[] = "__BeginCGI";
constexpr char kEndRequest[] = "__EndCGI";
constexpr char kBody[] = "__Body";
constexpr char kEndReply[] = "__EndReply";

constexpr int32_t kFirstVariableItem = 50;
constexpr int32_t kFirstCookieItem = 5000;
constexpr int32_t kFirstUploadItem = 10000;

// An integer item: a value that is no number leaves the field unchanged; a
// number outside 32 bits fails the item.
int store_integer(const char* value, int32_t& field) {
  return parse_decimal(value, &field) >= 0 ? 1 : 0;
}

// A count item: as an integer item, and the count must fit its table.
int store_count(const char* value, int32_t& count, int32_t table_size) {
  int32_t parsed = count;
  if (!store_integer(value, parsed)) return 0;
  if (parsed < 0 || parsed > table_size) return 0;
  count = parsed;
  return 1;
}

int store_pair(int32_t type, int32_t first, SubmittedPair* table, int32_t table_size,
               const char* value) {
  int32_t k = (type - first) / 2;
  if (k >= table_size) return 0;
  SubmittedPair& pair = table[k];
  return text_assign((type - first) % 2 == 0 ? pair.name : pair.value, value);
}

int store_upload(int32_t type, const char* value, Request& r) {
  int32_t k = (type - kFirstUploadItem) / 2;
  if (k >= kMaxUploads) return 0;
  UploadEntry& upload = r.uploads[k];
  if ((type - kFirstUploadItem) % 2 == 0) return text_assign(upload.name, value);
  if (!text_assign(upload.value, value)) return 0;
  return receive_upload_file(upload.temp_name, r);
}

int is_packet(const PacketBlock& block, int32_t length, const char* text) {
  return length == text_len(text) && std::memcmp(block.get(), text, static_cast<size_t>(length)) == 0;
}

// Writes all bytes to fd, retrying interrupted writes. 1 on success.
int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return 1;
}

// Receives data packets into fd until the end flag: 1 done, 0 the
// connection broke off, -1 a write failed (errno tells why).
int receive_file_data(Request& r, int fd) {
  for (;;) {
    PacketBlock block;
    int32_t length = recv_packet(request_transport(r), r.is_tcp, block, r.receive_deadline);
    if (length < 0) return 0;
    if (length == 0 || block[0] == '\0') return 1;
    if (!write_all(fd, block.get() + 1, static_cast<size_t>(length) - 1)) return -1;
  }
}

// Logs why an upload could not be stored (at level 3) and gives 0.
int upload_not_stored(const char* why, int error) {
  char line[256];
  guarded_sprintf(line, sizeof line, "Error: Upload not stored: %s%s%s%s\n", why, error ? " (" : "",
                  error ? strerrordesc_np(error) : "", error ? ")" : "");
  log_write(0, kLogError, line);
  return 0;
}

}  // namespace

int receive_request(Request& r, Deadline deadline) {
  r.receive_deadline = deadline;
  int fd = request_transport(r);
  PacketBlock block;
  int32_t length = recv_packet(fd, r.is_tcp, block, deadline);
  if (length < 0 || !is_packet(block, length, kBeginRequest)) return 0;
  int64_t total = 0;
  for (;;) {
    length = recv_packet(fd, r.is_tcp, block, deadline);
    if (length < 0) return 0;
    total += length;
    if (total > kMaxRequestBytes) return 0;
    if (is_packet(block, length, kEndRequest)) {
      block.reset();
      return apply_preset_variables(request_remote_addr(r), r) ? 1 : 0;
    }
    const char* separator = std::strchr(block.get(), ';');
    if (separator == nullptr) return 0;
    int32_t type = 0;
    if (parse_decimal(block.get(), &type) != 1) return 0;
    if (!store_request_item(type, separator + 1, r)) return 0;
  }
}

int store_request_item(int32_t type, const char* value, Request& r) {
  if (type >= 1 && type < kCgiItemSlots) {
    if (type == 3) return store_integer(value, r.server_port);
    if (type == 35) return store_integer(value, r.number_of_processors);
    return text_assign(r.cgi_text[type], value);
  }
  switch (type) {
    case 40: return store_integer(value, r.content_length);
    case 41: return store_count(value, r.url_count, kMaxVariables);
    case 42: return store_count(value, r.variable_count, kMaxVariables);
    case 43: return store_count(value, r.cookie_count, kMaxCookies);
    case 44: return store_count(value, r.upload_count, kMaxUploads);
    default: break;
  }
  if (type >= kFirstVariableItem && type < kFirstCookieItem)
    return store_pair(type, kFirstVariableItem, r.variables, kMaxVariables, value);
  if (type >= kFirstCookieItem && type < kFirstUploadItem)
    return store_pair(type, kFirstCookieItem, r.cookies, kMaxCookies, value);
  if (type >= kFirstUploadItem) return store_upload(type, value, r);
  return 0;
}

int receive_upload_file(HeapText& slot, Request& r) {
  char logical[kTempNameSize];
  char physical[kTempNameSize];
  if (!make_temp_file_name(logical, physical, kUploadPrefix)) {
    int error = errno;
    if (error == 0) return upload_not_stored("no \\temp file access entry in zrnxsvr.ini", 0);
    return upload_not_stored("can't create a file in the folder of the \\temp entry", error);
  }
  // The name was created exclusively for this request; never follow a link
  // that might stand there now.
  int fd = ::open(physical, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  int received = fd >= 0 ? receive_file_data(r, fd) : -1;
  int error = errno;
  if (fd >= 0 && ::close(fd) != 0 && received == 1) {
    received = -1;
    error = errno;
  }
  if (received == 1 && text_assign(slot, logical)) return 1;
  ::unlink(physical);
  if (received == 0) return upload_not_stored("the connection broke off while its data arrived", 0);
  if (received < 0) return upload_not_stored("writing its file failed", error);
  return 0;
}

int send_body_pipe(int pipe, const char* text) {
  // The local socket hands every byte to the peer as it is sent, so there
  // is nothing to flush after the pair.
  return pipe_send_packet(pipe, kBody) == 1 && pipe_send_packet(pipe, text) == 1 ? 1 : 0;
}

int send_body_tcp(int socket, const char* text) {
  return tcp_send_packet(socket, kBody) == 1 && tcp_send_packet(socket, text) == 1 ? 1 : 0;
}

int send_body(Request& r, const char* text) {
  // After one failure nothing more is tried: a front end that stopped
  // reading would make every further send wait out the socket's time-out.
  if (r.front_end_gone) return 0;
  int sent = r.is_tcp ? send_body_tcp(r.socket, text) : send_body_pipe(r.pipe, text);
  if (!sent) r.front_end_gone = 1;
  return sent;
}

void end_reply(Request& r) {
  if (r.send_used > 0) send_body(r, r.send_buffer);
  r.send_used = 0;
  r.send_buffer[0] = '\0';
  if (!r.front_end_gone) send_packet(request_transport(r), r.is_tcp, kEndReply);
}

}  // namespace zrn
