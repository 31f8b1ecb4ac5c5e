/*
 * Tests the making of temporary names and files in a real folder, a new one under /tmp for each
 * test, with TMP pointing at it. Some tests let make_temp_name find the folder through TMP; others
 * hand the folder and counting_suffix to make_temp_name_in, so the order of the candidates is
 * known beforehand. The last ones append entries to the shared configuration with add_entry and
 * follow how the temp folder is looked up and changed. TMP and the configuration belong to the
 * whole process, so TearDown resets them before the next test runs.
 */
#include "host/tempname.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/config.h"
#include "platform/locks.h"
#include "platform/paths.h"

namespace zrn {
namespace {

class TempNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zrnx-temp-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* tmp = std::getenv("TMP");
    saved_tmp_ = tmp ? tmp : "";
    // Kept apart from saved_tmp_ because an unset TMP and an empty one both save as "", yet
    // TearDown must unset the first and set the second.
    had_tmp_ = tmp != nullptr;
    ::setenv("TMP", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmp_) ::setenv("TMP", saved_tmp_.c_str(), 1);
    else ::unsetenv("TMP");
    free_configuration(1);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_, saved_tmp_;
  bool had_tmp_ = false;
};

TEST_F(TempNameTest, CreatesAPrivateFileInTheTemporaryFolder) {
  char name[kTempNameSize];
  ASSERT_EQ(make_temp_name(name), 1);
  std::string s = name;
  EXPECT_EQ(s.rfind(dir_ + "/zrnx", 0), 0u) << s;
  struct stat st;
  // lstat does not follow links, so a symbolic link under this name would fail the S_ISREG test
  // below.
  ASSERT_EQ(::lstat(name, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(TempNameTest, TwoThreadsNeverGetTheSameName) {
  constexpr int kThreads = 8, kNames = 50;
  std::mutex m;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kNames; ++i) {
        char name[kTempNameSize];
        ASSERT_EQ(make_temp_name(name), 1);
        // Taken only after the name is made, so the calls of the 8 threads can overlap; the lock
        // guards just the set. A duplicate name would leave fewer than 8 * 50 = 400 entries.
        std::lock_guard<std::mutex> hold(m);
        names.insert(name);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kNames));
}

// Candidates "A", "B", "C", ... in turn.
int g_next = 0;
void counting_suffix(char* suffix, int32_t size) {
  suffix[0] = static_cast<char>('A' + g_next++ % 26);
  suffix[1] = '\0';
}

TEST_F(TempNameTest, ExistingFilesAndLinksAtACandidateAreNeverOpened) {
  std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "keep";
  std::ofstream(dir_ + "/zrnxA") << "existing";
  ASSERT_EQ(::symlink(victim.c_str(), (dir_ + "/zrnxB").c_str()), 0);
  // A check that follows links would call this name free, and a plain creating open would then
  // make the file "missing". With A, B and C taken, D is the first candidate left.
  ASSERT_EQ(::symlink((dir_ + "/missing").c_str(), (dir_ + "/zrnxC").c_str()), 0);  // dangling
  g_next = 0;
  char name[kTempNameSize];
  ASSERT_EQ(make_temp_name_in(dir_.c_str(), counting_suffix, name), 1);
  EXPECT_EQ(std::string(name), dir_ + "/zrnxD");
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
  EXPECT_NE(::access((dir_ + "/missing").c_str(), F_OK), 0);  // the dangling link made nothing
  std::ifstream a(dir_ + "/zrnxA");
  a >> text;
  EXPECT_EQ(text, "existing");
}

TEST_F(TempNameTest, GivesUpAfterItsAttempts) {
  // The suffixes wrap after 26 (g_next 26 gives 'A' again), so with A to Z taken no number of
  // attempts can succeed.
  for (char c = 'A'; c <= 'Z'; ++c) std::ofstream(dir_ + "/zrnx" + c) << "";
  g_next = 0;
  char name[kTempNameSize];
  EXPECT_EQ(make_temp_name_in(dir_.c_str(), counting_suffix, name), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(make_temp_name_in((dir_ + "/no/such").c_str(), nullptr, name), 0);
  // As many characters as the whole name buffer holds, so not even the folder and its terminator
  // would fit.
  std::string long_folder(kTempNameSize, 'a');
  EXPECT_EQ(make_temp_name_in(long_folder.c_str(), nullptr, name), 0);
}

TEST_F(TempNameTest, ExclusiveCreate) {
  std::string path = dir_ + "/f";
  EXPECT_EQ(create_exclusive_file(path.c_str()), 1);
  EXPECT_EQ(create_exclusive_file(path.c_str()), 0);
  EXPECT_EQ(create_exclusive_file((dir_ + "/no/f").c_str()), -1);
}

TEST_F(TempNameTest, TempFileNameNeedsATempEntry) {
  char logical[kTempNameSize], physical[kTempNameSize];
  EXPECT_EQ(make_temp_file_name(logical, physical), 0);
  EXPECT_EQ(get_temp_folder(logical), 0);
}

// Appends a file access entry to the live configuration.
void add_entry(const char* logical, const char* physical, int32_t complete) {
  LockGuard hold(LockId::kConfig);
  FileIoEntry* e = file_io_list_append(configuration().file_paths);
  text_assign(e->logical_path, logical);
  text_assign(e->physical_path, physical);
  e->complete = complete;
}

TEST_F(TempNameTest, HalfReadTempEntryIsNeverUsed) {
  add_entry("\\temp", "\\srv\\half", 0);  // its FileRead or FileWrite was missing
  char folder[kTempNameSize], logical[kTempNameSize], physical[kTempNameSize];
  EXPECT_EQ(get_temp_folder(folder), 0);
  EXPECT_EQ(make_temp_file_name(logical, physical), 0);
  set_temp_folder("\\elsewhere");
  {
    // The block releases the lock before add_entry below takes the same one.
    LockGuard hold(LockId::kConfig);
    EXPECT_STREQ(configuration().file_paths[0].physical_path.c_str(), "\\srv\\half");
  }
  add_entry("\\Temp", "\\srv\\whole", 1);  // the first whole one counts
  ASSERT_EQ(get_temp_folder(folder), 1);
  EXPECT_STREQ(folder, "\\srv\\whole");
}

TEST_F(TempNameTest, TempFileNamePointsTheEntryAtItsFolder) {
  add_entry("\\docs", "\\srv\\docs", 1);
  add_entry("\\TEMP", "\\srv\\uploads", 1);
  char folder[kTempNameSize];
  ASSERT_EQ(get_temp_folder(folder), 1);
  EXPECT_STREQ(folder, "\\srv\\uploads");
  char logical[kTempNameSize], physical[kTempNameSize];
  ASSERT_EQ(make_temp_file_name(logical, physical), 1);
  std::string p = physical;
  ASSERT_EQ(p.rfind(dir_ + "/zrnx", 0), 0u);
  // The + 1 skips the slash after the folder: dir_ + "/zrnxQ" gives the logical name
  // "\Temp\zrnxQ".
  EXPECT_EQ(std::string(logical), "\\Temp\\" + p.substr(dir_.size() + 1));
  ASSERT_EQ(get_temp_folder(folder), 1);
  EXPECT_EQ(std::string(folder), dir_);
  set_temp_folder("\\other");
  ASSERT_EQ(get_temp_folder(folder), 1);
  EXPECT_STREQ(folder, "\\other");
}

}  // namespace
}  // namespace zrn
