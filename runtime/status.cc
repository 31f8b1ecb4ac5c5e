#include "runtime/status.h"

#include <atomic>
#include <cstdio>

#include "base/text.h"
#include "platform/clock.h"
#include "platform/locks.h"

namespace zrn {
namespace {

// The user count and the count the status title shows, guarded by
// "mutex2". The title is kIdleTitle's text until the first connection
// (shown count -1); it is formatted only when read.
int32_t g_user_count = 0;
int32_t g_shown_count = -1;
int64_t g_shown_at_ms = 0;
bool g_title_pending = false;
std::atomic<bool> g_title_enabled{true};
std::atomic<TitleObserver> g_title_observer{nullptr};

// With "mutex2" held: the title shows the count from now on.
void show_user_count(int64_t now) {
  g_shown_count = g_user_count;
  g_shown_at_ms = now;
  g_title_pending = false;
  if (TitleObserver observer = g_title_observer.load()) observer();
}

void change_user_count(int32_t delta) {
  LockGuard hold(LockId::kUserCount);
  const int32_t before = g_user_count;
  g_user_count += delta;
  if (!g_title_enabled.load(std::memory_order_relaxed)) return;
  const bool busy_or_idle = (before == 0 && g_user_count == 1) || (before == 1 && g_user_count == 0);
  const int64_t now = now_ms();
  if (busy_or_idle || now - g_shown_at_ms >= kTitleIntervalMs) {
    show_user_count(now);
  } else if (!g_title_pending) {
    // The status interface learns when the pending count is due.
    g_title_pending = true;
    if (TitleObserver observer = g_title_observer.load()) observer();
  }
}

}  // namespace

void user_count_increment() { change_user_count(1); }
void user_count_decrement() { change_user_count(-1); }

int32_t get_user_count() {
  LockGuard hold(LockId::kUserCount);
  return g_user_count;
}

void copy_status_title(char* buffer, int32_t size) {
  int32_t shown;
  {
    LockGuard hold(LockId::kUserCount);
    shown = g_shown_count;
  }
  if (shown < 0) {
    text_copy_bounded(buffer, size, kIdleTitle);
    return;
  }
  char title[kStatusTitleSize];
  std::snprintf(title, sizeof title, "Zarnex Current No. of Users: %d", shown);
  text_copy_bounded(buffer, size, title);
}

int32_t show_pending_title() {
  LockGuard hold(LockId::kUserCount);
  if (!g_title_pending) return -1;
  const int64_t now = now_ms();
  const int64_t due = g_shown_at_ms + kTitleIntervalMs;
  if (now < due) return static_cast<int32_t>(due - now);
  show_user_count(now);
  return -1;
}

void set_title_observer(TitleObserver observer) { g_title_observer.store(observer); }

void set_status_title_enabled(bool enabled) { g_title_enabled.store(enabled); }

}  // namespace zrn
