#include "platform/sweep.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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

TEST_F(SweepTest, AFolderIsRemovedWithItsFilesAndLinksNeverFollowed) {
  namespace fs = std::filesystem;
  const std::string outside = dir_ + "-outside";
  fs::create_directory(outside);
  std::ofstream(outside + "/kept") << "not ours";
  int parent = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);

  // A folder with a file and links to a file and a folder outside: all go,
  // the targets stay.
  fs::create_directory(dir_ + "/gone");
  file("gone/a", 0);
  fs::create_symlink(outside + "/kept", dir_ + "/gone/to-file");
  fs::create_directory_symlink(outside, dir_ + "/gone/to-folder");
  EXPECT_TRUE(remove_folder_at(parent, "gone", ::geteuid()));
  EXPECT_FALSE(exists("gone"));

  // A link to a folder, a file, a folder with a folder inside, a missing
  // name and a folder of another owner are not removed.
  fs::create_directory_symlink(outside, dir_ + "/link");
  file("plain", 0);
  fs::create_directories(dir_ + "/nested/inner");
  file("nested/b", 0);
  fs::create_directory(dir_ + "/theirs");
  file("theirs/c", 0);
  for (const char* name : {"link", "plain", "nested", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(remove_folder_at(parent, name, ::geteuid()));
  }
  EXPECT_FALSE(remove_folder_at(parent, "theirs", ::geteuid() + 1));
  EXPECT_TRUE(exists("link"));
  EXPECT_TRUE(exists("plain"));
  EXPECT_TRUE(exists("nested/inner"));
  EXPECT_FALSE(exists("nested/b"));  // emptied as far as it goes
  EXPECT_TRUE(exists("theirs/c"));
  EXPECT_TRUE(fs::exists(outside + "/kept"));
  ::close(parent);
  fs::remove_all(outside);
}

}  // namespace
}  // namespace zrn
