/*
 * Exercises the share rules through the guarded open, close and remove calls, on real files in a
 * temporary folder. One test runs a table of open pairs; the others cover plain opens, a second
 * name for the file, release on close, and a refused "w" open that must not truncate. The last
 * test checks what guarded_remove does with a folder and with a file.
 */
#include "platform/share.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/locks.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder with f.txt, which holds the 2 bytes "x\n", and removes the folder
// afterwards.
class ShareModes : public ::testing::Test {
 public:
  fs::path dir;
  std::string file;

  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/zrnx-share-XXXXXX";
    dir = ::mkdtemp(pattern);
    file = (dir / "f.txt").string();
    std::ofstream(file) << "x\n";
  }
  void TearDown() override { fs::remove_all(dir); }
};

// One pair of opens: held is opened first and stays open while other is tried; opens tells whether
// the second must succeed.
struct ShareCase {
  ShareMode held;
  const char* held_mode;
  const char* other_mode;
  ShareMode other_share;
  bool opens;
};

TEST_F(ShareModes, SecondOpenFollowsTheDenials) {
  const ShareCase cases[] = {
      {ShareMode::kDenyNone, "r", "r", ShareMode::kDenyNone, true},
      {ShareMode::kDenyNone, "r", "a+", ShareMode::kDenyNone, true},
      {ShareMode::kDenyRead, "r", "r", ShareMode::kDenyNone, false},
      {ShareMode::kDenyRead, "r", "w", ShareMode::kDenyNone, true},
      {ShareMode::kDenyWrite, "r", "r", ShareMode::kDenyNone, true},
      {ShareMode::kDenyWrite, "r", "w", ShareMode::kDenyNone, false},
      {ShareMode::kDenyWrite, "r", "a+", ShareMode::kDenyNone, false},
      {ShareMode::kDenyReadWrite, "a+", "r", ShareMode::kDenyNone, false},
      {ShareMode::kDenyReadWrite, "a+", "w", ShareMode::kDenyNone, false},
      // The other way: a denial the new stream asks for meets an access held.
      {ShareMode::kDenyNone, "r", "r", ShareMode::kDenyRead, false},
      {ShareMode::kDenyNone, "r", "r", ShareMode::kDenyWrite, true},
      {ShareMode::kDenyNone, "w", "r", ShareMode::kDenyWrite, false},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(std::string(c.held_mode) + " then " + c.other_mode);
    FILE* held = guarded_fsopen(file.c_str(), c.held_mode, c.held);
    ASSERT_NE(held, nullptr);
    FILE* other = guarded_fsopen(file.c_str(), c.other_mode, c.other_share);
    EXPECT_EQ(other != nullptr, c.opens);
    if (other == nullptr) {
      EXPECT_EQ(errno, EACCES);
    } else {
      guarded_fclose(other);
    }
    // Both streams are closed before the next case, which would otherwise meet the denials of this
    // one.
    guarded_fclose(held);
  }
}

TEST_F(ShareModes, DenialHoldsForPlainOpensAndOtherNamesUntilClosed) {
  FILE* held = guarded_fsopen(file.c_str(), "r", ShareMode::kDenyWrite);
  ASSERT_NE(held, nullptr);
  std::string link = (dir / "link.txt").string();
  // stat follows the link to f.txt, so both paths give the same device and inode.
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(guarded_fopen(link.c_str(), "w"), nullptr);  // another name of the file
  // Only writing is denied, so a plain read still opens while held is open.
  FILE* reader = guarded_fopen(file.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  guarded_fclose(reader);
  guarded_fclose(held);
  // The same write that was refused above now succeeds, which shows that closing held ended its
  // denial.
  FILE* writer = guarded_fopen(file.c_str(), "w");
  ASSERT_NE(writer, nullptr);
  guarded_fclose(writer);
}

TEST_F(ShareModes, RefusedWriteLeavesTheFileUntouched) {
  FILE* held = guarded_fsopen(file.c_str(), "r", ShareMode::kDenyWrite);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(guarded_fsopen(file.c_str(), "w", ShareMode::kDenyNone), nullptr);
  guarded_fclose(held);
  // A "w" open truncates at once, so a size of still 2 proves the refusal came before the file was
  // opened.
  EXPECT_EQ(fs::file_size(file), 2u);
}

TEST_F(ShareModes, RemoveDeletesFilesButNoFolder) {
  fs::create_directory(dir / "sub");
  // The folder is empty, so the C library's remove would delete it; guarded_remove must refuse.
  EXPECT_NE(guarded_remove((dir / "sub").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
  EXPECT_EQ(guarded_remove(file.c_str()), 0);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace zrn
