// The print tags' heads (queries, groups, files, mail headers and their
// limits) and the tags that they refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/context.h"
#include "engine/core/variables.h"
#include "testing/output_test_support.h"
#include "testing/spool_test_text.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::page;
using testing_support::PrintTest;
using testing_support::mask_message_id;
using testing_support::spool_mail_head;

// The group text comes from a variable, which shows that the check applies to the substituted
// value and not to the #g# in the tag. The bad values cover an operator, a function call, a second
// dot and an empty text.
TEST_F(PrintTest, GroupAcceptsOnlyANameOrScopeName) {
  set_variable(*ctx, "g", "q.dept", 0);
  ASSERT_EQ(run_print(" Query=q Group=\"#g#\">#dept#</zrnPrint>"), 1);
  EXPECT_EQ(out(), "AB");
  const char* const bad[] = {"x+1", "Len(name)", "a.b.c", "", "#1#"};
  for (const char* value : bad) {
    // The variable is set again after this, since it belongs to the context that is being
    // replaced.
    fresh_context();
    set_variable(*ctx, "g", value, 0);
    EXPECT_EQ(run_print(" Query=q Group=\"#g#\">#dept#</zrnPrint>"), 0) << value;
    EXPECT_EQ(out(), page("12100")) << value;
  }
}

TEST_F(PrintTest, MalformedTagsFail) {
  // The second case lacks the last ">", and the third closes the inner level alone, so the text
  // ends while the outermost is still open. The last one names a query that does not exist.
  const char* const cases[] = {
      " Query q>x</zrnPrint>",
      ">x<zrnPrint>y</zrnPrint",
      ">x<zrnPrint>y</zrnPrint>",
      ">x<zrnPrint>y</zrnPrint><zrnPrint>z</zrnPrint></zrnPrint>",  // two nested levels
      " Query=nosuch>x</zrnPrint>",
  };
  for (const char* c : cases) {
    fresh_context();
    EXPECT_EQ(run_print(c), 0) << c;
  }
  // One character more than a level's text may hold.
  std::string long_text = ">" + std::string(kLevelTextSize, 'x') + "</zrnPrint>";
  EXPECT_EQ(run_print(long_text), 0);
}

// Inside the run that starts before a, both pairs shrink to one quote. The pair at the end stands
// outside a run, so it is an opening and a closing quote and both are kept.
TEST_F(PrintTest, DoubledQuotesInsideQuotedRunsAreKeptOnce) {
  ASSERT_EQ(run_print(">say \"a \"\"b\"\" c\" \"\"</zrnPrint>"), 1);
  EXPECT_EQ(out(), "say \"a \"b\" c\" \"\"");
}

// The file's content comes before the level's own text, here "[". By default markup is escaped and
// line ends become <BR>; PreFormat replaces the <BR> with a PRE block, and HTMLFormat off gives
// the bare text even with PreFormat on.
TEST_F(PrintTest, FileInsertionFormats) {
  auto path = write_file("f.txt", "a<b\r\nc\"d\n");
  struct Case {
    const char* options;
    const char* expected;
  } const cases[] = {
      {"", "a&lt;b<BR>\nc&quot;d<BR>\n"},
      {" PreFormat \"on\"", "<PRE>\na&lt;b\nc&quot;d\n</PRE>\n"},
      {" PreFormat \"ON\" HTMLFormat \"off\"", "a<b\nc\"d\n"},
  };
  for (const Case& c : cases) {
    fresh_context();
    ASSERT_EQ(run_print(std::string(" File=\"") + path + "\"" + c.options + ">[</zrnPrint>"), 1);
    EXPECT_EQ(out(), std::string(c.expected) + "[") << c.options;
  }
}

// A missing file puts its error page into the output, but the tag still succeeds and prints its
// text.
TEST_F(PrintTest, FileInsertionFailuresGoOn) {
  ASSERT_EQ(run_print(" File=\"\\data\\nosuch\">x</zrnPrint>"), 1);
  EXPECT_EQ(out(), page("10260") + "x");
}

// Escaping makes the line six times as long, 12000 characters from 2000, so a cut at some buffer
// size would show up as a missing or broken entity.
TEST_F(PrintTest, LongFileLinesAreEscapedWhole) {
  std::string line(2000, '"');
  auto path = write_file("f.txt", line + "\n");
  ASSERT_EQ(run_print(" File=\"" + path + "\"></zrnPrint>"), 1);
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += "&quot;";
  EXPECT_EQ(out(), expected + "<BR>\n");
}

// From, To, CC and Subject go into the envelope and headers: a line break
// in a value rendered into any of them becomes a blank.
TEST_F(PrintTest, MailHeaderLineBreaksBecomeBlanks) {
  for (const char* field : {"From", "To", "CC", "Subject"}) {
    fresh_context();
    // The spool directory outlives the context, so mails of the previous round are removed to keep
    // the count at one.
    for (const auto& name : mails()) fs::remove(spool / name);
    set_variable(*ctx, "v", "a@x\r\nBcc: evil@x\nX: y", 0);
    ASSERT_EQ(run_print(std::string(" ") + field + "=\"#v#\">body</zrnPrint>", LevelKind::kMail), 1) << field;
    ASSERT_EQ(mails().size(), 1u) << field;
    std::string bytes = mail_bytes(mails()[0]);
    // CR and LF are replaced one by one: CR LF leaves two blanks before Bcc, and the single LF
    // leaves one before X.
    EXPECT_NE(bytes.find("a@x  Bcc: evil@x X: y"), std::string::npos) << field;
    EXPECT_EQ(bytes.find("\r\nBcc"), std::string::npos) << field;
    EXPECT_EQ(bytes.find("\r\nX:"), std::string::npos) << field;
  }
}

TEST_F(PrintTest, MailPermissionIsCheckedAtEveryMailLevel) {
  ctx->perms.perm_mail = 0;
  EXPECT_EQ(run_print(" To=\"a\">x</zrnPrint>", LevelKind::kMail), 0);
  EXPECT_EQ(out(), page("10930"));
  fresh_context();
  // Cleared again for the new context, this time to reach the test on a nested zrnMail instead of
  // the one on the outermost tag.
  ctx->perms.perm_mail = 0;
  EXPECT_EQ(run_print(">x<zrnMail To=\"a\">y</zrnMail></zrnPrint>"), 0);
  EXPECT_EQ(out(), page("10930"));
  EXPECT_TRUE(mails().empty());
}

// A head value is one token of at most 1,023 characters: a longer address
// is refused rather than cut.
TEST_F(PrintTest, HeadValuesAtTheirLimit) {
  const std::string fits(kMaxTokenChars, 'a');
  ASSERT_EQ(run_print(" To=\"" + fits + "\">x</zrnPrint>", LevelKind::kMail), 1);
  ASSERT_EQ(mails().size(), 1u);
  // Removed so that the empty spool at the end speaks for the longer address alone.
  fs::remove(spool / mails()[0]);
  fresh_context();
  EXPECT_EQ(run_print(" To=\"" + fits + "b\">x</zrnPrint>", LevelKind::kMail), 0);
  EXPECT_TRUE(mails().empty());
}

// A zrnIf condition longer than a token ends the text's expansion rather
// than testing a cut condition.
TEST_F(PrintTest, ConditionLongerThanATokenEndsTheText) {
  // The fixed parts, "#v eq 1 or " with 11 characters and " eq 1#" with 6, make up the 17 that are
  // taken off length. v is 1, so the condition holds at both lengths, and a missing "yes" can come
  // from the length alone.
  for (size_t length : {static_cast<size_t>(kMaxTokenChars), static_cast<size_t>(kMaxTokenChars) + 1}) {
    fresh_context();
    // "#v eq 1 or 22...2 eq 1#": length characters
    const std::string condition = "#v eq 1 or " + std::string(length - 17, '2') + " eq 1#";
    ASSERT_EQ(run_print("><zrnSet v = 1>a<zrnIf " + condition + ">yes<zrnElse>no</zrnIf>b</zrnPrint>"), 1);
    EXPECT_EQ(out(), length == static_cast<size_t>(kMaxTokenChars) ? "ayesb" : "a") << length;
  }
}

TEST_F(PrintTest, MailInsideMailIsRefused) {
  EXPECT_EQ(run_print(" To=\"a\">x<zrnMail To=\"b\">y</zrnMail></zrnPrint>", LevelKind::kMail), 0);
  EXPECT_EQ(out(), page("12080"));
  // The zrnPrint in between does not hide the outer mail, and the outer mail is not sent either.
  EXPECT_EQ(run_print(" To=\"a\">x<zrnPrint><zrnMail To=\"b\">y</zrnMail></zrnPrint></zrnPrint>", LevelKind::kMail), 0);
  EXPECT_TRUE(mails().empty());
}

}  // namespace
}  // namespace zrn
