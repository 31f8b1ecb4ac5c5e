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
#include "engine/core/variables.h"
#include "engine/tags/tag_variable.h"
#include "proto/request.h"
#include "testing/test_config.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::TestConfigFolder;

const std::string kHeader = "Content-type: text/html\n\n";

// Short error pages: "[|Error Code = 12080: failed||]".
const char* const kMessages =
    "[ErrorMsg]\n00000header=[\n00000c=|\n00000e=|\n00000t=|\n00000footer=]\n"
    "10220c=open\n10810c=undefined #CurVarName__#\n12080c=failed\n12100c=invalid #CurVarName__#\n";
std::string page(const char* code, const char* message) {
  return std::string("[|Error Code = ") + code + ": " + message + "||]";
}
const std::string kFailed = page("12080", "failed");

// Runs templates of a template folder for requests whose reply a front end
// on the other end of a socket reads.
class TemplateRun : public ::testing::Test {
 public:
  TestConfigFolder folder;
  fs::path tpl;
  std::unique_ptr<RequestContext> ctx;

  void SetUp() override {
    tpl = folder.make_folder("tpl");
    folder.load_server_ini("[Template]\nTmpLogicalPath1=\\\nTmpPhysicalPath1=" + tpl.string() + "\n");
    folder.write_message_ini(kMessages);
  }

  void write(const std::string& name, const std::string& text) { TestConfigFolder::write(tpl / name, text); }

  // The reply body of the request's template file `name`.
  std::string run_file(const std::string& name) {
    ctx = std::make_unique<RequestContext>();
    return testing_support::run_template_reply(*ctx, name.empty() ? "" : (tpl / name).string());
  }
  std::string run(const std::string& text) {
    write("t.zrm", text);
    return run_file("t.zrm");
  }

  std::string error() const { return ctx->run.last_error_code; }
  std::string var(const char* name) {
    char buffer[1024];
    text_copy_bounded(buffer, sizeof buffer, name);
    return get_variable(*ctx, buffer, 0, sizeof buffer) ? buffer : "(unset)";
  }
};

struct Case {
  const char* name;
  const char* text;
  std::string reply;
};

void run_cases(TemplateRun& t, const Case* cases, size_t count);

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

TEST_F(TemplateRun, IfElseIfElse) {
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

TEST_F(TemplateRun, Loops) {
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

TEST_F(TemplateRun, LoopCountersAfterTheLoop) {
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
  run("<zrnFor i = 1 to abc>x</zrnFor>");
  EXPECT_EQ(var("CurVarName__"), "abc");
}

TEST_F(TemplateRun, ExitsThroughNestedBlocks) {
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
  run_cases(*this, cases, std::size(cases));
  // A template that includes itself ends at the nesting bound with one page.
  std::string reply = run("<zrnInclude template=\"/self\">");
  EXPECT_EQ(reply, kHeader + std::string(kMaxRunDepth - 1, 's') + kFailed);
  EXPECT_EQ(ctx->run.error_pages_raised, 1);
  run("a<zrnInclude template=\"/fails\">b");
  EXPECT_EQ(ctx->run.error_pages_raised, 1);
}

// The log names the tag that stopped the template and the file that holds
// it (an included template, not the page that includes it), once; an
// abort is no failure.
TEST_F(TemplateRun, TheLogNamesTheFailingTagAndItsTemplate) {
  fs::path log_dir = folder.make_folder("log");
  folder.load_server_ini("[Template]\nTmpLogicalPath1=\\\nTmpPhysicalPath1=" + tpl.string() +
                         "\n[Log]\nLogLevel=1\nLogAppend=1\nLogFilePath=" + log_dir.string() + "\n");
  write("fails.zrm", "f<zrnIf 1>");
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
    fs::remove(log_dir / "zarnex.log");
    return lines;
  };
  const std::string fails = (tpl / "fails.zrm").string();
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
  EXPECT_EQ(ctx->reply.header_sent, 0);
  EXPECT_EQ(run("x"), kHeader + "x");
  EXPECT_EQ(ctx->reply.header_sent, 1);
}

TEST_F(TemplateRun, HeldPageBeyondItsBoundGivesTheErrorPageAlone) {
  // A cookie holds the page; a loop writes more than can be held.
  const std::string line(1000, 'x');
  const std::string loop = "<zrnFor i = 1 to " + std::to_string(2 * kMaxHeldChunks) + ">" + line + "</zrnFor>";
  const std::string out = run("<zrnCookie name=a value=b>" + loop + "after");
  EXPECT_TRUE(out == kHeader + kFailed) << "a reply of " << out.size() << " bytes";
  EXPECT_TRUE(ctx->reply.chunks.empty());
  // Just under the bound the page is held and sent whole.
  std::string text = run("<zrnCookie name=a value=b><zrnFor i = 1 to 100>" + line + "</zrnFor>end");
  EXPECT_EQ(text.size(), std::string("Content-type: text/html\nSet-Cookie:a=b\n\n").size() + 100 * line.size() + 3);
}

TEST_F(TemplateRun, HeaderInjectionFailsTheTag) {
  const Case cases[] = {
      {"line feed in a Location", "<zrnSet u = \"/a\nSet-Cookie:x=1\"><zrnLocation URL=\"#u#\">", kHeader + kFailed},
      {"semicolon in a cookie value", "<zrnCookie name=a value=\"b;domain=x\">", kHeader + kFailed},
      {"equals sign in a cookie name", "<zrnCookie name=\"a=b\" value=c>", kHeader + kFailed},
      {"blank in a cookie name", "<zrnCookie name=\"a b\" value=c>", kHeader + kFailed},
      {"comma in a cookie name", "<zrnCookie name=\"a,b\" value=c>", kHeader + kFailed},
      {"line feed in an expiry", "<zrnSet e = \"x\ny\"><zrnCookie name=a value=c expires=#e#>", kHeader + kFailed},
      {"empty cookie value", "<zrnCookie name=a value=\"\">", kHeader + kFailed},
  };
  run_cases(*this, cases, std::size(cases));
}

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

TEST_F(TemplateRun, OverlongHeaderTextsFailRatherThanBeingCut) {
  const std::string long_text(1100, 'x');
  const std::string cases[] = {
      "a<zrnLocation URL=\"http://h/" + long_text + "\">",
      "a<zrnCookie Name=\"" + long_text + "\" Value=v>",
      "a<zrnCookie Name=n Value=\"" + long_text + long_text + "\">",
      "a<zrnCookie Name=n Value=v Expires=\"" + long_text + "\">",
  };
  for (const std::string& text : cases) {
    std::string reply = run(text);
    EXPECT_EQ(reply.find("Location:"), std::string::npos) << text.substr(0, 30);
    EXPECT_EQ(reply.find("Set-Cookie:"), std::string::npos) << text.substr(0, 30);
    EXPECT_NE(reply.find(kFailed), std::string::npos) << text.substr(0, 30) << ": " << reply.substr(0, 80);
  }
}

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

TEST_F(TemplateRun, VariableTags) {
  const Case cases[] = {
      {"illegal target", "a<zrnSet #x y# = 2>b", kHeader + "aError: Illegal variable: #x y#in ZrnSet<BR>\n" + kFailed},
      {"missing equals sign", "a<zrnSet x 2>b", kHeader + "a" + kFailed},
      {"undefined names allowed", "<zrnVarExistCheck Off><zrnIf #nosuch#>a<zrnElse>b</zrnIf>", kHeader},
      {"check switched back on", "<zrnSet s = ON><zrnVarExistCheck Off><zrnVarExistCheck #s#><zrnIf #nosuch#></zrnIf>",
       kHeader + page("10810", "undefined nosuch")},
  };
  run_cases(*this, cases, std::size(cases));
  // With the check off an undefined name fails the expression without a page.
  EXPECT_EQ(ctx->run.strict_undefined, 1);

  run("<zrnSet #list[]# = \",a,b,,c\"><zrnSet x = 1><zrnSet #list[x+2]# = \"z #x#\">"
      "<zrnSet q = \"\"><zrnSet #e[]# = \"\">");
  auto element = [&](const char* name, int32_t index) {
    char buffer[1024];
    text_copy_bounded(buffer, sizeof buffer, name);
    return get_variable(*ctx, buffer, index, sizeof buffer) ? std::string(buffer) : std::string("(unset)");
  };
  EXPECT_EQ(element("list", 0), "a");
  EXPECT_EQ(element("list", 1), "b");
  EXPECT_EQ(element("list", 2), "");
  EXPECT_EQ(element("list", 3), "z 1");
  EXPECT_EQ(element("list", 4), "(unset)");
  EXPECT_EQ(element("q", 0), "");
  EXPECT_EQ(element("e", 0), "");
  run("<zrnSet #l[]# = \",a,b,c\"><zrnSet #l[]# = \",x\">");
  EXPECT_EQ(element("l", 0) + element("l", 1) + element("l", 2), "xbc");
}

TEST_F(TemplateRun, CookiesAreSeenLaterInTheRequest) {
  run("<zrnCookie name=k value=1><zrnCookie name=K value=2><zrnSet v = #cookie.k#>");
  EXPECT_EQ(var("v"), "2");
  EXPECT_EQ(ctx->request.cookie_count, 1);
  EXPECT_EQ(std::string(ctx->cookie_headers.c_str()), "");  // sent and freed
}

// Templates stitched from pieces of tags, comments and loose marks: every run
// must end with a reply that begins with its headers.
TEST_F(TemplateRun, StitchedTemplatesAlwaysEnd) {
  write("inc.zrm", "I<zrnIf 1>");
  const char* const pieces[] = {
      "<zrnIf 1>", "<zrnIf 0>", "<zrnElseIf 1>", "<zrnElse>", "</zrnIf>", "<zrnWhile 0>", "</zrnWhile>",
      "<zrnFor i = 1 to 1>", "<zrnFor i = 1 to 3 step 0 NoOutput>", "</zrnFor>", "<zrnSelectCase 1>",
      "<zrnCase 1>", "<zrnCaseElse>", "</zrnSelectCase>", "<zrnExitFor>", "<zrnExitWhile>", "<!--", "-->",
      "<!", "<", "/", ">", "#", "\"", "x", " ", "\n", "<zrnSet a = #a#>", "<zrnInclude template=\"/inc\">",
      "<zrnCookie name=a value=b>", "<zrnLocation URL=\"/l\">", "<zrnAbort>", "<zrnVarExistCheck Off>"};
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
    bool headed = reply.rfind("Content-type: text/html\n", 0) == 0 || reply.rfind("Location:", 0) == 0;
    EXPECT_TRUE(headed) << text << "\n=> " << reply;
  }
}

TEST(CookieExpires, ComputedDatesInTheFormBrowsersRead) {
  const time_t now = 1797501600;  // Thu, 17 Dec 2026 10:00:00 GMT
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"0", "Thu, 17 Dec 2026 10:00:00 GMT"},
      {"1", "Fri, 18 Dec 2026 10:00:00 GMT"},
      {"-1", "Wed, 16 Dec 2026 10:00:00 GMT"},
      {"now", "Wed, 16 Dec 2026 10:00:00 GMT"},
      {"NEVER", kCookieNeverDate},
      {"Sat, 01 Jan 2000 00:00:00 GMT", "Sat, 01 Jan 2000 00:00:00 GMT"},
      {"12/31/99", "12/31/99"},
      {"3650000", "3650000"},  // beyond the year 9999: stays as written
  };
  for (const auto& c : cases) {
    char text[64];
    text_copy_bounded(text, sizeof text, c.in);
    cookie_expires_date_at(text, sizeof text, now);
    EXPECT_STREQ(text, c.out) << c.in;
  }
  char small[8] = "1";
  cookie_expires_date_at(small, sizeof small, now);
  EXPECT_STREQ(small, "1");  // a date that does not fit leaves the text
}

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
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  EXPECT_TRUE(text_defers_headers("a < zrnInclude template=x>"));
  EXPECT_TRUE(text_defers_headers("<ZRNLOCATION URL=x>"));
  EXPECT_FALSE(text_defers_headers("zrnCookie <b>"));
  EXPECT_FALSE(text_defers_headers("</zrnCookie>"));
}

void run_cases(TemplateRun& t, const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(t.run(c.text), c.reply) << c.name;
  }
}

}  // namespace
}  // namespace zrn
