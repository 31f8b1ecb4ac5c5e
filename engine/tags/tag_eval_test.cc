/*
 * Runs the three tags through the real template interpreter and checks what they leave behind: the
 * level's result, variables, files, the last error code, the log and the reply. The fixture builds
 * a fresh temporary folder with its own configuration for each test, and a test then sets
 * variables and files, calls run() with a tag and looks at the traces. Variables live in the
 * shared request context, so within one test they last from one run to the next. The configuration
 * is reloaded only by load() or by the refresh tag itself.
 */
#include "engine/tags/tag_eval.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/core/context.h"
#include "engine/core/interpreter.h"
#include "engine/tags/tag_variable.h"
#include "runtime/config.h"
#include "testing/test_config.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::TestConfigFolder;
using testing_support::variable_value;

// The tests compare the codes 10510, 10520, 10530 and 10710 through last_error_code; the texts
// beside them are not compared.
constexpr const char* kMessages =
    "[ErrorMsg]\n00000header=[\n00000c=|\n00000e=|\n00000t=|\n00000footer=]\n"
    "10510c=no path\n10520c=read denied\n10530c=write denied\n10710c=refused\n";

// Template texts run against a configuration with a file entry \files
// (read and write) and \ro (read only); the reply is held in memory.
class EvalTags : public ::testing::Test {
 public:
  TestConfigFolder folder;
  fs::path files;
  fs::path ro;
  fs::path log_dir;
  RequestContext ctx;

  void SetUp() override {
    // Resolved to real paths first, because later tests build expected log lines from files; a
    // symbolic link in the temporary path would otherwise allow two spellings of one file.
    files = fs::canonical(folder.make_folder("files"));
    ro = fs::canonical(folder.make_folder("ro"));
    log_dir = folder.make_folder("log");
    folder.write_message_ini(kMessages);
    load(1, "Secret");
    ctx.reply.buffering = 1;
  }

  // With required 1 a reload asks for password; with 0 it depends on the request's write
  // permission instead, as the last test shows. FileWrite2=0 is what makes \ro refuse result
  // files.
  void load(int required, const std::string& password, const std::string& extra = "") {
    folder.load_server_ini("[Admin]\nAdminIniPasswordRequired=" + std::to_string(required) +
                           "\nAdminPassword=" + password + "\n[Log]\nLogLevel=1\nLogAppend=1\nLogFilePath=" +
                           log_dir.string() + "\n" + extra + "[File IO]\nFileIOLogicalPath1=\\files\nFileIOPhysicalPath1=" +
                           files.string() + "\nFileRead1=1\nFileWrite1=1\nFileIOLogicalPath2=\\ro\nFileIOPhysicalPath2=" +
                           ro.string() + "\nFileRead2=1\nFileWrite2=0\n");
  }

  // Runs text as a template level: the level's result.
  int run(const std::string& text) {
    Parser p;
    p.hash_mode = HashMode::kRaw;
    // Cleared for each run, so an expected empty code proves that this run raised no error and is
    // not confused by an earlier case.
    ctx.run.last_error_code[0] = '\0';
    return run_template_text(ctx, p, text.c_str(), OutputSwitch::kOn);
  }
  std::string held() const {
    std::string text;
    // Each chunk is appended by its used length rather than up to a terminator, and the chunks are
    // joined in list order.
    for (const OutputChunk* c = ctx.reply.chunks.head(); c != nullptr; c = c->next.get()) text.append(c->text, c->used);
    return text;
  }
  std::string log_text() const { return read(log_dir / "zarnex.log"); }
  static std::string read(const fs::path& path) { return testing_support::file_text(path.string()); }
};

TEST_F(EvalTags, NormalizeSpacingKeepsBlanksAndSinglesDoubledMarks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"##a## + 1", "#a# + 1"},
      {"  x  ,\ty  ", "  x  ,\ty  "},
      {"#a#", "#a#"},
      {"", ""},
      {"<zrnSet x = \"##y##\">", "<zrnSet x = \"#y#\">"},
  };
  for (const Case& c : cases) {
    char text[kEvalCodeSize];
    text_copy_bounded(text, sizeof text, c.in);
    EXPECT_EQ(normalize_spacing(ctx, text, sizeof text), 1) << c.in;
    EXPECT_STREQ(text, c.out) << c.in;
  }
  // One unbroken token longer than the tokenizer's buffer. It must still fit kEvalCodeSize, or the
  // bounded copy below would cut it and the comparison with the unchanged text would fail.
  std::string long_token(kTokenBufferSize + 10, 'a');
  char text[kEvalCodeSize];
  text_copy_bounded(text, sizeof text, long_token.c_str());
  EXPECT_EQ(normalize_spacing(ctx, text, sizeof text), 0);
  EXPECT_EQ(std::string(text), long_token);
}

TEST_F(EvalTags, EvalOfAVariableAndOfAFile) {
  set_variable(ctx, "a", "4", 0);
  // Doubled marks keep the formula as text inside the variable. The tag makes it "#a * 2 + 1#",
  // which with a = 4 gives 9.
  set_variable(ctx, "code", "##a * 2 + 1##", 0);
  set_variable(ctx, "plain", "just text", 0);
  // The comment is dropped before evaluation, so "#a - 1#" remains and gives 3.
  TestConfigFolder::write(files / "code.txt", "<!-- the formula -->#a - 1#");
  // 8,192 digits and two marks make 8,194 characters, over the limit of 8,191, so the tag has to
  // fail instead of evaluating a cut number.
  TestConfigFolder::write(files / "big.txt", "#" + std::string(kEvalCodeSize, '1') + "#");
  struct Case {
    const char* tag;
    int result;
    const char* variable;
    const char* value;
  } cases[] = {
      {"<zrnEval CodeVar=#code# Ret=r1>", 1, "r1", "9"},
      {"<zrnEval CodeVar=\"#plain#\" Ret=r2>", 1, "r2", "just text"},
      {"<zrnEval CodeFile=\"\\files\\code.txt\" Ret=\"#r3[2]#\">", 1, "r3", "3"},
      {"<zrnEval CodeVar=#plain# CodeFile=\"/files/code.txt\" Ret=r4>", 1, "r4", "3"},  // the later counts
      {"<zrnEval CodeFile=\"\\files\\code.txt\" CodeVar=#code# Ret=r5>", 1, "r5", "9"},
      {"<zrnEval Ret=r6>", 0, "r6", "<none>"},
      {"<zrnEval CodeVar #code# Ret=r7>", 0, "r7", "<none>"},
      {"<zrnEval CodeFile=\"\\files\\big.txt\" Ret=r8>", 0, "r8", "<none>"},
      {"<zrnEval CodeFile=\"\\nowhere\\x.txt\" Ret=r9>", 0, "r9", "<none>"},
      {"<zrnEval CodeVar=#code# Ret=r10", 0, "r10", "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.tag), c.result) << c.tag;
    // The r3 case names an element in Ret, "#r3[2]#", so its value is looked up at index 2; the
    // other cases use index 0.
    int32_t index = std::string(c.variable) == "r3" ? 2 : 0;
    EXPECT_EQ(variable_value(ctx, c.variable, index), c.value) << c.tag;
  }
  EXPECT_NE(log_text().find("Error: Code file too long"), std::string::npos);
}

TEST_F(EvalTags, EvalCodeFileNeedsReadPermission) {
  TestConfigFolder::write(files / "code.txt", "#1+1#");
  // The configuration lets \files be read, so the refusal with 10520 comes from the request's own
  // permission: both have to allow the access.
  ctx.perms.perm_file_read = 0;
  EXPECT_EQ(run("<zrnEval CodeFile=\"\\files\\code.txt\" Ret=r>"), 0);
  EXPECT_STREQ(ctx.run.last_error_code, "10520");
}

TEST_F(EvalTags, CheckWritesItsResultFileAndVariable) {
  set_variable(ctx, "good", "<zrnSet #x# = 1>", 0);
  // The missing "=" is a syntax error, yet the check still reaches the end of the text. RetVar is
  // therefore "1" while the result file holds messages: it tells that the check was complete, not
  // that the template is correct.
  set_variable(ctx, "bad", "<zrnSet x 1>", 0);
  // The text ends inside a tag, so the check cannot finish and RetVar becomes "0".
  set_variable(ctx, "cut", "text <", 0);
  TestConfigFolder::write(files / "t.zrm", "line one\n<zrnIf>\n");
  // Stands in the result file before the first case, to show that the file is emptied on opening
  // and not appended to, even when the check has no messages to write.
  TestConfigFolder::write(files / "result.txt", "old contents");
  struct Case {
    const char* tag;
    const char* ret;
    bool messages;  // the result file holds messages
  } cases[] = {
      {"<zrnCheck CodeVar=#good# RetFile=\"\\files\\result.txt\" RetVar=ok>", "1", false},
      {"<zrnCheck CodeVar=#bad# RetFile=\"\\files\\result.txt\" RetVar=ok>", "1", true},
      {"<zrnCheck CodeVar=#cut# RetFile=\"\\files\\result.txt\" RetVar=ok>", "0", true},
      {"<zrnCheck CodeFile=\"\\files\\t.zrm\" RetFile=\"\\files\\result.txt\" RetVar=ok>", "1", true},
      {"<zrnCheck RetVar=ok RetFile=\"\\files\\result.txt\">", "1", false},  // an empty text
  };
  for (const Case& c : cases) {
    // Reset before each case, so a tag that never sets RetVar is noticed instead of passing on the
    // previous case's value.
    set_variable(ctx, "ok", "unset", 0);
    EXPECT_EQ(run(c.tag), 1) << c.tag;
    EXPECT_EQ(variable_value(ctx, "ok"), c.ret) << c.tag;
    std::string result = read(files / "result.txt");
    EXPECT_EQ(result.find("old contents"), std::string::npos) << c.tag;
    EXPECT_EQ(!result.empty(), c.messages) << c.tag << ": " << result;
  }
  // Without RetFile the variable is still set and no file is written.
  fs::remove(files / "result.txt");
  EXPECT_EQ(run("<zrnCheck CodeVar=#bad# RetVar=\"#ok#\">"), 1);
  EXPECT_EQ(variable_value(ctx, "ok"), "1");
  EXPECT_FALSE(fs::exists(files / "result.txt"));
}

// A template file is read as text, and the result file holds the very
// messages tmplcheck prints.
TEST_F(EvalTags, CheckReadsACrLfFileAndWritesItsMessages) {
  TestConfigFolder::write(files / "crlf.zrm", "<zrnSet x = 1>\r\n<");
  EXPECT_EQ(run("<zrnCheck CodeFile=\"\\files\\crlf.zrm\" RetFile=\"\\files\\result.txt\" RetVar=ok>"), 1);
  EXPECT_EQ(variable_value(ctx, "ok"), "0");
  EXPECT_EQ(read(files / "result.txt"),
            "<zrnSet x = 1>\n1: Syntax error with the variable in zrnSet\n2: Unbalancing <, missing >\n");
}

// Neither the template nor the result file may be a pipe, whose open would
// wait for a writer or reader.
TEST_F(EvalTags, CheckOpensRegularFilesOnly) {
  ASSERT_EQ(mkfifo((files / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(run("<zrnCheck CodeFile=\"\\files\\fifo\" RetFile=\"\\files\\result.txt\" RetVar=ok>"), 1);
  // No template could be read, so the check did not reach an end; the reason goes to the result
  // file as an ordinary message while the template goes on.
  EXPECT_EQ(variable_value(ctx, "ok"), "0");
  EXPECT_EQ(read(files / "result.txt"), "Error: Open Template Failed\n");
  // Now the result file is the pipe. The text is checked all the same, so RetVar is "1" and only
  // the log tells that the messages were dropped.
  EXPECT_EQ(run("<zrnCheck CodeVar=\"<zrnSet x 1>\" RetFile=\"\\files\\fifo\" RetVar=ok>"), 1);
  EXPECT_EQ(variable_value(ctx, "ok"), "1");
  const std::string line = "Warning: Open check result file failed: " + (files / "fifo").string() + "\n";
  EXPECT_NE(log_text().find(line), std::string::npos) << log_text();
}

TEST_F(EvalTags, CheckResultFileThatCannotBeOpenedIsLoggedAsAWarning) {
  // A folder has a valid path under \files but cannot be opened for writing, so the failure comes
  // from opening the file and not from the path rules.
  fs::create_directory(files / "folder");
  EXPECT_EQ(run("<zrnCheck CodeVar=\"<zrnSet x 1>\" RetFile=\"\\files\\folder\" RetVar=ok>"), 1);
  EXPECT_EQ(variable_value(ctx, "ok"), "1");
  const std::string line = "Warning: Open check result file failed: " + (files / "folder").string() + "\n";
  EXPECT_NE(log_text().find(line), std::string::npos) << log_text();
}

// A path refused by the rules stops the template, unlike a file that merely fails to open. \ro
// exists but is not writable, giving 10530; paths under no configured entry give 10510.
TEST_F(EvalTags, CheckRefusesFilesOutsideItsPermissions) {
  TestConfigFolder::write(files / "t.zrm", "x");
  struct Case {
    const char* tag;
    const char* code;
  } cases[] = {
      {"<zrnCheck CodeVar=\"x\" RetFile=\"\\ro\\result.txt\" RetVar=ok>", "10530"},
      {"<zrnCheck CodeFile=\"\\elsewhere\\t.zrm\" RetVar=ok>", "10510"},
      {"<zrnCheck CodeVar=\"x\" RetFile=\"\\nowhere\\r.txt\">", "10510"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.tag), 0) << c.tag;
    EXPECT_STREQ(ctx.run.last_error_code, c.code) << c.tag;
  }
  EXPECT_FALSE(fs::exists(ro / "result.txt"));
  EXPECT_EQ(run("<zrnCheck CodeVar RetVar=ok>"), 0);  // a keyword without "="
}

// A value cut to its field would name another variable or file: the tag
// fails instead.
TEST_F(EvalTags, ValuesThatDoNotFitFailTheTagRatherThanBeingCut) {
  const std::string name(kAttributeSize + 10, 'v');
  // What a field of kAttributeSize bytes would hold after cutting the long name, with one byte
  // left for the terminator. No variable of this name may appear.
  const std::string cut(kAttributeSize - 1, 'v');
  const std::string path = "\\files\\" + std::string(kAttributeSize, 'p');
  const std::string tags[] = {
      "<zrnEval CodeVar=\"1\" Ret=" + name + ">",
      "<zrnCheck CodeVar=\"x\" RetVar=" + name + ">",
      "<zrnCheck CodeFile=\"" + path + "\" RetVar=ok>",
      "<zrnCheck CodeVar=\"x\" RetFile=\"" + path + "\" RetVar=ok>",
  };
  for (const std::string& tag : tags) {
    EXPECT_EQ(run(tag), 0) << tag.substr(0, 30);
    EXPECT_EQ(variable_value(ctx, cut.c_str()), "<none>") << tag.substr(0, 30);
    EXPECT_EQ(variable_value(ctx, "ok"), "<none>") << tag.substr(0, 30);
  }
  EXPECT_NE(log_text().find(" too long\n"), std::string::npos);
}

// The password is compared with its case, so "secret" is refused, while the keyword is found in
// lower case and after an unknown attribute.
TEST_F(EvalTags, IniRefreshWithRightWrongAndMissingPasswords) {
  set_variable(ctx, "pw", "Secret", 0);
  struct Case {
    const char* tag;
    const char* error;
    int echo_cgi;  // after the tag, with EchoCGI=1 written in the file
  } cases[] = {
      {"<zrnIniRefresh Password=\"wrong\">after", "10710", 0},
      {"<zrnIniRefresh>after", "10710", 0},
      {"<zrnIniRefresh Password=\"secret\">after", "10710", 0},
      {"<zrnIniRefresh Password=\"#pw#\">after", "", 1},
      {"<zrnIniRefresh Other=1 password=Secret>after", "", 1},
  };
  for (const Case& c : cases) {
    load(1, "Secret");
    std::string ini = read(folder.root() / "config" / kServerIniName);
    // Changes the file on disk only. The running settings keep echo_cgi at 0 until the tag reloads
    // them, so the value afterwards shows whether the reload took place.
    TestConfigFolder::write(folder.root() / "config" / kServerIniName, ini + "[Log]\nEchoCGI=1\n");
    // Emptied so that "after" can only come from this case's run.
    ctx.reply.chunks.clear();
    EXPECT_EQ(run(c.tag), 1) << c.tag;
    EXPECT_STREQ(ctx.run.last_error_code, c.error) << c.tag;
    EXPECT_EQ(copy_settings().echo_cgi, c.echo_cgi) << c.tag;
    EXPECT_NE(held().find("after"), std::string::npos) << c.tag;  // the template goes on
  }
  EXPECT_NE(log_text().find("Error: Wrong Admin Password: , ZrnTag ZrnRefresh failed\n"), std::string::npos);
  // Neither the configured password nor the refused one may reach the log.
  EXPECT_EQ(log_text().find("Secret"), std::string::npos);
  EXPECT_EQ(log_text().find("wrong"), std::string::npos);
  EXPECT_EQ(run("<zrnIniRefresh Password \"x\">"), 0);
}

// Without a required password the write permission alone decides: the same changed file is ignored
// while perm_file_write is 0 and loaded once it is 1, whatever password is given.
TEST_F(EvalTags, IniRefreshWithoutPasswordNeedsWritePermission) {
  load(0, "");
  TestConfigFolder::write(folder.root() / "config" / kServerIniName,
                          read(folder.root() / "config" / kServerIniName) + "[Log]\nEchoCGI=1\n");
  ctx.perms.perm_file_write = 0;
  EXPECT_EQ(run("<zrnIniRefresh>"), 1);
  EXPECT_STREQ(ctx.run.last_error_code, "10530");
  EXPECT_EQ(copy_settings().echo_cgi, 0);
  ctx.perms.perm_file_write = 1;
  EXPECT_EQ(run("<zrnIniRefresh Password=anything>"), 1);
  EXPECT_STREQ(ctx.run.last_error_code, "");
  EXPECT_EQ(copy_settings().echo_cgi, 1);
}

}  // namespace
}  // namespace zrn
