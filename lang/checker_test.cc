// The checker object, its file driver and its limits. The messages of the
// single tags are covered by the golden tests of tmplcheck.
#include "lang/checker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>


namespace zrn {
namespace {

// Captures what the checker writes.
class Capture {
 public:
  Capture() { stream_ = open_memstream(&buffer_, &size_); }
  ~Capture() {
    if (stream_) std::fclose(stream_);
    std::free(buffer_);
  }
  FILE* stream() { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* stream_ = nullptr;
};

class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/checker_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    checker_init(checker_);
    checker_use_stream(checker_, out_.stream());
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Checks the file at path as tmplcheck does: opened in binary mode.
  int check_file(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    int result = check_template_file(checker_, file);
    if (file != nullptr) std::fclose(file);
    return result;
  }

  std::string dir_;
  Capture out_;
  Checker checker_;
};

TEST_F(CheckerTest, FileAndTextGiveTheSameMessages) {
  const std::string text =
      "<html>\n<zrnSet x = 1>\n\n<zrnIf (>\n<zrnFoo>\n</zrnIf>\n<zrnFor #i# = 1 to 2 by 3>\n";
  EXPECT_EQ(check_file(write("a.zrm", text)), 1);
  std::string from_file = out_.text();
  EXPECT_NE(from_file, "");

  Capture second;
  checker_use_stream(checker_, second.stream());
  EXPECT_EQ(check_template_text(checker_, text.c_str()), 1);
  EXPECT_EQ(second.text(), from_file);
}

TEST_F(CheckerTest, CrLfFileIsReadAsText) {
  const std::string lf = "<p>\n<zrnSet x = 1>\n<zrnFoo>\n";
  std::string crlf = "<p>\r\n<zrnSet x = 1>\r\n<zrnFoo>\r\n";
  EXPECT_EQ(check_file(write("lf.zrm", lf)), 1);
  std::string expected = out_.text();
  Capture second;
  checker_use_stream(checker_, second.stream());
  EXPECT_EQ(check_file(write("crlf.zrm", crlf)), 1);
  EXPECT_EQ(second.text(), expected);
}

// The copy of a file keeps its text exactly, however long a run of white
// space or a word: the line numbers stay those of the file.
TEST_F(CheckerTest, LongWhiteSpaceAndWordsKeepTheirLines) {
  std::string text = "<p>" + std::string(300, '\n') + std::string(2000, 'w') + " <zrnFoo>\n";
  text += "<!-- c -->" + std::string(250, ' ') + "\n\n<zrnBar>\n";
  EXPECT_EQ(check_file(write("long.zrm", text)), 1);
  EXPECT_EQ(out_.text(), "301: Wrong zrnTag: zrnFoo\n303: Wrong zrnTag: zrnBar\n");
}

TEST_F(CheckerTest, ANulByteEndsTheTemplate) {
  std::string text = "<zrnFoo>\n";
  text += '\0';
  text += "<zrnBar>\n";
  EXPECT_EQ(check_file(write("nul.zrm", text)), 1);
  EXPECT_EQ(out_.text(), "1: Wrong zrnTag: zrnFoo\n");
}

// A pipe has no length: the loader reads it into a growing buffer.
TEST_F(CheckerTest, APipeIsReadToItsEnd) {
  std::string fifo = dir_ + "/fifo.zrm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "<p>line</p>\n";
  text += "<zrnFoo>\n";
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  EXPECT_EQ(check_file(fifo), 1);
  writer.join();
  EXPECT_EQ(out_.text(), "5001: Wrong zrnTag: zrnFoo\n");
}

// Without a stream (the file could not be opened) the check fails at once.
TEST_F(CheckerTest, NoStreamIsAFileThatCannotBeRead) {
  EXPECT_EQ(check_template_file(checker_, nullptr), 0);
  EXPECT_EQ(out_.text(), "Error: Open Template Failed\n");
}

// The file is read in chunks: a CR LF pair split between two of them folds
// like any other, wherever the split falls.
TEST_F(CheckerTest, CrLfSplitBetweenReadsFolds) {
  for (size_t at : {16383u, 16384u, 16385u, 32767u}) {
    std::string lf = std::string(at, ' ') + "\n<zrnFoo>\n\r<zrnBar>\r";
    std::string crlf = std::string(at, ' ') + "\r\n<zrnFoo>\r\n\r<zrnBar>\r";
    Capture first, second;
    checker_use_stream(checker_, first.stream());
    EXPECT_EQ(check_file(write("lf.zrm", lf)), 1);
    checker_use_stream(checker_, second.stream());
    EXPECT_EQ(check_file(write("crlf.zrm", crlf)), 1);
    EXPECT_EQ(second.text(), first.text()) << at;
    EXPECT_NE(first.text().find("2: Wrong zrnTag: zrnFoo\n"), std::string::npos) << first.text();
  }
}

TEST_F(CheckerTest, AFileWithoutALengthIsRead) {
  // Files of /proc report no length; such a file holds no tags.
  EXPECT_EQ(check_file("/proc/self/status"), 1);
  EXPECT_EQ(out_.text(), "");
}

TEST_F(CheckerTest, TemplateSizeLimit) {
  std::string at_limit(kMaxTemplateFileBytes, ' ');
  EXPECT_EQ(check_file(write("limit.zrm", at_limit)), 1);
  EXPECT_EQ(out_.text(), "");
  at_limit += 'x';
  EXPECT_EQ(check_file(write("over.zrm", at_limit)), 0);
  EXPECT_EQ(out_.text(), "Error: Template File Too Large\n");
  // The limit counts the text as read, CR LF folded into LF.
  std::string lines;
  while (lines.size() + 2 <= kMaxTemplateFileBytes) lines += " \n";
  lines.resize(kMaxTemplateFileBytes, ' ');
  std::string crlf_lines;
  for (char c : lines) {
    if (c == '\n') crlf_lines += '\r';
    crlf_lines += c;
  }
  Capture second;
  checker_use_stream(checker_, second.stream());
  EXPECT_EQ(check_file(write("crlf_limit.zrm", crlf_lines)), 1);
  EXPECT_EQ(check_file(write("crlf_over.zrm", crlf_lines + "\r")), 0);
  EXPECT_EQ(second.text(), "Error: Template File Too Large\n");
}

// A template of tags nested in each other's bodies, each on its own line.
std::string nested_template(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += i % 2 ? "<zrnFor #i# = 1 to 2>\n" : "<zrnWhile #1#>\n";
  for (int i = levels - 1; i >= 0; --i) text += i % 2 ? "</zrnFor>\n" : "</zrnWhile>\n";
  return text;
}

TEST_F(CheckerTest, NestingLimit) {
  EXPECT_EQ(check_template_text(checker_, nested_template(kMaxCheckNesting).c_str()), 1);
  EXPECT_EQ(out_.text(), "");

  Capture second;
  checker_use_stream(checker_, second.stream());
  std::string over = nested_template(kMaxCheckNesting + 1);
  EXPECT_EQ(check_template_text(checker_, over.c_str()), 1);
  std::string tag = kMaxCheckNesting % 2 ? "zrnFor" : "zrnWhile";
  std::string line = std::to_string(kMaxCheckNesting + 1);
  std::string head = kMaxCheckNesting % 2 ? "<zrnFor #i# = 1 to 2>\n" : "<zrnWhile #1#>\n";
  EXPECT_EQ(second.text(), head + line + ": Nesting too deep, " + tag + " not checked\n");
}

TEST_F(CheckerTest, DeepNestingDoesNotExhaustTheStack) {
  std::string deep = nested_template(200000);
  EXPECT_EQ(check_template_text(checker_, deep.c_str()), 1);
  EXPECT_NE(out_.text().find("Nesting too deep"), std::string::npos);
}

TEST_F(CheckerTest, LongSourceLineIsCutInTheEcho) {
  std::string text = "<zrnSet x = 1>" + std::string(10000, 'y') + "\n";
  EXPECT_EQ(check_template_text(checker_, text.c_str()), 1);
  std::string out = out_.text();
  std::string message = "1: Syntax error with the variable in zrnSet\n";
  ASSERT_GT(out.size(), message.size());
  std::string echo = out.substr(0, out.size() - message.size());
  EXPECT_EQ(out.substr(echo.size()), message);
  EXPECT_EQ(echo.size(), static_cast<size_t>(kEchoBufferSize - 1));
  EXPECT_EQ(echo.back(), '\n');
  EXPECT_EQ(echo.compare(0, 14, "<zrnSet x = 1>"), 0);
}

// The servers' checker does not parse print body tokens as expressions.
TEST_F(CheckerTest, PrintBodyExpressionsOnlyWhenSwitchedOn) {
  const char* text = "<zrnPrint>total #(sum#</zrnPrint>\n";
  EXPECT_EQ(check_template_text(checker_, text), 1);
  EXPECT_EQ(out_.text(), "");
  checker_.check_body_expressions = true;
  EXPECT_EQ(check_template_text(checker_, text), 1);
  EXPECT_EQ(out_.text(), "<zrnPrint>total #(sum#</zrnPrint>\n");
}

TEST_F(CheckerTest, EchoMarkBelongsToOneRun) {
  const char* text = "<zrnSet x = 1>\n";
  EXPECT_EQ(check_template_text(checker_, text), 1);
  EXPECT_EQ(check_template_text(checker_, text), 1);
  std::string once = "<zrnSet x = 1>\n1: Syntax error with the variable in zrnSet\n";
  EXPECT_EQ(out_.text(), once + once);
}

TEST_F(CheckerTest, CheckTagChecksOneTag) {
  const char* text = "zrnSet #a# = (> rest";
  Parser p;
  p.quote_flag = 1;
  p.pos = 6;  // after the name
  EXPECT_TRUE(check_tag(checker_, p, "zrnSet", text));
  EXPECT_EQ(out_.text(), "zrnSet #a# = (> rest\n1: Syntax error with the expression after = in zrnSet\n");
  EXPECT_EQ(p.pos, 15);
}

}  // namespace
}  // namespace zrn
