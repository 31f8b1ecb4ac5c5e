#include "runtime/spool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/sweep.h"
#include "platform/textfile.h"
#include "runtime/config.h"

namespace zrn {
namespace {

// The name counters, read and advanced only while "mutex5" is held.
int32_t g_temp_counter = 1;
int32_t g_mail_counter = 1;

// Candidates tried before the search gives up: every number once, and one more.
constexpr int32_t kMaxNameTries = kSpoolMaxNumber + 1;

int32_t take_number(int32_t& counter) {
  int32_t n = counter;
  counter = counter >= kSpoolMaxNumber ? 1 : counter + 1;
  return n;
}

// Ends a mail: removes its file (when there is one) and empties the path.
int abandon_mail(char (&spool_path)[kSpoolPathSize], FILE* file) {
  if (file != nullptr) guarded_fclose(file);
  if (spool_path[0] != '\0') guarded_remove(spool_path);
  spool_path[0] = '\0';
  return 0;
}

// Writes bytes in the stored form: every LF as CR LF. 1 when all went out.
int write_stored(FILE* file, const char* bytes, size_t count) {
  char out[1024];
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    if (used + 2 > sizeof out) {
      if (guarded_fwrite(out, 1, used, file) != used) return 0;
      used = 0;
    }
    if (bytes[i] == '\n') out[used++] = '\r';
    out[used++] = bytes[i];
  }
  return used == 0 || guarded_fwrite(out, 1, used, file) == used;
}

// A counted text: the 4-byte little-endian length, then the bytes.
int write_counted_string(FILE* file, const char* text) {
  uint32_t length = text == nullptr ? 0 : static_cast<uint32_t>(std::strlen(text));
  char field[4];
  for (int i = 0; i < 4; ++i) field[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  if (!write_stored(file, field, sizeof field)) return 0;
  return length == 0 || write_stored(file, text, length);
}

// Opens the open mail for appending at its end; null after abandoning it.
FILE* open_for_append(char (&spool_path)[kSpoolPathSize]) {
  if (spool_path[0] == '\0') return nullptr;
  FILE* file = guarded_fopen(spool_path, "ab");
  if (file == nullptr) {
    abandon_mail(spool_path, nullptr);
    return nullptr;
  }
  if (guarded_fseek(file, 0, SEEK_END) != 0) {
    abandon_mail(spool_path, file);
    return nullptr;
  }
  return file;
}

// Appends one counted text to the open mail.
int append_counted(char (&spool_path)[kSpoolPathSize], const char* text) {
  FILE* file = open_for_append(spool_path);
  if (file == nullptr) return 0;
  if (!write_counted_string(file, text)) return abandon_mail(spool_path, file);
  if (guarded_fclose(file) != 0) return abandon_mail(spool_path, nullptr);
  return 1;
}

// Claims a free name: a temporary name is created exclusively (mode 0600);
// a mail name is taken by moving the temporary file there, which never
// replaces a file. 1 taken, 0 the name is in use, -1 a failure.
enum class NameKind { kTemp, kMail };

int claim_name(NameKind kind, const char* candidate, const char* temp_path) {
  if (kind == NameKind::kTemp) {
    int fd = ::open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return 1;
    }
  } else if (rename_no_replace(temp_path, candidate) == 0) {
    return 1;
  }
  return errno == EEXIST ? 0 : -1;
}

// The name search. Holds "mutex5" throughout; the candidate numbers come
// from the counter of the kind, and a mail number that a file of the log
// or error folder carries is skipped.
int make_spool_name(NameKind kind, const SpoolFolders& folders, const char* temp_path,
                    char (&result)[kSpoolPathSize]) {
  if (folders.spool.empty() || folders.spool.size() > kSpoolFolderMaxChars) return 0;
  LockGuard hold(LockId::kFile);
  const char* prefix = kind == NameKind::kTemp ? "/tmp" : "/mail";
  int32_t& counter = kind == NameKind::kTemp ? g_temp_counter : g_mail_counter;
  for (int32_t tries = 0; tries < kMaxNameTries; ++tries) {
    int32_t number = take_number(counter);
    if (kind == NameKind::kMail &&
        (spool_number_in_use(number, folders.log) || spool_number_in_use(number, folders.error))) {
      continue;
    }
    char candidate[kSpoolPathSize];
    std::snprintf(candidate, sizeof candidate, "%s%s%06d.txt", folders.spool.c_str(), prefix,
                  static_cast<int>(number));
    int claimed = claim_name(kind, candidate, temp_path);
    if (claimed < 0) return 0;
    if (claimed > 0) {
      text_copy_bounded(result, kSpoolPathSize, candidate);
      return 1;
    }
  }
  return 0;
}

// The names of the folder's files that match the pattern, at most limit of
// them; searched under "mutex5".
std::vector<std::string> folder_matches(const std::string& folder, const char* pattern, size_t limit) {
  std::vector<std::string> names;
  if (folder.empty()) return names;
  LockGuard hold(LockId::kFile);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (names.size() < limit) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (::fnmatch(pattern, entry->d_name, 0) == 0) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

// 1 when a file of the folder matches the pattern.
int folder_has_match(const std::string& folder, const char* pattern) {
  return folder_matches(folder, pattern, 1).empty() ? 0 : 1;
}

// "tmp" + six digits + ".txt": the name of a spool file being written.
bool is_spool_temp_name(const char* name) {
  if (std::strncmp(name, "tmp", 3) != 0) return false;
  for (int i = 3; i < 9; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return std::strcmp(name + 9, ".txt") == 0;
}

}  // namespace

SpoolFolders configured_spool_folders(const ConfigStore& store) {
  ConfigRead config(store);
  const Settings& settings = config->settings;
  return {os_path(settings.mail_spool_path.get()), os_path(settings.mail_log_path.get()),
          os_path(settings.mail_error_path.get())};
}

int spool_number_in_use(int32_t number, const std::string& folder) {
  char pattern[32];
  std::snprintf(pattern, sizeof pattern, "*%06d.txt", static_cast<int>(number));
  return folder_has_match(folder, pattern);
}

int spool_has_mail(const SpoolFolders& folders) { return folder_has_match(folders.spool, "mail*.txt"); }

std::vector<std::string> spool_mail_names(const SpoolFolders& folders) {
  std::vector<std::string> names = folder_matches(folders.spool, "mail*.txt", SIZE_MAX);
  std::sort(names.begin(), names.end());
  return names;
}

int32_t remove_spool_temp_files(const SpoolFolders& folders) {
  if (folders.spool.empty()) return 0;
  LockGuard hold(LockId::kFile);
  return remove_files_in(folders.spool.c_str(), is_spool_temp_name, std::numeric_limits<std::time_t>::max());
}

void spool_set_counters(int32_t next_temp, int32_t next_mail) {
  LockGuard hold(LockId::kFile);
  g_temp_counter = next_temp < 1 || next_temp > kSpoolMaxNumber ? 1 : next_temp;
  g_mail_counter = next_mail < 1 || next_mail > kSpoolMaxNumber ? 1 : next_mail;
}

int mail_open(char (&spool_path)[kSpoolPathSize], const SpoolFolders& folders, const char* from,
              const char* to, const char* cc, const char* subject) {
  // A mail still open is abandoned: its temporary file stays in the folder.
  spool_path[0] = '\0';
  if (!make_spool_name(NameKind::kTemp, folders, nullptr, spool_path)) return 0;
  FILE* file = guarded_fopen(spool_path, "wb");
  if (file == nullptr) return abandon_mail(spool_path, nullptr);
  for (const char* text : {from, to, cc, subject}) {
    if (!write_counted_string(file, text)) return abandon_mail(spool_path, file);
  }
  if (guarded_fclose(file) != 0) return abandon_mail(spool_path, nullptr);
  return 1;
}

int mail_add_attachment(char (&spool_path)[kSpoolPathSize], const char* path) {
  return append_counted(spool_path, path);
}

int mail_add_send_mode(char (&spool_path)[kSpoolPathSize], const char* mode) {
  return append_counted(spool_path, mode);
}

int mail_append_text(char (&spool_path)[kSpoolPathSize], const char* text) {
  FILE* file = open_for_append(spool_path);
  if (file == nullptr) return 0;
  if (text != nullptr && !write_stored(file, text, std::strlen(text))) {
    return abandon_mail(spool_path, file);
  }
  if (guarded_fclose(file) != 0) return abandon_mail(spool_path, nullptr);
  return 1;
}

int mail_commit(char (&spool_path)[kSpoolPathSize], const SpoolFolders& folders) {
  if (spool_path[0] == '\0') return 0;
  char mail_name[kSpoolPathSize];
  if (!make_spool_name(NameKind::kMail, folders, spool_path, mail_name)) {
    return abandon_mail(spool_path, nullptr);
  }
  spool_path[0] = '\0';
  mail_wake_delivery();
  return 1;
}

// ---- Reading a stored spool file ----

void SpoolReader::FileCloser::operator()(FILE* f) const { guarded_fclose(f); }

int SpoolReader::open(const char* path) {
  header_ = SpoolHeader{};
  file_.reset();
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // Text mode: CR LF comes back as LF.
  file_.reset(guarded_fopen(path, "r"));
  if (!file_) return 0;
  left_ = st.st_size;
  for (HeapText* field : {&header_.from, &header_.to, &header_.cc, &header_.subject,
                          &header_.attachment, &header_.send_mode}) {
    if (!read_counted(*field)) {
      file_.reset();
      return 0;
    }
  }
  return 1;
}

int SpoolReader::read_counted(HeapText& out) {
  unsigned char field[4];
  if (guarded_fread(field, 1, sizeof field, file_.get()) != sizeof field) return 0;
  left_ -= static_cast<int64_t>(sizeof field);
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | field[i];
  if (length == 0) return 1;
  if (static_cast<int64_t>(length) > left_) return 0;
  std::unique_ptr<char[]> text(new (std::nothrow) char[length + 1]);
  if (!text) return 0;
  if (guarded_fread(text.get(), 1, length, file_.get()) != length) return 0;
  left_ -= length;
  text[length] = '\0';
  return text_assign(out, text.get());
}

size_t SpoolReader::read_body(char* buffer, size_t size) {
  if (!file_ || size == 0) return 0;
  size_t n = guarded_fread(buffer, 1, size, file_.get());
  left_ -= static_cast<int64_t>(n);
  return n;
}

std::string SpoolReader::read_rest() {
  std::string body;
  char piece[1024];
  while (size_t n = read_body(piece, sizeof piece)) body.append(piece, n);
  return body;
}

// ---- The delivery thread ----

void DeliveryWakeups::wake() {
  std::lock_guard<std::mutex> hold(lock_);
  ++owed_;
  wakeup_.notify_all();
}

int DeliveryWakeups::wait_for_pass() {
  std::unique_lock<std::mutex> hold(lock_);
  wakeup_.wait(hold, [this] { return owed_ > 0 || stopping_; });
  return owed_ > 0 ? 1 : 0;
}

void DeliveryWakeups::pass_done() {
  std::lock_guard<std::mutex> hold(lock_);
  if (owed_ > 0) --owed_;
}

void DeliveryWakeups::stop() {
  std::lock_guard<std::mutex> hold(lock_);
  stopping_ = true;
  wakeup_.notify_all();
}

int DeliveryWakeups::owed() {
  std::lock_guard<std::mutex> hold(lock_);
  return owed_;
}

void run_delivery_loop(DeliveryWakeups& wakeups, const std::function<void()>& pass) {
  while (wakeups.wait_for_pass()) {
    pass();
    wakeups.pass_done();
  }
}

DeliveryWakeups& delivery_wakeups() {
  // Never destroyed: the delivery thread still sleeps on it while the
  // process exits, and destroying a condition that a thread waits on never
  // returns.
  alignas(DeliveryWakeups) static unsigned char storage[sizeof(DeliveryWakeups)];
  static DeliveryWakeups* wakeups = ::new (storage) DeliveryWakeups();
  return *wakeups;
}

void mail_wake_delivery() { delivery_wakeups().wake(); }

void mail_delivery_thread(DeliveryPass pass) {
  run_delivery_loop(delivery_wakeups(), [pass] { pass(); });
}

int start_mail_delivery_thread(DeliveryPass pass) {
  try {
    std::thread(mail_delivery_thread, pass).detach();
  } catch (const std::system_error&) {
    return 0;
  }
  return 1;
}

}  // namespace zrn
