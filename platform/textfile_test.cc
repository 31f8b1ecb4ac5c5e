/*
 * Checks text-mode streams, whole-file reads and the no-replace rename against real files in /tmp.
 * A test writes known bytes, opens or renames the path, compares what comes back and unlinks the
 * file itself. Several stream tests depend on where a CR falls in the stream's buffer, since only
 * a CR that ends a read makes the reader look one byte ahead.
 */
#include "platform/textfile.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>


namespace zrn {
namespace {

// mkstemp fills in the X's in place, so path must be a writable array. The caller unlinks the
// file.
std::string write_temp(const std::string& bytes) {
  char path[] = "/tmp/zrnx_textXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return path;
}

std::string read_all(const std::string& path, const char* mode) {
  FILE* f = open_file(path.c_str(), mode);
  EXPECT_NE(f, nullptr);
  std::string out;
  for (int c; (c = std::getc(f)) != EOF;) out += static_cast<char>(c);
  std::fclose(f);
  return out;
}

TEST(TextMode, FoldsCrLfOnly) {
  struct Case { std::string raw, text; } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb", "a\rb"},          // a lone CR stays
      {"a\r\r\nb", "a\r\nb"},    // CR then CR LF
      {"x\r", "x\r"},            // CR at the end of the file
      {"\x1a" "z", "\x1a" "z"},  // Ctrl-Z is an ordinary byte
      {std::string("n\0ul\r\n", 6), std::string("n\0ul\n", 5)},
  };
  // Binary mode must give the raw bytes back, while the text stream and read_text_file must agree
  // on the folded text.
  for (const auto& c : cases) {
    std::string path = write_temp(c.raw);
    EXPECT_EQ(read_all(path, "r"), c.text);
    EXPECT_EQ(read_all(path, "rb"), c.raw);
    std::string whole;
    EXPECT_EQ(read_text_file(path.c_str(), whole, 1 << 20), 1);
    EXPECT_EQ(whole, c.text);
    unlink(path.c_str());
  }
}

TEST(TextMode, CrLfSplitAcrossReadsIsFolded) {
  // Large enough that the stream's buffer ends between a CR and its LF.
  std::string raw, text;
  for (int i = 0; i < 5000; ++i) {
    raw += "line\r\n";
    text += "line\n";
  }
  std::string path = write_temp(raw);
  EXPECT_EQ(read_all(path, "r"), text);
  unlink(path.c_str());
}

// A CR that ends one read makes the stream take the next byte ahead. The
// CR sits at several offsets so that one of them ends the stream's buffer.
std::string raw_with_lone_cr_at(int at) {
  return std::string(static_cast<size_t>(at), 'a') + "\rX" + std::string(100, 'b');
}

// Each is one less than a power of two: with an 8192-byte buffer, a CR at 8191 is the last byte of
// the first read.
constexpr int kLoneCrOffsets[] = {1023, 4095, 8191, 16383, 65535};

TEST(TextMode, PositionQueryKeepsTheByteReadAhead) {
  for (int at : kLoneCrOffsets) {
    std::string raw = raw_with_lone_cr_at(at);
    std::string path = write_temp(raw);
    FILE* f = open_file(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // One getc fills the whole buffer, so X may already be carried while the caller stands at 1.
    std::string text(1, static_cast<char>(std::getc(f)));
    EXPECT_EQ(std::ftell(f), 1) << at;
    // Reading on to the end shows that the query did not lose X.
    for (int c; (c = std::getc(f)) != EOF;) text += static_cast<char>(c);
    EXPECT_EQ(text, raw) << at;
    std::fclose(f);
    unlink(path.c_str());
  }
}

TEST(TextMode, WriteAfterLoneCrTakesTheNextBytesPlace) {
  for (int at : kLoneCrOffsets) {
    std::string raw = raw_with_lone_cr_at(at);
    std::string path = write_temp(raw);
    FILE* f = open_file(path.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i <= at; ++i) std::getc(f);  // up to and including the CR
    EXPECT_EQ(std::ftell(f), at + 1) << at;
    // C requires a positioning call between reading and writing on an update stream.
    ASSERT_EQ(std::fseek(f, 0, SEEK_CUR), 0);
    std::fputc('Y', f);
    // Closing flushes the Y, so the file can be read again below.
    std::fclose(f);
    raw[static_cast<size_t>(at) + 1] = 'Y';
    EXPECT_EQ(read_all(path, "rb"), raw) << at;
    unlink(path.c_str());
  }
}

TEST(TextMode, PushBackAfterCr) {
  std::string path = write_temp("a\rb");
  FILE* f = open_file(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::getc(f), 'a');
  EXPECT_EQ(std::getc(f), '\r');
  EXPECT_EQ(std::ungetc('\r', f), '\r');
  EXPECT_EQ(std::getc(f), '\r');
  EXPECT_EQ(std::getc(f), 'b');
  std::fclose(f);
  unlink(path.c_str());
}

TEST(ReadTextFile, RefusesOversizedAndMissing) {
  std::string path = write_temp("0123456789");
  std::string out;
  // Ten bytes arrive in the first chunk, and 0 + 10 > 5 refuses them.
  EXPECT_EQ(read_text_file(path.c_str(), out, 5), 0);
  EXPECT_EQ(read_text_file("/nonexistent/zrnx", out, 5), 0);
  unlink(path.c_str());
}

TEST(RenameNoReplace, RefusesExistingTarget) {
  std::string a = write_temp("a"), b = write_temp("b");
  EXPECT_EQ(rename_no_replace(a.c_str(), b.c_str()), -1);
  unlink(b.c_str());
  // Succeeds only if the refused rename left a in place.
  EXPECT_EQ(rename_no_replace(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(read_all(b, "r"), "a");
  unlink(b.c_str());
}

}  // namespace
}  // namespace zrn
