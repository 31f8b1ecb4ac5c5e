// The server's six named locks and the guarded file calls.
//
// Every thread of the server shares one set of process-wide locks, "mutex2"
// to "mutex7". Each guards one kind of shared state or one group of library
// calls; holders take them in one order (see kLockOrder below) and the waits
// have no time limit. They are recursive: a thread that holds one may take
// it again and releases it as often as it took it.
//
// The guarded wrappers run one standard-library file call while holding
// "mutex5" and honour the share modes of the server's own streams. Calls
// that are thread-safe here (memmove, pow, localtime_r, time, snprintf) are
// made directly.
//
// A file opened for reading in text mode (a mode without "b") folds CR LF
// into LF as it is read (a lone CR stays); see platform/textfile.h.
#pragma once

#include <cstddef>
#include <cstdio>
#include "platform/share.h"
#include "platform/wake_signal.h"

namespace zrn {

// The lock names and roles. The numbers are the names' digits.
enum class LockId : int {
  kUserCount = 2,   // "mutex2": connected-user count and the window title
  kConfig = 3,      // "mutex3": configuration lists and their reload
  kPreset = 4,      // "mutex4": preset-variable list
  kFile = 5,        // "mutex5": guarded file calls, log writes, spool and temp names
  kPoolTable = 6,   // "mutex6": the ODBC connection pool table (idle and lent connections)
  kRandom = 7,      // "mutex7": the shared random-number state
};

// Lock order: "mutex3" first (its holder may take any other); a holder of
// "mutex5" may take it again; holders of "mutex2", "mutex4", "mutex5",
// "mutex6" and "mutex7" take no other lock.

// Creates the six locks ("mutex2" .. "mutex7"). Returns 1 when all exist.
// Safe to call more than once; the entry points call it before anything else.
int create_server_mutexes();

// The name of a lock ("mutex5"), for logs and tests.
const char* lock_name(LockId id);

// Holds one named lock for its lifetime.
class LockGuard {
 public:
  explicit LockGuard(LockId id);
  ~LockGuard();
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  LockId id_;
};

// The wake-up of one waiting thread under a named lock. A holder that must
// wait for a change makes one (on its stack), puts it where the other
// holders find it, and waits on it holding the lock exactly once (through a
// LockGuard): the lock is released while it waits and held again when wait
// returns. A holder that makes the change for that waiter takes it out of
// the others' sight and wakes exactly it, so a change that one waiter can
// use wakes no other; it may wake it after letting the lock go (the woken
// thread then need not wait for the lock behind the waker). A waiter that
// finds, under the lock, that a change was made for it calls settle before
// its object goes, since the wake may still be on its way; a waiter that
// gives up (its time passed, nothing was made for it) takes its object out
// of the others' sight under the lock. The wake-up has a small lock of its
// own that no holder waits for while holding it, outside the order above.
class LockWaiter {
 public:
  explicit LockWaiter(LockId id) : id_(id) {}
  LockWaiter(const LockWaiter&) = delete;
  LockWaiter& operator=(const LockWaiter&) = delete;

  // 1 when woken, 0 when the milliseconds passed first. A waiter stays
  // woken: later waits return 1 at once. The caller checks its condition
  // again either way.
  int wait(int milliseconds);
  // Wakes the waiter, once.
  void wake() { signal_.wake(); }
  // Returns when the waiter has been woken (at once when it has), holding
  // the lock all along.
  void settle() { signal_.wait(); }

 private:
  LockId id_;
  WakeSignal signal_;
};

// 1 when the calling thread holds the lock through a LockGuard, else 0.
// Work that would free what a holder may be walking (a configuration
// reload under "mutex3") checks this first.
int lock_held_by_this_thread(LockId id);

// Guarded file calls ("mutex5"). Same arguments and results as the library
// calls they wrap. Opens honour the share modes of the server's own streams
// (platform/share.h): guarded_fsopen opens with a share mode, guarded_fopen
// fails where a shared stream denies its access, and guarded_fclose takes a
// shared stream out of the table. guarded_remove deletes files only, never
// a directory; guarded_rename never replaces an existing file.
FILE* guarded_fopen(const char* path, const char* mode);
FILE* guarded_fsopen(const char* path, const char* mode, ShareMode share);
int guarded_fclose(FILE* file);
int guarded_rename(const char* old_path, const char* new_path);
int guarded_remove(const char* path);
int guarded_fseek(FILE* file, long offset, int origin);
size_t guarded_fread(void* buffer, size_t size, size_t count, FILE* file);
size_t guarded_fwrite(const void* buffer, size_t size, size_t count, FILE* file);

}  // namespace zrn
