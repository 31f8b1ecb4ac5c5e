// The print levels' layout: control breaks, groups, headers and footers,
// and the mails that mail levels spool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/variables.h"
#include "engine/render/render_state.h"
#include "testing/output_test_support.h"
#include "testing/spool_test_text.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::PrintTest;
using testing_support::page;

using testing_support::mask_message_id;
using testing_support::spool_mail_head;

TEST_F(PrintTest, WithoutQueryWritesOnce) {
  ASSERT_EQ(run_print(">a<zrnPrint>b<zrnPrint>c</zrnPrint>d</zrnPrint>e</zrnPrint>"), 1);
  EXPECT_EQ(out(), "abcde");
  EXPECT_TRUE(table_settings(*ctx).print_levels.empty());
}

TEST_F(PrintTest, WhiteBeforeLevelTagsIsNotText) {
  ASSERT_EQ(run_print(">a\n<zrnPrint>\nb </zrnPrint>\tc\n</zrnPrint>"), 1);
  EXPECT_EQ(out(), "a\nb\tc");
}

TEST_F(PrintTest, PrintsAValue) {
  set_variable(*ctx, "v", "42", 0);
  ASSERT_EQ(run_print("> v=#v# <zrnIf #v gt 40#>big</zrnIf></zrnPrint>"), 1);
  EXPECT_EQ(out(), " v=42 big");
}

TEST_F(PrintTest, ControlBreakWithFootersFromThePreviousRow) {
  ASSERT_EQ(run_print(" Query=q Group=dept>[#dept#:<zrnPrint>(#name#)</zrnPrint>:#name#]</zrnPrint>"), 1);
  EXPECT_EQ(out(), "[A:(x)(y):y][B:(z):z]");
}

TEST_F(PrintTest, NestedGroupsBreakInnerWithOuter) {
  make_table("q", {"a varchar(40)", "b varchar(40)", "c varchar(40)"}, {{"1", "p", "r1"}, {"1", "p", "r2"}, {"1", "q", "r3"}, {"2", "q", "r4"}});
  ASSERT_EQ(run_print(" Query=q Group=a>A#a#{<zrnPrint Group=b>B#b#<<zrnPrint>#c#,</zrnPrint>>/B</zrnPrint>}/A</zrnPrint>"),
            1);
  // At a break of the outer group the inner level closes first, inside the
  // outer group.
  EXPECT_EQ(out(), "A1{Bp<r1,r2,>/BBq<r3,>/B}/AA2{Bq<r4,>/B}/A");
}

TEST_F(PrintTest, OuterLevelWithoutColumnsWritesHeaderAndFooterOnce) {
  ASSERT_EQ(run_print(" Query=q>head<zrnPrint>#name#</zrnPrint>foot</zrnPrint>"), 1);
  EXPECT_EQ(out(), "headxyzfoot");
}

TEST_F(PrintTest, GroupValuesCompareWithCase) {
  make_table("q", {"k varchar(40)"}, {{"a"}, {"A"}, {"A"}});
  ASSERT_EQ(run_print(" Query=q Group=k>#k#</zrnPrint>"), 1);
  EXPECT_EQ(out(), "aA");
}

TEST_F(PrintTest, LongFooterTextFromThePreviousRow) {
  std::string long_value(3000, 'w');
  make_table("q", {"k varchar(40)", "v text"}, {{"1", long_value}, {"2", "s"}});
  ASSERT_EQ(run_print(" Query=q Group=k><zrnPrint>.</zrnPrint>#v#</zrnPrint>"), 1);
  EXPECT_EQ(out(), "." + long_value + ".s");
}

// A printed column reads as the evaluator reads a value: one pair of
// enclosing quotes goes, doubled marks are undoubled, and a value longer
// than the value buffer keeps what the buffer holds; a name the row lacks
// is looked up further (here a variable).
TEST_F(PrintTest, ColumnsReadAsValuesWhateverTheyHold) {
  const std::string long_text(kValueBufferSize + 100, 'L');
  struct Case {
    std::string value;
    std::string shown;
  } const cases[] = {
      {"plain", "plain"},          {"\"quoted\"", "quoted"}, {"\"half", "\"half"},
      {"a##b", "a#b"},             {"x\"\"y", "x\"y"},       {"#v#", "#v#"},
      {long_text, long_text.substr(0, kValueBufferSize - 1)},
  };
  for (const Case& c : cases) {
    fresh_context();
    set_variable(*ctx, "other", "from a variable", 0);
    std::string stored;  // the statement's text reads "##" as one "#"
    for (char ch : c.value) stored += ch == '#' ? std::string("##") : std::string(1, ch);
    make_table("q", {"v text"}, {{stored}});
    ASSERT_EQ(run_print(" Query=q>#v#|#V#|#other#</zrnPrint>"), 1);
    EXPECT_EQ(out(), c.shown + "|" + c.shown + "|from a variable") << c.value.substr(0, 20);
  }
}

TEST_F(PrintTest, QueryWithoutRowsWritesNothing) {
  make_table("q", {"dept varchar(40)", "name varchar(40)"}, {});
  ASSERT_EQ(run_print(" Query=q>head#name#</zrnPrint>"), 1);
  EXPECT_EQ(out(), "");
}

TEST_F(PrintTest, MailLevelsWriteOneSpoolFilePerGroup) {
  make_table("q", {"email varchar(40)", "item varchar(40)"}, {{"a@x", "1"}, {"a@x", "2"}, {"b@x", "3"}});
  ASSERT_EQ(run_print(" Query=q>page<zrnMail Group=email To=\"#email#\" From=\"shop@x\" Subject=\"Items\" "
                      "CC=\"\" SendMode=\"Text\">Dear #email#<zrnPrint>\n- #item#</zrnPrint>\nbye</zrnMail>end"
                      "</zrnPrint>"),
            1);
  EXPECT_EQ(out(), "pageend");
  ASSERT_EQ(mails(), (std::vector<std::string>{"mail000001.txt", "mail000002.txt"}));
  EXPECT_EQ(mask_message_id(mail_bytes("mail000001.txt")), spool_mail_head("shop@x", "a@x", "", "Items", "", "Text") +
                                                                 "Message-ID: <id>\r\nDear a@x\r\n- 1\r\n- 2\r\nbye");
  EXPECT_EQ(mask_message_id(mail_bytes("mail000002.txt")),
            spool_mail_head("shop@x", "b@x", "", "Items", "", "Text") + "Message-ID: <id>\r\nDear b@x\r\n- 3\r\nbye");
}

TEST_F(PrintTest, AQueryThatFailsMidwayLeavesNoPartOfAMail) {
  make_table("big", {"k integer", "v text"}, {{"1", "x"}});
  // The second row's value is longer than a fetch may bring.
  ASSERT_EQ(run_sql("insert into big select 2, hex(zeroblob(8400001))"), 1);
  EXPECT_EQ(run_print(" Query=big><zrnMail To=\"#k#\">#v#</zrnMail></zrnPrint>"), 0);
  EXPECT_TRUE(mails().empty());
  EXPECT_STREQ(mail_state(*ctx).spool_path, "");
}

TEST_F(PrintTest, SpoolFailuresWrite10230AndGoOn) {
  fs::remove_all(spool);
  ASSERT_EQ(run_print(">a<zrnMail To=\"t\">b</zrnMail>c</zrnPrint>"), 1);
  std::string page = out();
  EXPECT_EQ(page.rfind("a" + testing_support::page("10230"), 0), 0u) << page;
  EXPECT_EQ(page.substr(page.size() - 1), "c");
}

}  // namespace
}  // namespace zrn
