#include "runtime/spool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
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

#include "platform/host_address.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/rand.h"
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

// Appends to the open mail what write writes (given the open file; true
// when all went out).
template <typename Write>
int append_to_mail(char (&spool_path)[kSpoolPathSize], Write write) {
  FILE* file = open_for_append(spool_path);
  if (file == nullptr) return 0;
  if (!write(file)) return abandon_mail(spool_path, file);
  if (guarded_fclose(file) != 0) return abandon_mail(spool_path, nullptr);
  return 1;
}

// A new Message-ID: "<" + the UTC time + "." + the process id + "." +
// sixteen random hexadecimal digits + "@" + the host name + ">". The host
// name keeps letters, digits, "-" and "." (any other byte becomes "-"); a
// name that would not make a valid domain gives "localhost".
std::string make_message_id() {
  std::string host = local_host_name();
  for (char& c : host)
    if (!is_alnum_char(static_cast<unsigned char>(c)) && c != '-' && c != '.') c = '-';
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos)
    host = "localhost";
  unsigned char random[8];
  system_random_bytes(random, sizeof random);
  char hex[2 * sizeof random + 1];
  for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char id[64];
  std::snprintf(id, sizeof id, "<%04d%02d%02d%02d%02d%02d.%d.%s@", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(::getpid()), hex);
  return id + host + ">";
}

// Counts the Message-ID fields among the header lines at the start of a
// body, fed piece by piece: lines "name:" + value and their continuation
// lines (opening with a blank or a tab), up to an empty line or a line that
// is no header line.
class HeaderLineScan {
 public:
  void feed(const char* bytes, size_t count) {
    for (size_t i = 0; i < count && state_ != State::kEnded; ++i) take(bytes[i]);
  }
  bool ended() const { return state_ == State::kEnded; }
  int32_t message_ids() const { return message_ids_; }

 private:
  enum class State { kLineStart, kName, kRestOfLine, kEnded };
  static constexpr char kField[] = "message-id";
  static constexpr size_t kFieldLength = sizeof kField - 1;

  static bool is_name_char(char c) { return c > ' ' && c < 0x7F && c != ':'; }

  void take(char c) {
    switch (state_) {
      case State::kLineStart:
        if (c == ' ' || c == '\t') {
          state_ = State::kRestOfLine;  // a continuation line
        } else if (is_name_char(c)) {
          name_length_ = 0;
          name_matches_ = true;
          take_name_char(c);
          state_ = State::kName;
        } else {
          state_ = State::kEnded;  // an empty line, or a line that is no header
        }
        break;
      case State::kName:
        if (c == ':') {
          if (name_matches_ && name_length_ == kFieldLength) ++message_ids_;
          state_ = State::kRestOfLine;
        } else if (is_name_char(c)) {
          take_name_char(c);
        } else {
          state_ = State::kEnded;
        }
        break;
      case State::kRestOfLine:
        if (c == '\n') state_ = State::kLineStart;
        break;
      case State::kEnded:
        break;
    }
  }
  void take_name_char(char c) {
    if (name_length_ >= kFieldLength || to_lower_ascii(static_cast<unsigned char>(c)) != kField[name_length_])
      name_matches_ = false;
    ++name_length_;
  }

  State state_ = State::kLineStart;
  size_t name_length_ = 0;
  bool name_matches_ = false;
  int32_t message_ids_ = 0;
};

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

// Writes the open mail again under a new temporary name without the first
// skip bytes of its body, and removes the old file. 1, or 0 after
// abandoning the mail.
int rewrite_without_body_start(char (&spool_path)[kSpoolPathSize], const SpoolFolders& folders, size_t skip) {
  char copy[kSpoolPathSize] = "";
  bool ok = false;
  {
    SpoolReader reader;
    if (!reader.open(spool_path) || !make_spool_name(NameKind::kTemp, folders, nullptr, copy))
      return abandon_mail(spool_path, nullptr);
    FILE* out = guarded_fopen(copy, "wb");
    ok = out != nullptr;
    const SpoolHeader& head = reader.header();
    for (const HeapText* text : {&head.from, &head.to, &head.cc, &head.subject, &head.attachment, &head.send_mode})
      ok = ok && write_counted_string(out, text->get());
    char piece[1024];
    for (size_t left = skip; ok && left > 0;) {
      const size_t got = reader.read_body(piece, std::min(left, sizeof piece));
      ok = got > 0;
      left -= got;
    }
    while (ok) {
      const size_t got = reader.read_body(piece, sizeof piece);
      if (got == 0) break;
      ok = write_stored(out, piece, got) == 1;
    }
    if (out != nullptr && guarded_fclose(out) != 0) ok = false;
  }
  if (!ok) {
    if (copy[0] != '\0') guarded_remove(copy);
    return abandon_mail(spool_path, nullptr);
  }
  guarded_remove(spool_path);
  text_copy_bounded(spool_path, kSpoolPathSize, copy);
  return 1;
}

// A mail without an attachment whose own header lines (the body's first
// lines, after the Message-ID line that mail_add_send_mode wrote) carry a
// Message-ID keeps that one: the written line is taken out. 1, or 0 after
// abandoning the mail.
int keep_own_message_id(char (&spool_path)[kSpoolPathSize], const SpoolFolders& folders) {
  size_t written = 0;
  HeaderLineScan scan;
  {
    SpoolReader reader;
    // A file that is no whole mail is left to the delivery to refuse.
    if (!reader.open(spool_path) || !text_is_empty(reader.header().attachment.get())) return 1;
    char piece[1024];
    for (bool first = true; !scan.ended(); first = false) {
      const size_t got = reader.read_body(piece, sizeof piece);
      if (got == 0) break;
      if (first) written = message_id_line_length(piece, got);
      scan.feed(piece, got);
    }
  }
  if (written == 0 || scan.message_ids() < 2) return 1;
  return rewrite_without_body_start(spool_path, folders, written);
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
  return append_to_mail(spool_path, [path](FILE* file) { return write_counted_string(file, path) == 1; });
}

int mail_add_send_mode(char (&spool_path)[kSpoolPathSize], const char* mode) {
  const std::string line = "Message-ID: " + make_message_id() + "\n";
  return append_to_mail(spool_path, [mode, &line](FILE* file) {
    return write_counted_string(file, mode) == 1 && write_stored(file, line.data(), line.size()) == 1;
  });
}

int mail_append_text(char (&spool_path)[kSpoolPathSize], const char* text) {
  return append_to_mail(spool_path, [text](FILE* file) {
    return text == nullptr || write_stored(file, text, std::strlen(text)) == 1;
  });
}

int mail_commit(char (&spool_path)[kSpoolPathSize], const SpoolFolders& folders) {
  if (spool_path[0] == '\0') return 0;
  if (!keep_own_message_id(spool_path, folders)) return 0;
  char mail_name[kSpoolPathSize];
  if (!make_spool_name(NameKind::kMail, folders, spool_path, mail_name)) {
    return abandon_mail(spool_path, nullptr);
  }
  spool_path[0] = '\0';
  mail_wake_delivery();
  return 1;
}

size_t message_id_line_length(const char* bytes, size_t count) {
  static const char kName[] = "message-id:";
  const size_t name = sizeof kName - 1;
  if (count < name) return 0;
  for (size_t i = 0; i < name; ++i)
    if (to_lower_ascii(static_cast<unsigned char>(bytes[i])) != kName[i]) return 0;
  size_t at = name;
  while (at < count && bytes[at] == ' ') ++at;
  if (at >= count || bytes[at] != '<') return 0;
  const size_t start = ++at;
  for (; at < count && bytes[at] != '>'; ++at) {
    const unsigned char c = static_cast<unsigned char>(bytes[at]);
    if (c <= ' ' || c == '<' || c == 0x7F) return 0;
  }
  if (at >= count || at == start) return 0;
  ++at;
  if (at < count && bytes[at] == '\r') ++at;
  return at < count && bytes[at] == '\n' ? at + 1 : 0;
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
