/*
 * Checks the order in which folder sources win, the removal of folder options from the command
 * line, and the path conversions. The folder tests change process-wide state, namely environment
 * variables and the stored options, so their fixture clears both before each test and afterwards
 * puts the environment back and clears the options again. The path-form tests touch only local
 * buffers and need no fixture.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zrn {
namespace {

// Saves and restores the environment variables and options a test changes.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ZARNEX_CONFIG_DIR", "ZARNEX_RUN_DIR", "TMP", "TMPDIR"}) {
      const char* v = std::getenv(name);
      // The flag keeps a variable that was set to "" apart from one that was not set, so TearDown
      // can restore either state.
      saved_.push_back({name, v ? v : "", v != nullptr});
      ::unsetenv(name);
    }
    set_config_dir_option(nullptr);
    set_run_dir_option(nullptr);
  }
  void TearDown() override {
    for (const auto& s : saved_) {
      if (s.set) ::setenv(s.name.c_str(), s.value.c_str(), 1);
      else ::unsetenv(s.name.c_str());
    }
    set_config_dir_option(nullptr);
    set_run_dir_option(nullptr);
  }
  struct Saved {
    std::string name, value;
    bool set;
  };
  std::vector<Saved> saved_;
};

TEST_F(FolderTest, ConfigFolderOptionThenEnvironmentThenDefault) {
  EXPECT_EQ(config_dir(), "/etc/zarnex");
  ::setenv("ZARNEX_CONFIG_DIR", "/srv/cfg/", 1);
  EXPECT_EQ(config_dir(), "/srv/cfg");
  set_config_dir_option("/opt/z");
  EXPECT_EQ(config_dir(), "/opt/z");
  // Clearing the option brings back the environment value set above, not the built-in default.
  set_config_dir_option("");
  EXPECT_EQ(config_dir(), "/srv/cfg");
}

TEST_F(FolderTest, RunFolderOptionThenEnvironmentThenDefault) {
  EXPECT_EQ(run_dir(), "/run/zarnex");
  ::setenv("ZARNEX_RUN_DIR", "/var/run/z", 1);
  EXPECT_EQ(run_dir(), "/var/run/z");
  set_run_dir_option("/r");
  EXPECT_EQ(run_dir(), "/r");
}

TEST_F(FolderTest, TempFolderPrefersTmpThenTmpdir) {
  EXPECT_EQ(temp_dir(), "/tmp");
  ::setenv("TMPDIR", "/b", 1);
  EXPECT_EQ(temp_dir(), "/b");
  ::setenv("TMP", "/a/", 1);
  EXPECT_EQ(temp_dir(), "/a");
  ::setenv("TMP", "", 1);
  // An empty TMP is passed over, and TMPDIR, still set, decides.
  EXPECT_EQ(temp_dir(), "/b");
}

TEST_F(FolderTest, TakesFolderOptionsOutOfTheCommandLine) {
  std::vector<std::string> args = {"zrnxsvr", "--config-dir", "/c", "-x", "--run-dir=/r", "last"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // The closing null is needed: take_folder_options writes a null at argv[argc], which is this
  // slot when nothing is taken out.
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  ASSERT_EQ(take_folder_options(argc, argv.data()), 1);
  // Of six arguments, "--config-dir" takes two and "--run-dir=/r" one, which leaves three.
  ASSERT_EQ(argc, 3);
  EXPECT_STREQ(argv[1], "-x");
  EXPECT_STREQ(argv[2], "last");
  EXPECT_EQ(argv[3], nullptr);
  EXPECT_EQ(config_dir(), "/c");
  EXPECT_EQ(run_dir(), "/r");
}

TEST_F(FolderTest, OptionWithoutFolderLeavesTheCommandLineAlone) {
  // The good option stands before the incomplete one, so applying options while still checking
  // would show up as a run folder of "/r".
  std::vector<std::string> args = {"zrnxsvr", "--run-dir=/r", "--config-dir"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = 3;
  EXPECT_EQ(take_folder_options(argc, argv.data()), 0);
  EXPECT_EQ(argc, 3);
  EXPECT_EQ(run_dir(), "/run/zarnex");
}

TEST(PathForms, JoinFailsRatherThanCuts) {
  char buf[12];
  EXPECT_EQ(join_path(buf, sizeof buf, "/etc", "a.ini"), 1);
  EXPECT_STREQ(buf, "/etc/a.ini");
  EXPECT_EQ(join_path(buf, sizeof buf, "/etc/", "ab.ini"), 1);
  EXPECT_STREQ(buf, "/etc/ab.ini");
  EXPECT_EQ(join_path(buf, sizeof buf, "/etc", "abc.ini"), 0);  // 12 characters need 13 bytes
  EXPECT_STREQ(buf, "");
}

TEST(PathForms, NormalizeAndOsForm) {
  const struct {
    const char* in;
    const char* normalised;
  } cases[] = {
      {"c:/mail/spool/", "c:\\mail\\spool"}, {"\\temp\\", "\\temp"}, {"a//", "a\\"},
      {"", ""},                              {"/", ""},             {"x", "x"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    normalize_path(s.data());
    // Compared as C text, because normalize_path shortens by writing a zero and the std::string
    // keeps its old size.
    EXPECT_STREQ(s.c_str(), c.normalised) << c.in;
  }
  EXPECT_EQ(os_path("\\var\\log\\zarnex.log"), "/var/log/zarnex.log");
  EXPECT_EQ(os_path(nullptr), "");
  char p[] = "a\\b/c";
  to_os_path(p);
  EXPECT_STREQ(p, "a/b/c");
  char r[] = "a.b.c";
  replace_char(r, '.', '-');
  EXPECT_STREQ(r, "a-b-c");
}

}  // namespace
}  // namespace zrn
