// Golden tests of tmplcheck: each case is a template with the exact output
// and exit status of the real tmplcheck binary on it. The same checker,
// called on the text in memory, must print the same messages.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lang/checker.h"

// Runs the tmplcheck binary as a child process on templates written to a scratch folder and
// compares what it prints and its exit status with literal strings. A table of cases goes through
// check_cases, which also calls the checker inside this process unless a case is marked file_only.
// The keyword tests derive such tables from shorter rows, so that a keyword's messages are stated
// once and the template texts are built from them. Output is compared byte for byte, so a changed
// wording, letter case or line number in the checker needs the same change here.
extern char** environ;

namespace {

// What one run of the binary left behind. The default value, with empty texts and status -1, is
// also what run_tmplcheck returns when a pipe or the child process could not be made.
struct RunResult {
  std::string output;
  std::string errors;  // standard error
  // The child's exit code, or -1 when it did not start or was ended by a signal. The tests expect
  // 0 or 1, so a run that never took place cannot pass, not even where no output is expected.
  int status = -1;
};

// Collects the bytes of fd until read reports the end of the file (0) or an error (-1), and
// returns what it has by then. It takes over the descriptor and closes it, so the caller must not
// close it again. On a pipe the end is reported only once each copy of the write end is closed, in
// the child and in this process.
std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs tmplcheck with the given arguments, standard output and standard
// error each into a pipe (the texts are far below a pipe's capacity).
RunResult run_tmplcheck(const std::vector<std::string>& args) {
  RunResult result;
  int out[2];
  int err[2];
  if (pipe(out) != 0) return result;
  // The first pipe is already open at this point, so both its ends are closed before giving up;
  // otherwise each failed attempt would cost the test process two descriptors.
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions are carried out in the child, in the order they were added, before the
  // program starts. The write ends become descriptors 1 and 2, which the new program inherits as
  // its standard output and standard error.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The read ends belong to the parent alone. A copy left open in the child would keep its own
  // pipe readable, and a write after the parent had gone would then not fail.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<char*> argv;
  std::string binary = TMPLCHECK_BINARY;
  // posix_spawn takes argv as pointers to writable characters, hence data() on strings that are
  // not const. The path of the binary comes first as argv[0], so args[0] reaches main as argv[1],
  // the one argument it looks at.
  argv.push_back(binary.data());
  // args is const and cannot give writable pointers, so its strings are copied. The copies must be
  // complete before the pointers are taken and stay unchanged until the spawn: a later push_back
  // could move the strings and leave argv pointing at freed memory.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  // The null pointer marks the end of the list for the child. With empty args the list is the path
  // and this null, so main sees argc 1 and prints its usage.
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawn does not search PATH, so TMPLCHECK_BINARY has to be a path. Failure is reported by
  // the returned error number, not by errno. Passing environ gives the child the same environment
  // as the test process.
  int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own copies of the write ends must be closed before the reading starts. While one
  // of them is open the pipe has no end, and read_all would wait forever after the child had
  // exited.
  close(out[1]);
  close(err[1]);
  // No child exists here, so there is nothing to read or to wait for. The write ends are already
  // closed and only the two read ends are left to release.
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  // Standard output is read to its end before standard error is touched. That order holds only
  // while the error text fits into its pipe: a child blocked on a full error pipe would keep its
  // output open, and parent and child would wait for each other.
  result.output = read_all(out[0]);
  result.errors = read_all(err[0]);
  int wstatus = 0;
  // Waiting comes after the reading, because a child whose output does not fit into the pipe can
  // exit only when somebody reads it. The call also removes the finished child from the process
  // table.
  waitpid(pid, &wstatus, 0);
  // WEXITSTATUS has a meaning only when WIFEXITED is true, so a child ended by a signal is
  // reported as -1 instead of a number that could look like a normal status.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

// A scratch folder for the template files of one test.
class TempDir {
 public:
  // mkdtemp writes the generated name over the six X characters, so the pattern has to be a
  // writable array and not a pointer to a literal. On success path_ copies the finished name; on
  // failure mkdtemp returns null and path_ stays empty, which tells the destructor that there is
  // nothing to remove.
  TempDir() {
    char pattern[] = "/tmp/tmplcheck_test.XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  // rmdir removes only an empty folder, so the files are unlinked first. Only files made through
  // write are known here: a test that put another file into the folder would leave that file and
  // the folder behind.
  ~TempDir() {
    if (path_.empty()) return;
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  // Returns the full path, ready to be passed to run_tmplcheck. The name has to be a plain file
  // name, since no subfolder is created for it, and a name used a second time replaces the earlier
  // text.
  std::string write(const std::string& name, const std::string& text) {
    std::string file = path_ + "/" + name;
    // The stream is a temporary object, so it is flushed and closed at the end of this statement,
    // before a child process can open the file. Binary mode keeps the bytes as given, which the CR
    // LF test relies on.
    std::ofstream(file, std::ios::binary) << text;
    files_.push_back(file);
    return file;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// The checker as tmplcheck sets it up, on a text in memory.
std::string check_in_memory(const std::string& text, int* status) {
  // open_memstream stores the address and length of its growing buffer in these two variables.
  // They are valid only after a flush or a close of the stream, so they are not read until fclose
  // has returned.
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  {
    // The inner block ends the life of the checker before the stream it was told to write to is
    // closed.
    zrn::Checker checker;
    zrn::checker_init(checker);
    zrn::checker_use_stream(checker, stream);
    // These two options repeat what main sets before it checks a file. They have to stay in step
    // with it: check_cases expects the same output from both, and cases such as
    // PrintBodyExpressions depend on expressions in page text and on unknown function names being
    // reported.
    checker.check_body_expressions = true;
    checker.report_unknown_functions = true;
    *status = zrn::check_template_text(checker, text.c_str());
  }
  std::fclose(stream);
  std::string out(buffer, size);
  // The buffer of open_memstream is allocated with malloc and belongs to the caller. By now out
  // holds a copy of its own, so the buffer can go.
  std::free(buffer);
  return out;
}

// One template with what the checker must print on it and return. The pointers are borrowed, so a
// text built at run time must stay alive and unmoved until check_cases has returned. An empty
// output together with status 1 means a template without findings.
struct Case {
  const char* name;
  const char* text;
  const char* output;
  // The value that main returns. A 1 does not say that the template is free of errors:
  // tag_errors_still_one prints a syntax error and still expects 1, because its text was scanned
  // to the end.
  int status;
  bool file_only;  // HTML comments: removed from files, not from texts
};

// Each case gets a file of its own in one folder (case1.zrm, case2.zrm and so on), which is
// removed when the function returns. The checks are EXPECT and not ASSERT, so after a mismatch the
// remaining cases still run and one failing table shows all its differences at once.
void check_cases(const std::vector<Case>& cases) {
  TempDir dir;
  int number = 0;
  for (const Case& c : cases) {
    // Adds the name of the case to each failure message of this pass through the loop; the line
    // number of a failed check alone would not tell which row of the table it was.
    SCOPED_TRACE(c.name);
    std::string path = dir.write("case" + std::to_string(++number) + ".zrm", c.text);
    RunResult run = run_tmplcheck({path});
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, c.status);
    if (c.file_only) continue;
    int status = -1;
    // Both ways into the checker share one expected output, and the added words tell which of the
    // two differed. A failure only here points to the text entry point or to the options set in
    // check_in_memory, not to the tag checks themselves.
    EXPECT_EQ(check_in_memory(c.text, &status), c.output) << "in memory";
    EXPECT_EQ(status, c.status) << "in memory";
  }
}

// Returns the bytes of a whole file. A file that is missing or cannot be read gives an empty
// string and no error, so a caller needs a check of its own, such as the test that lf is not empty
// or the lowest count of README examples.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// ---- Command line and file driver -------------------------------------------

// Without an argument the usage goes to standard error; --help prints it.
TEST(TmplcheckCommandLine, Usage) {
  // Without arguments argc is 1, and main returns 1 before it sets up a checker. The status is the
  // same as for a scanned template, so the text on standard error is what tells the two apart.
  RunResult none = run_tmplcheck({});
  EXPECT_EQ(none.output, "");
  // rfind with start position 0 can match only at the very beginning, which makes this a test for
  // a prefix. The rest of the usage text is free to change without touching the test.
  EXPECT_EQ(none.errors.rfind("Usage: tmplcheck TEMPLATE\n", 0), 0u) << none.errors;
  EXPECT_EQ(none.status, 1);
  // main returns on --help before it opens anything, so the second argument, which names no
  // existing file, has no effect on the result.
  RunResult help = run_tmplcheck({"--help", "ignored.zrm"});
  // Comparing with the errors of the first run shows that both calls print the same text on
  // different streams, without a second copy of that text here.
  EXPECT_EQ(help.output, none.errors);
  EXPECT_EQ(help.errors, "");
  EXPECT_EQ(help.status, 0);
}

// The first argument names no file, while the second names an empty one that exists. An empty
// template is scanned to its end and gives status 1, so the expected 0 also shows that the checker
// does not fall back on the second argument.
TEST(TmplcheckCommandLine, MissingFileFailsToOpen) {
  TempDir dir;
  std::string path = dir.write("present.zrm", "");
  RunResult run = run_tmplcheck({path + ".missing", path});
  EXPECT_EQ(run.output, "Error: Open Template Failed\n");
  EXPECT_EQ(run.status, 0);
}

// The second file would not go unnoticed: it holds an unknown tag and ends right after a "<",
// which gives two messages and status 0. Empty output and status 1 can therefore come only from
// the first file.
TEST(TmplcheckCommandLine, OnlyTheFirstArgumentIsChecked) {
  TempDir dir;
  std::string good = dir.write("good.zrm", "<p>fine</p>\n");
  std::string bad = dir.write("bad.zrm", "<zrnFoo>\n<");
  RunResult run = run_tmplcheck({good, bad});
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.status, 1);
}

// On Linux fopen opens a directory for reading and the failure comes with the first read. Unlike
// the missing file, where main passes on a null pointer, this case hands the checker an open file
// that cannot be read, and both must end in the same message and status.
TEST(TmplcheckCommandLine, ADirectoryCannotBeRead) {
  RunResult run = run_tmplcheck({"/"});
  EXPECT_EQ(run.output, "Error: Open Template Failed\n");
  EXPECT_EQ(run.status, 0);
}

// The exit status says whether the text was scanned to its end.
TEST(TmplcheckGolden, ExitStatusAndMainScan) {
  check_cases({
      {"empty", "", "", 1, false},
      {"no_tags", "<html><body bgcolor=\"#FFFFFF\">a # b</body></html>\n", "", 1, false},
      {"tag_errors_still_one", "<zrnSet x = 1>\n", "<zrnSet x = 1>\n1: Syntax error with the variable in zrnSet\n", 1, false},
      {"ends_after_lt", "<p>\n<zrnFoo>\n<", "2: Wrong zrnTag: zrnFoo\n3: Unbalancing <, missing >\n", 0, false},
      {"ends_after_lt_blank", "text <  \n", "1: Unbalancing <, missing >\n", 0, false},
      {"wrong_tag_no_echo", "<p>\n<zrnFoo a=1>\n<zrnElse>\n<zrnPrintTableCol>\n",
       "2: Wrong zrnTag: zrnFoo\n3: Wrong zrnTag: zrnElse\n4: Wrong zrnTag: zrnPrintTableCol\n", 1, false},
      {"double_lt_not_a_tag", "<<zrnFoo>\n", "", 1, false},
      {"capitals", "<ZRNSET #a# = 1>\n<ZrNsEt b = 2>\n",
       "<ZrNsEt b = 2>\n2: Syntax error with the variable in zrnSet\n", 1, false},
      {"echo_once_per_line", "<zrnSet x : 1 2>\n",
       "<zrnSet x : 1 2>\n1: Syntax error with the variable in zrnSet\n1: No = in zrnSet\n1: No > in zrnSet\n",
       1, false},
      {"line_of_previous_token", "<p>\n<zrnIf #a#\n\n\nfoo>\n</zrnIf>\n",
       "<zrnIf #a#\n2: Inproper end of zrnIf\n", 1, false},
      {"abort_in_main_scan", "<zrnAbort>\n<zrnFoo>\n", "2: Wrong zrnTag: zrnFoo\n", 1, false},
  });
}

TEST(TmplcheckGolden, HtmlComments) {
  // A file that ends inside a comment, or where one could still begin, prints nothing and returns
  // 0, even for the zrnFoo on the line before. The opening needs two dashes that are not also part
  // of the closing, so in needs_two_dashes_of_its_own the comment runs on to the second "-->" and
  // swallows the zrnFoo. A declaration such as DOCTYPE is no comment, and neither is "<!-x", so
  // the tag behind it is still checked.
  check_cases({
      {"comment_lowers_lines", "<!-- one\ntwo\n-->\n<zrnFoo>\n", "2: Wrong zrnTag: zrnFoo\n", 1, true},
      {"tag_in_comment", "<p><!-- <zrnFoo> <zrnSet x> --></p>\n", "", 1, true},
      {"doctype_and_lone_dash", "<!DOCTYPE html>\n<!-x <zrnFoo>\n", "2: Wrong zrnTag: zrnFoo\n", 1, true},
      {"needs_two_dashes_of_its_own", "<!-->x<zrnFoo>-->\n<zrnBar>\n", "2: Wrong zrnTag: zrnBar\n", 1, true},
      {"white_before_comment_goes", "a\n   <!-- c -->\nb<zrnFoo>\n", "2: Wrong zrnTag: zrnFoo\n", 1, true},
      {"ends_in_comment", "<zrnFoo>\n<!-- open\n", "", 0, true},
      {"ends_after_lt_bang", "<zrnFoo>\n<!", "", 0, true},
      {"ends_after_lt_bang_dash", "<zrnFoo>\n< ! -", "", 0, true},
      {"comment_after_lt_bang", "<!<!-- x -->\n<zrnFoo>\n", "2: Wrong zrnTag: zrnFoo\n", 1, true},
      {"last_token_lt_kept", "<!-- c -->\n<zrnSet #a#=1>\n<", "3: Unbalancing <, missing >\n", 0, true},
  });
}

// A comment over several lines at the top of a longer file shifts the line numbers of everything
// below it, and this case checks that the shift stays the same further down and into two-digit
// source lines.
TEST(TmplcheckGolden, TenthLineAfterThreeLineComment) {
  TempDir dir;
  std::string text = "<!-- a\nb\nc -->\n";
  for (int line = 4; line < 10; ++line) text += "<p>" + std::to_string(line) + "</p>\n";
  text += "<zrnSet x = 1>\n";
  RunResult run = run_tmplcheck({dir.write("tenth.zrm", text)});
  EXPECT_EQ(run.output, "<zrnSet x = 1>\n8: Syntax error with the variable in zrnSet\n");
  EXPECT_EQ(run.status, 1);
}

// The demo's templates pass without a message, and so do the template
// examples of the README (each line of it that holds a "<zrn" tag, from
// that tag on, without the backquotes of inline code).
TEST(TmplcheckDemo, TheDemoTemplatesAndTheReadmeExamplesPass) {
  // Counts the files that were really checked. A folder without files would run no check at all in
  // the loop, and the test would pass without having tested anything; the minimum below turns that
  // into a failure.
  int templates = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TMPLCHECK_DEMO_TEMPLATES)) {
    if (!entry.is_regular_file()) continue;
    RunResult run = run_tmplcheck({entry.path().string()});
    EXPECT_EQ(run.output, "") << entry.path();
    // Status 1 is asked for besides the empty output, because a template that ends inside a
    // comment also prints nothing but returns 0.
    EXPECT_EQ(run.status, 1) << entry.path();
    ++templates;
  }
  EXPECT_GE(templates, 10);

  // A README that cannot be read comes back as an empty text and yields no lines; the minimum
  // count after the loop catches that.
  std::istringstream readme(read_file(TMPLCHECK_README));
  std::string examples;
  int count = 0;
  for (std::string line; std::getline(readme, line);) {
    // A closing tag does not match, since "</zrn" has a slash after the bracket. A block in the
    // README therefore balances only when its closing tag stands on a line that also holds an
    // opening tag; otherwise the checker finds the block unbalanced and this test fails.
    size_t at = line.find("<zrn");
    if (at == std::string::npos) continue;
    // The front of the line is cut off before the search for a backquote. In the other order the
    // backquote that opens inline code would be found first, and the tag behind it would be lost.
    line = line.substr(at);
    if (size_t quote = line.find('`'); quote != std::string::npos) line.resize(quote);
    // The examples are joined into one template, so a line number in a message counts collected
    // lines and not lines of the README. The whole text is printed on failure to make the example
    // easy to find.
    examples += line + "\n";
    ++count;
  }
  EXPECT_GE(count, 5);
  TempDir dir;
  RunResult run = run_tmplcheck({dir.write("readme.zrm", examples)});
  EXPECT_EQ(run.output, "") << examples;
  EXPECT_EQ(run.status, 1);
}

// A CR LF file gives the same messages as the LF one.
TEST(TmplcheckGolden, CrLfFileGivesTheSameMessages) {
  TempDir dir;
  // TMPLCHECK_TESTDATA is joined to the file name by the compiler, as adjacent string literals
  // are, so the macro has to expand to a string literal.
  const std::string lf = read_file(TMPLCHECK_TESTDATA "/sample.zrm");
  // read_file gives an empty string for a missing file. Without this stop the CR LF text would be
  // empty too, and the later comparisons would be about nothing.
  ASSERT_FALSE(lf.empty());
  std::string crlf;
  for (char ch : lf) {
    // Puts a CR in front of each LF, so "a", LF becomes "a", CR, LF. The sample has to be stored
    // with plain LF: a CR already there would be doubled, and the two runs would no longer be
    // about the same template.
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  RunResult lf_run = run_tmplcheck({TMPLCHECK_TESTDATA "/sample.zrm"});
  RunResult crlf_run = run_tmplcheck({dir.write("sample_crlf.zrm", crlf)});
  // The expected text is kept in a file next to the sample. A change to the messages or to the
  // sample has to update both files together, while the CR LF run needs no file of its own, since
  // it is compared with the LF run.
  EXPECT_EQ(lf_run.output, read_file(TMPLCHECK_TESTDATA "/sample.out"));
  EXPECT_EQ(lf_run.status, 1);
  EXPECT_EQ(crlf_run.output, lf_run.output);
  EXPECT_EQ(crlf_run.status, lf_run.status);
}

// ---- Every keyword message of the reporting keyword loops --------------------

// One keyword of a tag and its four messages (line 1 of a one-line text):
// the text ends after the keyword (m1); the keyword is followed by ">" (m2);
// the text ends after "=" (m3); the value is "(" or, for a keyword that
// takes a variable, a plain name (m4, none for an untested value).
struct KeywordMessages {
  const char* open;   // the text before the keyword, up to the tag name
  const char* close;  // what closes the tag's body, if it has one
  const char* keyword;
  // Chooses the faulty value for m4. A "(" is no complete expression, but a keyword that stores a
  // result asks for a name between # signs, so there the plain word name is the faulty value.
  bool variable;
  const char* m1;
  const char* m2;
  const char* m3;
  const char* m4;
};

// Turns each row into three cases, or four when m4 is given, and runs them through check_cases.
// For "<zrnDbQuery" with Name the texts are the head alone, then the head followed by ">", by "="
// and by "=(>". Each is a template of one line, so the expected output is that line followed by
// its message.
void check_keyword_messages(const std::vector<KeywordMessages>& rows) {
  std::vector<Case> cases;
  std::vector<std::string> texts;  // the cases point into these
  // A row adds at most four cases with two strings each, so 8 per row is enough and the vector
  // does not grow. If it did, the strings would move, and the pointers already stored in cases
  // would dangle, since a short string keeps its characters inside the string object.
  texts.reserve(rows.size() * 8);
  auto add = [&](const std::string& text, const std::string& message) {
    texts.push_back(text);
    // The checker prints the source line before its first message on that line, so the expected
    // output is the first line of the text, a newline and the message. For a text without a
    // newline find returns npos, and substr then takes the whole text.
    texts.push_back(text.substr(0, text.find('\n')) + "\n" + message);
    // The text also serves as the name of the case, so a failure shows the template itself. Status
    // 1 is right even where the text stops in the middle of a tag, because only an ending after
    // "<" or inside a comment gives 0.
    cases.push_back({texts[texts.size() - 2].c_str(), texts[texts.size() - 2].c_str(),
                     texts.back().c_str(), 1, false});
  };
  for (const KeywordMessages& r : rows) {
    std::string head = std::string(r.open) + " " + r.keyword;
    // The first and third texts have to stop right after the keyword or the "=", so they get no
    // closing tag. The second and fourth have a complete head, and for tags with a body the
    // closing tag keeps the message about an unbalanced block out of the output.
    add(head, r.m1);
    add(head + ">" + r.close, r.m2);
    add(head + "=", r.m3);
    // A row without m4 has to be skipped here: besides there being no message to test, a
    // std::string must not be made from a null pointer.
    if (r.m4 != nullptr) add(head + (r.variable ? "=name>" : "=(>") + r.close, r.m4);
  }
  check_cases(cases);
}

// The word for the tag in a message need not be the tag as written: zrnDbQuery is called zrnQuery,
// while zrnDbInsert and zrnDbUpdate appear under their own names. The keywords of those two are
// spread over both tags instead of being repeated for each.
TEST(TmplcheckGolden, KeywordMessagesOfDatabaseTags) {
  // Sql has no fourth message, since its value is not tested as an expression; the query text of a
  // statement would rarely be one.
  check_keyword_messages({
      {"<zrnDbQuery", "", "Name", false, "1: Missing = after Name in zrnQuery\n",
       "1: No = after Name in zrnQuery\n", "1: Missing Name parameter after = in zrnQuery\n",
       "1: Syntax error with the Name parameter in zrnQuery\n"},
      {"<zrnDbQuery", "", "DataSource", false, "1: Missing = after DataSource in zrnQuery\n",
       "1: No = after DataSource in zrnQuery\n", "1: Missing DataSource parameter after = in zrnQuery\n",
       "1: Syntax error with the DataSource parameter in zrnQuery\n"},
      {"<zrnDbQuery", "", "Sql", false, "1: Missing = after Sql in zrnQuery\n",
       "1: No = after Sql in zrnQuery\n", "1: Missing Sql parameter after = in zrnQuery\n", nullptr},
      {"<zrnDbQuery", "", "MaxRows", false, "1: Missing = after MaxRows in zrnQuery\n",
       "1: No = after MaxRows in zrnQuery\n", "1: Missing MaxRows parameter after = in zrnQuery\n",
       "1: Syntax error with the MaxRows parameter in zrnQuery\n"},
      {"<zrnDbInsert", "", "DataSource", false, "1: Missing = after keyword DataSource in zrnDbInsert\n",
       "1: No = after keyword DataSource in zrnDbInsert\n",
       "1: Missing DataSource expression after = in zrnDbInsert\n",
       "1: Syntax error with DataSource expression in zrnDbInsert\n"},
      {"<zrnDbUpdate", "", "TableName", false, "1: Missing = after keyword TableName in zrnDbUpdate\n",
       "1: No = after keyword TableName in zrnDbUpdate\n",
       "1: Missing TableName expression after = in zrnDbUpdate\n",
       "1: Syntax error with TableName expression in zrnDbUpdate\n"},
      {"<zrnDbInsert", "", "TableOwner", false, "1: Missing = after keyword TableOwner in zrnDbInsert\n",
       "1: No = after keyword TableOwner in zrnDbInsert\n",
       "1: Missing TableOwner expression after = in zrnDbInsert\n",
       "1: Syntax error with TableOwner expression in zrnDbInsert\n"},
      {"<zrnDbUpdate", "", "TableQualifier", false,
       "1: Missing = after keyword TableQualifier in zrnDbUpdate\n",
       "1: No = after keyword TableQualifier in zrnDbUpdate\n",
       "1: Missing TableQualifier expression after = in zrnDbUpdate\n",
       "1: Syntax error with TableQualifier expression in zrnDbUpdate\n"},
      {"<zrnDbUpdate", "", "FormFields", false, "1: Missing = after keyword FormFields in zrnDbUpdate\n",
       "1: No = after keyword FormFields in zrnDbUpdate\n",
       "1: Missing FormFields expression after = in zrnDbUpdate\n",
       "1: Syntax error with FormFields expression in zrnDbUpdate\n"},
  });
}

// zrnPrint and zrnMail are sampled in turn over their keywords, and the table tags follow. The
// wording is not uniform: after most keywords of zrnPrint and zrnMail a missing "=" reads the same
// at the end of the text and before ">", while Group and the table keywords have a second wording
// for the latter.
TEST(TmplcheckGolden, KeywordMessagesOfOutputTags) {
  // The rows for zrnPrintTableCol begin with a complete zrnPrintTable head, because outside a
  // table that tag is reported as a wrong tag and its keywords are not looked at. Their closing
  // text is therefore that of the table.
  check_keyword_messages({
      {"<zrnPrint", "</zrnPrint>", "Query", false, "1: No = after keyword Query in zrnPrint\n",
       "1: No = after keyword Query in zrnPrint\n", "1: No parameter after = in zrnPrint\n",
       "1: Syntax error with the Query expression in zrnPrint\n"},
      {"<zrnMail", "</zrnMail>", "MaxRows", false, "1: No = after keyword MaxRows in zrnMail\n",
       "1: No = after keyword MaxRows in zrnMail\n", "1: No MaxRows parameter after = in zrnMail\n",
       "1: Syntax error with the MaxRows expression in zrnMail\n"},
      {"<zrnPrint", "</zrnPrint>", "Group", false, "1: No = after keyword Group in zrnPrint\n",
       "1: Inproper symbol after keyword Group in zrnPrint\n", "1: No Group parameter after = in zrnPrint\n",
       "1: Syntax error with the Group expression in zrnPrint\n"},
      {"<zrnMail", "</zrnMail>", "To", false, "1: No = after keyword To in zrnMail\n",
       "1: No = after keyword To in zrnMail\n", "1: No To parameter after = in zrnMail\n",
       "1: Syntax error with the To expression in zrnMail\n"},
      {"<zrnMail", "</zrnMail>", "From", false, "1: No = after keyword From in zrnMail\n",
       "1: No = after keyword From in zrnMail\n", "1: No From parameter after = in zrnMail\n",
       "1: Syntax error with the From expression in zrnMail\n"},
      {"<zrnMail", "</zrnMail>", "Subject", false, "1: No = after keyword Subject in zrnMail\n",
       "1: No = after keyword Subject in zrnMail\n", "1: No Subject parameter after = in zrnMail\n",
       "1: Syntax error with the Subject expression in zrnMail\n"},
      {"<zrnPrint", "</zrnPrint>", "CC", false, "1: No = after keyword CC in zrnPrint\n",
       "1: No = after keyword CC in zrnPrint\n", "1: No CC parameter after = in zrnPrint\n",
       "1: Syntax error with the CC expression in zrnPrint\n"},
      {"<zrnMail", "</zrnMail>", "Type", false, "1: No = after keyword Type in zrnMail\n",
       "1: No = after keyword Type in zrnMail\n", "1: No Type parameter after = in zrnMail\n",
       "1: Syntax error with the Type expression in zrnMail\n"},
      {"<zrnPrintTable", "</zrnPrintTable>", "Query", false,
       "1: Missing = after keyword Query in ZrnPrintTable\n",
       "1: Inproper symbol after keyword Query in ZrnPrintTable\n",
       "1: Missing Query expression in ZrnPrintTable\n",
       "1: Syntax error with Query expression in ZrnPrintTable\n"},
      {"<zrnPrintTable", "</zrnPrintTable>", "MaxRows", false,
       "1: Missing = after keyword MaxRows in ZrnPrintTable\n",
       "1: Inproper symbol after keyword MaxRows in ZrnPrintTable\n",
       "1: Missing MaxRows expression in ZrnPrintTable\n",
       "1: Syntax error with MaxRows expression in ZrnPrintTable\n"},
      {"<zrnPrintTable", "</zrnPrintTable>", "ColSpacing", false,
       "1: Missing = after keyword ColSpacing in ZrnPrintTable\n",
       "1: Inproper symbol after keyword ColSpacing in ZrnPrintTable\n",
       "1: Missing ColSpacing expression in ZrnPrintTable\n",
       "1: Syntax error with ColSpacing expression in ZrnPrintTable\n"},
      {"<zrnPrintTable", "</zrnPrintTable>", "HeaderLines", false,
       "1: Missing = after keyword HeaderLines in ZrnPrintTable\n",
       "1: Inproper symbol after keyword HeaderLines in ZrnPrintTable\n",
       "1: Missing HeaderLInes expression in ZrnPrintTable\n",
       "1: Syntax error with HeaderLines expression in ZrnPrintTable\n"},
      {"<zrnPrintTable><zrnPrintTableCol", "</zrnPrintTable>", "Width", false,
       "1: Missing = after keyword Width in ZrnCol\n", "1: Inproper symbol after keyword Width in ZrnCol\n",
       "1: Missing Width expression in ZrnCol\n", "1: Syntax error with Width expression in ZrnCol\n"},
      {"<zrnPrintTable><zrnPrintTableCol", "</zrnPrintTable>", "Text", false,
       "1: Missing = after keyword Text in ZrnCol\n", "1: Inproper symbol after keyword Text in ZrnCol\n",
       "1: Missing Text expression in ZrnCol\n", "1: Syntax error with Text expression in ZrnCol\n"},
      {"<zrnPrintTable><zrnPrintTableCol", "</zrnPrintTable>", "Header", false,
       "1: Missing = after keyword Header in ZrnCol\n", "1: Inproper symbol after keyword Header in ZrnCol\n",
       "1: Missing Header expression in ZrnCol\n", "1: Syntax error with Header expression in ZrnCol\n"},
      {"<zrnPrintTable><zrnPrintTableCol", "</zrnPrintTable>", "Align", false,
       "1: Missing = after keyword Align in ZrnCol\n", "1: Inproper symbol after keyword Align in ZrnCol\n",
       "1: Missing Align expression in ZrnCol\n", "1: Syntax error with Align expression in ZrnCol\n"},
      {"<zrnPrintTable", "</zrnPrintTable>", "WidthStyle", false,
       "1: Missing = after keyword WidthStyle in ZrnPrintTable\n",
       "1: Inproper symbol after keyword WidthStyle in ZrnPrintTable\n",
       "1: Missing WidthStyle expression in ZrnPrintTable\n",
       "1: Syntax error with WidthStyle expression in ZrnPrintTable\n"},
  });
}

// The keywords whose values are texts (paths, passwords, words): their "="
// and value are checked, the value is not parsed as an expression.
TEST(TmplcheckGolden, KeywordMessagesOfTextKeywords) {
  std::vector<KeywordMessages> rows;
  std::vector<std::string> texts;
  // The rows hold pointers into this vector, so it must not grow beyond the reserved room. The
  // first loop stores 2 * 6 rows with five strings each and the second 3 rows with three each, 60
  // + 9 = 69 in total. A longer keyword list may need a larger number here.
  texts.reserve(100);
  // Stores a built string and returns a pointer to its characters, which a row can hold like a
  // literal. The pointer is good as long as texts lives and does not reallocate, which covers the
  // call at the end of the test.
  auto keep = [&](const std::string& text) {
    texts.push_back(text);
    return texts.back().c_str();
  };
  for (const char* tag : {"zrnPrint", "zrnMail"}) {
    for (const char* keyword : {"Attach", "SendMode", "File", "Password", "PreFormat", "HTMLFormat"}) {
      std::string K = keyword, T = tag;
      // The messages are put together from the tag and the keyword. For zrnPrint with File the
      // first one reads "1: No = after keyword File in zrnPrint". The last member is null because
      // these values are taken as they are and have no syntax message.
      rows.push_back({keep("<" + T), keep("</" + T + ">"), keyword, false,
                      keep("1: No = after keyword " + K + " in " + T + "\n"),
                      keep("1: No = after keyword " + K + " in " + T + "\n"),
                      keep("1: No " + K + " parameter after = in " + T + "\n"), nullptr});
    }
  }
  for (const char* keyword : {"File", "Password", "Delimiter"}) {
    // Tables use other wordings than zrnPrint and zrnMail for the same keywords File and Password,
    // so they get a loop of their own. The tag name is fixed here and literals serve for the
    // opening and closing text.
    std::string K = keyword;
    rows.push_back({"<zrnPrintTable", "</zrnPrintTable>", keyword, false,
                    keep("1: Missing = after keyword " + K + " in ZrnPrintTable\n"),
                    keep("1: Inproper symbol after keyword " + K + " in ZrnPrintTable\n"),
                    keep("1: Missing " + K + " expression in ZrnPrintTable\n"), nullptr});
  }
  check_keyword_messages(rows);
}

// Messages need not repeat the keyword as the template writes it: InPara is named inPara and Exe
// becomes exe in some of them. The expected texts follow the messages and not the keyword column.
TEST(TmplcheckGolden, KeywordMessagesOfCookieRunAndFileOpen) {
  // A zrnCookie lacking Name or Value can draw a message of its own, as cookie_without_value
  // shows. The row for Name therefore sets Value first, the row for Value sets Name, and the row
  // for Expires sets both, so that only the message under test appears.
  check_keyword_messages({
      {"<zrnCookie Value=v", "", "Name", false, "1: Missing = after keyword Name in ZrnCookie\n",
       "1: No = after keyword Name in ZrnCookie\n", "1: Missing Name expression after = in ZrnCookie\n",
       "1: Syntax error with Name expression in ZrnCookie\n"},
      {"<zrnCookie Name=n", "", "Value", false, "1: Missing = after keyword Value in ZrnCookie\n",
       "1: No = after keyword Value in ZrnCookie\n", "1: Missing Value expression after = in ZrnCookie\n",
       "1: Syntax error with Value expression in ZrnCookie\n"},
      {"<zrnCookie Name=n Value=v", "", "Expires", false,
       "1: Missing = after keyword Expires in ZrnCookie\n", "1: No = after keyword Expires in ZrnCookie\n",
       "1: Missing Expires expression after = in ZrnCookie\n",
       "1: Syntax error with Expires expression in ZrnCookie\n"},
      {"<zrnRun", "", "Exe", false, "1: Missing = after Exe in zrnRun\n",
       "1: Without keyword = after Exe in zrnRun\n", "1: Missing exe parameter after = in zrnRun\n",
       "1: Syntax error with the exe parameter in zrnRun\n"},
      {"<zrnRun", "", "Type", false, "1: Missing = after Type in zrnRun\n",
       "1: Without keyword = after Type in zrnRun\n", "1: Missing type parameter after = in zrnRun\n",
       "1: Syntax error with the type parameter in zrnRun\n"},
      {"<zrnRun", "", "InPara", false, "1: Missing = after inPara in zrnRun\n",
       "1: Without keyword = after inPara in zrnRun\n", "1: Missing inPara parameter after = in zrnRun\n",
       "1: Syntax error with the inPara parameter in zrnRun\n"},
      {"<zrnRun", "", "OutFile", false, "1: Missing = after outFile in zrnRun\n",
       "1: Without keyword = after outFile in zrnRun\n", "1: Missing outFile parameter after = in zrnRun\n",
       "1: Syntax error with the outFile parameter in zrnRun\n"},
      {"<zrnRun", "", "OutVar", false, "1: Missing = after outVar in zrnRun\n",
       "1: Without keyword = after outVar in zrnRun\n", "1: Missing outVar parameter after = in zrnRun\n",
       "1: Syntax error with the outVar parameter in zrnRun\n"},
      {"<zrnRun", "", "TimeOut", false, "1: Missing = after timeOut in zrnRun\n",
       "1: Without keyword = after timeOut in zrnRun\n", "1: Missing timeOut parameter after = in zrnRun\n",
       "1: Syntax error with the timeOut parameter in zrnRun\n"},
      {"<zrnRun", "", "Password", false, "1: Missing = after password in zrnRun\n",
       "1: Without keyword = after password in zrnRun\n", "1: Missing password parameter after = in zrnRun\n",
       "1: Syntax error with the password parameter in zrnRun\n"},
      {"<zrnFileOpen", "", "Name", false, "1: Missing = after Name in zrnFileOpen\n",
       "1: Without = after keyword Name in zrnFileOpen\n", "1: Missing Name parameter after = in zrnFileOpen\n",
       "1: Syntax error with the Name parameter in zrnFileOpen\n"},
  });
}

TEST(TmplcheckGolden, KeywordMessagesOfSocketTags) {
  std::vector<KeywordMessages> rows;
  std::vector<std::string> texts;
  // As in the text keyword test, the reserve keeps the stored pointers valid. The 14 keywords need
  // four strings each, and the 12 with a test of their value one more: 56 + 12 = 68, well below
  // 200.
  texts.reserve(200);
  // A shorter row for the socket tags, whose messages are regular enough to be built from the tag
  // and the keyword. It is turned into a KeywordMessages row below.
  struct Keyword {
    const char* tag;
    const char* word;  // the tag as its messages write it
    const char* keyword;
    // Decides both the faulty value and the last message. Handle and RetVar have to be variables,
    // Text is not tested, and the others are expressions.
    int test;  // 0 none, 1 expression, 2 variable
  };
  const Keyword keywords[] = {
      {"zrnSocketOpen", "zrnSocketOpen", "DomainName", 1}, {"zrnSocketOpen", "zrnSocketOpen", "IPAddress", 1},
      {"zrnSocketOpen", "zrnSocketOpen", "PortNumber", 1}, {"zrnSocketOpen", "zrnSocketOpen", "Handle", 2},
      {"zrnSocketOpen", "zrnSocketOpen", "Timeout", 1},    {"zrnSocketOpen", "zrnSocketOpen", "RetVar", 2},
      {"zrnSocketClose", "zrnSocketClose", "Handle", 2},   {"zrnSocketClose", "zrnSocketClose", "RetVar", 2},
      {"zrnSocketSendText", "zrnSocketSend", "Handle", 2}, {"zrnSocketSendText", "zrnSocketSend", "RetVar", 2},
      {"zrnSocketSendText", "zrnSocketSend", "Text", 0},   {"zrnSocketRcvText", "zrnSocketRcv", "Handle", 2},
      {"zrnSocketRcvText", "zrnSocketRcv", "RetVar", 2},   {"zrnSocketRcvText", "zrnSocketRcv", "Text", 0},
  };
  auto keep = [&](const std::string& text) {
    texts.push_back(text);
    return texts.back().c_str();
  };
  // For zrnSocketSendText with Handle the template is written with the full tag name, while the
  // messages say zrnSocketSend. That is why the opening text uses k.tag and the messages use
  // k.word.
  for (const Keyword& k : keywords) {
    std::string K = k.keyword, T = k.word;
    // Stays null for a value that is not tested, and check_keyword_messages then leaves out the
    // fourth case.
    const char* m4 = nullptr;
    if (k.test == 1) m4 = keep("1: Syntax error with the " + K + " parameter in " + T + "\n");
    if (k.test == 2) m4 = keep("1: The " + K + " should be a variable in " + T + "\n");
    // The fourth member passes on whether a variable is wanted, so Handle is tried with the plain
    // word name and PortNumber with "(".
    rows.push_back({keep(std::string("<") + k.tag), "", k.keyword, k.test == 2,
                    keep("1: Missing = after " + K + " in " + T + "\n"),
                    keep("1: Without = after keyword " + K + " in " + T + "\n"),
                    keep("1: Missing " + K + " parameter after = in " + T + "\n"), m4});
  }
  check_keyword_messages(rows);
}

// ---- Database and output tags ------------------------------------------------

TEST(TmplcheckGolden, DbQuery) {
  const std::string long_sql = "<zrnDbQuery Sql=\"select " + std::string(5000, 'x') +
                               "\"\n Name=(\n>\n";
  // The case list below stores c_str() of this string, so it has to be filled before the list is
  // built and left alone until check_cases returns.
  static std::string long_sql_text;
  long_sql_text = long_sql;
  // Keywords may come in any order and letter case, and a sign may stand apart from its number. In
  // bad_value the "(" is the failed expression, and the 1 behind it is then taken for a keyword,
  // which gives the second message. A word in the place of "=" costs one message only: in "Name q
  // x" neither q nor x is reported again. A "<" ends the tag with a message, and the tag it opens
  // is checked next.
  check_cases({
      {"valid_any_order", "<zrnDbQuery debug NAME=q datasource=\"dsn\" Debug Sql=\"select a, b from t where c = 'x'\" MaxRows=- 10>\n", "", 1, false},
      {"lt_ends_tag", "<zrnDbQuery Name=q\n<zrnFoo>\n", "1: Inproper end of zrnQuery\n2: Wrong zrnTag: zrnFoo\n", 1, false},
      {"unknown", "<zrnDbQuery Name=q Bogus>\n", "<zrnDbQuery Name=q Bogus>\n1: Illegal symbol Bogus in zrnQuery\n", 1, false},
      {"no_equals", "<zrnDbQuery Name q x>\n", "<zrnDbQuery Name q x>\n1: No = after Name in zrnQuery\n", 1, false},
      {"no_equals_tag_end", "<zrnDbQuery DataSource>\n", "<zrnDbQuery DataSource>\n1: No = after DataSource in zrnQuery\n", 1, false},
      {"bad_value", "<zrnDbQuery MaxRows=(1>\n",
       "<zrnDbQuery MaxRows=(1>\n1: Syntax error with the MaxRows parameter in zrnQuery\n1: Illegal symbol 1 in zrnQuery\n", 1, false},
      {"unknown_function", "<zrnDbQuery DataSource=#Foo(1)#>\n",
       "Illegal function name: Foo\n<zrnDbQuery DataSource=#Foo(1)#>\n1: Syntax error with the DataSource parameter in zrnQuery\n", 1, false},
      {"missing_equals", "<zrnDbQuery Name", "<zrnDbQuery Name\n1: Missing = after Name in zrnQuery\n", 1, false},
      {"missing_value", "<zrnDbQuery Sql =", "<zrnDbQuery Sql =\n1: Missing Sql parameter after = in zrnQuery\n", 1, false},
      {"missing_gt", "<zrnDbQuery Name=q\n", "<zrnDbQuery Name=q\n1: Missing > in zrnQuery\n", 1, false},
      {"long_sql_one_value", long_sql_text.c_str(), " Name=(\n2: Syntax error with the Name parameter in zrnQuery\n", 1, false},
  });
}

TEST(TmplcheckGolden, DbInsertUpdateQueryMore) {
  check_cases({
      {"valid", "<zrnDbInsert DataSource=d TableName=t TableOwner=o TableQualifier=#q#>\n<zrnDbUpdate tablename=\"t\">\n", "", 1, false},
      {"form_fields", "<zrnDbUpdate DataSource=#ds# TableName=\"people\" FormFields=\"id, city\">\n"
       "<zrnDbInsert formfields=#fields#>\n", "", 1, false},
      {"unknown_names_tag", "<ZrnDbUpdate Bogus TableName=t>\n", "<ZrnDbUpdate Bogus TableName=t>\n1: Illegal symbol Bogus in ZrnDbUpdate\n", 1, false},
      {"lt_is_unknown", "<zrnDbInsert TableName=t\n<zrnSet #a#=1>\n",
       "<zrnDbInsert TableName=t\n1: Illegal symbol < in zrnDbInsert\n<zrnSet #a#=1>\n2: Illegal symbol zrnSet in zrnDbInsert\n"
       "2: Illegal symbol #a# in zrnDbInsert\n2: Illegal symbol = in zrnDbInsert\n2: Illegal symbol 1 in zrnDbInsert\n", 1, false},
      {"end", "<zrnDbUpdate DataSource=d", "<zrnDbUpdate DataSource=d\n1: Inproper end of zrnDbUpdate\n", 1, false},
      {"missing_equals", "<zrnDbInsert TableOwner", "<zrnDbInsert TableOwner\n1: Missing = after keyword TableOwner in zrnDbInsert\n", 1, false},
      {"no_equals", "<zrnDbInsert TableQualifier x y>\n", "<zrnDbInsert TableQualifier x y>\n1: No = after keyword TableQualifier in zrnDbInsert\n", 1, false},
      {"missing_value", "<zrnDbInsert DataSource=", "<zrnDbInsert DataSource=\n1: Missing DataSource expression after = in zrnDbInsert\n", 1, false},
      {"bad_value", "<zrnDbInsert TableName=(\n>\n", "<zrnDbInsert TableName=(\n1: Syntax error with TableName expression in zrnDbInsert\n", 1, false},
      // zrnDbQueryMore says nothing; a failing check ends the loop body
      // around it before its unbalanced message.
      {"querymore_valid", "<zrnWhile #1#>\n<zrnDbQueryMore junk Sql = \"and x = 1\">\n", "2: zrnWhile and /zrnWhile are unbalanced\n", 1, false},
      {"querymore_no_equals", "<zrnWhile #1#>\n<zrnDbQueryMore Sql x>\n", "", 1, false},
      {"querymore_end", "<zrnWhile #1#>\n<zrnDbQueryMore Sql=", "", 1, false},
  });
}

// Nested transactions are counted, so each opening needs its own closing: two openings and one
// closing end in the unbalanced message. A nested opening with a faulty head still counts, since
// nested_improper has two closings and prints no further message.
TEST(TmplcheckGolden, DbTransaction) {
  check_cases({
      {"valid_nested", "<zrnDbTransaction>\n<zrnDbTransaction>\n<zrnSet #a# = 1>\n</zrnDbTransaction>\n</ZRNDBTRANSACTION>\n", "", 1, false},
      {"head_improper", "<zrnDbTransaction x>\n</zrnDbTransaction>\n", "<zrnDbTransaction x>\n1: In proper end of zrnTransaction\n", 1, false},
      {"head_missing_gt", "<zrnDbTransaction", "<zrnDbTransaction\n1: Missing > in zrnTransaction\n", 1, false},
      {"unbalanced", "<zrnDbTransaction>\n<zrnDbTransaction>\n</zrnDbTransaction>\n",
       "</zrnDbTransaction>\n3: Unbalanced zrnTransaction and /zrnTransaction\n", 1, false},
      {"close_improper", "<zrnDbTransaction>\n</zrnDbTransaction x>\n",
       "</zrnDbTransaction x>\n2: Inproper ending of /zrnTransaction\n", 1, false},
      {"close_missing_gt", "<zrnDbTransaction>\n</zrnDbTransaction", "</zrnDbTransaction\n2: Missing > in /zrnTransaction\n", 1, false},
      {"nested_improper", "<zrnDbTransaction>\n<zrnDbTransaction x>\n</zrnDbTransaction>\n</zrnDbTransaction>\n",
       "<zrnDbTransaction x>\n2: Inproper end of zrnTransaction\n", 1, false},
      {"nested_lt_starts_tag",
       "<zrnDbTransaction>\n<zrnDbTransaction<zrnSet x = 1>\n</zrnDbTransaction>\n</zrnDbTransaction>\n<zrnFoo>\n",
       "<zrnDbTransaction<zrnSet x = 1>\n2: Inproper end of zrnTransaction\n"
       "2: Syntax error with the variable in zrnSet\n5: Wrong zrnTag: zrnFoo\n", 1, false},
      {"nested_missing_gt", "<zrnDbTransaction>\n<zrnDbTransaction",
       "<zrnDbTransaction\n2: Missing > in zrnTransaction\n2: Unbalanced zrnTransaction and /zrnTransaction\n", 1, false},
      {"failing_tag_ends_body", "<zrnDbTransaction>\n<zrnAbort>\n", "", 1, false},
  });
}

TEST(TmplcheckGolden, PrintAndMail) {
  check_cases({
      {"valid", "<zrnPrint Query=q Group=#dept# MaxRows=-1>\n#name# and #Left(name, 2)#\n</zrnPrint>\n", "", 1, false},
      {"mail_with_print", "<zrnMail To=\"a@b\" From=\"c@d\" Subject=\"s\" CC=#cc# Type=\"html\">\n<zrnPrint Query=q>x</zrnPrint>\n</zrnMail>\n", "", 1, false},
      {"print_closes_either", "<zrnMail To=t>\n<zrnPrint>\n</zrnPrint>\n</zrnPrint>\n<zrnFoo>\n", "5: Wrong zrnTag: zrnFoo\n", 1, false},
      {"unknown", "<zrnPrint Query=q Bogus>\n</zrnPrint>\n", "<zrnPrint Query=q Bogus>\n1: Unknow symbol Bogus in zrnPrint\n", 1, false},
      {"text_keywords",
       "<zrnMail To=t Attach=\"\\files\\a.pdf\" SendMode=html File=\"\\out\\m.txt\" Password=\"p w\" PreFormat=ON "
       "HTMLFormat=#fmt#>\n</zrnMail>\n", "", 1, false},
      {"lt_ends_head", "<zrnPrint Query=q\n<zrnSet x = 1>\n</zrnPrint>\n",
       "<zrnSet x = 1>\n2: Syntax error with the variable in zrnSet\n", 1, false},
      {"query_missing_equals", "<zrnMail Query", "<zrnMail Query\n1: No = after keyword Query in zrnMail\n", 1, false},
      {"query_no_equals", "<zrnMail Query q>\n</zrnMail>\n", "<zrnMail Query q>\n1: No = after keyword Query in zrnMail\n", 1, false},
      {"group_no_equals", "<zrnPrint Group x y>\n</zrnPrint>\n", "<zrnPrint Group x y>\n1: Inproper symbol after keyword Group in zrnPrint\n", 1, false},
      {"query_missing_value", "<zrnPrint Query=", "<zrnPrint Query=\n1: No parameter after = in zrnPrint\n", 1, false},
      {"subject_missing_value", "<zrnMail Subject=", "<zrnMail Subject=\n1: No Subject parameter after = in zrnMail\n", 1, false},
      {"bad_values", "<zrnMail To=( From=( CC=( Type=( MaxRows=(>\n</zrnMail>\n",
       "<zrnMail To=( From=( CC=( Type=( MaxRows=(>\n1: Syntax error with the To expression in zrnMail\n"
       "1: Syntax error with the From expression in zrnMail\n1: Syntax error with the CC expression in zrnMail\n"
       "1: Syntax error with the Type expression in zrnMail\n1: Syntax error with the MaxRows expression in zrnMail\n", 1, false},
      {"end_in_head", "<zrnPrint Query=q", "<zrnPrint Query=q\n1: Inproper end of zrnPrint\n", 1, false},
      {"close_missing_gt", "<zrnPrint>\nx\n</zrnPrint", "</zrnPrint\n3: Missing > in /zrnPrint\n", 1, false},
      {"close_improper", "<zrnPrint>x</zrnPrint y>\n", "<zrnPrint>x</zrnPrint y>\n1: Inproper end of /zrnPrint\n", 1, false},
      {"unbalanced", "<zrnMail To=t>\nhello\n", "hello\n2: Unbalanced zrnMail and /zrnMail\n", 1, false},
      {"nested_head_fails", "<zrnPrint>\n<zrnMail To", "<zrnMail To\n2: No = after keyword To in zrnMail\n", 1, false},
      {"other_tags_checked", "<zrnPrint>\n<zrnSet #a# = 1 2>\n</zrnPrint>\n", "<zrnSet #a# = 1 2>\n2: No > in zrnSet\n", 1, false},
  });
}

// tmplcheck parses every #...# of a print or mail body as an expression and
// echoes the line of one that does not parse; the text around is not parsed.
TEST(TmplcheckGolden, PrintBodyExpressions) {
  check_cases({
      {"page_text", "<zrnPrint Query=q>#n# book(s) found (of #Len(\"ab\")#)\nTotal (sum\n(\n#a#, x. \"quoted text\" ) = !\n</zrnPrint>\n",
       "", 1, false},
      {"two_names", "<zrnPrint>\nFound: #a b#\n</zrnPrint>\n", "Found: #a b#\n", 1, false},
      // The echo shows the line on which the token before ended.
      {"body_tokens", "<zrnPrint>Total:\n#a b# #Foo(1)#\n</zrnPrint>\n",
       "<zrnPrint>Total:\nIllegal function name: Foo\n#a b# #Foo(1)#\n", 1, false},
      {"mail_body", "<zrnMail To=t>Dear #Foo(name)#,\n</zrnMail>\n",
       "Illegal function name: Foo\n<zrnMail To=t>Dear #Foo(name)#,\n", 1, false},
  });
}

// Inside a table only the column tags and the closing tag count. The case valid has a zrnIf with a
// broken condition in the body and expects no message, while the same tag in a zrnPrint body or in
// a block would be checked.
TEST(TmplcheckGolden, PrintTable) {
  // HTMLTable, Border and ColHeaders stand alone and take no "=". An unknown word is reported
  // without the name of the tag, in the head of the table and in a column alike. After a missing
  // "=" the next two tokens are passed over as its replacement and the value, so in col_messages
  // the word x and "h" bring no further message and Align is read normally.
  check_cases({
      {"valid",
       "<zrnPrintTable Query=q HTMLTable Border ColHeaders MaxRows=10 ColSpacing=-2 HeaderLines=1>\n"
       "<zrnPrintTableCol Width=10 Align=Left Header=\"Name\" Text=#name#>\n<zrnIf (>\n</ZRNPRINTTABLE>\n", "", 1, false},
      {"unknown", "<zrnPrintTable Bogus>\n</zrnPrintTable>\n", "<zrnPrintTable Bogus>\n1: Unknow symbol Bogus\n", 1, false},
      {"file_keywords",
       "<zrnPrintTable Query=q File=\"\\out\\t.txt\" Password=#pw# Delimiter=| WidthStyle=\"pixel\">\n</zrnPrintTable>\n",
       "", 1, false},
      {"missing_equals", "<zrnPrintTable Query", "<zrnPrintTable Query\n1: Missing = after keyword Query in ZrnPrintTable\n", 1, false},
      {"no_equals", "<zrnPrintTable MaxRows x 5>\n</zrnPrintTable>\n",
       "<zrnPrintTable MaxRows x 5>\n1: Inproper symbol after keyword MaxRows in ZrnPrintTable\n", 1, false},
      {"headerlines_missing", "<zrnPrintTable HeaderLines=", "<zrnPrintTable HeaderLines=\n1: Missing HeaderLInes expression in ZrnPrintTable\n", 1, false},
      {"colspacing_missing", "<zrnPrintTable ColSpacing=", "<zrnPrintTable ColSpacing=\n1: Missing ColSpacing expression in ZrnPrintTable\n", 1, false},
      {"bad_value", "<zrnPrintTable ColSpacing=(\n>\n</zrnPrintTable>\n", "<zrnPrintTable ColSpacing=(\n1: Syntax error with ColSpacing expression in ZrnPrintTable\n", 1, false},
      {"end_in_head", "<zrnPrintTable HTMLTable", "<zrnPrintTable HTMLTable\n1: Inproper end of zrnPrintTable\n", 1, false},
      {"col_end", "<zrnPrintTable>\n<zrnPrintTableCol Width=1", "<zrnPrintTableCol Width=1\n2: Inproper end of ZrnCol\n", 1, false},
      {"col_messages",
       "<zrnPrintTable>\n<zrnPrintTableCol Bogus Header x \"h\" Align=( Text=(>\n</zrnPrintTable>\n",
       "<zrnPrintTableCol Bogus Header x \"h\" Align=( Text=(>\n2: Unknow symbol Bogus\n"
       "2: Inproper symbol after keyword Header in ZrnCol\n2: Syntax error with Align expression in ZrnCol\n"
       "2: Syntax error with Text expression in ZrnCol\n", 1, false},
      {"col_missing_equals", "<zrnPrintTable>\n<zrnPrintTableCol Text", "<zrnPrintTableCol Text\n2: Missing = after keyword Text in ZrnCol\n", 1, false},
      {"col_missing_value", "<zrnPrintTable>\n<zrnPrintTableCol Width=", "<zrnPrintTableCol Width=\n2: Missing Width expression in ZrnCol\n", 1, false},
      {"close_missing_gt", "<zrnPrintTable>\n</zrnPrintTable", "</zrnPrintTable\n2: Missing > in /zrnCol\n", 1, false},
      {"close_improper", "<zrnPrintTable>\n</zrnPrintTable x>\n", "</zrnPrintTable x>\n2: Inproper end of /zrnCol\n", 1, false},
      {"unbalanced", "<zrnPrintTable>\n<zrnPrintTableCol Text=#a#>\n",
       "<zrnPrintTableCol Text=#a#>\n2: Unbalanced zrnPrintTable and /zrnPrintTable\n", 1, false},
  });
}

// ---- Control-flow tags ---------------------------------------------------------

TEST(TmplcheckGolden, IfAndElse) {
  check_cases({
      {"valid", "<zrnIf #a gt 1#>one<zrnElseIf b>two<zrnElse>three\n<zrnIf x><zrnIf y></zrnIf></zrnIf>\n</zrnIf>\n<zrnFoo>\n",
       "4: Wrong zrnTag: zrnFoo\n", 1, false},
      {"missing_condition", "<zrnIf", "<zrnIf\n1: Missing conditional expression in zrnIf\n", 1, false},
      {"bad_condition", "<zrnIf (>\n</zrnIf>\n", "<zrnIf (>\n1: Syntax error with the conditional expression in zrnIf\n", 1, false},
      {"missing_gt", "<zrnIf #a#", "<zrnIf #a#\n1: Missing > in zrnIf\n", 1, false},
      {"lt_starts_next_tag", "<zrnIf #a#\n<zrnFoo>\n</zrnIf>\n", "<zrnIf #a#\n1: Inproper end of zrnIf\n2: Wrong zrnTag: zrnFoo\n", 1, false},
      {"elseif_outside", "<zrnElseIf #a#>x", "1: zrnIf and /zrnIf are unbalanced\n", 1, false},
      {"abnormal_ending", "<zrnIf #a#>\n<zrnElseIf", "<zrnElseIf\n2: Abnormal ending of zrnElseIf\n", 1, false},
      {"unbalanced_no_echo", "<zrnIf #a#>\n<p>\n", "2: zrnIf and /zrnIf are unbalanced\n", 1, false},
      {"nested_result_ignored", "<zrnIf a>\n<zrnWhile #1#>\n<zrnAbort>\n</zrnWhile>\n<zrnFoo>\n</zrnIf>\n",
       "5: Wrong zrnTag: zrnFoo\n", 1, false},
  });
}

// A zrnAbort or another failing tag in the body ends the check of the loop silently. Other tests
// rely on this: they wrap a tag that prints nothing into an open zrnWhile and read from the
// presence of the unbalanced message whether the tag was accepted.
TEST(TmplcheckGolden, While) {
  // NoOutput is accepted in any letter case, but only ">" may follow it. The closing tag has one
  // message for both a wrong word and the end of the text, and the unbalanced message comes
  // without an echo.
  check_cases({
      {"valid", "<zrnWhile #i lt 3#>\n<zrnWhile x></zrnWhile>\n</zrnWhile>\n", "", 1, false},
      {"missing_expression", "<zrnWhile", "<zrnWhile\n1: Missing while expression in zrnWhile\n", 1, false},
      {"bad_expression", "<zrnWhile (>\n</zrnWhile>\n", "<zrnWhile (>\n1: Should be an expression after zrnWhile\n", 1, false},
      {"missing_gt", "<zrnWhile x", "<zrnWhile x\n1: Missing > in zrnWhile\n", 1, false},
      {"improper_ending", "<zrnWhile x y>\n</zrnWhile>\n", "<zrnWhile x y>\n1: Inproper ending of zrnWhile\n", 1, false},
      // NoOutput, which the server reads, and then ">".
      {"no_output", "<zrnWhile #i lt 3# NoOutput>\n<zrnWhile x nooutput></zrnWhile>\n</zrnWhile>\n", "", 1, false},
      {"no_output_then_word", "<zrnWhile x NoOutput y>\n</zrnWhile>\n",
       "<zrnWhile x NoOutput y>\n1: Inproper ending of zrnWhile\n", 1, false},
      {"no_output_end", "<zrnWhile x NoOutput", "<zrnWhile x NoOutput\n1: Missing > in zrnWhile\n", 1, false},
      {"close_improper", "<zrnWhile x>\n</zrnWhile y>\n", "</zrnWhile y>\n2: /zrnWhile not ending with >\n", 1, false},
      {"close_missing_gt", "<zrnWhile x>\n</zrnWhile", "</zrnWhile\n2: /zrnWhile not ending with >\n", 1, false},
      {"unbalanced_no_echo", "<zrnWhile x>\n<p>\n", "2: zrnWhile and /zrnWhile are unbalanced\n", 1, false},
      {"abort_ends_body", "<zrnWhile #1#>\n<zrnAbort>\n", "", 1, false},
  });
}

// The head is checked part by part: counter, "=", from, To, to, then Step or NoOutput, and ">".
// The cases whose names start with end_ stop the text after each part in turn, and each expects
// the message for the part that is missing there.
TEST(TmplcheckGolden, For) {
  // In bad_from the "(" uses up the from expression, so the 1 stands where To belongs, and what is
  // left no longer reaches ">" in its place, which gives three messages. In wrong_to the word upto
  // replaces To one for one, and there is only one message. Unlike zrnIf and zrnWhile, an
  // unbalanced zrnFor echoes the last source line.
  check_cases({
      {"valid", "<zrnFor #i# = 1 To 10 Step 2>x</zrnFor>\n<ZRNFOR #j#=#a# to #b#>\n<zrnFor #k# = - 1 to 1></zrnFor></zrnFor>\n", "", 1, false},
      {"counter_not_variable", "<zrnFor i = 1 to 3>\n</zrnFor>\n", "<zrnFor i = 1 to 3>\n1: The counter should be a variable in zrnFor\n", 1, false},
      {"no_equals", "<zrnFor #i# : 1 to 3>\n</zrnFor>\n", "<zrnFor #i# : 1 to 3>\n1: There should be a = following the counter variable\n", 1, false},
      {"bad_from", "<zrnFor #i# = (1 to 3>\n</zrnFor>\n",
       "<zrnFor #i# = (1 to 3>\n1: Syntax error with the from expression in zrnFor\n1: Wrong keyword, should be a To following from expression in zrnFor\n"
       "1: Inproper ending of zrnFor\n", 1, false},
      {"wrong_to", "<zrnFor #i# = 1 upto 3>\n</zrnFor>\n", "<zrnFor #i# = 1 upto 3>\n1: Wrong keyword, should be a To following from expression in zrnFor\n", 1, false},
      {"bad_to", "<zrnFor #i# = 1 to (>\n</zrnFor>\n", "<zrnFor #i# = 1 to (>\n1: Syntax error with the to expression in zrnFor\n", 1, false},
      {"not_step", "<zrnFor #i# = 1 to 3 by 2>\n</zrnFor>\n", "<zrnFor #i# = 1 to 3 by 2>\n1: Inproper ending of zrnFor\n", 1, false},
      {"bad_step", "<zrnFor #i# = 1 to 3 step (>\n</zrnFor>\n", "<zrnFor #i# = 1 to 3 step (>\n1: Syntax error with step expression in zrnFor\n", 1, false},
      {"after_step", "<zrnFor #i# = 1 to 3 step 1 x>\n</zrnFor>\n", "<zrnFor #i# = 1 to 3 step 1 x>\n1: Inproper ending of zrnFor\n", 1, false},
      // Step and NoOutput in any order, as the server reads them.
      {"no_output", "<zrnFor #i# = 1 to 3 NoOutput>x</zrnFor>\n<zrnFor #i# = 3 to 1 nooutput Step -1 NoOutput></zrnFor>\n",
       "", 1, false},
      {"end_after_no_output", "<zrnFor #i# = 1 to 2 NoOutput", "<zrnFor #i# = 1 to 2 NoOutput\n1: Inproper ending of zrnFor\n", 1, false},
      {"end_counter", "<zrnFor", "<zrnFor\n1: Missing the counter variable in zrnFor\n", 1, false},
      {"end_equals", "<zrnFor #i#", "<zrnFor #i#\n1: Missing = after the counter variable in zrnFor\n", 1, false},
      {"end_from", "<zrnFor #i# =", "<zrnFor #i# =\n1: Error: Missing from expression in the zrnFor\n", 1, false},
      {"end_to_keyword", "<zrnFor #i# = 1", "<zrnFor #i# = 1\n1: Missing keyword to in zrnFor\n", 1, false},
      {"end_to", "<zrnFor #i# = 1 to", "<zrnFor #i# = 1 to\n1: Missing to expression in zrnFor\n", 1, false},
      {"end_gt_or_step", "<zrnFor #i# = 1 to 2", "<zrnFor #i# = 1 to 2\n1: Missing > or Step in zrnFor\n", 1, false},
      {"end_step", "<zrnFor #i# = 1 to 2 step", "<zrnFor #i# = 1 to 2 step\n1: Missing step expression in zrnFor\n", 1, false},
      {"end_after_step", "<zrnFor #i# = 1 to 2 step 1", "<zrnFor #i# = 1 to 2 step 1\n1: Inproper ending of zrnFor\n", 1, false},
      {"close_improper_once", "<zrnFor #i# = 1 to 2>\n</zrnFor x>\n", "</zrnFor x>\n2: Inproper end of /zrnFor\n", 1, false},
      {"close_missing_gt", "<zrnFor #i# = 1 to 2>\n</zrnFor", "</zrnFor\n2: Missing > in /zrnFor\n", 1, false},
      {"unbalanced_echo", "<zrnFor #i# = 1 to 2>\n<p>\n", "<p>\n2: zrnFor and /zrnFor are unbalanced\n", 1, false},
  });
}

// A zrnCaseElse need not come last: in valid another zrnCase follows it without a message. The
// select expression, the case values and the three kinds of closing each have their own wording.
TEST(TmplcheckGolden, SelectCase) {
  // When a nested zrnSelectCase fails in its head, the outer one stops too and does not add that
  // it is unbalanced. An outer block that runs out of text by itself does, and echoes the last
  // line.
  check_cases({
      {"valid", "<zrnSelectCase #a#>\n<zrnCase 1>one\n<zrnCaseElse>other\n<zrnCase \"b\">bee\n</zrnSelectCase>\n", "", 1, false},
      {"missing_expression", "<zrnSelectCase", "<zrnSelectCase\n1: Missing the select expression in zrnSelect\n", 1, false},
      {"bad_expression", "<zrnSelectCase (>\n</zrnSelectCase>\n", "<zrnSelectCase (>\n1: Syntax error with select expression in zrnSelect\n", 1, false},
      {"missing_gt", "<zrnSelectCase a", "<zrnSelectCase a\n1: Missing > in zrnSelect\n", 1, false},
      {"no_gt", "<zrnSelectCase a b>\n</zrnSelectCase>\n", "<zrnSelectCase a b>\n1: NO > in zrnSelect\n", 1, false},
      {"case_missing", "<zrnSelectCase a>\n<zrnCase", "<zrnCase\n2: Missing the  case expression in zrnCase\n", 1, false},
      {"case_bad", "<zrnSelectCase a>\n<zrnCase (>\n</zrnSelectCase>\n", "<zrnCase (>\n2: Syntax error with case expression in zrnCase\n", 1, false},
      {"case_missing_gt", "<zrnSelectCase a>\n<zrnCase 1", "<zrnCase 1\n2: Missing > in zrnCase\n", 1, false},
      {"case_no_gt", "<zrnSelectCase a>\n<zrnCase 1 2>\n</zrnSelectCase>\n", "<zrnCase 1 2>\n2: No > in zrnCase\n", 1, false},
      {"caseelse_missing_gt", "<zrnSelectCase a>\n<zrnCaseElse", "<zrnCaseElse\n2: Missing > in zrnCaseElse\n", 1, false},
      {"caseelse_improper", "<zrnSelectCase a>\n<zrnCaseElse x>\n</zrnSelectCase>\n", "<zrnCaseElse x>\n2: Inproper end of zrnCaseElse\n", 1, false},
      {"close_missing_gt", "<zrnSelectCase a>\n</zrnSelectCase", "</zrnSelectCase\n2: Missing > in /zrnSelectCase\n", 1, false},
      {"close_improper", "<zrnSelectCase a>\n</zrnSelectCase x>\n", "</zrnSelectCase x>\n2: In proper end of /zrnSelectCase\n", 1, false},
      {"unbalanced_echo", "<zrnSelectCase a>\n<zrnCase 1>x\n", "<zrnCase 1>x\n2: zrnSelect and /zrnSelect are unbalanced\n", 1, false},
      {"nested_head_fails", "<zrnSelectCase a>\n<zrnSelectCase", "<zrnSelectCase\n2: Missing the select expression in zrnSelect\n", 1, false},
  });
}

// Block bodies are page text: a lone "#" in it is a character, as the
// interpreter reads it, and swallows no tag.
TEST(TmplcheckGolden, HashInBlockBodies) {
  // If the "#" of a colour opened an expression, it would reach to the next "#", which lies inside
  // the zrnSet tag, and that tag would vanish. The first five cases use a correct zrnSet and would
  // reveal it only by wrong messages; tags_still_checked uses a faulty one, whose error proves
  // that the tag behind the colour is really read.
  check_cases({
      {"if", "<zrnIf #a#>\n<td bgcolor=\"#FFFFFF\"><zrnSet #b# = 1></td>\n</zrnIf>\n", "", 1, false},
      {"while", "<zrnWhile #a#>\n<font color=\"#FF0000\"><zrnSet #b# = 1>\n</zrnWhile>\n", "", 1, false},
      {"for", "<zrnFor #i# = 1 to 3>Item #<zrnSet #b# = 1>\n</zrnFor>\n", "", 1, false},
      {"select", "<zrnSelectCase #a#>\n<zrnCase 1>#1 <zrnSet #b# = 1>\n</zrnSelectCase>\n", "", 1, false},
      {"transaction", "<zrnDbTransaction>\nNo. #<zrnSet #b# = 1>\n</zrnDbTransaction>\n", "", 1, false},
      {"tags_still_checked", "<zrnIf #a#>\n<td bgcolor=\"#FFFFFF\"><zrnSet b = 1>\n</zrnIf>\n",
       "<td bgcolor=\"#FFFFFF\"><zrnSet b = 1>\n2: Syntax error with the variable in zrnSet\n", 1, false},
  });
}

// ---- Variable, header, program and include tags ----------------------------------

TEST(TmplcheckGolden, SetLocationVarExistCheck) {
  // The target of zrnSet has to stand between # signs, with an optional index inside them. Without
  // the signs a[1] fails three times, as variable, at "=" and at ">", because the tokens behind
  // the name are in the wrong places, while the faulty indexes between signs stay one token and
  // give one message. A "<" ends zrnSet quietly and the next tag is checked; zrnLocation reports
  // it and uses it up, so in location_eats_lt the zrnFoo is not found.
  check_cases({
      {"set_valid", "<zrnSet #a# = \"x\">\n<zrnSet #b# = - 1>\n<zrnSet #c# = #Len(a)# >\n", "", 1, false},
      {"set_missing_variable", "<zrnSet", "<zrnSet\n1: Missing variable in zrnSet\n", 1, false},
      {"set_missing_equals", "<zrnSet #a#", "<zrnSet #a#\n1: Missing keyword = in zrnSet\n", 1, false},
      {"set_missing_expression", "<zrnSet #a# =", "<zrnSet #a# =\n1: Missing expression after = in zrnSet\n", 1, false},
      {"set_bad_expression", "<zrnSet #a# = (>\n", "<zrnSet #a# = (>\n1: Syntax error with the expression after = in zrnSet\n", 1, false},
      {"set_missing_gt", "<zrnSet #a# = 1\n", "<zrnSet #a# = 1\n1: Missing > in zrnSet\n", 1, false},
      {"set_lt_quiet", "<zrnSet #a# = 1\n<zrnFoo>\n", "2: Wrong zrnTag: zrnFoo\n", 1, false},
      {"set_list_targets",
       "<zrnSet #a[1]# = 1>\n<zrnSet #a[]# = \"|x|y\">\n<zrnSet #a[i + 1]# = 2>\n<zrnSet #a[Len(b)]# = 3>\n",
       "", 1, false},
      {"set_bare_element", "<zrnSet a[1] = 1>\n",
       "<zrnSet a[1] = 1>\n1: Syntax error with the variable in zrnSet\n1: No = in zrnSet\n1: No > in zrnSet\n", 1, false},
      {"set_bare_list", "<zrnSet a[] = 1>\n",
       "<zrnSet a[] = 1>\n1: Syntax error with the variable in zrnSet\n1: No = in zrnSet\n1: No > in zrnSet\n", 1, false},
      {"set_index_unopened", "<zrnSet #a[# = 1>\n", "<zrnSet #a[# = 1>\n1: Syntax error with the variable in zrnSet\n", 1, false},
      {"set_index_unclosed", "<zrnSet #a[1# = 1>\n", "<zrnSet #a[1# = 1>\n1: Syntax error with the variable in zrnSet\n", 1, false},
      {"set_index_bad", "<zrnSet #a[(]# = 1>\n", "<zrnSet #a[(]# = 1>\n1: Syntax error with the variable in zrnSet\n", 1, false},
      {"set_after_index", "<zrnSet #a[1]x# = 1>\n", "<zrnSet #a[1]x# = 1>\n1: Syntax error with the variable in zrnSet\n", 1, false},
      {"set_list_name", "<zrnSet #1[2]# = 1>\n", "<zrnSet #1[2]# = 1>\n1: Syntax error with the variable in zrnSet\n", 1, false},
      {"location_valid", "<zrnLocation URL=\"http://host/a?b=1\">\n", "", 1, false},
      {"location_keyword", "<zrnLocation Href=x>\n", "<zrnLocation Href=x>\n1: Keyword error in ZrnLocation\n", 1, false},
      {"location_no_equals", "<zrnLocation URL x y>\n", "<zrnLocation URL x y>\n1: No = after keyword URL in ZrnLocation\n", 1, false},
      {"location_end_keyword", "<zrnLocation", "<zrnLocation\n1: Missing parameter after ZrnLocation\n", 1, false},
      {"location_end_equals", "<zrnLocation url", "<zrnLocation url\n1: Missing = after keyword URL in ZrnLocation\n", 1, false},
      {"location_end_url", "<zrnLocation URL=", "<zrnLocation URL=\n1: Missing URL parameter afetr = in ZrnLocation\n", 1, false},
      {"location_end_gt", "<zrnLocation URL=x", "<zrnLocation URL=x\n1: Inproper end of ZrnLocation, Missing >\n", 1, false},
      {"location_eats_lt", "<zrnLocation URL=x\n<zrnFoo>\n", "<zrnLocation URL=x\n1: Inproper end of ZrnLocation >\n", 1, false},
      {"varexist_valid", "<zrnVarExistCheck On>\n", "", 1, false},
      {"varexist_end", "<zrnVarExistCheck", "<zrnVarExistCheck\n1: Missing parameter in zrnVarExistCheck\n", 1, false},
      {"varexist_missing_gt", "<zrnVarExistCheck On", "<zrnVarExistCheck On\n1: Missing > in zrnVarExistCheck\n", 1, false},
      {"varexist_no_gt", "<zrnVarExistCheck On Off>\n", "<zrnVarExistCheck On Off>\n1: No > in zrnVarExistCheck\n", 1, false},
  });
}

// The two tags treat unknown words differently. zrnCookie passes over them, even over a "<", so
// cookie_skips is expected to be clean of messages, whereas zrnRun reports each as an illegal
// symbol and ends quietly at a "<".
TEST(TmplcheckGolden, CookieAndRun) {
  // A missing "=" does not derail the head. In run_no_equals each x is taken for the "=" and the
  // token behind it for the value, so six keywords give six messages under one echo. OutFile
  // without a value is an error, as for the other zrnRun keywords.
  check_cases({
      {"cookie_valid", "<zrnCookie Name=\"id\" Value=#v# Expires=\"1\" Secure>\n", "", 1, false},
      {"cookie_without_value", "<zrnCookie Name=\"id\">\n", "<zrnCookie Name=\"id\">\n1: Both Name and Value parameters must have values in ZrnCookie\n", 1, false},
      {"cookie_bad_expires", "<zrnCookie Name=a Value=b Expires=(\n>\n", "<zrnCookie Name=a Value=b Expires=(\n1: Syntax error with Expires expression in ZrnCookie\n", 1, false},
      {"cookie_skips", "<zrnCookie Name=a Bogus < Value=b>\n", "", 1, false},
      {"cookie_end", "<zrnCookie Name=a", "<zrnCookie Name=a\n1: Inproper end of zrnCookie\n", 1, false},
      {"cookie_missing_equals", "<zrnCookie Name", "<zrnCookie Name\n1: Missing = after keyword Name in ZrnCookie\n", 1, false},
      {"cookie_no_equals", "<zrnCookie Name=a Value b c>\n", "<zrnCookie Name=a Value b c>\n1: No = after keyword Value in ZrnCookie\n", 1, false},
      {"cookie_missing_value", "<zrnCookie Expires=", "<zrnCookie Expires=\n1: Missing Expires expression after = in ZrnCookie\n", 1, false},
      {"run_valid",
       "<zrnRun Exe=\"prog\" Type=\"wait\" InPara=#args# OutVar=#out# TimeOut=-1 Password=\"Open Sesame\">\n", "",
       1, false},
      {"run_unknown", "<zrnRun Exe=x Bogus>\n", "<zrnRun Exe=x Bogus>\n1: Illegal symbol Bogus in zrnRun\n", 1, false},
      {"run_outfile", "<zrnRun Exe=\"prog\" OutFile=\"out.txt\" TimeOut=5>\n", "", 1, false},
      {"run_outfile_alone", "<zrnRun Exe=x OutFile>\n", "<zrnRun Exe=x OutFile>\n1: Without keyword = after outFile in zrnRun\n",
       1, false},
      {"run_lt_quiet", "<zrnRun Exe=x\n<zrnFoo>\n", "2: Wrong zrnTag: zrnFoo\n", 1, false},
      {"run_no_equals",
       "<zrnRun Exe x \"a\" Type x \"b\" InPara x \"c\" OutFile x \"d\" TimeOut x 5 OutVar x \"e\">\n",
       "<zrnRun Exe x \"a\" Type x \"b\" InPara x \"c\" OutFile x \"d\" TimeOut x 5 OutVar x \"e\">\n"
       "1: Without keyword = after Exe in zrnRun\n1: Without keyword = after Type in zrnRun\n"
       "1: Without keyword = after inPara in zrnRun\n1: Without keyword = after outFile in zrnRun\n"
       "1: Without keyword = after timeOut in zrnRun\n1: Without keyword = after outVar in zrnRun\n", 1, false},
      {"run_bad_values", "<zrnRun Exe=( Type=( InPara=( OutFile=( TimeOut=(>\n",
       "<zrnRun Exe=( Type=( InPara=( OutFile=( TimeOut=(>\n"
       "1: Syntax error with the exe parameter in zrnRun\n1: Syntax error with the type parameter in zrnRun\n"
       "1: Syntax error with the inPara parameter in zrnRun\n1: Syntax error with the outFile parameter in zrnRun\n"
       "1: Syntax error with the timeOut parameter in zrnRun\n", 1, false},
      {"run_missing_equals", "<zrnRun TimeOut", "<zrnRun TimeOut\n1: Missing = after timeOut in zrnRun\n", 1, false},
      {"run_missing_value", "<zrnRun Exe=", "<zrnRun Exe=\n1: Missing exe parameter after = in zrnRun\n", 1, false},
      {"run_end", "<zrnRun Exe=x", "<zrnRun Exe=x\n1: Inproper end of zrnRun\n", 1, false},
  });
}

// zrnEval, zrnCheck, zrnIniRefresh and zrnInclude say nothing; a failing
// check ends the loop body around it before its unbalanced message.
TEST(TmplcheckGolden, EvalCheckInclude) {
  // zrnInclude accepts Template, Script or Code as its keyword, in any letter case, and fails on
  // another word. A zrnIniRefresh may come with or without Password, but with it the "=" is
  // required. In include_end the text stops before ">", which counts as a failure and leaves the
  // output empty.
  check_cases({
      {"eval_valid", "<zrnWhile #1#>\n<zrnEval CodeVar=#c# Ret=#r#>\n", "2: zrnWhile and /zrnWhile are unbalanced\n", 1, false},
      {"check_valid", "<zrnWhile #1#>\n<zrnCheck CodeFile=\"a.zrm\" RetFile=\"r.txt\" RetVar=#ok#>\n",
       "2: zrnWhile and /zrnWhile are unbalanced\n", 1, false},
      {"eval_no_equals", "<zrnWhile #1#>\n<zrnEval CodeVar #c#>\n", "", 1, false},
      {"include_valid", "<zrnWhile #1#>\n<zrnInclude template=\"x.zrm\">\n", "2: zrnWhile and /zrnWhile are unbalanced\n", 1, false},
      {"include_script_code", "<zrnWhile #1#>\n<zrnInclude Script=\"x.zrm\"><zrnInclude code=\"y.zrm\">\n",
       "2: zrnWhile and /zrnWhile are unbalanced\n", 1, false},
      {"include_other_word", "<zrnWhile #1#>\n<zrnInclude Page=\"x.zrm\">\n", "", 1, false},
      {"check_result_keywords", "<zrnWhile #1#>\n<zrnCheck CodeVar=#c# RetFile x>\n", "", 1, false},
      {"ini_refresh_password", "<zrnWhile #1#>\n<zrnIniRefresh Password=\"p w\"><zrnIniRefresh>\n",
       "2: zrnWhile and /zrnWhile are unbalanced\n", 1, false},
      {"ini_refresh_no_equals", "<zrnWhile #1#>\n<zrnIniRefresh Password x>\n", "", 1, false},
      {"include_end", "<zrnWhile #1#>\n<zrnInclude Template=\"x.zrm\"", "", 1, false},
  });
}

// ---- File, profile and socket tags ------------------------------------------------

TEST(TmplcheckGolden, FileAndProfile) {
  // As in the zrnDbQuery test, a value of more than 5000 characters has to be read as one token.
  // The string is filled before the case list takes its pointer and is not changed afterwards.
  static std::string long_value;
  long_value = "<zrnWhile #1#>\n<zrnFilePutLine File=#f# Value=\"" + std::string(5000, 'v') + "\">\n";
  // Only Name of zrnFileOpen has messages: in open_bad_name the equally faulty Mode is not
  // reported. The other file tags are silent and are tried inside an open zrnWhile. A profile tag
  // without Key fails, a second Key is accepted, and a zrnGetProfile without Result passes.
  check_cases({
      {"open_valid", "<zrnFileOpen Name=\"\\data\\a.txt\" Mode=\"r\" Lock=\"no\" As=#f# Ret=#ok#>\n", "", 1, false},
      {"open_bad_name", "<zrnFileOpen Name=( Mode=(>\n", "<zrnFileOpen Name=( Mode=(>\n1: Syntax error with the Name parameter in zrnFileOpen\n", 1, false},
      {"open_no_equals", "<zrnFileOpen Name x \"a\">\n", "<zrnFileOpen Name x \"a\">\n1: Without = after keyword Name in zrnFileOpen\n", 1, false},
      {"open_missing_equals", "<zrnFileOpen Name", "<zrnFileOpen Name\n1: Missing = after Name in zrnFileOpen\n", 1, false},
      {"open_missing_value", "<zrnFileOpen Name=", "<zrnFileOpen Name=\n1: Missing Name parameter after = in zrnFileOpen\n", 1, false},
      {"get_put_close", "<zrnWhile #1#>\n<zrnFileGetLine File=#f# Result=#r#><zrnFileGetChar File=#f# Result=#c#>"
       "<zrnFilePutChar File=#f# Value=\"x\"><zrnFileClose File=#f#><zrnFileDelete Name=\"a\" Ret=#r#>"
       "<zrnFileRename From=\"a\" To=\"b\" Ret=#r#>\n",
       "2: zrnWhile and /zrnWhile are unbalanced\n", 1, false},
      {"put_long_value", long_value.c_str(), "2: zrnWhile and /zrnWhile are unbalanced\n", 1, false},
      {"copy_no_equals", "<zrnWhile #1#>\n<zrnFileCopy From x>\n", "", 1, false},
      // The passwords are read like the other keywords: "=" and a value,
      // not tested; without the "=" the check fails, silently.
      {"passwords", "<zrnFileOpen Name=\"a\" Password=\"p w\" As=#f#><zrnFileDelete Name=\"a\" Password=#pw#>"
       "<zrnFileCopy From=\"a\" To=\"b\" FromPassword=( ToPassword=x><zrnGetProfile Section=\"s\" Key=\"k\" "
       "File=\"f.ini\" Password=(>\n", "", 1, false},
      {"password_without_equals", "<zrnWhile #1#>\n<zrnFileDelete Name=\"a\" Password x>\n", "", 1, false},
      {"profile_without_key", "<zrnWhile #1#>\n<zrnGetProfile Section=\"s\" File=\"f.ini\" Result=#r#>\n", "", 1, false},
      {"profile_later_key_counts", "<zrnWhile #1#>\n<zrnPutProfile Section=\"s\" Key=\"k\" Key=#k# File=\"f.ini\" Size=-1>\n",
       "2: zrnWhile and /zrnWhile are unbalanced\n", 1, false},
      {"profile_without_result", "<zrnWhile #1#>\n<zrnGetProfile Section=\"s\" Key=\"k\" File=\"f.ini\">\n",
       "2: zrnWhile and /zrnWhile are unbalanced\n", 1, false},
  });
}

// Unknown words are passed over without a message, as in zrnCookie, even with a value and a "<"
// behind them. A tag that stops early is named in its messages by the shorter word, so
// zrnSocketRcvText ends in a message about zrnSocketRcv.
TEST(TmplcheckGolden, Sockets) {
  // In send_text_untested the "(" after Text is accepted, and the plain r after RetVar on the same
  // line is still reported, so the untested value uses up exactly one token and does not disturb
  // the next keyword.
  check_cases({
      {"open_valid", "<zrnSocketOpen DomainName=\"h\" IPAddress=\"1.2.3.4\" PortNumber=25 Handle=#h# Timeout=5 RetVar=#ok#>\n", "", 1, false},
      {"open_plain_handle", "<zrnSocketOpen Handle=h>\n", "<zrnSocketOpen Handle=h>\n1: The Handle should be a variable in zrnSocketOpen\n", 1, false},
      {"open_bad_port", "<zrnSocketOpen PortNumber=(\n>\n", "<zrnSocketOpen PortNumber=(\n1: Syntax error with the PortNumber parameter in zrnSocketOpen\n", 1, false},
      {"unknown_skipped", "<zrnSocketClose Bogus = 1 < Handle=#h#>\n", "", 1, false},
      {"close_no_equals", "<zrnSocketClose RetVar x #r#>\n", "<zrnSocketClose RetVar x #r#>\n1: Without = after keyword RetVar in zrnSocketClose\n", 1, false},
      {"send_text_untested", "<zrnSocketSendText Handle=#h# Text=( RetVar=r>\n",
       "<zrnSocketSendText Handle=#h# Text=( RetVar=r>\n1: The RetVar should be a variable in zrnSocketSend\n", 1, false},
      {"send_missing_equals", "<zrnSocketSendText Text", "<zrnSocketSendText Text\n1: Missing = after Text in zrnSocketSend\n", 1, false},
      {"rcv_missing_value", "<zrnSocketRcvText Handle=", "<zrnSocketRcvText Handle=\n1: Missing Handle parameter after = in zrnSocketRcv\n", 1, false},
      {"rcv_end", "<zrnSocketRcvText Handle=#h#", "<zrnSocketRcvText Handle=#h#\n1: Inproper end of zrnSocketRcv\n", 1, false},
      {"open_end", "<zrnSocketOpen", "<zrnSocketOpen\n1: Inproper end of zrnSocketOpen\n", 1, false},
      {"close_end", "<zrnSocketClose", "<zrnSocketClose\n1: Inproper end of zrnSocketClose\n", 1, false},
      {"send_end", "<zrnSocketSendText", "<zrnSocketSendText\n1: Inproper end of zrnSocketSend\n", 1, false},
  });
}

// These tags are finished with their name. Nothing after it is tested, so the x in "zrnBeep x"
// brings no message, and the scan goes on to find the zrnFoo behind it.
TEST(TmplcheckGolden, OneTokenTags) {
  check_cases({
      {"valid", "<zrnBeep><zrnDbRollback><zrnExitWhile><zrnExitFor><zrnIniRefresh>\n", "", 1, false},
      {"gt_not_tested", "<zrnBeep x><zrnFoo>\n", "1: Wrong zrnTag: zrnFoo\n", 1, false},
  });
}
