/*
 * Runs short templates that use the file and profile tags against real files in a temporary
 * folder, then compares the reply, the variables and the bytes on disk. SetUp builds a fresh
 * folder tree and path configuration for each test. run writes the template, executes it in a new
 * request context and keeps that context in ctx, so var can read the variables afterwards. Tests
 * that check bytes written through a handle left open reset ctx first, because that closes the
 * file. In many replies an "a" before the tag and a "b" after it show whether the template went on
 * or stopped.
 */
#include "engine/tags/tag_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/variables.h"
#include "testing/code_config.h"
#include "testing/test_config.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::CodeConfig;
using testing_support::file_text;
using testing_support::run_template_reply;
using testing_support::TestConfigFolder;

// run returns the header together with the body, so the expected replies start with this text; a
// template that prints nothing still yields exactly this.
const std::string kHeader = "Content-type: text/html\n\n";

// Short error pages: "[|Error Code = 10510: no path \x||]".
const char* const kMessages =
    "[ErrorMsg]\n00000header=[\n00000c=|\n00000e=|\n00000t=|\n00000footer=]\n"
    "10260c=no file\n10510c=no path #CurFileName__#\n10520c=no read\n10530c=no write\n"
    "10650c=read password\n10660c=write password\n10810c=undefined #CurVarName__#\n"
    "10910c=profile fields\n12080c=failed\n";
// Builds by hand the page that the 00000 entries of kMessages produce, so the two must change
// together. For example, page("10530", "no write") gives "[|Error Code = 10530: no write||]".
std::string page(const char* code, const char* message) {
  return std::string("[|Error Code = ") + code + ": " + message + "||]";
}
// The page expected for failures without a more specific message, such as an unknown handle, a
// keyword without "=" or a read from a file that did not open.
const std::string kFailed = page("12080", "failed");

// Templates in tpl/ of a site whose File IO entries are
//   \data -> data (read, write), \ro -> ro (read only),
//   \locked -> locked (passwords "rpw" and "wpw"), \wo -> wo (write flag
//   without the read flag, which writing needs too).
class FileTags : public ::testing::Test {
 public:
  TestConfigFolder folder;
  CodeConfig config;
  // root is the parent of the folders below; tests use it directly for ro and locked, which have
  // no field of their own.
  fs::path root, tpl, data, log_dir;
  std::unique_ptr<RequestContext> ctx;

  void SetUp() override {
    // Symbolic links in the temporary path are resolved here, so the file entries built from root
    // below hold real paths.
    root = fs::canonical(folder.root());
    tpl = folder.make_folder("tpl");
    data = folder.make_folder("data");
    folder.make_folder("ro");
    folder.make_folder("locked");
    folder.make_folder("wo");
    // This folder exists but gets no file entry, so a refusal of a path into it comes from the
    // configuration and not from a missing folder.
    folder.make_folder("outside");
    log_dir = folder.make_folder("log");
    config.template_path("\\", tpl.string());
    // The columns are virtual path, folder under root, read flag, write flag, read password and
    // write password. An empty password means none is asked for.
    const char* entries[][6] = {
        {"\\data", "data", "1", "1", "", ""},
        {"\\ro", "ro", "1", "0", "", ""},
        {"\\locked", "locked", "1", "1", "rpw", "wpw"},
        {"\\wo", "wo", "0", "1", "", ""},
    };
    for (const auto& e : entries) {
      config.file_path(e[0], (root / e[1]).string(), std::stoi(e[2]), std::stoi(e[3]), e[4], e[5]);
    }
    // The log is the process's: only the written file opens it.
    folder.load_server_ini("[Log]\nLogLevel=1\nLogAppend=1\nLogFilePath=" + log_dir.string() + "\n");
    // The messages must be in place before a template runs, since the expected error pages are
    // made of these short texts.
    folder.write_message_ini(kMessages);
  }

  static void write(const fs::path& path, const std::string& bytes) { TestConfigFolder::write(path, bytes); }
  static std::string read(const fs::path& path) { return file_text(path.string()); }

  // The reply body of a template run as the request's template.
  std::string run(const std::string& text) {
    // The same file name is reused for every run, so a test holds only its latest template on
    // disk.
    write(tpl / "t.zrm", text);
    // Replacing the context destroys the previous one and closes the files it still held, so
    // neither handles, locks nor variables carry over from one run to the next. Files on disk do
    // carry over within a test.
    ctx = std::make_unique<RequestContext>();
    ctx->config = config.store();
  ctx->config = config.store();
    return run_template_reply(*ctx, (tpl / "t.zrm").string());
  }

  std::string var(const char* name) {
    // The buffer passes the name in and takes the value out, which is why it is sized for values
    // and not for names.
    static char buffer[4 * kValueBufferSize];
    text_copy_bounded(buffer, sizeof buffer, name);
    // "(unset)" keeps a variable that was never assigned apart from one assigned an empty value;
    // several tests depend on that difference.
    return get_variable(*ctx, buffer, 0, sizeof buffer) ? buffer : "(unset)";
  }
};

// The first part mixes line and character writes: "a" with a line end, "b" without one, then "c"
// with one, which must give "a\nbc\n".
TEST_F(FileTags, OpenInEveryModeThenWrite) {
  EXPECT_EQ(run(R"(<zrnFileOpen name="/data/w.txt" mode="write" as="f" ret="r">)"
                R"(<zrnFilePutLine file="f" value="a"><zrnFilePutChar file="f" value="b">)"
                R"(<zrnFilePutLine file="f" value="c"><zrnFileClose file="f">.)"),
            kHeader + ".");
  EXPECT_EQ(var("r"), "1");
  EXPECT_EQ(read(data / "w.txt"), "a\nbc\n");
  // Closing takes the record off the request's list instead of leaving an entry with no file.
  EXPECT_TRUE(open_files(*ctx).records.empty());

  // The upper-case INSERT also shows that modes are matched ignoring case.
  for (const char* mode : {"append", "INSERT"}) {
    write(data / "a.txt", "x\r\n");
    // Reading, writing and reading again on one handle checks the switch between the two
    // directions. The write lands at the end of the file, so the second read finds nothing more.
    run(std::string(R"(<zrnFileOpen name="/data/a.txt" mode=")") + mode + R"(" as="f">)"
        R"(<zrnFileGetLine file="f" result="l1"><zrnFilePutLine file="f" value="y">)"
        R"(<zrnFileGetLine file="f" result="l2">)");
    EXPECT_EQ(var("l1"), "x") << mode;
    // The value is empty and not "(unset)", so the second read did run and did assign its result.
    EXPECT_EQ(var("l2"), "") << mode;
    ctx.reset();  // the end of the request closes the file
    // The old CR LF is kept as it was, while the new line ends with LF alone.
    EXPECT_EQ(read(data / "a.txt"), "x\r\ny\n") << mode;
  }

  write(data / "r.txt", "line\n");
  // A missing mode, "read" and an unknown mode must all open the file for reading.
  for (const char* head : {R"(name="/data/r.txt")", R"(name="/data/r.txt" mode="read")",
                           R"(name="/data/r.txt" mode="other")"}) {
    // The Ret of the open is saved in another variable because zrnFileGetLine overwrites the same
    // Ret variable with "EOF" or "NOEOF".
    run(std::string("<zrnFileOpen ") + head + R"( as="f" ret="r"><zrnSet opened = #r#><zrnFileGetLine file="f" result="l">)");
    EXPECT_EQ(var("opened"), "1") << head;
    EXPECT_EQ(var("l"), "line") << head;
  }
}

// A failed open alone does not stop the template: "b" is still printed, and only the read on the
// unopened record ends the run. That read leaves its result variable unassigned.
TEST_F(FileTags, MissingFileSetsRetAndItsReadStopsTheTemplate) {
  EXPECT_EQ(run(R"(a<zrnFileOpen name="/data/none.txt" as="f" ret="r">b<zrnFileGetLine file="f" result="l">c)"),
            kHeader + "ab" + kFailed);
  EXPECT_EQ(var("r"), "0");
  EXPECT_EQ(var("l"), "(unset)");
  // A write to a file opened for reading fails as well.
  write(data / "r.txt", "x\n");
  EXPECT_EQ(run(R"(<zrnFileOpen name="/data/r.txt" as="f">a<zrnFilePutLine file="f" value="y">b)"),
            kHeader + "a" + kFailed);
  // The file is unchanged, so the refused write left nothing behind.
  EXPECT_EQ(read(data / "r.txt"), "x\n");
}

// The lock of the first open names the access denied to later ones: "Write" lets a reader in and
// keeps writers out, "Read" does the opposite, and "Read Write" denies both.
TEST_F(FileTags, LocksDenyOtherOpensUntilClosed) {
  write(data / "s.txt", "x\n");
  struct {
    const char* lock;
    const char* second_mode;
    const char* opened;
  } cases[] = {
      {"", "write", "1"},           {"none", "write", "1"},      {"Write", "read", "1"},
      {"write", "write", "0"},      {"Write", "append", "0"},    {"Read", "read", "0"},
      {"Read", "write", "1"},       {"read write", "read", "0"}, {"Read Write", "write", "0"},
  };
  // The same path is opened twice in one request, then a third time after both closes. The close
  // of "b" must work even when its open was denied, because a failed open still leaves a record to
  // find.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lock) + " then " + c.second_mode);
    run(std::string(R"(<zrnFileOpen name="/data/s.txt" lock=")") + c.lock + R"(" as="a">)" +
        R"(<zrnFileOpen name="/data/s.txt" mode=")" + c.second_mode + R"(" as="b" ret="r">)" +
        R"(<zrnFileClose file="b"><zrnFileClose file="a">)" +
        R"(<zrnFileOpen name="/data/s.txt" mode=")" + c.second_mode + R"(" as="c" ret="after">)");
    EXPECT_EQ(var("r"), c.opened);
    // Whatever the first lock denied, the third open succeeds, so closing the file releases its
    // lock.
    EXPECT_EQ(var("after"), "1");
  }
}

// With every line ended, "EOF" comes only from the read after the last line.
TEST_F(FileTags, GetLineReadsLinesThenEof) {
  write(data / "l.txt", "a\r\nb\r\n");
  const std::string reads =
      R"(<zrnFileOpen name="/data/l.txt" as="f" ret="r">)"
      R"(<zrnFileGetLine file="f" result="l1"><zrnSet r1 = #r#>)"
      R"(<zrnFileGetLine file="f" result="l2"><zrnSet r2 = #r#>)"
      R"(<zrnFileGetLine file="f" result="l3"><zrnSet r3 = #r#>)";
  EXPECT_EQ(run(reads), kHeader);
  EXPECT_EQ(var("l1") + var("r1") + "|" + var("l2") + var("r2") + "|" + var("l3") + var("r3"), "aNOEOF|bNOEOF|EOF");

  // A last line without a line end is returned together with "EOF", so a loop that stops on "EOF"
  // before using the value would lose "c".
  write(data / "l.txt", "a\nc");
  run(reads);
  EXPECT_EQ(var("l2") + var("r2"), "cEOF");

  // A line longer than one read is continued by the next: of 20,000 characters the first read
  // returns 16,383 and the second the other 3,617. The third read then starts cleanly at "z".
  write(data / "l.txt", std::string(20000, 'x') + "\nz\n");
  run(reads);
  EXPECT_EQ(var("l1").size(), 16383u);
  EXPECT_EQ(var("l2"), std::string(20000 - 16383, 'x'));
  EXPECT_EQ(var("l3") + var("r3"), "zNOEOF");
}

// CR LF counts as one character, so five reads cover "ab\r\nc" and its end.
TEST_F(FileTags, GetCharAcrossALineEnd) {
  write(data / "c.txt", "ab\r\nc");
  std::string text = R"(<zrnFileOpen name="/data/c.txt" as="f" ret="r">)";
  for (int i = 1; i <= 5; ++i) {
    std::string n = std::to_string(i);
    text += R"(<zrnFileGetChar file="f" result="c)" + n + R"("><zrnSet r)" + n + " = #r#>";
  }
  run(text);
  std::string got;
  for (int i = 1; i <= 5; ++i) {
    std::string n = std::to_string(i);
    got += "[" + var(("c" + n).c_str()) + " " + var(("r" + n).c_str()) + "]";
  }
  // The third and fifth reads both give an empty value; only Ret tells the line end ("NOEOF") from
  // the end of the file ("EOF"). Unlike the line read, reading the last character "c" still gives
  // "NOEOF".
  EXPECT_EQ(got, "[a NOEOF][b NOEOF][ NOEOF][c NOEOF][ EOF]");
}

// A read looks at the Ret variable left by the open before it touches the file. Text such as "1 +
// (" would be a broken expression if it were evaluated, yet both reads succeed.
TEST_F(FileTags, RetIsReadAsAValue) {
  write(data / "l.txt", "a\nb\n");
  // Whatever the Ret variable holds, it is never parsed as an expression.
  run(R"(<zrnFileOpen name="/data/l.txt" as="f" ret="r"><zrnSet r = "1 + (">)"
      R"(<zrnFileGetLine file="f" result="l1"><zrnFileGetLine file="f" result="l2">)");
  EXPECT_EQ(var("l2"), "b");
  EXPECT_EQ(var("r"), "NOEOF");
  // A Ret variable holding "false" stops the read although the file is open, and the variable
  // keeps that value because the read never gets far enough to set it.
  EXPECT_EQ(run(R"(<zrnFileOpen name="/data/l.txt" as="f" ret="r"><zrnSet r = "false">)"
                R"(a<zrnFileGetLine file="f" result="l">b)"),
            kHeader + "a" + kFailed);
  EXPECT_EQ(var("r"), "false");
}

// Missing keywords give page 10260, while unknown handles and malformed keywords give the general
// failure page. A close without a file keyword is the exception and lets the template go on.
TEST_F(FileTags, HandlesAndErrorsOfTheReadAndWriteTags) {
  write(data / "l.txt", "a\n");
  struct {
    const char* name;
    const char* text;
    std::string reply;
  } cases[] = {
      {"a record without as hides nothing",
       R"(<zrnFileOpen name="/data/l.txt"><zrnFileOpen name="/data/l.txt" as="f"><zrnFileGetLine file="f" result="l">.)",
       kHeader + "."},
      {"get without file", R"(a<zrnFileGetLine result="l">b)", kHeader + "a" + page("10260", "no file")},
      {"get without result", R"(<zrnFileOpen name="/data/l.txt" as="f">a<zrnFileGetLine file="f">b)",
       kHeader + "a" + page("10260", "no file")},
      {"get of an unknown handle", R"(a<zrnFileGetChar file="g" result="l">b)", kHeader + "a" + kFailed},
      {"put with an empty value", R"(<zrnFileOpen name="/data/p.txt" mode="write" as="f">a<zrnFilePutLine file="f" value="">b)",
       kHeader + "a" + page("10260", "no file")},
      {"put without file", R"(a<zrnFilePutChar value="x">b)", kHeader + "a" + page("10260", "no file")},
      {"put to an unknown handle", R"(a<zrnFilePutChar file="g" value="x">b)", kHeader + "a" + kFailed},
      {"keyword without =", R"(<zrnFileOpen name="/data/l.txt" as="f">a<zrnFileGetLine file result="l">b)",
       kHeader + "a" + kFailed},
      {"close without file", R"(a<zrnFileClose>b)", kHeader + "ab"},
      {"close of an unknown handle", R"(a<zrnFileClose file="g">b)", kHeader + "a" + kFailed},
      {"unknown words are skipped", R"(<zrnFileOpen junk name="/data/l.txt" as="f" more><zrnFileClose file="F">.)",
       kHeader + "."},
  };
  // Cases share the data folder, but each run has its own handles, so "f" can be opened again
  // every time.
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.reply) << c.name;

  // An empty value keyword is refused above, but one whose expression expands to nothing is
  // accepted: "#e#" writes just a line end and "x#e#y" writes "xy".
  run(R"(<zrnSet e = ""><zrnFileOpen name="/data/p.txt" mode="write" as="f">)"
      R"(<zrnFilePutLine file="f" value="#e#"><zrnFilePutLine file="f" value="x#e#y">)");
  ctx.reset();
  EXPECT_EQ(read(data / "p.txt"), "\nxy\n");
}

// Reading and writing are checked separately: the read password "rpw" does not open a file in the
// locked folder for writing, which asks for "wpw".
TEST_F(FileTags, PathRefusalsShowTheirPage) {
  struct {
    const char* text;
    std::string reply;
  } cases[] = {
      {R"(a<zrnFileOpen name="/nosuch/x.txt">b)", kHeader + "a" + page("10510", "no path /nosuch/x.txt")},
      {R"(a<zrnFileOpen name="/data/../outside/x.txt">b)", kHeader + "a" + page("10510", "no path /data/../outside/x.txt")},
      {R"(a<zrnFileOpen name="/wo/x.txt">b)", kHeader + "a" + page("10520", "no read")},
      {R"(a<zrnFileOpen name="/wo/x.txt" mode="write">b)", kHeader + "a" + page("10530", "no write")},
      {R"(a<zrnFileOpen name="/ro/x.txt" mode="write">b)", kHeader + "a" + page("10530", "no write")},
      {R"(a<zrnFileOpen name="/locked/x.txt">b)", kHeader + "a" + page("10650", "read password")},
      {R"(a<zrnFileOpen name="/locked/x.txt" mode="write" password="rpw">b)",
       kHeader + "a" + page("10660", "write password")},
      {R"(a<zrnFileOpen name="/locked/x.txt" password="rpw" ret="r">b)", kHeader + "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.reply) << c.text;
  // This reads the context of the last case, so that case must stay last in the table.
  EXPECT_EQ(var("r"), "0");  // allowed, but the file does not exist
}

// The cases run in order on the same files: the second delete finds the file already gone, and the
// rename moves the copy made earlier. Reordering them changes the expected results.
TEST_F(FileTags, DeleteCopyAndRename) {
  write(data / "d.txt", "x");
  fs::create_directory(data / "sub");
  // The length is given because the bytes contain a zero, where a plain string literal would end.
  // CR LF, the zero and 0xff show that a copy converts nothing.
  write(data / "src.txt", std::string("a\r\nb\0\xff", 6));
  write(root / "ro/keep.txt", "keep");
  struct {
    const char* text;
    std::string reply;
    const char* ret;
  } cases[] = {
      {R"(<zrnFileDelete name="/data/d.txt" ret="r">.)", kHeader + ".", "1"},
      {R"(<zrnFileDelete name="/data/d.txt" ret="r">.)", kHeader + ".", "0"},
      {R"(<zrnFileDelete name="/data/sub" ret="r">.)", kHeader + ".", "0"},
      {R"(a<zrnFileDelete name="/ro/keep.txt" ret="r">b)", kHeader + "a" + page("10530", "no write"), "(unset)"},
      {R"(<zrnFileCopy from="/data/src.txt" to="/data/copy.txt" ret="r">.)", kHeader + ".", "1"},
      {R"(<zrnFileCopy from="/data/none.txt" to="/data/copy2.txt" ret="r">.)", kHeader + ".", "0"},
      {R"(<zrnFileCopy from="/data/src.txt" to="/data/src.txt" ret="r">.)", kHeader + ".", "0"},
      {R"(<zrnFileCopy from="./../data/src.txt" to="/data/x.txt" ret="r">.)", kHeader + page("10510", "no path ./../data/src.txt"), "(unset)"},
      {R"(<zrnFileCopy from="/outside/x.txt" to="/data/x.txt" ret="r">.)", kHeader + page("10510", "no path /outside/x.txt"), "(unset)"},
      {R"(<zrnFileCopy from="/data/src.txt" to="/ro/x.txt" ret="r">.)", kHeader + page("10530", "no write"), "(unset)"},
      {R"(<zrnFileRename from="/data/copy.txt" to="/data/moved.txt" ret="r">.)", kHeader + ".", "1"},
      {R"(<zrnFileRename from="/data/moved.txt" to="/data/src.txt" ret="r">.)", kHeader + ".", "0"},
      {R"(<zrnFileRename from="/ro/keep.txt" to="/data/keep.txt" ret="r">.)", kHeader + page("10530", "no write"), "(unset)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.text), c.reply) << c.text;
    // A refused path leaves Ret unassigned, while an allowed operation that fails sets it to "0".
    EXPECT_EQ(var("r"), c.ret) << c.text;
  }
  EXPECT_FALSE(fs::exists(data / "d.txt"));
  EXPECT_TRUE(fs::is_directory(data / "sub"));
  EXPECT_EQ(read(root / "ro/keep.txt"), "keep");
  // The source survives both the copy onto itself and the rename aimed at it.
  EXPECT_EQ(read(data / "src.txt"), std::string("a\r\nb\0\xff", 6));
  EXPECT_EQ(read(data / "moved.txt"), std::string("a\r\nb\0\xff", 6));
  EXPECT_FALSE(fs::exists(data / "copy.txt"));
}

TEST_F(FileTags, CopyFailsOnAFullDiskAndOnlyCopiesFiles) {
  write(data / "big.txt", std::string(10000, 'b'));
  {
    // The file size limit stands for a full disk: writes past it fail.
    struct rlimit old_limit;
    // The limit holds for the whole process, so it is saved here and restored right after the run.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    // Crossing the limit raises SIGXFSZ, which ends the process by default; with the signal
    // ignored the write returns an error that the tag can report.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // run writes its template file under the limit as well, which works because the text is far
    // below 4,096 bytes. The 10,000-byte copy cannot fit.
    run(R"(<zrnFileCopy from="/data/big.txt" to="/data/big2.txt" ret="r">)");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
  }
  EXPECT_EQ(var("r"), "0");
  ::mkfifo((data / "fifo").c_str(), 0600);
  fs::create_directory(data / "dir");
  // A plain open of a fifo waits for the other end, so a tag that opened one that way would hang
  // here instead of failing.
  for (const char* text : {R"(<zrnFileCopy from="/data/fifo" to="/data/f2.txt" ret="r">)",
                           R"(<zrnFileCopy from="/data/big.txt" to="/data/fifo" ret="r">)",
                           R"(<zrnFileCopy from="/data/dir" to="/data/f3.txt" ret="r">)",
                           R"(<zrnFileOpen name="/data/fifo" as="f" ret="r">)",
                           R"(<zrnFileOpen name="/data/dir" as="f" ret="r">)"}) {
    EXPECT_EQ(run(text), kHeader) << text;
    EXPECT_EQ(var("r"), "0") << text;
  }
}

// The passwords are given as expressions because evaluating one is what could write its value to
// the log.
TEST_F(FileTags, PasswordsLeaveNoTraceInTheLog) {
  write(root / "locked/p.ini", "[s]\nk=v\n");
  write(tpl / "t.zrm",
        R"(<zrnFileOpen name="/locked/p.ini" password="#pw#" as="f" ret="r">)"
        R"(<zrnFileCopy from="/locked/p.ini" fromPassword="#pw#" to="/locked/q.ini" toPassword="#wpw#" ret="c">)"
        R"(<zrnGetProfile section="s" key="k" file="/locked/q.ini" password="#pw#" result="g">)"
        R"(<zrnFileDelete name="/locked/q.ini" password="#wpw#" ret="d">)");
  // The context is made by hand instead of by run, since the password variables must be set before
  // the template starts.
  ctx = std::make_unique<RequestContext>();
  ctx->config = config.store();
  set_variable(*ctx, "pw", "rpw", 0);
  set_variable(*ctx, "wpw", "wpw", 0);
  run_template_reply(*ctx, (tpl / "t.zrm").string());
  // The results are "1" for the open, "1" for the copy, "v" read from the copied profile and "1"
  // for the delete, so every password was accepted.
  EXPECT_EQ(var("r") + var("c") + var("g") + var("d"), "11v1");
  const std::string log = read(log_dir / "zarnex.log");
  EXPECT_NE(log.find("Copy File: /locked/p.ini"), std::string::npos) << log;  // traces are written
  EXPECT_EQ(log.find("rpw"), std::string::npos) << log;
  // The variable wpw holds its own name, so this also catches the text of the expression.
  EXPECT_EQ(log.find("wpw"), std::string::npos) << log;
}

// The first read shows that section and key ignore case, and the last that zrnGetProfile takes
// value as another word for result.
TEST_F(FileTags, ProfileGetAndPut) {
  write(data / "p.ini", "[One]\nkey=value\nlong=" + std::string(2000, 'v') + "\n[Two]\nkey=other\n");
  run(R"(<zrnGetProfile section="one" key="KEY" file="/data/p.ini" result="a">)"
      R"(<zrnGetProfile section="Two" key="key" file="/data/p.ini" result="b">)"
      R"(<zrnGetProfile section="One" key="long" file="/data/p.ini" size="10" result="c">)"
      R"(<zrnGetProfile section="One" key="long" file="/data/p.ini" size="#2500*2#" result="d">)"
      R"(<zrnGetProfile section="One" key="long" file="/data/p.ini" size="0" result="e">)"
      R"(<zrnGetProfile section="One" key="none" file="/data/p.ini" result="f">)"
      R"(<zrnGetProfile section="One" key="key" file="/data/p.ini" value="v">)");
  EXPECT_EQ(var("a"), "value");
  EXPECT_EQ(var("b"), "other");
  // Size counts the terminator, so 10 gives 9 characters. Both 5,000 and 0 end up at the largest
  // size, 1,024, which gives 1,023.
  EXPECT_EQ(var("c"), std::string(9, 'v'));
  EXPECT_EQ(var("d"), std::string(1023, 'v'));
  EXPECT_EQ(var("e"), std::string(1023, 'v'));
  EXPECT_EQ(var("f"), "");
  EXPECT_EQ(var("v"), "value");

  // zrnPutProfile likewise accepts result in place of value, and an empty one clears the key
  // instead of failing the tag.
  EXPECT_EQ(run(R"(<zrnSet v = "new"><zrnPutProfile section="Three" key="k" value="#v# text" file="/data/p.ini">)"
                R"(<zrnPutProfile section="One" key="key" result="" file="/data/p.ini">)"
                R"(<zrnGetProfile section="Three" key="k" file="/data/p.ini" result="g">)"
                R"(<zrnGetProfile section="One" key="key" file="/data/p.ini" result="h">.)"),
            kHeader + ".");
  EXPECT_EQ(var("g"), "new text");
  EXPECT_EQ(var("h"), "");
  // The other section holds "key=other", so this text could only come from the entry just cleared.
  EXPECT_EQ(read(data / "p.ini").find("key=value"), std::string::npos);
}

// The tag function is called directly, with the text that follows the tag name, because the row is
// handed in by the caller.
TEST_F(FileTags, ProfileTagsInAPrintedRowSeeItsColumns) {
  const char* names[] = {"city", "rank"};
  const char* values[] = {"Oslo", "3"};
  const RowContext row{names, values, 2};
  ctx = std::make_unique<RequestContext>();
  ctx->config = config.store();
  Parser p;
  EXPECT_EQ(tag_profile_row(*ctx, p, R"( section="#city#" key="k#rank#" value="in #city#" file="/data/row.ini">)",
                            ProfileAccess::kPut, row),
            1);
  // The file did not exist before, so the put also creates it, along with the section.
  EXPECT_EQ(read(data / "row.ini"), "[Oslo]\nk3=in Oslo\n");
  Parser q;
  // "#rank#" gives a Size of 3, which leaves two characters of "in Oslo".
  EXPECT_EQ(tag_profile_row(*ctx, q, R"( section="Oslo" key="k3" size="#rank#" file="/data/row.ini" result="v">)",
                            ProfileAccess::kGet, row),
            1);
  EXPECT_EQ(var("v"), "in");
}

// A line end inside a value could add a section of its own, here [Admin], so such a put must fail
// before anything is written.
TEST_F(FileTags, ProfileRefusals) {
  write(data / "p.ini", "[One]\nkey=value\n");
  const std::string before = read(data / "p.ini");
  struct {
    const char* text;
    std::string reply;
  } cases[] = {
      {R"(a<zrnGetProfile key="k" file="/data/p.ini" result="r">b)", kHeader + "a" + page("10910", "profile fields")},
      {R"(a<zrnPutProfile section="s" file="/data/p.ini" value="v">b)", kHeader + "a" + page("10910", "profile fields")},
      {R"(a<zrnPutProfile section="s" key="k" value="v">b)", kHeader + "a" + page("10910", "profile fields")},
      {R"(a<zrnPutProfile section="s" key="k" value="v" file="/ro/p.ini">b)", kHeader + "a" + page("10530", "no write")},
      {R"(a<zrnGetProfile section="s" key="k" file="/locked/p.ini" result="r">b)",
       kHeader + "a" + page("10650", "read password")},
      {R"(a<zrnSet v = "x"><zrnPutProfile section="One" key="k" value="#v#
[Admin]" file="/data/p.ini">b)",
       kHeader + "a" + kFailed},
      {R"(a<zrnSet v = "x"><zrnPutProfile section="One
" key="k" value="v" file="/data/p.ini">b)",
       kHeader + "a" + kFailed},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.reply) << c.text;
  // Every put in the table is refused, so the file must match its first content byte for byte.
  EXPECT_EQ(read(data / "p.ini"), before);
  // At 256 characters the path fits a keyword field, so it is the path lookup that refuses it, and
  // the page shows the path in full.
  std::string long_path = "/data/" + std::string(250, 'p');
  EXPECT_EQ(run(R"(a<zrnGetProfile section="s" key="k" file=")" + long_path + R"(" result="r">b)"),
            kHeader + "a" + page("10510", ("no path " + long_path).c_str()));
}

}  // namespace
}  // namespace zrn
