// The block tags (zrnIf, zrnWhile, zrnFor, zrnSelectCase and their exits)
// run in templates.
#include <gtest/gtest.h>

#include <string>

#include "testing/template_run.h"

namespace zrn {
namespace {

using namespace testing_support::template_run;

// The running text on both sides of the tags shows where a run stopped. In the nested case the
// inner zrnIf takes its zrnElse ("c"), and the outer zrnElse still belongs to the outer block, so
// "e" is skipped and the result is "acdf".
TEST_F(TemplateRun, IfElseIfElse) {
  // A nonzero real such as 0.5 holds, while 0.0 and the text abc do not. A missing closing tag
  // fails a true branch before any of its body is written, so "a" never shows, yet a zrnElse part
  // without one runs to the end of the text.
  const Case cases[] = {
      {"elseif chain 1", "<zrnSet x = 1><zrnIf #x eq 1#>one<zrnElseIf #x eq 2#>two<zrnElse>other</zrnIf>!",
       kHeader + "one!"},
      {"elseif chain 2", "<zrnSet x = 2><zrnIf #x eq 1#>one<zrnElseIf #x eq 2#>two<zrnElse>other</zrnIf>!",
       kHeader + "two!"},
      {"elseif chain 3", "<zrnSet x = 3><zrnIf #x eq 1#>one<zrnElseIf #x eq 2#>two<zrnElse>other</zrnIf>!",
       kHeader + "other!"},
      {"nested", "<zrnIf 1>a<zrnIf 0>b<zrnElse>c</zrnIf>d<zrnElse>e</zrnIf>f", kHeader + "acdf"},
      {"nested in else", "<zrnIf 0>a<zrnElse>b<zrnIf 1>c<zrnElse>d</zrnIf>e</zrnIf>f", kHeader + "bcef"},
      {"false without else", "<zrnIf 0>a</zrnIf>b", kHeader + "b"},
      {"real and text conditions", "<zrnIf 0.0>a</zrnIf><zrnIf 0.5>b</zrnIf><zrnIf abc>c</zrnIf>", kHeader + "b"},
      {"true without closing tag", "x<zrnIf 1>a", kHeader + "x" + kFailed},
      {"else part runs to the end", "x<zrnIf 0>a<zrnElse>b", kHeader + "xb"},
      {"failing condition", "x<zrnIf #nosuch#>a</zrnIf>", kHeader + "x" + page("10810", "undefined nosuch")},
  };
  run_cases(*this, cases, std::size(cases));
}

// A zrnFor whose step cannot lead from start to end makes no pass: 3 to 1 without a step, or step
// 0. With n = 2 the head of "for with expressions" becomes 1 to 4 step 2, so the body runs for 1
// and 3.
TEST_F(TemplateRun, Loops) {
  // In the NoOutput case "w" and the following "b" are both silenced; the zrnFor without NoOutput
  // then turns output on again, which gives "acd". The last case has a false condition and still
  // fails, because the closing tag is looked for even when no pass runs.
  const Case cases[] = {
      {"while", "<zrnSet i = 0><zrnWhile #i lt 3#>w<zrnSet i = #i+1#></zrnWhile>.", kHeader + "www."},
      {"nested while", "<zrnSet i = 0><zrnWhile #i lt 2#><zrnSet j = 0><zrnWhile #j lt 2#>#<zrnSet j = #j+1#>"
                       "</zrnWhile>|<zrnSet i = #i+1#></zrnWhile>",
       kHeader + "##|##|"},
      {"NoOutput silences the rest of the level",
       "<zrnSet i = 0>a<zrnWhile #i lt 2# NoOutput>w<zrnSet i = #i+1#></zrnWhile>b<zrnFor j = 1 to 1>c</zrnFor>d",
       kHeader + "acd"},
      {"for", "<zrnFor i = 1 to 3>x</zrnFor>", kHeader + "xxx"},
      {"a total kept across passes", "<zrnSet t = 0><zrnFor i = 1 to 4><zrnSet t = #t + i#></zrnFor><zrnPrint>#t#</zrnPrint>",
       kHeader + "10"},
      {"for down without step", "<zrnFor i = 3 to 1>x</zrnFor>.", kHeader + "."},
      {"for step 0", "<zrnFor i = 1 to 3 step 0>x</zrnFor>.", kHeader + "."},
      {"for step -1", "<zrnFor i = 3 to 1 step -1>x</zrnFor>", kHeader + "xxx"},
      {"for with expressions", "<zrnSet n = 2><zrnFor i = #n-1# to #n*2# step #n#>x</zrnFor>", kHeader + "xx"},
      {"for at the end of the integers", "<zrnFor i = 2147483646 to 2147483647>x</zrnFor>.", kHeader + "xx."},
      {"for bound not a number", "a<zrnFor i = 1 to abc>x</zrnFor>", kHeader + "a" + page("12100", "invalid abc")},
      {"for counter not a name", "a<zrnFor i[1] = 1 to 2>x</zrnFor>", kHeader + "a" + kFailed},
      {"while without closing tag", "a<zrnWhile 0>x", kHeader + "a" + kFailed},
  };
  run_cases(*this, cases, std::size(cases));
}

// After a loop that ran, the counter holds the first value beyond the bound, such as 4 for 1 to 3;
// after one that made no pass it holds the start value. At the top of the 32-bit range there is no
// next value, so it stays at 2147483647.
TEST_F(TemplateRun, LoopCountersAfterTheLoop) {
  // Setting i to 100 in the body changes neither the number of passes nor the final 4, so the loop
  // counts on its own and not from the variable.
  struct {
    const char* text;
    const char* counter;
  } cases[] = {
      {"<zrnFor i = 1 to 3>x</zrnFor>", "4"},
      {"<zrnFor i = 3 to 1>x</zrnFor>", "3"},
      {"<zrnFor i = 3 to 1 step -1>x</zrnFor>", "0"},
      {"<zrnFor i = 1 to 3><zrnSet i = 100></zrnFor>", "4"},
      {"<zrnFor i = 2147483646 to 2147483647>x</zrnFor>", "2147483647"},
  };
  for (const auto& c : cases) {
    run(c.text);
    EXPECT_EQ(var("i"), c.counter) << c.text;
  }
  // A bound that is not a number leaves its text in CurVarName__, the same text that the 12100
  // page names.
  run("<zrnFor i = 1 to abc>x</zrnFor>");
  EXPECT_EQ(var("CurVarName__"), "abc");
}

// An exit drops the rest of the bodies it passes through: at i = 2 the "a" is already written but
// the "b" is not, hence "abac". Outside a loop it ends the template quietly, without the failure
// text.
TEST_F(TemplateRun, ExitsThroughNestedBlocks) {
  // The "#i#" in the zrnCaseElse body is plain text there and is written as it stands, once for i
  // = 1; the exit at i = 2 prevents a third pass.
  const Case cases[] = {
      {"exit for from an if", "<zrnFor i = 1 to 5>a<zrnIf #i eq 2#><zrnExitFor></zrnIf>b</zrnFor>c",
       kHeader + "abac"},
      {"exit while from an if",
       "<zrnSet i = 0><zrnWhile 1>x<zrnSet i = #i+1#><zrnIf #i eq 3#><zrnExitWhile></zrnIf></zrnWhile>.",
       kHeader + "xxx."},
      {"exit leaves the inner loop only", "<zrnFor i = 1 to 2><zrnFor j = 1 to 3>j<zrnExitFor></zrnFor>i</zrnFor>",
       kHeader + "jiji"},
      {"exit from a case body",
       "<zrnFor i = 1 to 3><zrnSelectCase #i#><zrnCase 2><zrnExitFor><zrnCaseElse>#i#</zrnSelectCase></zrnFor>.",
       kHeader + "#i#."},
      {"exit outside any loop", "a<zrnExitWhile>b", kHeader + "a"},
  };
  run_cases(*this, cases, std::size(cases));
}

// Numbers match by value, so 5.0 and 05 both equal 5. Branches are tried in the order written,
// which is why a leading zrnCaseElse hides a later zrnCase that would match.
TEST_F(TemplateRun, SelectCase) {
  const Case cases[] = {
      {"real against integer", "<zrnSelectCase 5.0><zrnCase 5>five<zrnCase 6>six<zrnCaseElse>else</zrnSelectCase>.",
       kHeader + "five."},
      {"integers", "<zrnSelectCase 05><zrnCase 5>five</zrnSelectCase>", kHeader + "five"},
      {"texts ignore case", "<zrnSelectCase ABC><zrnCase abc>yes<zrnCaseElse>no</zrnSelectCase>", kHeader + "yes"},
      {"first match wins", "<zrnSelectCase 1><zrnCase 1>a<zrnCase 1>b</zrnSelectCase>", kHeader + "a"},
      {"case else first wins", "<zrnSelectCase 1><zrnCaseElse>e<zrnCase 1>a</zrnSelectCase>", kHeader + "e"},
      {"no match", "<zrnSelectCase 9><zrnCase 1>a</zrnSelectCase>z", kHeader + "z"},
      {"expressions", "<zrnSet v = b><zrnSelectCase #v#><zrnCase a>A<zrnCase #\"b\"#>B</zrnSelectCase>",
       kHeader + "B"},
      {"nested", "<zrnSelectCase 1><zrnCase 1><zrnSelectCase 2><zrnCase 2>in</zrnSelectCase>out<zrnCase 2>no"
                 "</zrnSelectCase>",
       kHeader + "inout"},
      {"without closing tag", "a<zrnSelectCase 1><zrnCase 1>b", kHeader + "a" + kFailed},
  };
  run_cases(*this, cases, std::size(cases));
}

}  // namespace
}  // namespace zrn
