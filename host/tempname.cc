/*
 * Creates new, empty, uniquely named files and keeps the configuration's \temp entry pointing at
 * the folder that holds them. A request for a logical and physical pair first checks that a usable
 * entry exists, then creates the file in the process's temporary folder, and finally writes that
 * folder back into the entry. Name creation runs under the file lock and entry access under the
 * configuration lock, one after the other and not nested.
 */
#include "host/tempname.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "base/text.h"
#include "host/config.h"
#include "platform/locks.h"
#include "platform/paths.h"

namespace zrn {
namespace {

constexpr int32_t kSuffixLength = 8;
constexpr int32_t kSuffixSize = 32;

void random_suffix(char* suffix, int32_t size) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kSuffixLength];
  size_t have = 0;
  // getrandom may be interrupted or deliver fewer bytes than asked, so the loop resumes after
  // those already received.
  while (have < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  int32_t i = 0;
  // The subtraction leaves out the array's closing NUL, giving 62 letters: byte 200 picks index
  // 14, 'o'.
  for (; i < kSuffixLength && i < size - 1; ++i) suffix[i] = letters[bytes[i] % (sizeof letters - 1)];
  suffix[i] = '\0';
}

// An entry left half-read by the load is no \temp entry: it grants nothing
// and may lack its physical path.
bool is_temp_entry(const FileIoEntry& entry) {
  return entry.complete != 0 && text_compare_nocase(entry.logical_path.c_str(), "\\temp") == 0;
}

FileIoEntry* find_temp_entry(Configuration& config) {
  for (FileIoEntry& entry : config.file_paths)
    if (is_temp_entry(entry)) return &entry;
  return nullptr;
}

}  // namespace

int create_exclusive_file(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Only a taken name gives 0, since another candidate can help there; other errors would likely
  // repeat, so the caller stops on -1.
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  ::close(fd);
  return 1;
}

int make_temp_name_in(const char* folder, TempSuffixFn next_suffix, char* result) {
  result[0] = '\0';
  if (next_suffix == nullptr) next_suffix = random_suffix;
  LockGuard hold(LockId::kFile);
  for (int32_t attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    char name[kSuffixSize + 8];
    char suffix[kSuffixSize];
    next_suffix(suffix, kSuffixSize);
    // A separator or dot from a supplied source ends the attempt, so the name cannot lead out of
    // the folder.
    for (const char* p = suffix; *p != '\0'; ++p)
      if (!is_alnum_char(static_cast<unsigned char>(*p))) return 0;
    text_copy(name, kTempPrefix);
    text_cat(name, suffix);
    if (!join_path(result, kTempNameSize, folder, name)) return 0;
    int rc = create_exclusive_file(result);
    if (rc == 1) return 1;
    if (rc < 0) break;
  }
  // Clears the last candidate's path, which join_path left behind.
  result[0] = '\0';
  return 0;
}

int make_temp_name(char* result) {
  return make_temp_name_in(temp_dir().c_str(), nullptr, result);
}

int get_temp_folder(char* result) {
  result[0] = '\0';
  LockGuard hold(LockId::kConfig);
  FileIoEntry* entry = find_temp_entry(configuration());
  if (entry == nullptr || text_is_empty(entry->physical_path.get())) return 0;
  // Room for the NUL is needed: 255 characters fit, 256 are refused.
  if (text_len(entry->physical_path.get()) >= kTempNameSize) return 0;
  text_copy(result, entry->physical_path.get());
  return 1;
}

void set_temp_folder(const char* path) {
  LockGuard hold(LockId::kConfig);
  FileIoEntry* entry = find_temp_entry(configuration());
  if (entry != nullptr) text_assign(entry->physical_path, path);
}

int make_temp_file_name(char* logical, char* physical) {
  logical[0] = '\0';
  physical[0] = '\0';
  char folder[kTempNameSize];
  // Only the success matters here; the folder text is not used further.
  if (!get_temp_folder(folder)) return 0;
  char name[kTempNameSize];
  if (!make_temp_name(name)) return 0;
  const char* back = std::strrchr(name, '\\');
  const char* slash = std::strrchr(name, '/');
  const char* sep = back > slash ? back : slash;
  const char* base = sep ? sep + 1 : name;
  // Must precede the cut below, which shortens name from "/tmp/zrnxabcdefgh" to "/tmp".
  text_copy(physical, name);
  text_copy_bounded(logical, kTempNameSize, "\\Temp\\");
  text_cat_bounded(logical, kTempNameSize, base);
  if (sep != nullptr) name[sep - name] = '\0';
  else name[0] = '\0';
  set_temp_folder(name);
  return 1;
}

}  // namespace zrn
