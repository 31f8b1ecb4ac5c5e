#include "platform/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace zrn {
namespace {

// Walks the open folder fd (taken over and closed): each entry whose name
// the test accepts and whose own status (a link's, not its target's)
// removable accepts is removed. The number removed, -1 when fd is no folder.
template <typename Removable>
int32_t remove_entries(int fd, FileNameTest matches, Removable removable) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return -1;
  }
  int32_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!matches(entry->d_name)) continue;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !removable(st)) continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

int32_t remove_files_in(const char* folder, FileNameTest matches, std::time_t modified_before) {
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  return remove_entries(fd, matches, [modified_before](const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_mtime < modified_before;
  });
}

bool remove_folder_at(int parent_fd, const char* name, uid_t owner) {
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != owner) {
    ::close(fd);
    return false;
  }
  if (remove_entries(fd, any_file_name, [](const struct stat& entry) { return !S_ISDIR(entry.st_mode); }) < 0)
    return false;
  return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0;
}

bool any_file_name(const char*) { return true; }

}  // namespace zrn
