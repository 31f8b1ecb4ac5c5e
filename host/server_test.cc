#include "host/server.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zrn {
namespace {

std::atomic<int> g_title_changes{0};
void count_title_change() { ++g_title_changes; }

TEST(UserCount, ChangesShowInTheStatusTitleAndTellTheObserver) {
  char title[kStatusTitleSize];
  copy_status_title(title, sizeof title);
  EXPECT_STREQ(title, "Zarnex Idle");

  set_title_observer(count_title_change);
  int32_t before = get_user_count();
  user_count_increment();
  user_count_increment();
  EXPECT_EQ(get_user_count(), before + 2);
  copy_status_title(title, sizeof title);
  EXPECT_EQ(std::string(title), "Zarnex Current No. of Users: " + std::to_string(before + 2));
  user_count_decrement();
  user_count_decrement();
  EXPECT_EQ(get_user_count(), before);
  EXPECT_EQ(g_title_changes.load(), 4);
  set_title_observer(nullptr);
}

TEST(UserCount, ConcurrentChangesLoseNothing) {
  int32_t before = get_user_count();
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([] {
      for (int n = 0; n < 1000; ++n) {
        user_count_increment();
        user_count_decrement();
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(get_user_count(), before);
}

TEST(UserCount, TitleIsCutToItsBuffer) {
  char small[8];
  copy_status_title(small, sizeof small);
  EXPECT_EQ(std::string(small).size(), sizeof small - 1);
}

}  // namespace
}  // namespace zrn
