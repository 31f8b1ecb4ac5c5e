/*
 * Checks the plain-file reply against real files in a temporary folder, reading back what the
 * context's reply holds, and checks the value macros on bare HeapText values without a request.
 */
#include "engine/forms/special_fields.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/context.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder and context. Buffering is switched on so that the output stays in
// the reply's chunks, where held() joins it.
class PlainFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrnx-plain-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ctx_.reply.buffering = 1;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string held() const {
    std::string text;
    for (const OutputChunk* c = ctx_.reply.chunks.head(); c != nullptr; c = c->next.get()) {
      text.append(c->text, c->used);
    }
    return text;
  }

  fs::path root_;
  RequestContext ctx_;
};

TEST_F(PlainFileTest, OnlyARegularFileIsCopied) {
  fs::create_directory(root_ / "folder");
  // Nothing ever writes to this pipe, so a blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  for (const char* name : {"missing", "folder", "pipe"}) {
    EXPECT_EQ(send_file_as_is(ctx_, (root_ / name).c_str()), 0) << name;
  }
  EXPECT_EQ(send_file_as_is(ctx_, ""), 0);
  EXPECT_EQ(held(), "");
}

TEST_F(PlainFileTest, CopiesTextWithBackslashPaths) {
  // Binary mode puts the CR LF pairs on disk exactly as written.
  std::ofstream(root_ / "page.htm", std::ios::binary) << "a\r\nb\r\n\r\nc";
  std::string server_form = root_.string() + "\\page.htm";
  EXPECT_EQ(send_file_as_is(ctx_, server_form.c_str()), 1);
  EXPECT_EQ(held(), "a\nb\n\nc");
}

// Compares lengths, since the text depends on the clock: 10 for a date, 8 for a time, and 10 + 1 +
// 8 = 19 for both.
TEST(ValueMacroTest, OnlyAWholeMacroIsReplaced) {
  struct Case {
    const char* value;
    int replaced;
    size_t length;
  } cases[] = {{"CurrentDate()", 1, 10}, {"currenttime()", 1, 8}, {"CURRENTDATETIME()", 1, 19},
               {"CurrentDate() ", 0, 14}, {"CurrentDate", 0, 11},  {"", 0, 0}};
  for (const Case& c : cases) {
    HeapText value;
    text_assign(value, c.value);
    EXPECT_EQ(apply_value_macro(value), c.replaced) << c.value;
    EXPECT_EQ(std::string(value.c_str()).size(), c.length) << c.value;
  }
  HeapText none;
  EXPECT_EQ(apply_value_macro(none), 0);
  EXPECT_TRUE(none.is_null());
}

}  // namespace
}  // namespace zrn
