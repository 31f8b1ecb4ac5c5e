/*
 * Checks the profile reader and writer against real files, mostly through the public functions
 * that take a path. The fixture gives its tests a fresh folder with one path, test.ini, which does
 * not exist until a test writes it. Reading and writing rules are tables of cases: raw bytes go
 * in, and the value read or the whole file afterwards is compared. Separate tests cover the
 * limits, refused input, file modes, links and parallel writers. The tests of parse_decimal and
 * profile_parse need no file.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zrn {
namespace {

// A fresh folder under the test's temporary folder, removed afterwards.
class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/zrnx-profile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/test.ini";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the next call reads it. Binary mode keeps CR LF as given.
  void write_raw(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string read_raw() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string get(const char* section, const char* key, const char* def = "DEF", int32_t size = 1024) {
    // The filler byte is not zero, so the strlen check below notices a missing terminator or a
    // wrong returned length.
    std::vector<char> buf(size > 0 ? size : 1, '\x7f');
    int32_t n = read_profile_string(path_.c_str(), section, key, def, buf.data(), size);
    std::string out(buf.data(), static_cast<size_t>(n));
    EXPECT_EQ(out.size(), std::strlen(buf.data()));
    return out;
  }

  std::string dir_, path_;
};

struct ReadCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;  // with the default "DEF"
};

// A result of "DEF" means the key counted as absent, which is how the empty-value cases are told
// from real values. In the case with duplicate sections, S first has only A, the K of T is
// skipped, and the K of the later "[s]" gives 2. The last case has two bytes that differ like
// upper and lower case in Latin-1; folding ASCII alone keeps them different.
const ReadCase kReadCases[] = {
    {"plain", "[Main]\nEXEPath=c:\\x\n", "Main", "EXEPath", "c:\\x"},
    {"section case", "[mAIN]\nKey=v\n", "Main", "Key", "v"},
    {"key case", "[Main]\nkEY=v\n", "MAIN", "Key", "v"},
    {"blanks around names and value", "  [ Main ]  \n \t Key \t=  some value \t\n", "Main", "Key", "some value"},
    {"double quotes removed", "[S]\nK=\"  quoted  \"\n", "S", "K", "  quoted  "},
    {"single quotes removed", "[S]\nK='x'\n", "S", "K", "x"},
    {"only one pair removed", "[S]\nK=\"\"x\"\"\n", "S", "K", "\"x\""},
    {"unmatched quote kept", "[S]\nK=\"x\n", "S", "K", "\"x"},
    {"first key wins", "[S]\nK=1\nK=2\n", "S", "K", "1"},
    {"first key wins across duplicate sections", "[S]\nA=0\n[T]\nK=t\n[s]\nK=2\n", "S", "K", "2"},
    {"first of two sections", "[S]\nK=1\n[S]\nK=2\n", "S", "K", "1"},
    {"CR LF folded", "[S]\r\nK=v\r\n", "S", "K", "v"},
    {"lone CR stays in value", "[S]\nK=a\rb\n", "S", "K", "a\rb"},
    {"empty value is absent", "[S]\nK=\n", "S", "K", "DEF"},
    {"blank value is absent", "[S]\nK=   \n", "S", "K", "DEF"},
    {"first empty key hides later one", "[S]\nK=\nK=2\n", "S", "K", "DEF"},
    {"comment line", "[S]\n;K=1\nK=2\n", "S", "K", "2"},
    {"indented comment", "[S]\n   ; K=1\n", "S", "K", "DEF"},
    {"key before any section", "K=1\n[S]\n", "S", "K", "DEF"},
    {"missing key", "[S]\nA=1\n", "S", "K", "DEF"},
    {"missing section", "[T]\nK=1\n", "S", "K", "DEF"},
    {"value keeps inner equals", "[S]\nK=a=b\n", "S", "K", "a=b"},
    {"line without equals is no value", "[S]\nK\n", "S", "K", "DEF"},
    {"no final line end", "[S]\nK=last", "S", "K", "last"},
    {"section name with blanks inside", "[File IO]\nK=f\n", "file io", "K", "f"},
    {"bytes above 0x7f compare exactly", "[S]\n\xc4k=1\n", "S", "\xe4k", "DEF"},
};

TEST_F(ProfileFileTest, ReadRules) {
  for (const ReadCase& c : kReadCases) {
    write_raw(c.text);
    EXPECT_EQ(get(c.section, c.key), c.expected) << c.name;
  }
}

TEST_F(ProfileFileTest, MissingFileReadsAsDefaults) {
  EXPECT_EQ(get("S", "K"), "DEF");
  // A null default counts as empty text.
  EXPECT_EQ(get("S", "K", nullptr), "");
  ProfileFile file;
  EXPECT_EQ(profile_load(path_.c_str(), file), 0);
  EXPECT_EQ(read_profile_int(path_.c_str(), "S", "K", 42), 42);
}

TEST_F(ProfileFileTest, ValueIsCutToTheBuffer) {
  write_raw("[S]\nK=abcdefghij\n");
  // Ten characters need a buffer of 11. With 10 the last one is cut, with 1 there is room for the
  // terminator alone, and a default is cut in the same way.
  EXPECT_EQ(get("S", "K", "DEF", 11), "abcdefghij");
  EXPECT_EQ(get("S", "K", "DEF", 10), "abcdefghi");
  EXPECT_EQ(get("S", "K", "DEF", 1), "");
  EXPECT_EQ(get("S", "Other", "longdefault", 5), "long");
}

TEST_F(ProfileFileTest, ServerFormPathsReachTheFile) {
  write_raw("[S]\nK=v\n");
  std::string server_form = dir_ + "\\test.ini";
  char buf[16];
  // The 1 is the number of characters stored for "v", not a success flag.
  EXPECT_EQ(read_profile_string(server_form.c_str(), "S", "K", "", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "v");
}

TEST_F(ProfileFileTest, TooLargeFileIsRefused) {
  // The first two lines take 8 bytes, so the file is 8 bytes over the limit although its key would
  // be easy to find.
  write_raw("[S]\nK=v\n" + std::string(kProfileMaxBytes, ';'));
  ProfileFile file;
  EXPECT_EQ(profile_load(path_.c_str(), file), -1);
  EXPECT_EQ(get("S", "K"), "DEF");
  // A write has to refuse as well: going on without the old text would throw the file's contents
  // away.
  EXPECT_EQ(write_profile_string(path_.c_str(), "S", "K", "w"), 0);
}

struct IntCase {
  const char* value;
  int32_t expected;  // default 7
};

// "42abc" stops at the first character that is no digit. "- 1" has a blank after the sign and so
// is no number. 2147483648 is one above the largest value and gives the default 7.
TEST_F(ProfileFileTest, IntegersReadLikeScanf) {
  const IntCase cases[] = {
      {"12", 12}, {"  -3", -3}, {"+5", 5}, {"42abc", 42}, {"abc", 7}, {"- 1", 7},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", 7}, {"99999999999999999999", 7},
  };
  for (const IntCase& c : cases) {
    write_raw(std::string("[S]\nN=") + c.value + "\n");
    EXPECT_EQ(read_profile_int(path_.c_str(), "S", "N", 7), c.expected) << c.value;
  }
}

// The start value 5 shows whether *out was touched. 4294967346 is 2^32 + 50, so a reader that
// merely cut the number to 32 bits would return 50 instead of -1.
TEST(ParseDecimal, TellsNoNumberFromOutOfRange) {
  const struct {
    const char* text;
    int result;
    int32_t value;  // 5 when untouched
  } cases[] = {
      {" \t-12x", 1, -12}, {"abc", 0, 5}, {"", 0, 5}, {"+", 0, 5}, {"2147483647", 1, INT32_MAX},
      {"-2147483648", 1, INT32_MIN}, {"2147483648", -1, 5}, {"-2147483649", -1, 5},
      {"4294967346", -1, 5}, {"99999999999999999999", -1, 5},
  };
  for (const auto& c : cases) {
    int32_t value = 5;
    EXPECT_EQ(parse_decimal(c.text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST_F(ProfileFileTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);  // opening it would wait for a writer
  ProfileFile file;
  // Must return at once: load_text checks the file type before it opens anything. The folder below
  // is refused by the same check.
  EXPECT_EQ(profile_load(path_.c_str(), file), -1);
  // Without the refusal the rename would put a regular file in place of the FIFO.
  EXPECT_EQ(write_profile_string(path_.c_str(), "S", "K", "v"), 0);
  EXPECT_EQ(profile_load(dir_.c_str(), file), -1);
}

TEST_F(ProfileFileTest, WriteCreatesFileWithPrivateMode) {
  ASSERT_EQ(write_profile_string(path_.c_str(), "Admin", "AdminPassword", "secret"), 1);
  EXPECT_EQ(read_raw(), "[Admin]\nAdminPassword=secret\n");
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfileFileTest, WriteKeepsTheModeOfAnExistingFile) {
  write_raw("[S]\nK=1\n");
  // 0640 differs from the 0600 of a new file, so the check below fails if the old mode is not
  // carried over.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  ASSERT_EQ(write_profile_string(path_.c_str(), "S", "K", "2"), 1);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

struct WriteCase {
  const char* name;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// The whole file is compared, so a change to any other line shows up. In the first case the new
// line takes the caller's spelling "k", the duplicate "K=dup" stays, and so does the K of section
// T. Where section S is appended, the old last line "B=2" has no line end and must gain one.
const WriteCase kWriteCases[] = {
    {"replace first match keeps the rest", "; top\n[S]\nA=1\nK=old\nK=dup\n[T]\nK=t\n", "s", "k", "new",
     "; top\n[S]\nA=1\nk=new\nK=dup\n[T]\nK=t\n"},
    {"add key after the section's last key", "[S]\nA=1\n\n[T]\nB=2\n", "S", "K", "v",
     "[S]\nA=1\nK=v\n\n[T]\nB=2\n"},
    {"add key to empty section", "[S]\n[T]\nB=2\n", "S", "K", "v", "[S]\nK=v\n[T]\nB=2\n"},
    {"add section at the end", "[T]\nB=2", "S", "K", "v", "[T]\nB=2\n[S]\nK=v\n"},
    {"empty value deletes", "[S]\nA=1\nK=v\nB=2\n", "S", "K", "", "[S]\nA=1\nB=2\n"},
    {"null value deletes", "[S]\nK=v\n", "S", "K", nullptr, "[S]\n"},
    {"key in a later section of the same name", "[S]\nA=1\n[S]\nK=v\n", "S", "K", "w",
     "[S]\nA=1\n[S]\nK=w\n"},
    {"CR LF file is rewritten with LF", "[S]\r\nK=v\r\n", "S", "K", "w", "[S]\nK=w\n"},
    {"comments stay", "[S]\n;K=c\nK=v\n", "S", "K", "w", "[S]\n;K=c\nK=w\n"},
};

TEST_F(ProfileFileTest, WriteRules) {
  for (const WriteCase& c : kWriteCases) {
    write_raw(c.before);
    EXPECT_EQ(write_profile_string(path_.c_str(), c.section, c.key, c.value), 1) << c.name;
    EXPECT_EQ(read_raw(), c.after) << c.name;
  }
}

// Success here means that the key is absent afterwards. rewrite reports no change, so the file is
// not created just to hold nothing.
TEST_F(ProfileFileTest, DeletingAnAbsentKeyCreatesNothing) {
  EXPECT_EQ(write_profile_string(path_.c_str(), "S", "K", ""), 1);
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);
}

// The first case would smuggle in a second key through the value. The others would give a line
// that reads back as something else, or a name that is empty or blank.
TEST_F(ProfileFileTest, WritesThatWouldChangeTheStructureAreRefused) {
  write_raw("[S]\nK=v\n");
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } bad[] = {
      {"S", "K", "x\nAdminPassword=1"}, {"S", "K", "x\r"}, {"S", "K=1", "x"}, {"S", ";K", "x"},
      {"S", "[K", "x"},                 {"S]", "K", "x"},  {"S\n", "K", "x"}, {"", "K", "x"},
      {"S", "", "x"},                   {"S", "  ", "x"},  {nullptr, "K", "x"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(write_profile_string(path_.c_str(), b.section, b.key, b.value), 0)
        << (b.section ? b.section : "(null)") << "/" << b.key;
  }
  // Checked once after the loop, since one accepted write would be enough to change the text.
  EXPECT_EQ(read_raw(), "[S]\nK=v\n");
}

TEST_F(ProfileFileTest, WriteReplacesASymbolicLinkInsteadOfFollowingIt) {
  std::string target = dir_ + "/target.ini";
  std::ofstream(target) << "[S]\nK=target\n";
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  ASSERT_EQ(write_profile_string(path_.c_str(), "S", "K", "new"), 1);
  std::ifstream in(target);
  std::string first;
  std::getline(in, first);
  // The second getline replaces the header line "[S]" with the key line of the target.
  std::getline(in, first);
  EXPECT_EQ(first, "K=target");
  struct stat st;
  // lstat looks at the path itself; stat would follow a link that was still there and report a
  // regular file either way.
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(ProfileFileTest, WriteInMissingFolderFails) {
  std::string missing = dir_ + "/no/such.ini";
  // The missing file loads as empty text, so the failure comes only when the temporary file cannot
  // be created in the missing folder.
  EXPECT_EQ(write_profile_string(missing.c_str(), "S", "K", "v"), 0);
}

// The threads write 8 * 20 = 160 different keys to one file that starts out missing. Each write
// replaces the whole file, so a load outside the lock would show as a count below 160. The threads
// ignore the write results because the count also reveals a failed write.
TEST_F(ProfileFileTest, ConcurrentWritersLoseNoKey) {
  constexpr int kThreads = 8, kKeys = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "K" + std::to_string(t) + "_" + std::to_string(k);
        write_profile_string(path_.c_str(), "S", key.c_str(), "v");
      }
    });
  }
  for (auto& th : threads) th.join();
  ProfileFile file;
  ASSERT_EQ(profile_load(path_.c_str(), file), 1);
  EXPECT_EQ(file.values.size(), static_cast<size_t>(kThreads * kKeys));
  // No temporary file is left beside it.
  std::string listing;
  // A leftover temporary file would be listed too, as its name is the path plus a suffix.
  FILE* ls = ::popen(("ls -A '" + dir_ + "'").c_str(), "r");
  char line[256];
  while (std::fgets(line, sizeof line, ls)) listing += line;
  ::pclose(ls);
  EXPECT_EQ(listing, "test.ini\n");
}

TEST(ProfileParse, ParsedTextAnswersLikeTheFile) {
  ProfileFile file;
  profile_parse("[A]\nX=1\n[B]\nX=2\n", file);
  ASSERT_NE(profile_find(file, "b", "x"), nullptr);
  EXPECT_EQ(*profile_find(file, "b", "x"), "2");
  EXPECT_EQ(profile_find(file, "C", "X"), nullptr);
  EXPECT_EQ(profile_find(file, nullptr, "X"), nullptr);
  char buf[4];
  // Size 0 stores nothing and returns 0, although the key exists.
  EXPECT_EQ(profile_get_string(file, "A", "X", "", buf, 0), 0);
}

}  // namespace
}  // namespace zrn
