/*
 * Checks the interpreter mostly from the outside: a template text is run as a request through the
 * TemplateRun fixture, and the whole reply, headers included, is compared with an expected string.
 * Tests that include another template write that file first, and the log test also loads its own
 * server settings before running anything. State left on the request context is read after a run
 * only where the reply's text cannot show the difference. The last test calls the comment removal
 * and the header check directly, without running a template.
 */
#include "engine/core/interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "testing/template_run.h"
#include "testing/test_config.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::TestConfigFolder;
using namespace testing_support::template_run;

// Blanks before a comment go with it and those after it stay, so "a <!-- ... --> b" gives "a b"
// with one blank, and the zrnAbort inside never runs. After the failing zrnDbInsert the "y" is
// missing because the failure stops the template.
TEST_F(TemplateRun, PlainTextAndComments) {
  const Case cases[] = {
      {"plain", "Hello <b>#x#</b> 100% ##", kHeader + "Hello <b>#x#</b> 100% ##"},
      {"comment and its blanks", "a <!-- gone <zrnAbort> --> b", kHeader + "a b"},
      {"declaration", "<!DOCTYPE html><!-x>y", kHeader + "<!DOCTYPE html><!-x>y"},
      {"dash pair inside", "a<!-- x -- y -->b", kHeader + "ab"},
      {"closing and unknown tags", "<p>a</p><zrnCase 1>x</zrnIf>", kHeader + "<p>a</p><zrnCase 1>x</zrnIf>"},
      {"tag names in any case", "<ZRNIF 0>a<ZrnElse>b</zrnif>", kHeader + "b"},
      {"zrnDbInsert without a data source", "<zrnDbInsert x>y", kHeader + "No Data Source Name<BR>[|Error Code = 12080: failed||]"},
      {"beep", "a<zrnBeep>b", kHeader + "ab"},
      {"rollback outside a transaction", "a<zrnDbRollback>b", kHeader + "ab"},
      {"empty template", "", kHeader},
  };
  run_cases(*this, cases, std::size(cases));
}

// The log names the tag that stopped the template and the file that holds
// it (an included template, not the page that includes it), once; an
// abort is no failure.
TEST_F(TemplateRun, TheLogNamesTheFailingTagAndItsTemplate) {
  fs::path log_dir = folder.make_folder("log");
  // The logical root is mapped to the tpl folder so that the include of "/fails" finds fails.zrm
  // there.
  folder.load_server_ini("[Template]\nTmpLogicalPath1=\\\nTmpPhysicalPath1=" + tpl.string() +
                         "\n[Log]\nLogLevel=1\nLogAppend=1\nLogFilePath=" + log_dir.string() + "\n");
  // The zrnIf has no closing tag, so it fails whenever this file is included.
  write("fails.zrm", "f<zrnIf 1>");
  // Gives the failures logged since its last call, each cut to start at "Error: The tag " so that
  // whatever the log puts before it does not matter.
  auto failures = [&] {
    std::istringstream log(testing_support::file_text((log_dir / "zarnex.log").string()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
      size_t at = line.find("Error: The tag ");
      if (at == std::string::npos) continue;
      line = line.substr(at);
      std::replace(line.begin(), line.end(), '\\', '/');  // paths are written in the system's form
      lines.push_back(line);
    }
    // The log is opened for appending, so without this removal each case would also see the lines
    // of the cases before it. Removing a log that was never written is no error.
    fs::remove(log_dir / "zarnex.log");
    return lines;
  };
  const std::string fails = (tpl / "fails.zrm").string();
  // In the first case the failure also ends the zrnInclude and the zrnIf around it, yet only the
  // innermost tag may be logged. In the second the loop's bound "x" is no number.
  struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a<zrnIf 1>b<zrnInclude template=\"/fails\">c</zrnIf>", {"Error: The tag zrnIf of " + fails + " failed"}},
      {"<zrnFor i = 1 to x>b</zrnFor>", {"Error: The tag zrnFor of " + (tpl / "t.zrm").string() + " failed"}},
      {"a<zrnAbort>b", {}},
  };
  for (const auto& c : cases) {
    run(c.text);
    EXPECT_EQ(failures(), c.lines) << c.text;
  }
}

TEST_F(TemplateRun, HeaderOrder) {
  const std::string cookie_head = "Content-type: text/html\n";
  // A location ends only its own level: "b" is dropped but the "c" after the block is still held,
  // giving "ac". In the case with a comment inside "<zrnCookie", the tag exists only once the
  // comment is gone, so the check for deferring must read the stripped text.
  const Case cases[] = {
      {"location", "a<zrnLocation URL=\"/x?y=1\">b", "Location:/x?y=1\n\na"},
      {"location ends its body only", "a<zrnIf 1><zrnLocation URL=\"/x\">b</zrnIf>c", "Location:/x\n\nac"},
      {"second location wins", "<zrnIf 1><zrnLocation URL=\"/1\"></zrnIf><zrnLocation URL=\"/2\">",
       "Location:/2\n\n"},
      {"location with an expression", "<zrnSet p = 7><zrnLocation URL=\"/p?id=#p#\">", "Location:/p?id=7\n\n"},
      {"cookie", "x<zrnCookie name=\"n\" value=\"v\">y", cookie_head + "Set-Cookie:n=v\n\nxy"},
      {"two cookies", "<zrnCookie name=a value=1 expires=Never secure><zrnCookie Name=a Value=2 Expires=\"x y\">",
       cookie_head + "Set-Cookie:a=1;expires=Fri, 31 Dec 9999 23:59:59 GMT;secure\nSet-Cookie:a=2;expires=x y\n\n"},
      {"cookie in a comment does not defer", "<!-- <zrnCookie name=a value=b> -->x", kHeader + "x"},
      {"a tag name made by removing a comment defers", "<<!-- -->zrnCookie name=a value=b>x",
       cookie_head + "Set-Cookie:a=b\n\nx"},
      {"held text after a failure", "a<zrnCookie name=a value=b>b<zrnIf 1>",
       cookie_head + "Set-Cookie:a=b\n\nab" + kFailed},
  };
  run_cases(*this, cases, std::size(cases));
  // An include that never runs still defers the headers.
  EXPECT_EQ(run("<zrnIf 0><zrnInclude template=\"/nothing\"></zrnIf>x"), kHeader + "x");
  // Both replies are the same bytes, so only this flag tells them apart: 0 when the headers waited
  // for the end, 1 when the content type went out before the template ran.
  EXPECT_EQ(ctx->reply.header_sent, 0);
  EXPECT_EQ(run("x"), kHeader + "x");
  EXPECT_EQ(ctx->reply.header_sent, 1);
}

TEST_F(TemplateRun, HeldPageBeyondItsBoundGivesTheErrorPageAlone) {
  // A cookie holds the page; a loop writes more than can be held.
  const std::string line(1000, 'x');
  const std::string loop = "<zrnFor i = 1 to " + std::to_string(2 * kMaxHeldChunks) + ">" + line + "</zrnFor>";
  const std::string out = run("<zrnCookie name=a value=b>" + loop + "after");
  // Neither the cookie, the held lines nor "after" may remain. The comparison is wrapped in
  // EXPECT_TRUE so that a failure prints a size instead of a huge text.
  EXPECT_TRUE(out == kHeader + kFailed) << "a reply of " << out.size() << " bytes";
  EXPECT_TRUE(ctx->reply.chunks.empty());
  // Just under the bound the page is held and sent whole.
  std::string text = run("<zrnCookie name=a value=b><zrnFor i = 1 to 100>" + line + "</zrnFor>end");
  // The headers take 40 characters, the loop 100 * 1,000 and "end" 3, so 100,043 in all.
  EXPECT_EQ(text.size(), std::string("Content-type: text/html\nSet-Cookie:a=b\n\n").size() + 100 * line.size() + 3);
}

// Too deep a nesting gives one error page, not one for each level left. A body of exactly
// kMaxBodyChars passes and one character more fails, even under zrnWhile 0, which would never run
// its body.
TEST_F(TemplateRun, NestingAndBodyLimits) {
  std::string deep;
  for (int i = 0; i < kMaxRunDepth + 5; ++i) deep += "<zrnIf 1>";
  deep += "x";
  for (int i = 0; i < kMaxRunDepth + 5; ++i) deep += "</zrnIf>";
  EXPECT_EQ(run(deep), kHeader + kFailed);

  std::string fits = "<zrnIf 1>" + std::string(kMaxBodyChars, 'b') + "</zrnIf>";
  EXPECT_EQ(run(fits), kHeader + std::string(kMaxBodyChars, 'b'));
  std::string too_long = "a<zrnWhile 0>" + std::string(kMaxBodyChars + 1, 'b') + "</zrnWhile>";
  EXPECT_EQ(run(too_long), kHeader + "a" + kFailed);
}

// A head that does not fit its 1,023 characters would be read as another
// value (a long 0...01 as 0, a long path as a shorter one): the tag fails.
TEST_F(TemplateRun, OverlongHeadsFailRatherThanBeingCut) {
  const std::string one = std::string(1100, '0') + "1";
  // The zrnWhile body holds an exit so that a head read as 1 cannot loop for ever. In the select
  // cases a cut head would be 0 and match the 0 on the other side, giving a branch's text instead
  // of the error page.
  const std::string cases[] = {
      "a<zrnIf " + one + ">b</zrnIf>",
      "a<zrnWhile " + one + ">b<zrnExitWhile></zrnWhile>",
      "a<zrnFor i = 1 to " + one + ">b</zrnFor>",
      "a<zrnFor " + std::string(1100, 'i') + " = 1 to 1>b</zrnFor>",
      "a<zrnSelectCase " + one + "><zrnCase 0>zero<zrnCaseElse>other</zrnSelectCase>",
      "a<zrnSelectCase 0><zrnCase " + one + ">one<zrnCaseElse>other</zrnSelectCase>",
      "a<zrnInclude template=\"/" + std::string(1100, 'x') + "\">",
      "a<zrnSet " + std::string(1100, 'v') + " = 1>",
      "a<zrnSet v = \"" + std::string(1100, 'x') + "\">",
  };
  for (const std::string& text : cases) EXPECT_EQ(run(text), kHeader + "a" + kFailed) << text.substr(0, 30);
}

// The bound on a tag's head does not apply to text: runs longer than 1,023 characters pass whole,
// both at the top level and in a block body.
TEST_F(TemplateRun, LongWordsAndBlankRunsPassUnchanged) {
  std::string text = std::string(1500, 'w') + std::string(500, ' ') + "<zrnIf 1>" + std::string(1200, 'v') + "</zrnIf>";
  EXPECT_EQ(run(text), kHeader + std::string(1500, 'w') + std::string(500, ' ') + std::string(1200, 'v'));
}

TEST_F(TemplateRun, MissingTemplate) {
  EXPECT_EQ(run_file(""), kHeader + page("10220", "open"));
  // Without a message for 10220 the built-in text stands in.
  folder.write_message_ini("[ErrorMsg]\n12080c=failed\n");
  EXPECT_EQ(run_file("nothing.zrm"), kHeader + "Error: Open template file: " + (tpl / "nothing.zrm").string() +
                                         " Failed<BR>Try to provide a correct Template file<BR>");
}

// Templates stitched from pieces of tags, comments and loose marks: every run
// must end with a reply that begins with its headers.
TEST_F(TemplateRun, StitchedTemplatesAlwaysEnd) {
  write("inc.zrm", "I<zrnIf 1>");
  // The loop with step 0 never counts towards its bound of 3, so it is the piece that most tests
  // whether a run ends.
  const char* const pieces[] = {
      "<zrnIf 1>", "<zrnIf 0>", "<zrnElseIf 1>", "<zrnElse>", "</zrnIf>", "<zrnWhile 0>", "</zrnWhile>",
      "<zrnFor i = 1 to 1>", "<zrnFor i = 1 to 3 step 0 NoOutput>", "</zrnFor>", "<zrnSelectCase 1>",
      "<zrnCase 1>", "<zrnCaseElse>", "</zrnSelectCase>", "<zrnExitFor>", "<zrnExitWhile>", "<!--", "-->",
      "<!", "<", "/", ">", "#", "\"", "x", " ", "\n", "<zrnSet a = #a#>", "<zrnInclude template=\"/inc\">",
      "<zrnCookie name=a value=b>", "<zrnLocation URL=\"/l\">", "<zrnAbort>", "<zrnVarExistCheck Off>"};
  // The fixed seed makes the same 300 templates each time, so a failure can be repeated. Unsigned
  // arithmetic wraps without harm; the first draw is 7584, which gives 7584 % 40 + 1 = 25 pieces.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 214013u + 2531011u;
    return (seed >> 16) & 0x7fff;
  };
  for (int n = 0; n < 300; ++n) {
    std::string text;
    int count = 1 + static_cast<int>(next() % 40);
    for (int i = 0; i < count; ++i) text += pieces[next() % std::size(pieces)];
    std::string reply = run(text);
    // Only the start is checked, because the rest depends on the pieces drawn. Either form is
    // right, depending on whether a zrnLocation ran.
    bool headed = reply.rfind("Content-type: text/html\n", 0) == 0 || reply.rfind("Location:", 0) == 0;
    EXPECT_TRUE(headed) << text << "\n=> " << reply;
  }
}

// The dashes that open a comment cannot also close it, so "<!--->b-->" runs on to the second mark,
// while blanks between the closing dashes and ">" are allowed. In "<<!-- -->p" the first "<" stays
// as text.
TEST(TemplateText, CommentRules) {
  RequestContext ctx;
  struct {
    const char* in;
    int ok;
    const char* out;
  } cases[] = {
      {"a <!-- c --> b", 1, "a b"},
      {"a<!--->b-->c", 1, "ac"},
      {"a<!-- - - >b", 1, "ab"},
      {"<!x><!-x>", 1, "<!x><!-x>"},
      {"<<!-- -->p", 1, "<p"},
      {"a <", 0, ""},
      {"a <!", 0, ""},
      {"a <!-", 0, ""},
      {"a <!-- open", 0, ""},
      {"   ", 1, ""},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(strip_template_comments(ctx, c.in, out), c.ok) << c.in;
    // After a result of 0 the output text is left unchecked.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  // Blanks after "<" and the case of the name make no difference, but a name without "<" or in a
  // closing tag does not defer.
  EXPECT_TRUE(text_defers_headers("a < zrnInclude template=x>"));
  EXPECT_TRUE(text_defers_headers("<ZRNLOCATION URL=x>"));
  EXPECT_FALSE(text_defers_headers("zrnCookie <b>"));
  EXPECT_FALSE(text_defers_headers("</zrnCookie>"));
}

}  // namespace
}  // namespace zrn
