/*
 * Tests name lookup, mostly by evaluating whole expressions, so that the parser, the evaluator and
 * the dispatcher run together. A test fills a request context by hand with variables, cookies,
 * uploads or a printed row, then compares the value. The tests of failures also read the run
 * state: the last error code, the count of pages raised and the flag that an error was reported. A
 * second fixture adds a temporary folder with a log, to check which lines are written and that
 * secrets stay out of them. The rest call the parsing helpers and the built-in table directly.
 */
#include "engine/core/lookup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/builtin.h"
#include "engine/core/context.h"
#include "engine/core/substitute.h"
#include "engine/core/variables.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/status.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

using testing_support::add_cookie;
using testing_support::add_form_variable;
using testing_support::add_upload;
using testing_support::add_url_variable;
using testing_support::evaluate;
using testing_support::variable_value;

// The test library builds a new fixture object for every test, so the context starts fresh there.
// Within a test its state builds up, which is why some loops reset the counters themselves.
class LookupTest : public ::testing::Test {
 protected:
  // Every return code but 1 becomes the same mark. A test that must tell 0 from -1 calls evaluate
  // itself.
  std::string value_of(const char* expression, const RowContext& row = kNoRow) {
    testing_support::Outcome out = evaluate(ctx_, expression, row);
    if (out.rc != 1) return "<fails>";
    return out.value;
  }

  RequestContext ctx_;
};

TEST_F(LookupTest, PlainNamesSearchTheScopesInOrder) {
  // remote_addr is the CGI field of request item 15.
  text_assign(ctx_.request.cgi_text[15], "10.0.0.9");
  // The URL variable goes in first and takes slot 0, the form variable slot 1. The renaming
  // further down depends on this order.
  add_url_variable(ctx_.request, "remote_addr", "url");
  add_form_variable(ctx_.request, "remote_addr", "form");
  add_cookie(ctx_.request, "remote_addr", "cookie");
  set_variable(ctx_, "remote_addr", "variable", 0);
  const char* names[] = {"remote_addr"};
  const char* values[] = {"column"};
  RowContext row{names, values, 1};

  // The row is passed to this one evaluation. From the next line on there is no printed column,
  // and every step takes away the place that answered last.
  EXPECT_EQ(value_of("#remote_addr#", row), "column");
  EXPECT_EQ(value_of("#remote_addr#"), "variable");
  ctx_.variables.clear();
  EXPECT_EQ(value_of("#remote_addr#"), "form");
  // Form and URL variables share one list. Renaming the entry takes it out of the search and
  // leaves the other in its slot.
  text_assign(ctx_.request.variables.slot(1)->name, "other");
  EXPECT_EQ(value_of("#remote_addr#"), "url");
  text_assign(ctx_.request.variables.slot(0)->name, "other");
  EXPECT_EQ(value_of("#remote_addr#"), "cookie");
  ctx_.request.cookie_count = 0;
  EXPECT_EQ(value_of("#remote_addr#"), "10.0.0.9");
}

// One expression text, parsed once, read again as its name comes into being,
// changes, and is shadowed by a printed column or left to the form.
TEST_F(LookupTest, APlainNameIsReadAgainAtEveryEvaluation) {
  ctx_.run.strict_undefined = 0;
  EXPECT_EQ(value_of("#total + 1#"), "<fails>");
  set_variable(ctx_, "total", "1", 0);
  EXPECT_EQ(value_of("#total + 1#"), "2");
  // Names ignore case, so this replaces the value 1 of total and does not make a second variable:
  // 41 + 1 is 42.
  set_variable(ctx_, "TOTAL", "41", 0);
  EXPECT_EQ(value_of("#total + 1#"), "42");
  const char* names[] = {"Total"};
  const char* values[] = {"9"};
  // The printed column Total shadows the variable: 9 + 1 is 10, not 42.
  EXPECT_EQ(value_of("#total + 1#", RowContext{names, values, 1}), "10");
  ctx_.variables.clear();
  add_form_variable(ctx_.request, "total", "5");
  // With the variables cleared the form's 5 answers, and 5 + 1 is 6.
  EXPECT_EQ(value_of("#total + 1#"), "6");
}

TEST_F(LookupTest, ScopesReadTheirOwnPlace) {
  text_assign(ctx_.request.cgi_text[15], "10.0.0.9");
  add_url_variable(ctx_.request, "city", "url city");
  add_form_variable(ctx_.request, "City", "form city");
  add_cookie(ctx_.request, "city", "cookie city");
  set_variable(ctx_, "city", "variable city", 0);
  // A second element, to show that a name without an index reads element 0.
  set_variable(ctx_, "city", "second", 1);

  // A scope looks in its own place and does not fall back to another. The scope q is none of the
  // five known ones and so names a query; with no row and no such query it fails, although city
  // exists in four other places.
  const struct {
    const char* expression;
    const char* value;
  } cases[] = {
      {"#form.City#", "form city"},   {"#FORM.city#", "form city"},
      {"#Form.CITY#", "form city"},   {"#url.city#", "url city"},
      {"#cookie.CITY#", "cookie city"}, {"#variables.city#", "variable city"},
      {"#cgi.REMOTE_ADDR#", "10.0.0.9"}, {"#city#", "variable city"},
      {"#url.nosuch#", "<fails>"},    {"#cgi.nosuch#", "<fails>"},
      {"#q.city#", "<fails>"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(c.expression), c.value) << c.expression;
}

TEST_F(LookupTest, ScopedAndPlainLookupsGiveTheWholeValue) {
  // 5,000 characters fit the 8,191 a value may keep but not the 1,023 that many other buffers
  // hold, so a detour through one of those would show as a cut value.
  std::string long_value(5000, 'v');
  add_form_variable(ctx_.request, "big", long_value.c_str());
  add_cookie(ctx_.request, "big", long_value.c_str());
  EXPECT_EQ(value_of("#form.big#"), long_value);
  EXPECT_EQ(value_of("#cookie.big#"), long_value);
  EXPECT_EQ(value_of("#big#"), long_value);
  const char* names[] = {"col"};
  const char* values[] = {long_value.c_str()};
  // No query q exists. The printed row answers by the member name alone.
  EXPECT_EQ(value_of("#q.col#", RowContext{names, values, 1}), long_value);
}

TEST_F(LookupTest, UploadsStandBehindForm) {
  add_form_variable(ctx_.request, "title", "Report");
  // An upload answers to its form field's name, in any case, with the file name and not the path
  // under \Temp. It belongs to the form, so the URL scope does not see it.
  add_upload(ctx_.request, "Attach", "report.txt", "\\Temp\\zrnxabc");
  EXPECT_EQ(value_of("#form.attach#"), "report.txt");
  EXPECT_EQ(value_of("#attach#"), "report.txt");
  EXPECT_EQ(value_of("#url.attach#"), "<fails>");
}

TEST_F(LookupTest, RowColumnsAnswerQueryScopes) {
  // The column id is found by its bare name under any query scope, while orders.total is found by
  // its full name, dot included.
  const char* names[] = {"id", "orders.total"};
  const char* values[] = {"7", "12.50"};
  RowContext row{names, values, 2};
  EXPECT_EQ(value_of("#id#", row), "7");
  EXPECT_EQ(value_of("#ID#", row), "7");
  EXPECT_EQ(value_of("#q.id#", row), "7");
  EXPECT_EQ(value_of("#other.id#", row), "7");
  EXPECT_EQ(value_of("#orders.total#", row), "12.50");
  // A column's text counts as a number in arithmetic: "7" + 1 gives 8.
  EXPECT_EQ(value_of("#id + 1#", row), "8");
}

// With a memo, a row's lookups find what they find without it: the first
// column of the name in any case, none for a name the row lacks, for names
// too long or too many to remember too, and a name that comes to lie where
// another lay is looked for again.
TEST(RowColumnMemo, FindsWhatTheScanFinds) {
  // Name and name differ only in case. The first, at index 1, must win whichever spelling is asked
  // for.
  std::vector<std::string> names = {"id", "Name", "name", "city"};
  for (int i = 0; i < 20; ++i) names.push_back("col" + std::to_string(i));
  names.push_back(std::string(40, 'x'));
  std::vector<std::string> values;
  for (size_t i = 0; i < names.size(); ++i) values.push_back("v" + std::to_string(i));
  std::vector<const char*> name_at, value_at;
  for (size_t i = 0; i < names.size(); ++i) {
    name_at.push_back(names[i].c_str());
    value_at.push_back(values[i].c_str());
  }
  ColumnMemo memo;
  const RowContext plain{name_at.data(), value_at.data(), static_cast<int16_t>(names.size())};
  RowContext remembered = plain;
  remembered.memo = &memo;
  std::vector<std::string> asked = {"ID", "name", "NAME", "city", "none", std::string(40, 'X')};
  // Asked from the last column to the first, so the memo fills in another order than the row's,
  // and with more names than the four above.
  for (int i = 19; i >= 0; --i) asked.push_back("COL" + std::to_string(i));
  // The strings in asked stay where they are, so the second round comes with the same addresses
  // and can be answered from entries the first round left.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& name : asked) {
      const char* found = row_column_text(plain, name.c_str());
      const char* again = row_column_text(remembered, name.c_str());
      EXPECT_EQ(found == nullptr ? "-" : found, again == nullptr ? "-" : again) << name;
    }
  }
  EXPECT_STREQ(row_column_text(remembered, "name"), "v1");
  // One address holds city, at index 3, and then id, at index 0. A match by address alone would
  // give v3 twice.
  char reused[8] = "city";
  EXPECT_STREQ(row_column_text(remembered, reused), "v3");
  std::strcpy(reused, "id");
  EXPECT_STREQ(row_column_text(remembered, reused), "v0");
  EXPECT_LE(memo.used, ColumnMemo::kNames);
}

TEST_F(LookupTest, BuiltinNamesShadowVariables) {
  text_copy(ctx_.run.template_dir, "\\site\\pages");
  // The variable is hidden behind the built-in, with or without the call's parentheses, but the
  // variables scope still reaches it.
  set_variable(ctx_, "CurrentPath", "variable", 0);
  EXPECT_EQ(value_of("#CurrentPath#"), "\\site\\pages");
  EXPECT_EQ(value_of("#currentpath()#"), "\\site\\pages");
  EXPECT_EQ(value_of("#variables.CurrentPath#"), "variable");
}

TEST_F(LookupTest, ArrayElementsWithEvaluatedIndexes) {
  set_variable(ctx_, "x", "zero", 0);
  set_variable(ctx_, "x", "five", 5);
  set_variable(ctx_, "x", "two", 2);
  // An index that is no number leaves the index at 0, so x[n] reads "zero" as x[-3] does. With i
  // at 5, x[i - 3] reads element 2. In the last case the inner index 9 - 9 is 0, x[0] equals
  // "zero", the condition holds and 2 is chosen.
  set_variable(ctx_, "n", "abc", 0);
  set_variable(ctx_, "i", "5", 0);
  const struct {
    const char* expression;
    const char* value;
  } cases[] = {
      {"#x[2]#", "two"},       {"#x[1 + 1]#", "two"},  {"#x[i]#", "five"},
      {"#x[i - 3]#", "two"},   {"#x[-3]#", "zero"},    {"#x[n]#", "zero"},
      {"#X[5]#", "five"},      {"#x[0] & x[5]#", "zerofive"},
      {"#x[x[9 - 9] = \"zero\" implies 2 : 5]#", "two"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(c.expression), c.value) << c.expression;
}

TEST_F(LookupTest, NestedIndexesAreBounded) {
  // Element 0 holds "0", so every level yields the index of the level around it and any depth
  // within the bound gives "0".
  set_variable(ctx_, "x", "0", 0);
  auto nested = [](int levels) {
    std::string text = "#";
    for (int i = 0; i < levels; ++i) text += "x[";
    text += "0";
    for (int i = 0; i < levels; ++i) text += "]";
    return text + "#";
  };
  EXPECT_EQ(value_of(nested(10).c_str()), "0");
  // 64 + 10 levels pass the bound on nested evaluations, which counts as a syntax error.
  EXPECT_EQ(value_of(nested(kMaxNestedEvaluations + 10).c_str()), "<fails>");
  EXPECT_STREQ(ctx_.run.last_error_code, "11010");
  // The depth count must be back at 0 after a failure too, or later expressions in the same
  // request would start with less room.
  EXPECT_EQ(ctx_.run.eval_depth, 0);
}

TEST_F(LookupTest, UndefinedNamesUnderTheStrictCheck) {
  ctx_.run.strict_undefined = 1;
  EXPECT_EQ(value_of("#abc#"), "<fails>");
  EXPECT_STREQ(ctx_.run.last_error_code, "10810");
  EXPECT_EQ(variable_value(ctx_, "CurVarName__"), "abc");
  EXPECT_EQ(ctx_.run.error_page_sent, 1);

  set_variable(ctx_, "x", "zero", 0);
  // The variable x exists but has no element 3. The page names the reference as written, index
  // included.
  EXPECT_EQ(value_of("#x[3]#"), "<fails>");
  EXPECT_EQ(variable_value(ctx_, "CurVarName__"), "x[3]");
  // The count runs on through the test: one page for abc and one for x[3].
  EXPECT_EQ(ctx_.run.error_pages_raised, 2);
}

TEST_F(LookupTest, ScopedAndCalledNamesGetNoUndefinedPage) {
  ctx_.run.strict_undefined = 1;
  for (const char* expression : {"#form.none#", "#q.col#", "#Foo(1)#"}) {
    // Reset for every case, so that the flag seen below was set by this expression. The dot or the
    // parenthesis after the first token keeps these from being plain references, hence no page,
    // yet the failure is still marked as reported.
    ctx_.run.error_page_sent = 0;
    EXPECT_EQ(value_of(expression), "<fails>") << expression;
    EXPECT_EQ(ctx_.run.error_pages_raised, 0) << expression;
    EXPECT_EQ(ctx_.run.error_page_sent, 1) << expression;
  }
}

TEST_F(LookupTest, UndefinedNamesWithoutTheStrictCheck) {
  ctx_.run.strict_undefined = 0;
  EXPECT_EQ(value_of("#abc#"), "<fails>");
  EXPECT_EQ(ctx_.run.error_pages_raised, 0);
  EXPECT_EQ(ctx_.run.error_page_sent, 1);
  // No page was due, so CurVarName__ was not set either.
  EXPECT_EQ(variable_value(ctx_, "CurVarName__"), "<none>");
}

TEST_F(LookupTest, AFailingIndexReportsOnlyItsOwnError) {
  ctx_.run.strict_undefined = 1;
  set_variable(ctx_, "v", "zero", 0);
  // The index is looked up first and raises the page for i. The outer lookup sees that the page
  // count has moved and adds none, so CurVarName__ stays i and does not become v[i].
  EXPECT_EQ(value_of("#v[i]#"), "<fails>");
  EXPECT_EQ(ctx_.run.error_pages_raised, 1);
  EXPECT_STREQ(ctx_.run.last_error_code, "10810");
  EXPECT_EQ(variable_value(ctx_, "CurVarName__"), "i");
}

// Every failing lookup under the strict check gives exactly one page: its
// own part's, or else the 10810 of the name as written.
TEST_F(LookupTest, AFailingPartWithoutAPageGetsTheUndefinedPage) {
  ctx_.run.strict_undefined = 1;
  set_variable(ctx_, "v", "zero", 0);
  const struct {
    const char* expression;
    const char* name;
  } cases[] = {
      {"#v[form.none]#", "v[form.none]"},  // the index fails without a page
      {"#HTMLCodeFormat#", "HTMLCodeFormat"},  // a built-in named without its call
  };
  for (const auto& c : cases) {
    // Counted from 0 for every case. In the first, form.none is scoped and fails without a page,
    // so the count has not moved when the outer lookup checks it and the page names the whole
    // v[form.none].
    ctx_.run.error_pages_raised = 0;
    ctx_.run.last_error_code[0] = '\0';
    EXPECT_EQ(value_of(c.expression), "<fails>") << c.expression;
    EXPECT_EQ(ctx_.run.error_pages_raised, 1) << c.expression;
    EXPECT_STREQ(ctx_.run.last_error_code, "10810") << c.expression;
    EXPECT_EQ(variable_value(ctx_, "CurVarName__"), c.name) << c.expression;
  }
}

TEST_F(LookupTest, NothingIsReportedWhileParameterExistsEvaluates) {
  ctx_.run.strict_undefined = 1;
  // Set by hand, in place of a running ParameterExists. The strict check is on, so without this
  // flag the lookup would raise a page.
  ctx_.run.in_parameter_exists = 1;
  EXPECT_EQ(value_of("#abc#"), "<fails>");
  EXPECT_EQ(ctx_.run.error_pages_raised, 0);
  EXPECT_EQ(ctx_.run.error_page_sent, 0);
}

TEST_F(LookupTest, IsPlainNameReference) {
  // Blanks between tokens do not matter, so x [ i ] passes. In a b the second token is neither the
  // end nor a bracket, and 1abc does not start as an identifier.
  const struct {
    const char* text;
    int result;
  } cases[] = {{"abc", 1}, {"x[3]", 1}, {"x [ i ]", 1}, {"q.col", 0}, {"Foo(1)", 0},
               {"", 0},    {"1abc", 0}, {"12", 0},      {"a b", 0}};
  for (const auto& c : cases) EXPECT_EQ(is_plain_name_reference(ctx_, c.text), c.result) << c.text;
}

TEST_F(LookupTest, EvalArrayIndex) {
  set_variable(ctx_, "k", "4", 0);
  // No case computes -9, so finding it afterwards means the index was not written. With k at 4, k
  // * 2 is 8, and a "#" after the bracket does no harm. The text "7" counts as a number, while "x"
  // succeeds without setting the index.
  const struct {
    const char* text;
    int result;
    int32_t index;
  } cases[] = {
      {"v[3]", 1, 3},   {"v[k * 2]#", 1, 8}, {"v[(1 + 2) * 2]", 1, 6}, {"v[\"7\"]", 1, 7},
      {"v[abc2]", 0, -9}, {"v", 0, -9},      {"v(1)", 0, -9},          {"v[1", 0, -9},
      {"v[\"x\"]", 1, -9},
  };
  for (const auto& c : cases) {
    int32_t index = -9;
    ctx_.run.strict_undefined = 0;
    EXPECT_EQ(eval_array_index(ctx_, c.text, &index, kNoRow), c.result) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
  }
  // 1,100 digits do not fit the 1,024-byte index buffer. The call fails and does not go on with a
  // shortened number.
  std::string long_index = "v[" + std::string(1100, '1') + "]";
  int32_t index = -9;
  EXPECT_EQ(eval_array_index(ctx_, long_index.c_str(), &index, kNoRow), 0);
}

TEST_F(LookupTest, SubmittedVariableCounts) {
  add_url_variable(ctx_.request, "a", "1");
  add_url_variable(ctx_.request, "b", "2");
  add_form_variable(ctx_.request, "c", "3");
  // Two URL variables and one form variable make 3. The last line shows that built-ins named
  // without a call work as operands: 3 - 2 is 1.
  EXPECT_EQ(value_of("#NumSubmittedVars#"), "3");
  EXPECT_EQ(value_of("#NumSubmittedUrlVars()#"), "2");
  EXPECT_EQ(value_of("#NumSubmittedVars - NumSubmittedUrlVars#"), "1");
}

TEST_F(LookupTest, ZrnGetConnectionCountsConnectedUsers) {
  // The count is not part of the context and may not be 0 here, so the test compares with what it
  // found and puts it back at the end.
  int32_t before = get_user_count();
  user_count_increment();
  EXPECT_EQ(value_of("#ZrnGetConnection()#"), std::to_string(before + 1));
  user_count_decrement();
  EXPECT_EQ(value_of("#ZrnGetConnection#"), std::to_string(before));
}

TEST(BuiltinTable, BindsNamesOfTheFunctionTable) {
  EXPECT_TRUE(builtin_bindings_are_sound());
  ASSERT_NE(find_builtin("CurrentPath"), nullptr);
  EXPECT_EQ(find_builtin("CurrentPath"), find_builtin("CURRENTPATH"));
  EXPECT_STREQ(find_builtin("currentpath")->def->name, "CurrentPath");
  EXPECT_EQ(find_builtin("NoSuchFunction"), nullptr);
  // The secret name is found anywhere in the text and in any case. The answer is the table's
  // spelling, which is what the log lines show in place of the text.
  EXPECT_STREQ(secret_builtin_in("x & zrniniget(\"k\", \"pw\")"), "ZrnIniGet");
  EXPECT_STREQ(secret_builtin_in("DecodeCC(n, #ok#)"), "DecodeCC");
  EXPECT_EQ(secret_builtin_in("Len(x)"), nullptr);
}

TEST(CollectFunctionArgument, ReadsArgumentsInOrder) {
  RequestContext ctx;
  set_variable(ctx, "x", "abc", 0);
  // The parser p keeps its place between calls, so every call reads the next argument. With x as
  // "abc" the second gives "abcd", and (1 + 2) * 3 gives 9. A comma after the argument is reported
  // as kArgMore, also after 12, where an empty argument follows.
  const char* call = "F(\"a b\", x & \"d\", (1 + 2) * 3, 12, )";
  Parser p;
  ASSERT_EQ(read_call_head(p, call), 1);
  char arg[kValueBufferSize];
  EXPECT_EQ(collect_function_argument(ctx, p, call, arg, sizeof arg, kNoRow), kArgMore);
  EXPECT_STREQ(arg, "a b");
  EXPECT_EQ(collect_function_argument(ctx, p, call, arg, sizeof arg, kNoRow), kArgMore);
  EXPECT_STREQ(arg, "abcd");
  EXPECT_EQ(collect_function_argument(ctx, p, call, arg, sizeof arg, kNoRow), kArgMore);
  EXPECT_STREQ(arg, "9");
  EXPECT_EQ(collect_function_argument(ctx, p, call, arg, sizeof arg, kNoRow), kArgMore);
  EXPECT_STREQ(arg, "12");
  // An empty argument is the empty name, whose lookup fails.
  EXPECT_EQ(collect_function_argument(ctx, p, call, arg, sizeof arg, kNoRow), kArgFailed);
}

TEST(CollectFunctionArgument, JoinedQuotedConstantsAreOneString) {
  RequestContext ctx;
  const char* call = "Len(\"a\" & \"b\")";
  Parser p;
  ASSERT_EQ(read_call_head(p, call), 1);
  char arg[kValueBufferSize];
  // The closing parenthesis follows directly, so the first argument is also the last.
  EXPECT_EQ(collect_function_argument(ctx, p, call, arg, sizeof arg, kNoRow), kArgLast);
  EXPECT_STREQ(arg, "a\"&\"b");
  Parser fresh;
  // Without an opening parenthesis after the name there is no call to read.
  EXPECT_EQ(read_call_head(fresh, "Len x"), 0);
}

TEST(CollectFunctionArgument, TooFewArgumentsFail) {
  RequestContext ctx;
  // The text ends where a comma or a parenthesis must stand, so the argument fails although 1
  // itself is complete.
  const char* call = "F(1";
  Parser p;
  ASSERT_EQ(read_call_head(p, call), 1);
  char arg[kValueBufferSize];
  EXPECT_EQ(collect_function_argument(ctx, p, call, arg, sizeof arg, kNoRow), kArgFailed);
}

// Runs the configuration and the log in a folder of their own.
class ConfiguredLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the X characters, so this must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/zrn_lookup_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directory(dir_ + "/tmp");
    // The variables must be set before a test touches the configuration, the log or a temporary
    // file, so that nothing lands outside this folder.
    setenv("ZARNEX_CONFIG_DIR", dir_.c_str(), 1);
    setenv("TMP", (dir_ + "/tmp").c_str(), 1);
  }
  void TearDown() override {
    // The log is turned away from the folder before the folder is deleted, and the environment is
    // cleared so that later tests do not inherit a path that is gone.
    log_configure(0, "", LogStart::kEmpty);
    free_configuration(DataSourceEntries::kKeep);
    unsetenv("ZARNEX_CONFIG_DIR");
    unsetenv("TMP");
    std::filesystem::remove_all(dir_);
  }
  // Hands the request a configuration of its own.
  void use_own_configuration() { ctx_.config.record = &record_; }
  std::string log_text() { return testing_support::file_text(dir_ + "/zarnex.log"); }

  std::string dir_;
  // Declared before ctx_, which may hold a pointer to it, and so destroyed after it.
  Configuration record_;
  RequestContext ctx_;
};

TEST_F(ConfiguredLookupTest, GetTempFileNameGivesALogicalTempName) {
  use_own_configuration();
  FileIoEntry* entry = file_io_list_append(record_.file_paths);
  ASSERT_NE(entry, nullptr);
  std::string physical = dir_ + "/uploads";
  normalize_path(physical.data());
  ASSERT_TRUE(text_assign(entry->logical_path, "\\temp") && text_assign(entry->physical_path, physical.c_str()));
  entry->write = 1;
  entry->complete = 1;
  std::filesystem::create_directory(dir_ + "/uploads");
  // evaluate is called directly because the value itself is needed below, not just a comparison.
  testing_support::Outcome out = evaluate(ctx_, "#GetTempFileName()#");
  ASSERT_EQ(out.rc, 1);
  EXPECT_EQ(out.value.rfind("\\Temp\\zrnx", 0), 0u) << out.value;
  std::string file = out.value.substr(6);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/uploads/" + file));  // in the \temp entry's folder
}

TEST_F(ConfiguredLookupTest, GetTempFileNameWithoutATempEntryFails) {
  use_own_configuration();  // without file access entries
  log_configure(1, dir_.c_str(), LogStart::kEmpty);
  // The code is -1, which value_of would hide. The one page counted below is the built-in's own;
  // the lookup adds no 10810 to it.
  EXPECT_EQ(evaluate(ctx_, "#GetTempFileName#").rc, -1);
  EXPECT_STREQ(ctx_.run.last_error_code, "11020");
  EXPECT_EQ(ctx_.run.error_pages_raised, 1);
  EXPECT_NE(log_text().find("Errorr: Missing Logical and Physical Temporary Path definition in "
                            "zrnxsvr.ini\n"),
            std::string::npos);
}

TEST_F(ConfiguredLookupTest, SecretBuiltinsAreTracedByNameOnly) {
  log_configure(1, dir_.c_str(), LogStart::kEmpty);
  set_variable(ctx_, "pw", "s3cr3t-value", 0);
  evaluate(ctx_, "#ZrnIniGet(\"AdminPassword\", \"hunter2\")#");
  evaluate(ctx_, "#\"a\" & DecodeCC(\"4111111111111111\", #ok#)#");
  // An ordinary expression as a check on the test itself: its lines must appear in full, so the
  // missing secrets are not due to a log that wrote nothing.
  evaluate(ctx_, "#1 + 1#");
  // The error lines of a substitution name the built-in only, too.
  char sql[128] = "set x = '#ZrnIniGet(\"AdminPassword\", \"hunter2\")";
  EXPECT_EQ(expand_expressions(ctx_, ExpandMode::kSql, sql, sizeof sql, kNoRow), 0);
  std::string log = log_text();
  EXPECT_NE(log.find("Error: Unclosed # in the text: ZrnIniGet\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Get value for: ZrnIniGet\n"), std::string::npos) << log;
  EXPECT_NE(log.find("In compute_exp, exp=DecodeCC\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_EQ(log.find("4111"), std::string::npos) << log;
  EXPECT_NE(log.find("In compute_exp, exp=#1 + 1#\n"), std::string::npos) << log;
  EXPECT_NE(log.find("the exp's value=2\n"), std::string::npos) << log;
}

TEST_F(ConfiguredLookupTest, TraceLines) {
  log_configure(1, dir_.c_str(), LogStart::kEmpty);
  ctx_.run.strict_undefined = 0;
  set_variable(ctx_, "x", "5", 0);
  // One expression that succeeds, one with a syntax error and one undefined name. The trace shows
  // #x# because it is written before the "#" pair is stripped; the error line shows nosuch without
  // it.
  evaluate(ctx_, "#x#");
  evaluate(ctx_, "#1 2#");
  evaluate(ctx_, "#nosuch#");
  std::string log = log_text();
  for (const char* line : {"In compute_exp, exp=#x#\n", "Get value for: #x#\n", "The value is: 5\n",
                           "the exp's value=5\n", "Error: Syntax error with #1 2#\n",
                           "Error: No definition for: nosuch\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
}

TEST_F(ConfiguredLookupTest, ErrorLinesWithoutTheTrace) {
  // At level 3 error lines pass and trace lines do not, so the successful lookup of x leaves no
  // "Get value for" line.
  log_configure(3, dir_.c_str(), LogStart::kEmpty);
  ctx_.run.strict_undefined = 0;
  set_variable(ctx_, "x", "5", 0);
  EXPECT_EQ(evaluate(ctx_, "#x#").value, "5");
  evaluate(ctx_, "#nosuch#");
  std::string log = log_text();
  EXPECT_NE(log.find("Error: No definition for: nosuch\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Get value for"), std::string::npos) << log;
}

TEST_F(ConfiguredLookupTest, NothingIsTracedWhileASecretBuiltinRuns) {
  // The dispatcher raises hidden_trace around a secret built-in, whose
  // arguments are evaluated meanwhile.
  log_configure(1, dir_.c_str(), LogStart::kEmpty);
  set_variable(ctx_, "pw", "s3cr3t-value", 0);
  // Set by hand, as a HiddenTrace would raise it. The value still comes back; what stops are the
  // lines, including the syntax error line of the second expression, which would quote its text.
  ctx_.run.hidden_trace = 1;
  EXPECT_EQ(evaluate(ctx_, "#pw#").value, "s3cr3t-value");
  evaluate(ctx_, "#1 2#");
  ctx_.run.hidden_trace = 0;
  std::string log = log_text();
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
  EXPECT_EQ(log.find("#pw#"), std::string::npos) << log;
  EXPECT_EQ(log.find("1 2"), std::string::npos) << log;
}

}  // namespace
}  // namespace zrn
