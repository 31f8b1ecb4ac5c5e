#include "platform/sweep.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace zrn {
namespace {

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrnx-sweep-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file of the folder, last modified age seconds ago.
  std::string file(const std::string& name, long age) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "data";
    timeval times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
    EXPECT_EQ(::utimes(path.c_str(), times), 0);
    return path;
  }
  bool exists(const std::string& name) {
    struct stat st;
    return ::lstat((dir_ + "/" + name).c_str(), &st) == 0;
  }
  std::string dir_;
};

bool starts_with_old(const char* name) { return std::strncmp(name, "old", 3) == 0; }

TEST_F(SweepTest, RemovesOnlyOldMatchingRegularFiles) {
  file("old-a", 7200);
  file("old-fresh", 10);
  file("keep-me", 7200);
  std::string outside = dir_ + "-outside";
  std::ofstream(outside) << "not ours";
  ASSERT_EQ(::symlink(outside.c_str(), (dir_ + "/old-link").c_str()), 0);
  std::filesystem::create_directory(dir_ + "/old-folder");
  file("old-folder/old-inner", 7200);

  EXPECT_EQ(remove_files_in(dir_.c_str(), starts_with_old, std::time(nullptr) - 3600), 1);
  EXPECT_FALSE(exists("old-a"));
  EXPECT_TRUE(exists("old-fresh"));
  EXPECT_TRUE(exists("keep-me"));
  EXPECT_TRUE(exists("old-link"));  // a link is neither removed nor followed
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(exists("old-folder/old-inner"));  // subfolders are left alone
  std::filesystem::remove(outside);
}

TEST_F(SweepTest, EveryNameAndAMissingFolder) {
  file("a", 0);
  file(".hidden", 0);
  EXPECT_EQ(remove_files_in(dir_.c_str(), any_file_name, std::time(nullptr) + 60), 2);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  EXPECT_EQ(remove_files_in((dir_ + "/none").c_str(), any_file_name, std::time(nullptr)), -1);
}

}  // namespace
}  // namespace zrn
