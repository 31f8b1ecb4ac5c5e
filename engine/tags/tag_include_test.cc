// zrnInclude and zrnAbort run in templates.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/limits.h"
#include "testing/template_run.h"

namespace zrn {
namespace {

using namespace testing_support::template_run;

// The helper templates fail at different points: fails.zrm prints "f" before its unfinished zrnIf
// stops it, while open.zrm, an unclosed comment, prints nothing.
TEST_F(TemplateRun, IncludesAndAbort) {
  write("inc.zrm", "I");
  write("exits.zrm", "1<zrnExitWhile>2");
  write("self.zrm", "s<zrnInclude template=\"/self\">");
  write("fails.zrm", "f<zrnIf 1>");
  write("empty.zrm", "  \n");
  write("open.zrm", "<!-- open");
  const Case cases[] = {
      {"include", "a<zrnInclude template=\"/inc\">b", kHeader + "aIb"},
      {"include by script and code", "<zrnInclude script=\"/inc\"><zrnInclude code=\"inc.zrm\">", kHeader + "II"},
      {"exit ends the included template only", "a<zrnInclude template=\"/exits\">b", kHeader + "a1b"},
      {"missing include", "a<zrnInclude template=\"/missing\">b", kHeader + "a" + page("10220", "open")},
      {"parent folder refused", "a<zrnInclude template=\"/../t\">b", kHeader + "a" + page("10220", "open")},
      {"failure inside an include", "a<zrnInclude template=\"/fails\">b", kHeader + "af" + kFailed},
      {"empty include", "a<zrnInclude template=\"/empty\">b", kHeader + "ab"},
      {"unreadable include", "a<zrnInclude template=\"/open\">b", kHeader + "a" + kFailed},
      {"abort", "a<zrnAbort>b", kHeader + "a"},
      {"abort in a loop", "<zrnFor i = 1 to 3>a<zrnAbort></zrnFor>b", kHeader + "a"},
  };
  // zrnExitWhile ends only the included template, but zrnAbort ends the whole run without an error
  // page.
  run_cases(*this, cases, std::size(cases));
  // A template that includes itself ends at the nesting bound with one page.
  std::string reply = run("<zrnInclude template=\"/self\">");
  // The outer template takes one nesting level, and each further level prints one "s" before
  // including itself again. With a bound of 10 that would be nine.
  EXPECT_EQ(reply, kHeader + std::string(kMaxRunDepth - 1, 's') + kFailed);
  EXPECT_EQ(ctx->run.error_pages_raised, 1);
  // The failure is raised in the nested level and passes up through the outer one, which must not
  // add a second page.
  run("a<zrnInclude template=\"/fails\">b");
  EXPECT_EQ(ctx->run.error_pages_raised, 1);
}

}  // namespace
}  // namespace zrn
