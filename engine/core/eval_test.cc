/*
 * Runs expression texts through the evaluator and compares the return code, the value and the
 * error code left in the context with the expected ones. Most tests are tables of EvalCase rows
 * handed one by one to EvalTest::check; a few call compute_exp directly to control the output
 * buffer, and the last two call the operator helpers without evaluating. The rows of a table share
 * one RequestContext, so check clears the error state before each. Google Test builds a new
 * fixture for every test, so variables set in one do not reach the next.
 */
#include "engine/core/eval.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/context.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

using testing_support::evaluate;

constexpr int kFails = -1;

// rc and error_code vary independently: "#1 / 0#" succeeds with a value and still leaves "10240",
// while "#word + 1#" fails and leaves no code.
struct EvalCase {
  const char* expression;
  int rc;
  const char* value;       // checked when rc is 1
  const char* error_code;  // the error page raised, "" for none
};

class EvalTest : public ::testing::Test {
 protected:
  // The variables cover the ways a text can act as an operand: a leading number (prefix), leading
  // blanks (spaced), a real beyond 32 bits (big). The value of quoted includes its two quote
  // characters, which is why "#quoted + 1#" fails.
  void SetUp() override {
    set_variable(ctx_, "empty", "", 0);
    set_variable(ctx_, "zero_text", "0", 0);
    set_variable(ctx_, "word", "abc", 0);
    set_variable(ctx_, "prefix", "12abc", 0);
    set_variable(ctx_, "spaced", "  7", 0);
    set_variable(ctx_, "huge", "1e300", 0);
    set_variable(ctx_, "big", "3000000000.0", 0);
    set_variable(ctx_, "quoted", "\"5\"", 0);
    // With the strict check on, reading undefinedname fails with "10810". A row that names it and
    // still succeeds therefore proves that this operand was not evaluated.
    ctx_.run.strict_undefined = 1;
  }

  void check(const EvalCase& c) {
    SCOPED_TRACE(c.expression);
    // Without this reset, the "10240" left by "#1 / 0#" would still be there for the next row,
    // which may expect "".
    ctx_.run.last_error_code[0] = '\0';
    ctx_.run.error_pages_raised = 0;
    testing_support::Outcome out = evaluate(ctx_, c.expression);
    EXPECT_EQ(out.rc, c.rc);
    if (c.rc == 1) {
      EXPECT_EQ(out.value, c.value);
    }
    EXPECT_STREQ(ctx_.run.last_error_code, c.error_code);
  }

  RequestContext ctx_;
};

TEST_F(EvalTest, Arithmetic) {
  const EvalCase cases[] = {
      {"#7 / 2#", 1, "3.500000000000", ""},
      {"#6 / 3#", 1, "2.000000000000", ""},
      {"#2 ^ 3#", 1, "8.000000000000", ""},
      {"#7 % 3#", 1, "1", ""},
      {"#-7 % 3#", 1, "-1", ""},
      {"#7.5 % 2#", 1, "0", ""},
      {"#1.5 + 1#", 1, "2.500000000000", ""},
      {"#10 - 12#", 1, "-2", ""},
      {"#3 * 4#", 1, "12", ""},
      {"#1 + 2 * 3#", 1, "7", ""},
      {"#(1 + 2) * 3#", 1, "9", ""},
      {"#(1 + 2) - 3#", 1, "0", ""},
      {"#2 ^ 3 ^ 2#", 1, "64.000000000000", ""},
      {"#-2 ^ 2#", 1, "-4.000000000000", ""},
      // A sign after "^" belongs to its right operand.
      {"#2 ^ -1#", 1, "0.500000000000", ""},
      {"#2 * -3#", 1, "-6", ""},
      {"#(5) - !0#", 1, "4", ""},
      {"#10 - -2 * 3#", 1, "16", ""},
      {"#+5#", 1, "5", ""},
      // 32-bit integers wrap around.
      {"#2147483647 + 1#", 1, "-2147483648", ""},
      {"#-2147483647 - 2#", 1, "2147483647", ""},
      {"#65536 * 65536#", 1, "0", ""},
      {"#-2147483648 % -1#", 1, "0", ""},
      // Integer "/" and "^" give reals.
      {"#1 / 3#", 1, "0.333333333333", ""},
      {"#1 / 0#", 1, "0.000000000000", "10240"},
      {"#1 % 0#", 1, "0", "10240"},
      {"#1.5 % 0.2#", 1, "0", "10240"},
      {"#1 / 0.00000001#", 1, "0.000000000000", "10240"},
      // Evaluation goes on after a division by zero.
      {"#1 / 0 + 5#", 1, "5.000000000000", "10240"},
      // Operands that are no numbers.
      {"#word + 1#", kFails, "", ""},
      {"#prefix + 1#", 1, "13.000000000000", ""},
      {"#spaced * 2#", 1, "14.000000000000", ""},
      {"#empty + 1#", kFails, "", ""},
      {"#\"5\" + 1#", kFails, "", ""},
      {"#quoted + 1#", kFails, "", ""},
      {"#huge * huge#", kFails, "", ""},
      {"#big % 2#", kFails, "", ""},
      {"#2147483647.2 % 2#", 1, "1", ""},
      {"#2 ^ 0.5#", 1, "1.414213562373", ""},
  };
  for (const EvalCase& c : cases) check(c);
}

// An empty text counts as true for "&&" and implies, yet "!" also gives 1 for it, so "!x" is not
// simply the reverse of x. "!" binds looser than "=" and tighter than "&&": "!1 = 2" is !(1 = 2) =
// 1, while "!0 && 0" is (!0) && 0 = 0.
TEST_F(EvalTest, LogicAndTruth) {
  const EvalCase cases[] = {
      {"#empty && 1#", 1, "1", ""},
      {"#!empty#", 1, "1", ""},
      {"#!0#", 1, "1", ""},
      {"#!0.0#", 1, "1", ""},
      {"#!word#", 1, "0", ""},
      {"#NOT 1#", 1, "0", ""},
      {"#!1 = 2#", 1, "1", ""},
      {"#!0 && 0#", 1, "0", ""},
      {"#1 AND 0#", 1, "0", ""},
      {"#0 OR 2#", 1, "1", ""},
      {"#0 || 0#", 1, "0", ""},
      {"#zero_text || 0#", 1, "0", ""},
      {"#\"0\" || 0#", 1, "0", ""},
      // "||" and implies evaluate only what they need...
      {"#1 || undefinedname#", 1, "1", ""},
      {"#1 implies 10 : undefinedname#", 1, "10", ""},
      {"#0 implies undefinedname : 20#", 1, "20", ""},
      // ...while "&&" evaluates both sides.
      {"#0 && undefinedname#", kFails, "", "10810"},
      {"#0 implies 10 : 20#", 1, "20", ""},
      {"#0.0 implies 10 : 20#", 1, "20", ""},
      {"#zero_text implies 10 : 20#", 1, "20", ""},
      {"#empty implies 10 : 20#", 1, "10", ""},
      {"#1 = 1 implies \"yes\" : \"no\"#", 1, "yes", ""},
      {"#1 = 2 implies \"yes\" : 1 = 1 implies \"inner\" : \"no\"#", 1, "inner", ""},
  };
  for (const EvalCase& c : cases) check(c);
}

// "||" in every place an operator can stand: it binds loosest, takes signed
// operands, stands in parentheses, a branch and a call's argument, and is no
// operator inside quotes; a missing left operand, a lone "|" or a third "|"
// is malformed, while a missing right one after a true left is never read.
TEST_F(EvalTest, OrInEveryPosition) {
  // The "&" rows tell the groupings apart: "0 || 0 & 3" tests the text "03", which is true, and
  // gives 1, while "(0 || 0) & 3" joins 0 and 3 into "03". For implies, the whole "0 || 0" is the
  // condition, giving 5; grouped the other way, 0 || 5 would give 1.
  const EvalCase cases[] = {
      {"#1||0#", 1, "1", ""},
      {"#0||\"x\"#", 1, "1", ""},
      {"#empty || zero_text#", 1, "1", ""},
      {"#2.5 || 0#", 1, "1", ""},
      {"#-1 || 0#", 1, "1", ""},
      {"#0 || -0#", 1, "0", ""},
      {"#1 ||#", 1, "1", ""},
      {"#|| 1#", kFails, "", "11010"},
      {"#||#", kFails, "", ""},
      {"#(1 ||)#", kFails, "", "11010"},
      {"#(|| 1)#", kFails, "", "11010"},
      {"#0 || || 1#", kFails, "", "11010"},
      {"#1 ||| 0#", kFails, "", "11010"},
      {"#1 | 0#", kFails, "", "11010"},
      {"#1 || 0 + 2#", 1, "1", ""},
      {"#1 + 0 || 2#", 1, "1", ""},
      {"#(1 || 0) + 2#", 1, "3", ""},
      {"#1 + (0 || 2)#", 1, "2", ""},
      {"#0 || 0 & 3#", 1, "1", ""},
      {"#0 & 0 || 3#", 1, "1", ""},
      {"#(0 || 0) & 3#", 1, "03", ""},
      {"#0 & (0 || 3)#", 1, "01", ""},
      {"#1 = 0 || 2#", 1, "1", ""},
      {"#word || 1 && 0#", 1, "1", ""},
      {"#word && 1 || 0#", 1, "1", ""},
      {"#0 OR 0 || 3#", 1, "1", ""},
      {"#0 || undefinedname && 1#", kFails, "", "10810"},
      {"#0 || 0 implies 3 : 5#", 1, "5", ""},
      {"#0 implies undefinedname || 1 : 5#", 1, "5", ""},
      {"#len(word || 1)#", 1, "1", ""},
      {"#\"a||b\"#", 1, "a||b", ""},
      {"#\"a\" & \"||\"#", 1, "a||", ""},
  };
  for (const EvalCase& c : cases) check(c);
}

// Two numbers never match contain, even though the text "12" holds "1"; it needs a text operand.
// ">" is no operator here: the last row fails as malformed with "11010", not with the "10810" of
// an undefined name.
TEST_F(EvalTest, Comparisons) {
  const EvalCase cases[] = {
      {"#10 = 10.0#", 1, "1", ""},
      {"#5 gt 10#", 1, "0", ""},
      {"#10 gte 10#", 1, "1", ""},
      {"#9 lt 10.5#", 1, "1", ""},
      {"#1.5 lte 1#", 1, "0", ""},
      {"#1 != 2#", 1, "1", ""},
      {"#1 ne 1#", 1, "0", ""},
      {"#\"b\" gt \"a\"#", 1, "1", ""},
      {"#\"ab\" lt \"abc\"#", 1, "1", ""},
      // A number against a text compares texts: "10" sorts before "9".
      {"#10 gt \"9\"#", 1, "0", ""},
      {"#10 gt 9#", 1, "1", ""},
      {"#1.5 = \"1.5\"#", 1, "1", ""},
      {"#word = \"abc\"#", 1, "1", ""},
      // Case: "=" is exact, the "$" forms and eqs/nes ignore case.
      {"#\"Abc\" = \"abc\"#", 1, "0", ""},
      {"#\"Abc\" eqs \"abc\"#", 1, "1", ""},
      {"#\"Abc\" =$ \"abc\"#", 1, "1", ""},
      {"#\"Abc\" EQS \"abc\"#", 1, "1", ""},
      {"#\"Abc\" nes \"abc\"#", 1, "0", ""},
      {"#\"Abc\" !=$ \"ABD\"#", 1, "1", ""},
      {"#\"Abc\" ne \"abc\"#", 1, "1", ""},
      {"#1 EQ 1#", 1, "1", ""},
      // Numbers compare by value, also with the "$" forms.
      {"#1 eqs 1.0#", 1, "1", ""},
      {"#12 contain 1#", 1, "0", ""},
      {"#\"abc\" contain \"b\"#", 1, "1", ""},
      {"#\"abc\" ? \"B\"#", 1, "0", ""},
      {"#\"abc\" contain \"\"#", 1, "1", ""},
      {"#\"abc\" notcontain \"x\"#", 1, "1", ""},
      {"#\"abc\" !? \"a\"#", 1, "0", ""},
      {"#1 = 1 = 1#", 1, "1", ""},
      {"#a > b#", kFails, "", "11010"},
  };
  for (const EvalCase& c : cases) check(c);
}

// A text without "#" comes back as written, except that one quote is taken off each end: three
// quotes on either side leave two, and doubled quotes are not merged.
TEST_F(EvalTest, TextsAndQuotes) {
  const EvalCase cases[] = {
      {"#\"a\" & \"b\"#", 1, "ab", ""},
      {"#\"abc\" & 1#", 1, "abc1", ""},
      {"#word & empty & \"!\"#", 1, "abc!", ""},
      {"#\"quoted\"#", 1, "quoted", ""},
      {"#\"\"#", 1, "", ""},
      {"#42#", 1, "42", ""},
      {"plain text", 1, "plain text", ""},
      {"\"quoted plain\"", 1, "quoted plain", ""},
      {"\"\"\"twice\"\"\"", 1, "\"\"twice\"\"", ""},
      {"", 1, "", ""},
  };
  for (const EvalCase& c : cases) check(c);
}

TEST_F(EvalTest, MalformedExpressions) {
  const EvalCase cases[] = {
      {"#", kFails, "", "11010"},
      {"#abc", kFails, "", "11010"},
      {"#1 + 2", kFails, "", "11010"},
      // A missing operand is the empty name, whose lookup fails without a page.
      {"#1 +#", kFails, "", ""},
      {"#(1 + 2#", kFails, "", "11010"},
      {"#1 2#", kFails, "", "11010"},
      {"#1 implies 2#", kFails, "", "11010"},
  };
  for (const EvalCase& c : cases) check(c);
}

// Four bytes hold three characters and the terminator. Cutting the value is still a success, both
// for an evaluated expression and for plain text.
TEST_F(EvalTest, OutputIsCutToTheCallersSize) {
  char out[4];
  ASSERT_EQ(compute_exp(ctx_, "#\"abcdef\"#", out, sizeof out, kNoRow), ComputeResult::kOk);
  EXPECT_STREQ(out, "abc");
  ASSERT_EQ(compute_exp(ctx_, "abcdef", out, sizeof out, kNoRow), ComputeResult::kOk);
  EXPECT_STREQ(out, "abc");
}

// Input and output are the same buffer, so compute_exp must not write its result while it still
// needs the expression's text. Both the "#" form and the quoted plain form are tried.
TEST_F(EvalTest, EvaluatesInPlace) {
  char buffer[kValueBufferSize] = "#word & (1 + 2)#";
  ASSERT_EQ(compute_exp(ctx_, buffer, buffer, sizeof buffer, kNoRow), ComputeResult::kOk);
  EXPECT_STREQ(buffer, "abc3");
  text_copy(buffer, "\"plain\"");
  ASSERT_EQ(compute_exp(ctx_, buffer, buffer, sizeof buffer, kNoRow), ComputeResult::kOk);
  EXPECT_STREQ(buffer, "plain");
}

// 5001 characters fit a value buffer and 10000 do not. Unlike the caller's output, an intermediate
// value that is too long is a failure and is not cut.
TEST_F(EvalTest, ConcatenationBeyondTheValueBufferFails) {
  std::string half(5000, 'x');
  set_variable(ctx_, "half", half.c_str(), 0);
  EXPECT_EQ(evaluate(ctx_, "#half & \"y\"#").value, half + "y");
  EXPECT_EQ(evaluate(ctx_, "#half & half#").rc, kFails);
}

// The closing "#" is added only at each call, so the same text can go on growing. 900 additions
// give 901; 1100 must be refused as malformed, so the limit lies between. Both texts exceed
// kMaxCachedExprChars and are parsed anew.
TEST_F(EvalTest, LongChainsEvaluateAndOverlongOnesFail) {
  std::string sum = "#1";
  for (int i = 0; i < 900; ++i) sum += " + 1";
  EXPECT_EQ(evaluate(ctx_, (sum + "#").c_str()).value, "901");
  for (int i = 0; i < 200; ++i) sum += " + 1";
  testing_support::Outcome out = evaluate(ctx_, (sum + "#").c_str());
  EXPECT_EQ(out.rc, kFails);
  EXPECT_STREQ(ctx_.run.last_error_code, "11010");
}

// 0 stands for every operator that is not arithmetic, including the unknown "++" and the empty
// text. The codes are written as plain numbers, so renumbering ArithmeticCode makes this fail.
TEST(ArithmeticCodes, Table) {
  const struct {
    const char* op;
    int code;
  } cases[] = {{"+", 1}, {"-", 2}, {"*", 3}, {"/", 4}, {"||", 0}, {"&", 6},
               {"%", 8}, {"^", 10}, {"&&", 0}, {"=", 0}, {"", 0}, {"++", 0}};
  for (const auto& c : cases) EXPECT_EQ(arithmetic_operator_code(c.op), c.code) << c.op;
}

// Byte 0xE9 is 233 and sorts after "z" (122); compared as signed char it would be -23 and sort
// before it.
TEST(CompareTexts, ByteOrderIsUnsigned) {
  RequestContext ctx;
  EXPECT_EQ(compare_texts(ctx, "\xe9", "z", kCompareGreater), 1);
  EXPECT_EQ(compare_texts(ctx, "\xc9t\xe9", "\xe9T\xc9", kCompareEqualNoCase), 0);  // only ASCII folds
  EXPECT_EQ(compare_texts(ctx, "A", "a", kCompareEqualNoCase), 1);
  // A code outside the known comparisons gives false.
  EXPECT_EQ(compare_texts(ctx, "a", "b", static_cast<ComparisonCode>(99)), 0);
}

}  // namespace
}  // namespace zrn
