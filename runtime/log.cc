#include "runtime/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "base/text.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/textfile.h"

namespace zrn {
namespace {

// The log's state. level is read before the lock (a filtered call takes no
// lock); the rest is guarded by "mutex5".
struct LogState {
  std::atomic<int32_t> level{0};
  char path[kLogPathSize] = "";  // operating-system form; "" when the log is off
  int32_t append = 0;
  int32_t in_line = 0;  // 1 inside a line, 0 at the start of one
};

LogState& state() {
  static LogState log;
  return log;
}

// Writes the line prefix for thread_id with the current local time.
void write_prefix(FILE* file, int32_t thread_id) {
  time_t now = 0;
  std::time(&now);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
  std::fprintf(file, "TID=%d, %02d-%02d-%02d %02d:%02d:%02d: ", thread_id, local.tm_year,
               local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

int log_configure(int32_t level, const char* folder, LogStart start) {
  LogState& log = state();
  LockGuard hold(LockId::kFile);
  log.level.store(level, std::memory_order_relaxed);
  log.append = start == LogStart::kAppend ? 1 : 0;
  log.path[0] = '\0';
  if (text_is_empty(folder)) return 1;
  // The log file is folder + "\zarnex.log"; a folder that does not leave
  // room for it is refused rather than cut into another file's name.
  size_t needed = std::strlen(folder) + 1 + std::strlen(kLogFileName);
  if (needed >= static_cast<size_t>(kLogPathSize)) {
    std::fprintf(stderr, "Zarnex: LogFilePath is too long (%zu characters); no log is written\n",
                 std::strlen(folder));
    return 0;
  }
  text_copy(log.path, folder);
  text_cat(log.path, "\\");
  text_cat(log.path, kLogFileName);
  to_os_path(log.path);
  return 1;
}

int open_log_file() {
  LogState& log = state();
  LockGuard hold(LockId::kFile);
  if (log.path[0] == '\0') return 0;
  FILE* file = open_file(log.path, log.append ? "a" : "w");
  if (file == nullptr) return 0;
  std::fclose(file);
  return 1;
}

int log_write(int32_t thread_id, int32_t level, const char* text) {
  if (text == nullptr || !log_passes(level)) return 1;
  LogState& log = state();
  LockGuard hold(LockId::kFile);
  if (log.path[0] == '\0') return 0;
  FILE* file = open_file(log.path, "a");
  if (file == nullptr) return 0;
  bool ends_line = std::strchr(text, '\n') != nullptr;
  if (thread_id != 0) {
    if (log.in_line == 0) write_prefix(file, thread_id);
    log.in_line = ends_line ? 0 : 1;
  }
  std::fputs(text, file);
  std::fclose(file);
  return 1;
}

int log_time(int32_t thread_id) {
  if (!log_passes(kLogTrace)) return 1;  // formatted only for a line that is written
  time_t now = 0;
  std::time(&now);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d\n", local.tm_hour, local.tm_min, local.tm_sec);
  return log_write(thread_id, kLogTrace, text);
}

int32_t current_thread_id() {
  // A thread's id never changes: asked once per thread.
  thread_local const int32_t id = static_cast<int32_t>(::gettid());
  return id;
}

int32_t log_level() { return state().level.load(std::memory_order_relaxed); }

bool log_passes(int32_t level) {
  int32_t limit = log_level();
  return limit != 0 && level >= limit;
}

}  // namespace zrn
