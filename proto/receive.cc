#include "proto/receive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/profile.h"  // parse_decimal
#include "proto/items.h"
#include "proto/packet.h"
#include "runtime/log.h"
#include "runtime/preset_list.h"
#include "runtime/tempname.h"

namespace zrn {

namespace {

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

template <typename Pairs>
int store_pair(int32_t type, int32_t first, Pairs& table, const char* value) {
  SubmittedPair* pair = table.slot((type - first) / 2);
  if (pair == nullptr) return 0;
  return text_assign((type - first) % 2 == 0 ? pair->name : pair->value, value);
}

int store_upload(const RequestSource& from, int32_t type, const char* value, Request& r) {
  UploadEntry* upload = r.uploads.slot((type - kFirstUploadItem) / 2);
  if (upload == nullptr) return 0;
  if ((type - kFirstUploadItem) % 2 == 0) return text_assign(upload->name, value);
  if (!text_assign(upload->value, value)) return 0;
  return receive_upload_file(from, upload->temp_name);
}

// The next packet of the source, through its reader when it has one.
int32_t next_packet(const RequestSource& from, PacketBlock& block) {
  if (from.reader != nullptr) return read_packet(*from.reader, block);
  return recv_packet(from.fd, from.kind, block, from.deadline);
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
int receive_file_data(const RequestSource& from, int fd) {
  for (;;) {
    PacketBlock block;
    int32_t length = next_packet(from, block);
    if (length < 0) return 0;
    if (length == 0 || block[0] == kUploadDataEnd) return 1;
    if (!write_all(fd, block.get() + 1, static_cast<size_t>(length) - 1)) return -1;
  }
}

// Logs why an upload could not be stored (at level 3) and gives 0.
int upload_not_stored(const char* why, int error) {
  char line[256];
  std::snprintf(line, sizeof line, "Error: Upload not stored: %s%s%s%s\n", why, error ? " (" : "",
                error ? strerrordesc_np(error) : "", error ? ")" : "");
  log_write(0, kLogError, line);
  return 0;
}

// Gives the preset to the request: the first submitted variable of that name
// takes its value, else it becomes variable *count. 0 when it cannot.
int merge_preset(const char* name, const char* value, Request& r, int32_t* count) {
  if (*count < 0 || *count > kMaxVariables) return 0;
  for (int32_t i = 0; i < *count && i < r.variables.size(); ++i) {
    const SubmittedPair& pair = r.variables[i];
    if (!pair.name.is_null() && text_compare_nocase(pair.name.get(), name) == 0)
      return text_assign(r.variables.stored(i).value, value);
  }
  SubmittedPair* pair = r.variables.slot(*count);
  if (pair == nullptr) return 0;
  if (!text_assign(pair->name, name) || !text_assign(pair->value, value)) return 0;
  ++*count;
  return 1;
}

}  // namespace

int receive_request(const RequestSource& source, Request& r) {
  PacketReader reader;
  reader.fd = source.fd;
  reader.kind = source.kind;
  reader.deadline = source.deadline;
  RequestSource from = source;
  if (from.reader == nullptr) from.reader = &reader;
  PacketBlock block;
  int32_t length = next_packet(from, block);
  if (length < 0 || !is_packet(block, length, kBeginRequestMarker)) return 0;
  int64_t total = 0;
  for (;;) {
    length = next_packet(from, block);
    if (length < 0) return 0;
    total += length;
    if (total > kMaxRequestBytes) return 0;
    if (is_packet(block, length, kEndRequestMarker)) {
      block.reset();
      return apply_preset_variables(request_remote_addr(r), r) ? 1 : 0;
    }
    const char* separator = std::strchr(block.get(), ';');
    if (separator == nullptr) return 0;
    int32_t type = 0;
    if (parse_decimal(block.get(), &type) != 1) return 0;
    if (!store_request_item(from, type, separator + 1, r)) return 0;
  }
}

int apply_preset_variables(const char* remote_address, Request& r) {
  int32_t count = r.variable_count;
  int merged = preset_visit(remote_address, [&](const char* name, const char* value) {
    return merge_preset(name, value, r, &count);
  });
  if (!merged) return 0;
  r.variable_count = count;
  return 1;
}

int store_request_item(const RequestSource& from, int32_t type, const char* value, Request& r) {
  if (type >= 1 && type < kCgiItemSlots) {
    if (type == kItemServerPort) return store_integer(value, r.server_port);
    if (type == kItemNumberOfProcessors) return store_integer(value, r.number_of_processors);
    return text_assign(r.cgi_text[type], value);
  }
  switch (type) {
    case kItemContentLength: return store_integer(value, r.content_length);
    case kItemUrlCount: return store_count(value, r.url_count, kMaxVariables);
    case kItemVariableCount: return store_count(value, r.variable_count, kMaxVariables);
    case kItemCookieCount: return store_count(value, r.cookie_count, kMaxCookies);
    case kItemUploadCount: return store_count(value, r.upload_count, kMaxUploads);
    default: break;
  }
  if (type >= kFirstVariableItem && type < kFirstCookieItem)
    return store_pair(type, kFirstVariableItem, r.variables, value);
  if (type >= kFirstCookieItem && type < kFirstUploadItem)
    return store_pair(type, kFirstCookieItem, r.cookies, value);
  if (type >= kFirstUploadItem) return store_upload(from, type, value, r);
  return 0;
}

int receive_upload_file(const RequestSource& from, HeapText& slot) {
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
  int received = fd >= 0 ? receive_file_data(from, fd) : -1;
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

}  // namespace zrn
