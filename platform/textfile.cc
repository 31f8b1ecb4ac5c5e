#include "platform/textfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

#include "base/text.h"

namespace zrn {
namespace {

// A text-mode stream: reads fold CR LF into LF. A CR at the end of one read
// looks one byte ahead; a byte that is not LF is carried into the next read.
struct TextCookie {
  int fd;
  int carry = -1;
};

ssize_t read_retry(int fd, char* buf, size_t size) {
  ssize_t n;
  do n = ::read(fd, buf, size);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t text_read(void* cookie, char* buf, size_t size) {
  auto* c = static_cast<TextCookie*>(cookie);
  if (size == 0) return 0;
  size_t have = 0;
  if (c->carry >= 0) {
    buf[have++] = static_cast<char>(c->carry);
    c->carry = -1;
  }
  if (have < size) {
    ssize_t n = read_retry(c->fd, buf + have, size - have);
    if (n < 0 && have == 0) return -1;
    if (n > 0) have += static_cast<size_t>(n);
  }
  size_t out = 0;
  for (size_t i = 0; i < have; ++i) {
    char ch = buf[i];
    if (ch == '\r') {
      if (i + 1 < have) {
        if (buf[i + 1] == '\n') continue;  // the LF is copied next
      } else {
        char next;
        if (read_retry(c->fd, &next, 1) == 1) {
          if (next == '\n') ch = '\n';
          else c->carry = static_cast<unsigned char>(next);
        }
      }
    }
    buf[out++] = ch;
  }
  return static_cast<ssize_t>(out);
}

ssize_t text_write(void* cookie, const char* buf, size_t size) {
  auto* c = static_cast<TextCookie*>(cookie);
  if (c->carry >= 0) {
    // The byte read ahead after a CR is the next one of the stream: the
    // write goes in its place.
    if (::lseek(c->fd, -1, SEEK_CUR) < 0) return -1;
    c->carry = -1;
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(c->fd, buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// While a byte read ahead after a CR is carried, the stream stands one byte
// before the descriptor. A position query keeps the carried byte.
int text_seek(void* cookie, off64_t* offset, int whence) {
  auto* c = static_cast<TextCookie*>(cookie);
  off64_t ahead = c->carry >= 0 ? 1 : 0;
  if (whence == SEEK_CUR && *offset == 0) {
    off_t pos = ::lseek(c->fd, 0, SEEK_CUR);
    if (pos < 0) return -1;
    *offset = pos - ahead;
    return 0;
  }
  off_t pos = ::lseek(c->fd, whence == SEEK_CUR ? *offset - ahead : *offset, whence);
  if (pos < 0) return -1;
  c->carry = -1;
  *offset = pos;
  return 0;
}

int text_close(void* cookie) {
  std::unique_ptr<TextCookie> c(static_cast<TextCookie*>(cookie));
  return ::close(c->fd);
}

// Open flags for an fopen mode, or -1 for a mode fopen would refuse.
int open_flags(const char* mode) {
  bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': return (plus ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_CLOEXEC;
    default: return -1;
  }
}

}  // namespace

FILE* open_file(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  int flags = open_flags(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  bool binary = std::strchr(mode, 'b') != nullptr;
  bool reads = mode[0] == 'r' || std::strchr(mode, '+') != nullptr;
  if (binary || !reads) {
    std::string m = mode;
    m += 'e';
    return std::fopen(path, m.c_str());
  }
  int fd = ::open(path, flags, 0666);
  if (fd < 0) return nullptr;
  cookie_io_functions_t io{text_read, text_write, text_seek, text_close};
  std::unique_ptr<TextCookie> cookie(new (std::nothrow) TextCookie{fd});
  FILE* f = cookie ? fopencookie(cookie.get(), mode, io) : nullptr;
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  cookie.release();  // the stream owns it now; text_close frees it
  return f;
}

int rename_no_replace(const char* old_path, const char* new_path) {
  if (::renameat2(AT_FDCWD, old_path, AT_FDCWD, new_path, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE: link fails when the target exists.
  if (::link(old_path, new_path) != 0) return -1;
  ::unlink(old_path);
  return 0;
}

int read_text_file(const char* path, std::string& out, size_t max_bytes) {
  out.clear();
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char chunk[8192];
  int ok = 1;
  for (;;) {
    ssize_t n = read_retry(fd, chunk, sizeof chunk);
    if (n < 0) { ok = 0; break; }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > max_bytes) { ok = 0; break; }
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) {
    out.clear();
    return 0;
  }
  out.resize(fold_crlf(out.data(), out.size()));
  return 1;
}

}  // namespace zrn
