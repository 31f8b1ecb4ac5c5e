#include "engine/core/file_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/core/context.h"
#include "runtime/config.h"
#include "testing/code_config.h"
#include "testing/test_config.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::CodeConfig;
using testing_support::TestConfigFolder;
using testing_support::variable_value;

// A tree of folders with nested entries:
//   \all          -> pub           read, write, no password (listed first)
//   \pub          -> pub           read, write
//   \pub\private  -> pub/private   read, write; passwords "pw" (read), "wpw" (write)
//   \pub\inner    -> ro            (a longer logical prefix into another folder)
//   \ro           -> ro            read only
//   \dup          -> pub, \dup -> ro (equal logical paths: the earlier wins)
// secret/ lies outside every entry; pub/escape and pub/esc.txt link into it.
class FilePaths : public ::testing::Test {
 public:
  TestConfigFolder folder;
  fs::path root;
  CodeConfig config;
  RequestContext ctx;

  void SetUp() override {
    root = fs::canonical(folder.root());
    for (const char* dir : {"pub/private", "pub/tpl", "ro", "secret", "elsewhere"}) folder.make_folder(dir);
    TestConfigFolder::write(root / "secret/s.txt", "secret");
    fs::create_directory_symlink(root / "secret", root / "pub/escape");
    fs::create_symlink(root / "secret/s.txt", root / "pub/esc.txt");
    fs::create_symlink(root / "secret/none.txt", root / "pub/dangle");
    fs::create_directory_symlink(root / "pub/private", root / "pub/inside");
    const char* entries[][6] = {
        {"\\all", "pub", "1", "1", "", ""},
        {"\\pub", "pub", "1", "1", "", ""},
        {"\\pub\\private", "pub/private", "1", "1", "pw", "wpw"},
        {"\\pub\\inner", "ro", "1", "1", "", ""},
        {"\\ro", "ro", "1", "0", "", ""},
        {"\\dup", "pub", "1", "1", "", ""},
        {"\\dup", "ro", "1", "1", "", ""},
    };
    for (const auto& e : entries) {
      config.file_path(e[0], (root / e[1]).string(), std::stoi(e[2]), std::stoi(e[3]), e[4], e[5]);
    }
    ctx.config = config.store();
    folder.write_message_ini("[ErrorMsg]\n10510c=no path #CurFileName__#\n");
    set_template_dir("pub/tpl");
  }

  void set_template_dir(const char* relative) {
    std::string dir = (root / relative).string();
    for (char& ch : dir) {
      if (ch == '/') ch = '\\';
    }
    text_copy_bounded(ctx.run.template_dir, sizeof ctx.run.template_dir, dir.c_str());
  }

  // The physical path relative to root, or the error code of the refusal.
  std::string resolve(const char* path, const char* mode, const char* password, int32_t size = kFilePathSize) {
    char physical[kFilePathSize] = "junk";
    ctx.run.last_error_code[0] = '\0';
    if (!resolve_file_path(ctx, path, physical, size, mode, password, kNotOutside)) {
      EXPECT_STREQ(physical, "");
      return std::string("error ") + ctx.run.last_error_code;
    }
    std::string prefix = root.string() + "/";
    std::string out = physical;
    return out.compare(0, prefix.size(), prefix) == 0 ? out.substr(prefix.size()) : out;
  }
};

struct ResolveCase {
  const char* path;
  const char* mode;
  const char* password;
  const char* expected;
};

TEST_F(FilePaths, ResolutionTable) {
  const ResolveCase cases[] = {
      // Logical paths: longest prefix on whole components, case ignored.
      {"/pub/a.txt", "r", nullptr, "pub/a.txt"},
      {"\\PUB\\a.txt", "r", nullptr, "pub/a.txt"},
      {"pub\\a.txt", "r", nullptr, "pub/a.txt"},
      {"\\pub\\inner\\a.txt", "r", nullptr, "ro/a.txt"},
      {"\\Pub\\Inner\\a.txt", "r", nullptr, "ro/a.txt"},
      {"\\dup\\a.txt", "r", nullptr, "pub/a.txt"},
      {"\\pubx\\a.txt", "r", nullptr, "error 10510"},
      {"\\nosuch\\a.txt", "r", nullptr, "error 10510"},
      {"", "r", nullptr, "error 10510"},
      // Physical names keep their case.
      {"\\pub\\A.TXT", "r", nullptr, "pub/A.TXT"},
      // Missing folders below an entry are taken as written.
      {"\\pub\\new\\deeper\\x.txt", "w", nullptr, "pub/new/deeper/x.txt"},
      // "..", "." and "./" in the wrong place.
      {"\\pub\\..\\secret\\s.txt", "r", nullptr, "error 10510"},
      {"\\pub\\private\\..\\a.txt", "r", nullptr, "error 10510"},
      {"\\pub\\..", "r", nullptr, "error 10510"},
      {"\\pub\\.\\a.txt", "r", nullptr, "error 10510"},
      {"sub/./a.txt", "r", nullptr, "error 10510"},
      {"x.\\a.txt", "r", nullptr, "error 10510"},
      // Paths relative to the template folder.
      {"./notes.txt", "r", nullptr, "pub/tpl/notes.txt"},
      {".\\notes.txt", "r", nullptr, "pub/tpl/notes.txt"},
      {"./../a.txt", "r", nullptr, "error 10510"},
      {"./sub/./a.txt", "r", nullptr, "error 10510"},
      // Nested entries: the deepest decides, however the path reached it.
      {"\\pub\\private\\a.txt", "r", nullptr, "error 10650"},
      {"\\pub\\private\\a.txt", "r", "pw", "pub/private/a.txt"},
      {"\\pub\\private\\a.txt", "r", "PW", "error 10650"},
      {"\\all\\private\\a.txt", "r", nullptr, "error 10650"},
      {"\\pub\\inside\\a.txt", "r", nullptr, "error 10650"},
      {"\\all\\inside\\a.txt", "r", "pw", "pub/private/a.txt"},
      {"\\pub\\private\\a.txt", "w", "pw", "error 10660"},
      {"\\pub\\private\\a.txt", "w", "wpw", "pub/private/a.txt"},
      {"\\pub\\private\\a.txt", "a+", "wpw", "error 10650"},
      {"./../private/a.txt", "r", "pw", "error 10510"},
      // Read and write flags.
      {"\\ro\\a.txt", "r", nullptr, "ro/a.txt"},
      {"\\ro\\a.txt", "w", nullptr, "error 10530"},
      {"\\ro\\a.txt", "a+", nullptr, "error 10530"},
      {"\\pub\\a.txt", "a+", nullptr, "pub/a.txt"},
      // Symbolic links that leave an entry's folder.
      {"\\pub\\escape\\s.txt", "r", nullptr, "error 10510"},
      {"\\pub\\esc.txt", "r", nullptr, "error 10510"},
      {"\\pub\\dangle", "w", nullptr, "error 10510"},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.mode);
    EXPECT_EQ(resolve(c.path, c.mode, c.password), c.expected);
  }
}

TEST_F(FilePaths, RequestPermissionsOfAnUntrustedScript) {
  ctx.perms.perm_file_read = 0;
  EXPECT_EQ(resolve("\\pub\\a.txt", "r", nullptr), "error 10520");
  EXPECT_EQ(resolve("\\pub\\a.txt", "w", nullptr), "pub/a.txt");
  EXPECT_EQ(resolve("\\pub\\a.txt", "a+", nullptr), "error 10530");
  EXPECT_EQ(resolve("./a.txt", "r", nullptr), "error 10520");
  ctx.perms.perm_file_read = 1;
  ctx.perms.perm_file_write = 0;
  EXPECT_EQ(resolve("\\pub\\a.txt", "w", nullptr), "error 10530");
  EXPECT_EQ(resolve("\\pub\\a.txt", "r", nullptr), "pub/a.txt");
}

TEST_F(FilePaths, TemplateFolderOutsideEveryEntry) {
  set_template_dir("elsewhere");
  EXPECT_EQ(resolve("./a.txt", "r", nullptr), "error 10520");
  EXPECT_EQ(resolve("./a.txt", "w", nullptr), "error 10530");
  ctx.run.template_dir[0] = '\0';
  EXPECT_EQ(resolve("./a.txt", "r", nullptr), "error 10510");
}

TEST_F(FilePaths, LengthLimits) {
  std::string path = "\\pub\\" + std::string(250, 'a');  // 255 characters
  EXPECT_EQ(resolve(path.c_str(), "r", nullptr, kShortFilePathSize), "error 10510");  // the physical path is longer
  std::string physical_room = resolve(path.c_str(), "r", nullptr);
  EXPECT_EQ(physical_room, "pub/" + std::string(250, 'a'));
  std::string too_long = "\\pub\\" + std::string(251, 'a');
  EXPECT_EQ(resolve(too_long.c_str(), "r", nullptr, kShortFilePathSize), "error 10510");
}

TEST_F(FilePaths, CurFileNameNamesThePathAsGiven) {
  resolve("/nosuch/x.txt", "r", nullptr);
  EXPECT_EQ(variable_value(ctx, "CurFileName__"), "/nosuch/x.txt");
  resolve("/pub/ok.txt", "r", nullptr);
  EXPECT_EQ(variable_value(ctx, "CurFileName__"), "/pub/ok.txt");
}

// The page of a refused path is written with the configuration let go: an
// expression in it may even reload the configuration (the process's, read
// from its file).
TEST_F(FilePaths, RefusalPageRunsWithTheConfigurationFree) {
  ctx.config = ConfigStore{};
  TestConfigFolder::write(folder.root() / "config" / kServerIniName,
                          "[Admin]\nAdminPassword=pw\n[File IO]\nFileIOLogicalPath1=\\late\nFileIOPhysicalPath1=" +
                              (root / "pub").string() + "\nFileRead1=1\nFileWrite1=1\n");
  folder.write_message_ini("[ErrorMsg]\n10510c=reloaded#ZrnIniRefresh(\"pw\")#\n");
  EXPECT_EQ(resolve("\\late\\a.txt", "r", nullptr), "error 10510");
  EXPECT_EQ(resolve("\\late\\a.txt", "r", nullptr), "pub/a.txt");
}

TEST(FilePathsWithoutEntries, EveryPathIsRefused) {
  TestConfigFolder folder;
  Configuration without_entries;
  RequestContext ctx;
  ctx.config.record = &without_entries;
  text_copy_bounded(ctx.run.template_dir, sizeof ctx.run.template_dir, folder.root().c_str());
  char physical[kFilePathSize];
  EXPECT_EQ(resolve_file_path(ctx, "\\data\\a.txt", physical, sizeof physical, "r", nullptr, kNotOutside), 0);
  EXPECT_STREQ(ctx.run.last_error_code, "10510");
  EXPECT_EQ(resolve_file_path(ctx, "./a.txt", physical, sizeof physical, "r", nullptr, kNotOutside), 0);
  EXPECT_STREQ(ctx.run.last_error_code, "10520");
}

}  // namespace
}  // namespace zrn
