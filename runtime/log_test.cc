/*
 * Exercises the trace log against a real file: level filter, line prefix, append or empty on
 * opening, folder limits and concurrent writers. log_configure installs the settings,
 * open_log_file applies the append mode, and log_write adds text that the tests read back from
 * disk. Settings and line state belong to the process, so the fixture starts each test at a line
 * start with an empty file.
 */
#include "runtime/log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zrn {
namespace {

// A log in a folder of its own, started empty at a line start.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zrnx-log-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    configure(1);
    // Leave the shared line state at a line start whatever ran before.
    log_write(1, kLogError, "\n");
    configure(1);
    // Opening without append also removes the line that was written just to reset the line state.
    ASSERT_EQ(open_log_file(), 1);
  }
  void TearDown() override {
    // Turned off first, so no later write aims at the deleted folder.
    log_configure(0, "", LogStart::kEmpty);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Installs settings without touching the file; its contents change only when open_log_file or
  // log_write runs. It returns void because ASSERT_EQ requires that.
  void configure(int32_t level, LogStart start = LogStart::kEmpty) {
    ASSERT_EQ(log_configure(level, dir_.c_str(), start), 1);
  }
  std::string contents() {
    std::ifstream in(dir_ + "/zarnex.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

TEST_F(LogTest, LevelFilter) {
  const struct {
    int32_t log_level, level;
    bool written;
  } cases[] = {
      {0, 3, false}, {1, 1, true}, {2, 1, false}, {2, 2, true}, {2, 3, true},
      {3, 2, false}, {3, 3, true}, {4, 3, false},
  };
  for (const auto& c : cases) {
    configure(c.log_level);
    // Empties the file between rows. Otherwise the "text" written by row {1, 1} would still be
    // there for {2, 1}, which expects none.
    open_log_file();
    EXPECT_EQ(log_write(0, c.level, "text"), 1);
    EXPECT_EQ(contents() == "text", c.written) << c.log_level << "/" << c.level;
  }
  // Null text counts as nothing to write and returns 1 before the level or the file is considered.
  EXPECT_EQ(log_write(0, kLogError, nullptr), 1);
}

TEST_F(LogTest, PrefixCountsTheYearFrom1900) {
  time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // No line end here, so the line stays open and the time from log_time follows without a second
  // prefix. That text ends the line, and "next" gets a prefix of its own.
  log_write(7, kLogTrace, "CGI starting time=");
  log_time(7);
  log_write(7, kLogTrace, "next\n");
  std::string log = contents();
  std::smatch m;
  std::regex line(
      "TID=7, (\\d{2,3})-(\\d\\d)-(\\d\\d) \\d\\d:\\d\\d:\\d\\d: CGI starting time=\\d\\d:\\d\\d:\\d\\d\n"
      "TID=7, \\d+-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: next\n");
  ASSERT_TRUE(std::regex_match(log, m, line)) << log;
  EXPECT_EQ(std::stoi(m[1]), local.tm_year);  // 126 in 2026
  EXPECT_GE(std::stoi(m[2]), 1);
  EXPECT_LE(std::stoi(m[2]), 12);
}

TEST_F(LogTest, LineStateIsSharedAndCallsWithoutThreadIdLeaveItAlone) {
  log_write(7, kLogTrace, "a");
  log_write(0, kLogTrace, "[zero]\n");  // continues the line, does not end it
  log_write(8, kLogTrace, "b\n");       // another thread continues the open line
  log_write(0, kLogTrace, "free text\n");
  log_write(9, kLogTrace, "Form variable's Instantiation Finished\n");
  log_write(9, kLogTrace, "c\n");
  std::string log = contents();
  // "b" has no prefix although it follows a line end: "[zero]\n" came without a thread id, so the
  // line opened by "a" still counted as open. The part [^:]+ spans the date and the hour up to the
  // first colon.
  std::regex shape(
      "TID=7, [^:]+:\\d\\d:\\d\\d: a\\[zero\\]\nb\n"
      "free text\n"
      "TID=9, [^:]+:\\d\\d:\\d\\d: Form variable's Instantiation Finished\n"
      "TID=9, [^:]+:\\d\\d:\\d\\d: c\n");
  EXPECT_TRUE(std::regex_match(log, shape)) << log;
}

TEST_F(LogTest, OpenEmptiesUnlessAppending) {
  log_write(0, kLogError, "old\n");
  // Changing the mode leaves the file alone; the opening that follows keeps or empties it.
  configure(1, LogStart::kAppend);
  ASSERT_EQ(open_log_file(), 1);
  EXPECT_EQ(contents(), "old\n");
  configure(1, LogStart::kEmpty);
  ASSERT_EQ(open_log_file(), 1);
  EXPECT_EQ(contents(), "");
}

TEST_F(LogTest, EmptyFolderTurnsTheLogOff) {
  ASSERT_EQ(log_configure(1, "", LogStart::kEmpty), 1);
  EXPECT_EQ(open_log_file(), 0);
  EXPECT_EQ(log_write(0, kLogError, "x"), 0);
  ASSERT_EQ(log_configure(3, "", LogStart::kEmpty), 1);
  // The level is checked before the path, so a filtered text reports 1 even with the log off.
  EXPECT_EQ(log_write(0, kLogTrace, "filtered"), 1);
}

TEST_F(LogTest, FolderInServerFormIsTurnedIntoAPath) {
  std::string server_form = dir_;
  // The joined name has two separators in a row and must still reach the same file.
  ASSERT_EQ(log_configure(1, (server_form + "\\").c_str(), LogStart::kEmpty), 1);  // "\\zarnex.log" follows a "\"
  log_write(0, kLogError, "x");
  EXPECT_EQ(contents(), "x");
}

TEST_F(LogTest, FolderLengthBoundary) {
  // folder + "\zarnex.log" must fit in 259 characters.
  std::string fits(kLogPathSize - 1 - 11, 'a');
  // "\zarnex.log" has 11 characters: 248 + 11 is 259 and fits with its NUL, 249 + 11 is 260 and
  // does not.
  std::string too_long(kLogPathSize - 11, 'a');
  EXPECT_EQ(log_configure(1, fits.c_str(), LogStart::kEmpty), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(log_configure(1, too_long.c_str(), LogStart::kEmpty), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  // The refusal also cleared the path accepted before, so the text does not go to the former
  // folder.
  EXPECT_EQ(log_write(0, kLogError, "x"), 0);
}

TEST_F(LogTest, ConcurrentCallsWriteWholeLines) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t] {
      std::string text;
      for (int i = 0; i < kLines; ++i) {
        text = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(100, 'x') + "\n";
        log_write(t, kLogTrace, text.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(contents());
  std::regex line("TID=(\\d+), \\d+-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: thread (\\d+) line \\d+ x{100}");
  std::string text;
  int count = 0;
  while (std::getline(in, text)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    // The prefix shows the id passed to log_write and the text repeats it, so a mismatch would
    // mean that two calls were mixed.
    EXPECT_EQ(m[1], m[2]);
    ++count;
  }
  // 8 threads with 200 lines each make 1600; a lower count would mean lost lines.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogThreadId, IsTheKernelThreadId) {
  EXPECT_EQ(current_thread_id(), static_cast<int32_t>(::gettid()));
  int32_t other = 0;
  // Joining before the comparison makes the write to other visible here and free of a race.
  std::thread([&] { other = current_thread_id(); }).join();
  EXPECT_NE(other, current_thread_id());
}

}  // namespace
}  // namespace zrn
