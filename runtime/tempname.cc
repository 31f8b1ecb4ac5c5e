/*
 * Makes files with random names for temporary data and clears away old ones. The folder is the
 * physical path of the configuration's \temp entry, or failing that a private folder of this
 * process, which must have been created beforehand. A name is reserved by creating its file, and a
 * name already taken leads to another attempt. The private folder's path is shared under its own
 * mutex, while name making holds the file lock. Clean-up recognises files and folders by the exact
 * form of their names.
 */
#include "runtime/tempname.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/text.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/rand.h"
#include "platform/sweep.h"
#include "runtime/config.h"

namespace zrn {
namespace {

constexpr int32_t kSuffixLength = 8;
constexpr int32_t kSuffixSize = 32;

// The private folder of temporary names: made at start-up and removed at the
// end of the process, while the housekeeping thread may still be reading it;
// hence its own mutex.
std::mutex g_private_folder_mutex;
std::string g_private_folder;

void random_suffix(char* suffix, int32_t size) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kSuffixLength];
  system_random_bytes(bytes, sizeof bytes);  // zeros at worst: the exclusive create still holds
  int32_t i = 0;
  // One place is kept for the terminator. The remainder is taken by 62, the number of letters and
  // digits: byte 61 gives '9' and byte 62 'a' again.
  for (; i < kSuffixLength && i < size - 1; ++i) suffix[i] = letters[bytes[i] % (sizeof letters - 1)];
  suffix[i] = '\0';
}

// The process id in the name of a private folder: "zrnxsvr-" + the
// decimal process id + "-" + six letters or digits (what mkdtemp put in
// place of "XXXXXX"); 0 for any other name.
pid_t private_folder_pid(const char* name) {
  const size_t prefix = std::strlen(kPrivateFolderPrefix);
  if (std::strncmp(name, kPrivateFolderPrefix, prefix) != 0) return 0;
  const char* p = name + prefix;
  int64_t pid = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (digits == 0 && *p == '0') return 0;
    pid = pid * 10 + (*p - '0');
    // Checked after each digit, so the next multiplication by ten cannot overflow the 64-bit
    // value.
    if (pid > std::numeric_limits<pid_t>::max()) return 0;
  }
  if (digits == 0 || *p++ != '-') return 0;
  int letters = 0;
  for (; *p != '\0'; ++p, ++letters)
    if (!is_alnum_char(static_cast<unsigned char>(*p))) return 0;
  return letters == 6 ? static_cast<pid_t>(pid) : 0;
}

// An entry left half-read by the load is no \temp entry: it grants nothing
// and may lack its physical path.
bool is_temp_entry(const FileIoEntry& entry) {
  return entry.complete != 0 && text_compare_nocase(entry.logical_path.c_str(), "\\temp") == 0;
}

// The first match wins. The pointer leads into config's own list, so use it only while that
// configuration is held.
FileIoEntry* find_temp_entry(Configuration& config) {
  for (FileIoEntry& entry : config.file_paths)
    if (is_temp_entry(entry)) return &entry;
  return nullptr;
}

}  // namespace

// Returns 1 when created, 0 when the name exists and -1 for any other failure, with the reason in
// errno. O_EXCL makes test and creation one step, so two processes cannot both get the name.
int create_exclusive_file(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  ::close(fd);
  return 1;
}

int create_private_temp_folder() {
  std::lock_guard<std::mutex> hold(g_private_folder_mutex);
  if (!g_private_folder.empty()) return 1;
  char name[64];
  std::snprintf(name, sizeof name, "%s%d-XXXXXX", kPrivateFolderPrefix, static_cast<int>(::getpid()));
  char path[kPathSize];
  // mkdtemp fills in the X's within path, so path holds the real name only after it succeeds.
  if (!join_path(path, sizeof path, temp_dir().c_str(), name) || ::mkdtemp(path) == nullptr) return 0;
  g_private_folder = path;
  return 1;
}

void remove_private_temp_folder() {
  std::lock_guard<std::mutex> hold(g_private_folder_mutex);
  if (g_private_folder.empty()) return;
  // rmdir takes only an empty folder, so the files go first; the largest possible time keeps none
  // back for its age.
  remove_files_in(g_private_folder.c_str(), any_file_name, std::numeric_limits<std::time_t>::max());
  ::rmdir(g_private_folder.c_str());
  g_private_folder.clear();
}

int32_t remove_ended_servers_folders() {
  int fd = ::open(temp_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return -1;
  }
  // This process's own folder is in use and must stay, as must those of servers still running.
  const pid_t own = ::getpid();
  int32_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t pid = private_folder_pid(entry->d_name);
    if (pid == 0 || pid == own || !process_has_ended(pid)) continue;
    // The folder is named relative to the open directory. The descriptor belongs to dir by now, so
    // closedir closes it too.
    if (remove_folder_at(fd, entry->d_name, ::geteuid())) ++removed;
  }
  ::closedir(dir);
  return removed;
}

std::string private_temp_folder() {
  std::lock_guard<std::mutex> hold(g_private_folder_mutex);
  return g_private_folder;
}

std::string temp_names_folder() {
  char folder[kTempNameSize];
  if (get_temp_folder(folder)) return os_path(folder);
  return private_temp_folder();
}

// result needs kTempNameSize bytes. A null next_suffix means random_suffix.
int make_temp_name_in(const char* folder, const char* prefix, TempSuffixFn next_suffix, char* result) {
  result[0] = '\0';
  if (next_suffix == nullptr) next_suffix = random_suffix;
  int failure = 0;
  LockGuard hold(LockId::kFile);
  for (int32_t attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    // Room for a 16-character prefix beside the longest suffix, 31 characters, and the terminator.
    char name[kSuffixSize + 16];
    char suffix[kSuffixSize];
    next_suffix(suffix, kSuffixSize);
    for (const char* p = suffix; *p != '\0'; ++p)
      if (!is_alnum_char(static_cast<unsigned char>(*p))) return 0;
    text_copy_bounded(name, sizeof name, prefix);
    text_cat_bounded(name, sizeof name, suffix);
    if (!join_path(result, kTempNameSize, folder, name)) {
      failure = ENAMETOOLONG;
      break;
    }
    int rc = create_exclusive_file(result);
    if (rc == 1) return 1;
    failure = errno;
    // Only a taken name is worth another attempt; an error such as a missing folder would recur.
    if (rc < 0) break;
  }
  result[0] = '\0';
  errno = failure;
  return 0;
}

int make_temp_name(char* result, const char* prefix) {
  std::string folder = temp_names_folder();
  if (folder.empty()) {
    result[0] = '\0';
    errno = ENOENT;
    return 0;
  }
  return make_temp_name_in(folder.c_str(), prefix, nullptr, result);
}

int get_temp_folder(char* result, const ConfigStore& store) {
  result[0] = '\0';
  ConfigRead config(store);
  FileIoEntry* entry = find_temp_entry(*config);
  if (entry == nullptr || text_is_empty(entry->physical_path.get())) return 0;
  // text_copy is given no size, so the length must be checked first.
  if (text_len(entry->physical_path.get()) >= kTempNameSize) return 0;
  text_copy(result, entry->physical_path.get());
  return 1;
}

int make_temp_file_name(char* logical, char* physical, const char* prefix, const ConfigStore& store) {
  logical[0] = '\0';
  physical[0] = '\0';
  char folder[kTempNameSize];
  if (!get_temp_folder(folder, store)) {
    // Zero tells the caller that no \temp folder is configured, as opposed to a file that could
    // not be created.
    errno = 0;
    return 0;
  }
  // The name is made in the entry's own folder, so the entry stays as it
  // was configured and "\Temp\" + the name reaches exactly this file.
  if (!make_temp_name_in(os_path(folder).c_str(), prefix, nullptr, physical)) return 0;
  // The logical name takes only the last part: "/data/t/xAb12Cd34" becomes "\Temp\xAb12Cd34".
  const char* base = std::strrchr(physical, '/');
  text_copy_bounded(logical, kTempNameSize, "\\Temp\\");
  text_cat_bounded(logical, kTempNameSize, base != nullptr ? base + 1 : physical);
  return 1;
}

bool is_upload_file_name(const char* name) {
  size_t prefix = std::strlen(kUploadPrefix);
  if (std::strncmp(name, kUploadPrefix, prefix) != 0) return false;
  int32_t letters = 0;
  for (const char* p = name + prefix; *p != '\0'; ++p, ++letters)
    if (!is_alnum_char(static_cast<unsigned char>(*p))) return false;
  // Exactly the eight characters random_suffix produces, so the bare prefix or a longer name is no
  // upload.
  return letters == kSuffixLength;
}

int32_t remove_old_uploads(std::time_t now) {
  std::string folder = temp_names_folder();
  if (folder.empty()) return 0;
  // The folder may be a configured one with other files in it, hence the name test besides the
  // age.
  return remove_files_in(folder.c_str(), is_upload_file_name, now - kUploadKeepSeconds);
}

}  // namespace zrn
