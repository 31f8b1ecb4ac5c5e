// The request built-ins through the real evaluator: ParameterExists, the
// submitted variables, uploads and the default file names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/context.h"
#include "engine/core/substitute.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

using testing_support::add_form_variable;
using testing_support::add_upload;
using testing_support::add_url_variable;
using testing_support::evaluate;

// Gives each test a request with four submitted variables and one upload. SubmittedName and
// SubmittedValue count from 1 in the order of SetUp: a, b, c, email.
class RequestBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    add_url_variable(ctx_.request, "a", "1");
    // The quote in this value matters to the SQL test, which expects it to be doubled.
    add_url_variable(ctx_.request, "b", "it's");
    add_form_variable(ctx_.request, "c", "3");
    add_form_variable(ctx_.request, "email", "x@example.org");
    // UploadFile matches the field name "Attach" and answers with the last text, the temporary
    // name, not with report.txt.
    add_upload(ctx_.request, "Attach", "report.txt", "\\Temp\\zrnxAbc");
  }

  // Calls within a test share ctx_, so error codes and page counts left by one expression are
  // still there for the next.
  std::string value_of(const char* expression) {
    testing_support::Outcome out = evaluate(ctx_, expression);
    return out.rc == 1 ? out.value : "<fails>";
  }

  RequestContext ctx_;
};

TEST_F(RequestBuiltins, ParameterExistsReportsNoUndefinedName) {
  ctx_.run.strict_undefined = 1;
  // In the nested cases the inner call must put the flag back to 1, not to 0: otherwise phone,
  // which is read after it, would raise an error page. In the last case the sum is 1 + 0.
  const struct {
    const char* expression;
    const char* value;
  } cases[] = {
      {"#ParameterExists(form.email)#", "1"},
      {"#ParameterExists(form.phone)#", "0"},
      {"#ParameterExists(phone)#", "0"},
      {"#ParameterExists(\"x\")#", "1"},
      {"#ParameterExists(a & c)#", "1"},
      // A nested call leaves the outer one's flag in force.
      {"#ParameterExists(ParameterExists(a) & phone)#", "0"},
      {"#ParameterExists(ParameterExists(a) & c)#", "1"},
      {"#ParameterExists(form.email) + ParameterExists(phone)#", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(c.expression), c.value) << c.expression;
  // Checked before #phone# is evaluated below, since that expression does report an error.
  EXPECT_EQ(ctx_.run.error_pages_raised, 0);
  EXPECT_EQ(ctx_.run.error_page_sent, 0);
  EXPECT_EQ(ctx_.run.in_parameter_exists, 0);
  // Outside it, the undefined name is reported again.
  EXPECT_EQ(value_of("#phone#"), "<fails>");
  EXPECT_STREQ(ctx_.run.last_error_code, "10810");
}

TEST_F(RequestBuiltins, ParameterExistsGivesZeroForOtherErrorsWithTheirPage) {
  // A division by zero reports its page and goes on with 0, so the argument is collected. Only the
  // count of raised pages, compared before and after, turns the answer into "0".
  const struct {
    const char* expression;
    const char* page;
  } cases[] = {{"#ParameterExists(1 / 0)#", "10240"}, {"#ParameterExists(c ] )#", "11010"}};
  for (const auto& c : cases) {
    // Cleared for each case, or the code left by the one before could be taken for a new one.
    ctx_.run.last_error_code[0] = '\0';
    EXPECT_EQ(value_of(c.expression), "0") << c.expression;
    EXPECT_STREQ(ctx_.run.last_error_code, c.page) << c.expression;
  }
}

TEST_F(RequestBuiltins, SubmittedNamesAndValuesInRequestOrder) {
  // An index is read from its leading digits, so "4th" is 4. 4294967297 is 2^32 + 1 and would wrap
  // to 1 in 32 bits, naming "a" instead of failing.
  const struct {
    const char* expression;
    const char* value;
  } cases[] = {
      {"#SubmittedName(1)#", "a"},        {"#SubmittedValue(2)#", "it's"},
      {"#SubmittedName(3)#", "c"},        {"#SubmittedValue(3)#", "3"},
      {"#SubmittedName(\"4th\")#", "email"}, {"#SubmittedName(NumSubmittedVars)#", "email"},
      {"#SubmittedName(5)#", "<fails>"},  {"#SubmittedName(0)#", "<fails>"},
      {"#SubmittedName(-1)#", "<fails>"}, {"#SubmittedName(x)#", "<fails>"},
      {"#SubmittedName(4294967297)#", "<fails>"},
  };
  ctx_.run.strict_undefined = 0;
  for (const auto& c : cases) EXPECT_EQ(value_of(c.expression), c.value) << c.expression;
}

TEST_F(RequestBuiltins, SubmittedValuesAreClientValuesInSqlTexts) {
  // The text is expanded in place, so the array must have room for the result. Both values are
  // marked as outside values by submitted_pair.
  char sql[256] = "select * from t where a = '#SubmittedValue(2)#' and b = '#SubmittedName(2)#'";
  ASSERT_EQ(expand_expressions(ctx_, ExpandMode::kSql, sql, sizeof sql, kNoRow), 1);
  EXPECT_STREQ(sql, "select * from t where a = 'it''s' and b = 'b'");
  // Outside quotes a client value must be a number.
  char code[256] = "select * from t where id = #SubmittedValue(2)#";
  EXPECT_EQ(expand_expressions(ctx_, ExpandMode::kSql, code, sizeof code, kNoRow), 0);
}

TEST_F(RequestBuiltins, UploadFileNamesTheFieldBare) {
  ctx_.run.strict_undefined = 0;
  EXPECT_EQ(value_of("#UploadFile(attach)#"), "\\Temp\\zrnxAbc");
  EXPECT_EQ(value_of("#UploadFile(ATTACH)#"), "\\Temp\\zrnxAbc");
  EXPECT_EQ(value_of("#UploadFile(other)#"), "<fails>");
  // The token is compared as written, without evaluation, so a quoted name does not match the
  // field.
  EXPECT_EQ(value_of("#UploadFile(\"attach\")#"), "<fails>");
  EXPECT_EQ(value_of("#UploadFile#"), "<fails>");
  EXPECT_EQ(value_of("#ParameterExists#"), "<fails>");
}

// DefaultFileName in folders of its own.
class DefaultFileName : public RequestBuiltins {
 protected:
  void SetUp() override {
    // The override replaces the base SetUp, which has to be called for the request to be filled.
    RequestBuiltins::SetUp();
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zrn_default_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Copied into strings before setenv, which may invalidate the pointers getenv returned.
    saved_temp_ = getenv("TEMP") ? getenv("TEMP") : "";
    saved_tmp_ = getenv("TMP") ? getenv("TMP") : "";
    setenv("TEMP", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    restore("TEMP", saved_temp_);
    restore("TMP", saved_tmp_);
  }
  // An empty saved value stands for a variable that was not set, so it is removed again and not
  // set to an empty text.
  static void restore(const char* name, const std::string& value) {
    if (value.empty()) unsetenv(name);
    else setenv(name, value.c_str(), 1);
  }
  void touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "taken"; }

  std::string dir_;
  std::string saved_temp_;
  std::string saved_tmp_;
};

TEST_F(DefaultFileName, TakesTheFirstFreeNumberAndReservesIt) {
  // The number is padded with spaces to three places, hence the two spaces in the name.
  touch("file  0.dat");
  touch("file  1.dat");
  // A link, even one that leads nowhere, is taken: nothing is made through it.
  std::filesystem::create_symlink(dir_ + "/elsewhere", dir_ + "/file  2.dat");
  std::string first = value_of("#DefaultFileName#");
  EXPECT_EQ(first, dir_ + "/file  3.dat");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere"));
  struct stat st;
  // lstat looks at the name itself, so a link under it would not pass as a regular file.
  ASSERT_EQ(lstat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The next call gets the next name, with or without parentheses.
  EXPECT_EQ(value_of("#DefaultFileName()#"), dir_ + "/file  4.dat");
  // The padding repeats "file%3d.dat" by hand. Together with 0 to 4 this takes all 1000 names, so
  // the next call must fail.
  for (int i = 5; i < 1000; ++i) touch("file" + std::string(i < 10 ? "  " : i < 100 ? " " : "") + std::to_string(i) + ".dat");
  EXPECT_EQ(value_of("#DefaultFileName#"), "<fails>");
}

TEST_F(DefaultFileName, FolderFromTempThenTheTemporaryFolder) {
  // The trailing "/" is cut from the folder, so the result has a single one before the name.
  setenv("TEMP", (dir_ + "/").c_str(), 1);
  EXPECT_EQ(value_of("#DefaultFileName#"), dir_ + "/file  0.dat");
  std::filesystem::create_directory(dir_ + "/tmp");
  // TEMP goes before TMP, so it has to be unset for the temporary folder to be used.
  unsetenv("TEMP");
  setenv("TMP", (dir_ + "/tmp").c_str(), 1);
  EXPECT_EQ(value_of("#DefaultFileName#"), dir_ + "/tmp/file  0.dat");
  // A folder too long for the names is refused, and so is a missing one.
  std::string deep = dir_ + "/" + std::string(100, 'd');
  // The folder is really made, so the failure comes from its length: the path has well over the 99
  // characters allowed.
  std::filesystem::create_directory(deep);
  setenv("TEMP", deep.c_str(), 1);
  EXPECT_EQ(value_of("#DefaultFileName#"), "<fails>");
  // This path is short enough for the length check, so the call gets as far as creating the file
  // and fails there.
  setenv("TEMP", (dir_ + "/missing").c_str(), 1);
  EXPECT_EQ(value_of("#DefaultFileName#"), "<fails>");
}

}  // namespace
}  // namespace zrn
