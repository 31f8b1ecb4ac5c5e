/*
 * The temporary name functions run here against real files, in a scratch folder made anew for each
 * test. The fixture points TMP at that folder, so the server's private folder appears inside it,
 * and tests that need a \temp entry append one to the live configuration with add_entry. Both the
 * private folder and the configuration belong to the process, so TearDown clears them before the
 * next test starts from nothing. Candidate collisions are made repeatable by handing
 * make_temp_name_in a counting suffix source in place of the random one.
 */
#include "runtime/tempname.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/locks.h"
#include "runtime/config.h"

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
    // An unset TMP and an empty one both save as "", so this flag decides whether TearDown sets
    // the variable again or unsets it.
    had_tmp_ = tmp != nullptr;
    ::setenv("TMP", dir_.c_str(), 1);
  }
  void TearDown() override {
    remove_private_temp_folder();
    if (had_tmp_) ::setenv("TMP", saved_tmp_.c_str(), 1);
    else ::unsetenv("TMP");
    free_configuration(DataSourceEntries::kDrop);
    // The quotes suffice because mkdtemp adds only letters and digits to a plain path.
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_, saved_tmp_;
  bool had_tmp_ = false;
};

TEST_F(TempNameTest, WithoutATempEntryNamesLiveInThePrivateFolder) {
  char name[kTempNameSize];
  EXPECT_EQ(make_temp_name(name), 0);  // no private folder yet: never the shared folder
  ASSERT_EQ(create_private_temp_folder(), 1);
  std::string folder = private_temp_folder();
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with"; the
  // path tests below use the same form.
  ASSERT_EQ(folder.rfind(dir_ + "/zrnxsvr-", 0), 0u) << folder;
  struct stat st;
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_EQ(make_temp_name(name), 1);
  std::string s = name;
  EXPECT_EQ(s.rfind(folder + "/zrnx", 0), 0u) << s;
  ASSERT_EQ(::lstat(name, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  remove_private_temp_folder();  // with the files in it
  EXPECT_NE(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(private_temp_folder(), "");
}

// The set drops duplicates, so 8 threads with 50 names each must leave 400 entries; one shared
// name would leave 399. The mutex guards only the set, which lets the threads make their names at
// the same time.
TEST_F(TempNameTest, TwoThreadsNeverGetTheSameName) {
  ASSERT_EQ(create_private_temp_folder(), 1);
  constexpr int kThreads = 8, kNames = 50;
  std::mutex m;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kNames; ++i) {
        char name[kTempNameSize];
        ASSERT_EQ(make_temp_name(name), 1);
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
// The letter wraps after Z: g_next 25 gives "Z" and 26 gives "A" again. The counter is plain and
// shared, so this source suits single-threaded tests only, and each test sets it to 0 first.
void counting_suffix(char* suffix, int32_t size) {
  suffix[0] = static_cast<char>('A' + g_next++ % 26);
  suffix[1] = '\0';
}

TEST_F(TempNameTest, ExistingFilesAndLinksAtACandidateAreNeverOpened) {
  std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "keep";
  std::ofstream(dir_ + "/zrnxA") << "existing";
  ASSERT_EQ(::symlink(victim.c_str(), (dir_ + "/zrnxB").c_str()), 0);
  // A check that follows links would call this name free, and a plain create would make the file
  // "missing" through it. Exclusive creation treats the link itself as a taken name.
  ASSERT_EQ(::symlink((dir_ + "/missing").c_str(), (dir_ + "/zrnxC").c_str()), 0);  // dangling
  g_next = 0;
  char name[kTempNameSize];
  ASSERT_EQ(make_temp_name_in(dir_.c_str(), kTempPrefix, counting_suffix, name), 1);
  // A is a file, B a link to a file and C a dangling link, so the fourth candidate is the first
  // free one.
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

// With all 26 candidates taken, the 100 attempts go round the alphabet almost four times and then
// fail. The result must be emptied, so a caller never sees the last candidate tried.
TEST_F(TempNameTest, GivesUpAfterItsAttempts) {
  for (char c = 'A'; c <= 'Z'; ++c) std::ofstream(dir_ + "/zrnx" + c) << "";
  g_next = 0;
  char name[kTempNameSize];
  EXPECT_EQ(make_temp_name_in(dir_.c_str(), kTempPrefix, counting_suffix, name), 0);
  EXPECT_STREQ(name, "");
  // Here the folder does not exist, so no suffix could help; null asks for random ones.
  EXPECT_EQ(make_temp_name_in((dir_ + "/no/such").c_str(), kTempPrefix, nullptr, name), 0);
  // The folder name alone has 256 characters, which leaves no room in the result even for its own
  // NUL.
  std::string long_folder(kTempNameSize, 'a');
  EXPECT_EQ(make_temp_name_in(long_folder.c_str(), kTempPrefix, nullptr, name), 0);
}

// The second call differs from the third: 0 means another name may work, while -1 means the folder
// itself is missing.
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
  // Held from the append until complete is set, so another holder of the lock never meets an entry
  // with only some of its fields.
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
  add_entry("\\Temp", "\\srv\\whole", 1);  // the first whole one counts
  // The path comes back as configured, although no such folder has to exist; looking up the entry
  // does not create or open anything.
  ASSERT_EQ(get_temp_folder(folder), 1);
  EXPECT_STREQ(folder, "\\srv\\whole");
}

// The \temp entry's folder in the server's form ("\" separators).
std::string server_form(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

TEST_F(TempNameTest, NamesLiveInTheTempEntrysFolderWhichStaysAsConfigured) {
  std::string uploads = dir_ + "/uploads";
  ASSERT_EQ(::mkdir(uploads.c_str(), 0700), 0);
  // The private folder exists too, so the names below show that the \temp entry is preferred, not
  // merely the only choice.
  ASSERT_EQ(create_private_temp_folder(), 1);
  // An unrelated entry comes first, so taking the head of the list would give the wrong folder.
  add_entry("\\docs", "\\srv\\docs", 1);
  add_entry("\\TEMP", server_form(uploads).c_str(), 1);
  char logical[kTempNameSize], physical[kTempNameSize];
  for (const char* prefix : {kTempPrefix, kUploadPrefix}) {
    ASSERT_EQ(make_temp_file_name(logical, physical, prefix), 1);
    std::string p = physical;
    ASSERT_EQ(p.rfind(uploads + "/" + prefix, 0), 0u) << p;
    // The extra 1 skips the slash: "uploads/zrnxup..." leaves "zrnxup...".
    std::string base = p.substr(uploads.size() + 1);
    EXPECT_EQ(std::string(logical), "\\Temp\\" + base);
    // This compares pointers, which works because the loop copies the two constants themselves.
    EXPECT_EQ(is_upload_file_name(base.c_str()), prefix == kUploadPrefix) << base;
  }
  char name[kTempNameSize];
  ASSERT_EQ(make_temp_name(name), 1);  // not in the private folder while \temp is configured
  EXPECT_EQ(std::string(name).rfind(uploads + "/zrnx", 0), 0u) << name;
  char folder[kTempNameSize];
  ASSERT_EQ(get_temp_folder(folder), 1);
  // The configured text keeps its "\" separators, while the physical file path checked above uses
  // "/".
  EXPECT_EQ(std::string(folder), server_form(uploads));
}

TEST_F(TempNameTest, AFolderThatCannotHoldTheFileSaysWhy) {
  add_entry("\\temp", server_form(dir_ + "/missing").c_str(), 1);
  char logical[kTempNameSize], physical[kTempNameSize];
  EXPECT_EQ(make_temp_file_name(logical, physical, kUploadPrefix), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_STREQ(physical, "");
  free_configuration(DataSourceEntries::kDrop);
  EXPECT_EQ(make_temp_file_name(logical, physical, kUploadPrefix), 0);
  // errno was ENOENT from the call before, so 0 shows that the function sets it itself and does
  // not leave an old value.
  EXPECT_EQ(errno, 0);  // no \temp entry
}

TEST_F(TempNameTest, UploadNames) {
  // The rule is the exact prefix, case included, and then exactly eight letters or digits: seven,
  // nine, a "-" among them or a character in front all fail.
  struct Case {
    const char* name;
    bool upload;
  } cases[] = {
      {"zrnxupAb3dEf9h", true},  {"zrnxupAb3dEf9", false},  {"zrnxupAb3dEf9hi", false},
      {"zrnxAb3dEf9h", false},   {"zrnxupAb3d-f9h", false}, {"zrnxup", false},
      {"xzrnxupAb3dEf9h", false}, {"ZRNXUPAb3dEf9h", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_upload_file_name(c.name), c.upload) << c.name;
}

// Only uploads older than an hour go; other temporary files, fresh uploads
// and links stay.
TEST_F(TempNameTest, OldUploadsAreRemoved) {
  add_entry("\\temp", server_form(dir_).c_str(), 1);
  std::time_t now = std::time(nullptr);
  auto file = [&](const std::string& name, std::time_t age) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "data";
    // The times are set after the stream has closed, since writing the data would make the file
    // fresh again.
    timeval times[2] = {{now - age, 0}, {now - age, 0}};
    EXPECT_EQ(::utimes(path.c_str(), times), 0);
  };
  // The ages are 3660 and 3540 seconds, one minute on each side of the limit. The same now goes to
  // remove_old_uploads, so a slow run does not shift them.
  file("zrnxupOLDOLD01", kUploadKeepSeconds + 60);
  file("zrnxupNEWNEW01", kUploadKeepSeconds - 60);
  file("zrnxOLDOLD01", 2 * kUploadKeepSeconds);  // GetTempFileName's
  file("kept.txt", 2 * kUploadKeepSeconds);
  // The link has a valid upload name and a target two hours old, so judging it by its target would
  // remove it.
  ASSERT_EQ(::symlink((dir_ + "/kept.txt").c_str(), (dir_ + "/zrnxupLINKLI01").c_str()), 0);
  EXPECT_EQ(remove_old_uploads(now), 1);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"zrnxupNEWNEW01", "zrnxOLDOLD01", "kept.txt", "zrnxupLINKLI01"}));
}

}  // namespace
}  // namespace zrn
