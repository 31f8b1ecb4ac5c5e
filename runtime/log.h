// The trace log, zarnex.log in the folder named by LogFilePath.
//
// Every part of the server logs through log_write: a thread id (0 for none),
// a level (1 trace, 2 warning, 3 error) and a text. A text is written when
// LogLevel is not 0 and the level is at least LogLevel. Callers supply their
// own line ends.
//
// Lines: the log has one line state shared by all threads. A call with a
// thread id that finds the log at the start of a line first writes the
// prefix "TID=%d, %02d-%02d-%02d %02d:%02d:%02d: " (thread id, year counted
// from 1900, month, day, hour, minute, second of the local time); a call
// with a thread id whose text contains "\n" leaves the log at the start of a
// line. A call without a thread id writes its text only and leaves the line
// state alone.
//
// The file is opened, written and closed for every call while "mutex5" is
// held, so the text of one call is never interleaved with another's. The
// log's settings (level, folder, append mode) are installed by the
// configuration load through log_configure; a folder too long for the
// 260-character log path is refused with one line on standard error and the
// log stays off until a configuration names a usable folder.
#pragma once

#include <cstdint>

namespace zrn {

constexpr int32_t kLogTrace = 1;
constexpr int32_t kLogWarning = 2;
constexpr int32_t kLogError = 3;

constexpr int32_t kLogPathSize = 260;              // folder + "\zarnex.log", with its NUL
constexpr const char* kLogFileName = "zarnex.log";

// Installs the log's settings: the level filter, the folder ("" turns the log
// off) and whether open_log_file keeps the old contents. 1 when the folder
// was taken, 0 when it was refused as too long (the log is then off).
enum class LogStart : uint8_t { kEmpty, kAppend };
int log_configure(int32_t level, const char* folder, LogStart start);

// Opens the log file once and closes it again: appending when LogAppend is
// not 0, else emptying it. 1 on success, 0 when the log is off or the file
// cannot be opened.
int open_log_file();

// Writes text as described above. 1 when it was written or filtered out, 0
// when the file could not be opened (or the log is off) for a text that
// passed the filter.
int log_write(int32_t thread_id, int32_t level, const char* text);

// Writes the current local time as "%02d:%02d:%02d\n" at level 1.
int log_time(int32_t thread_id);

// The calling thread's id as the log shows it (the kernel's thread id).
int32_t current_thread_id();

// The current level filter (LogLevel).
int32_t log_level();

// Whether a text of that level would be written now (LogLevel is not 0 and
// the level is at least LogLevel): callers that prepare a line at some cost
// ask first.
bool log_passes(int32_t level);

}  // namespace zrn
