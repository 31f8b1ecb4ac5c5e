/*
 * Keeps one process-wide table of the streams opened with a share mode, and refuses an open whose
 * access or denial clashes with an entry. open_file_shared checks and enters a stream under a
 * single hold of the lock, share_allows only asks, and share_release takes the entry out. Files
 * are compared by the device and inode that stat gives, so a symbolic link meets the same entries
 * as its target.
 */
#include "platform/share.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include "platform/textfile.h"

namespace zrn {
namespace {

constexpr unsigned kRead = 1;
constexpr unsigned kWrite = 2;

struct ShareEntry {
  dev_t device;
  ino_t inode;
  unsigned access;
  unsigned denied;
  FILE* file;
};

struct ShareTable {
  std::mutex lock;
  std::vector<ShareEntry> entries;
};

ShareTable& table() {
  static ShareTable t;
  return t;
}

// The first letter gives the base access and a '+' anywhere adds both: "rb" gives 1, "a+" gives 3.
unsigned access_of(const char* mode) {
  unsigned access = 0;
  if (mode[0] == 'r') access |= kRead;
  if (mode[0] == 'w' || mode[0] == 'a') access |= kWrite;
  if (std::strchr(mode, '+') != nullptr) access |= kRead | kWrite;
  return access;
}

unsigned denied_of(ShareMode share) {
  switch (share) {
    case ShareMode::kDenyRead: return kRead;
    case ShareMode::kDenyWrite: return kWrite;
    case ShareMode::kDenyReadWrite: return kRead | kWrite;
    default: return 0;
  }
}

// 1 when an open with this access and denial meets a stream of the file
// that denies it, or that has an access the open would deny.
bool conflicts(const std::vector<ShareEntry>& entries, const struct stat& st, unsigned access,
               unsigned denied) {
  for (const ShareEntry& e : entries) {
    if (e.device != st.st_dev || e.inode != st.st_ino) continue;
    // A stream held with "r" and kDenyWrite has denied 2; an "a+" open has access 3, and 3 & 2 is
    // not 0, so it conflicts.
    if ((access & e.denied) != 0 || (e.access & denied) != 0) return true;
  }
  return false;
}

}  // namespace

FILE* open_file_shared(const char* path, const char* mode, ShareMode share) {
  if (path == nullptr || mode == nullptr) return nullptr;
  ShareTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  unsigned access = access_of(mode);
  unsigned denied = denied_of(share);
  struct stat before;
  // Checked before opening, because a "w" open would already have emptied the file by the time it
  // was refused.
  bool existed = ::stat(path, &before) == 0;
  if (existed && conflicts(t.entries, before, access, denied)) {
    errno = EACCES;
    return nullptr;
  }
  FILE* file = open_file(path, mode);
  if (file == nullptr) return nullptr;
  struct stat after;
  if (::stat(path, &after) != 0) return file;  // gone at once: nothing to share
  bool same = existed && before.st_dev == after.st_dev && before.st_ino == after.st_ino;
  // The path may have been created, or come to name another file, since the first stat, so the
  // file found now is checked too.
  if (!same && conflicts(t.entries, after, access, denied)) {
    std::fclose(file);
    errno = EACCES;
    return nullptr;
  }
  // A kDenyNone stream is entered as well: its access can still clash with a later denial.
  t.entries.push_back({after.st_dev, after.st_ino, access, denied, file});
  return file;
}

int share_allows(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return 1;
  ShareTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  if (t.entries.empty()) return 1;
  struct stat st;
  if (::stat(path, &st) != 0) return 1;
  return conflicts(t.entries, st, access_of(mode), 0) ? 0 : 1;
}

// Entries are matched by pointer, and a later stream may get the same address once this one is
// closed.
void share_release(FILE* file) {
  ShareTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
    if (it->file == file) {
      t.entries.erase(it);
      return;
    }
  }
}

}  // namespace zrn
