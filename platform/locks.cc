/*
 * Keeps one process-wide array of recursive mutexes, indexed by lock number, and beside it a
 * per-thread array of hold counts that LockGuard updates. The guarded file calls each take the
 * file lock through such a guard, so a share check and the open or close belonging to it form one
 * step for the other threads using these calls.
 */
#include "platform/locks.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

#include "platform/textfile.h"

namespace zrn {
namespace {

constexpr int kFirstLock = 2;
constexpr int kLastLock = 7;

std::recursive_mutex& lock_of(LockId id) {
  static std::recursive_mutex locks[kLastLock - kFirstLock + 1];
  // The number is not range-checked: it must lie between 2 and 7, so 5 gives index 3.
  return locks[static_cast<int>(id) - kFirstLock];
}

}  // namespace

int create_server_mutexes() {
  // The locks are static objects: they exist before any thread does.
  for (int i = kFirstLock; i <= kLastLock; ++i) (void)lock_of(static_cast<LockId>(i));
  return 1;
}

const char* lock_name(LockId id) {
  static const char* const names[] = {"mutex2", "mutex3", "mutex4", "mutex5", "mutex6", "mutex7"};
  return names[static_cast<int>(id) - kFirstLock];
}

namespace {

// How often the calling thread holds each lock.
thread_local int t_held[kLastLock - kFirstLock + 1] = {};

int& held_count(LockId id) { return t_held[static_cast<int>(id) - kFirstLock]; }

}  // namespace

LockGuard::LockGuard(LockId id) : id_(id) {
  lock_of(id_).lock();
  ++held_count(id_);
}
LockGuard::~LockGuard() {
  --held_count(id_);
  lock_of(id_).unlock();
}

int LockWaiter::wait(int milliseconds) {
  // The signal stays set once woken, so a wake that comes between letting
  // the named lock go and waiting is not lost.
  lock_of(id_).unlock();
  const bool woken = signal_.wait_for(milliseconds);
  // Taking the lock again has no time limit, so wait can last longer than its milliseconds. The
  // hold count stays at 1 throughout, which no other thread can see.
  lock_of(id_).lock();
  return woken ? 1 : 0;
}

int lock_held_by_this_thread(LockId id) { return held_count(id) > 0 ? 1 : 0; }

FILE* guarded_fopen(const char* path, const char* mode) {
  LockGuard hold(LockId::kFile);
  if (!share_allows(path, mode)) {
    errno = EACCES;
    return nullptr;
  }
  // Still under the lock taken for the check, so no guarded_fsopen can add a denying stream in
  // between.
  return open_file(path, mode);
}

FILE* guarded_fsopen(const char* path, const char* mode, ShareMode share) {
  LockGuard hold(LockId::kFile);
  return open_file_shared(path, mode, share);
}

int guarded_fclose(FILE* file) {
  LockGuard hold(LockId::kFile);
  // Must come before fclose: afterwards the library may hand the same FILE address to a new
  // stream.
  share_release(file);
  return std::fclose(file);
}

int guarded_rename(const char* old_path, const char* new_path) {
  LockGuard hold(LockId::kFile);
  return rename_no_replace(old_path, new_path);
}

int guarded_remove(const char* path) {
  LockGuard hold(LockId::kFile);
  return ::unlink(path);
}

int guarded_fseek(FILE* file, long offset, int origin) {
  LockGuard hold(LockId::kFile);
  return std::fseek(file, offset, origin);
}

size_t guarded_fread(void* buffer, size_t size, size_t count, FILE* file) {
  LockGuard hold(LockId::kFile);
  return std::fread(buffer, size, count, file);
}

size_t guarded_fwrite(const void* buffer, size_t size, size_t count, FILE* file) {
  LockGuard hold(LockId::kFile);
  return std::fwrite(buffer, size, count, file);
}

}  // namespace zrn
