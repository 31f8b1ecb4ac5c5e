#include "runtime/status.h"

#include <atomic>

#include "base/text.h"
#include "platform/locks.h"

namespace zrn {
namespace {

// The user count and the status title, guarded by "mutex2". The title is
// kIdleTitle's text until the first connection.
int32_t g_user_count = 0;
char g_status_title[kStatusTitleSize] = "Zarnex Idle";
std::atomic<TitleObserver> g_title_observer{nullptr};

void change_user_count(int32_t delta) {
  LockGuard hold(LockId::kUserCount);
  g_user_count += delta;
  guarded_sprintf(g_status_title, sizeof g_status_title, "Zarnex Current No. of Users: %d", g_user_count);
  if (TitleObserver observer = g_title_observer.load()) observer();
}

}  // namespace

void user_count_increment() { change_user_count(1); }
void user_count_decrement() { change_user_count(-1); }

int32_t get_user_count() {
  LockGuard hold(LockId::kUserCount);
  return g_user_count;
}

void copy_status_title(char* buffer, int32_t size) {
  LockGuard hold(LockId::kUserCount);
  text_copy_bounded(buffer, size, g_status_title);
}

void set_title_observer(TitleObserver observer) { g_title_observer.store(observer); }

}  // namespace zrn
