/*
 * Runs print and mail tag texts through run_print and compares its result, the page text and the
 * spool files with the expected ones. A text begins right after the tag name, so it holds the rest
 * of the head, the body and the closing tag; a run with LevelKind::kMail still closes with the
 * zrnPrint tag. The result is 1 when the tag ran, even if an error page was written on the way,
 * and 0 when it was refused. Loops call fresh_context for each case, so that a page holds the
 * output of one run.
 */
#include "engine/render/print.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/variables.h"
#include "runtime/spool.h"
#include "testing/output_test_support.h"
#include "testing/spool_test_text.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::OutputTest;
using testing_support::page;

class PrintTest : public OutputTest {
 public:
  void SetUp() override {
    OutputTest::SetUp();
    // Mail files are named by number, so fixed counters let the tests expect mail000001.txt and
    // mail000002.txt.
    spool_set_counters(1, 1);
    // Two adjacent rows share a dept and the third differs, so grouping by dept meets both a
    // repeated value and a break.
    make_table("q", {"dept varchar(40)", "name varchar(40)"}, {{"A", "x"}, {"A", "y"}, {"B", "z"}});
  }

  // The committed mails of the spool folder, by name.
  std::vector<std::string> mails() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(spool)) names.push_back(e.path().filename().string());
    // A directory is walked in no particular order, so the names are sorted before tests compare
    // them as a list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string mail_bytes(const std::string& name) const {
    std::string bytes;
    FILE* f = std::fopen((spool / name).c_str(), "rb");
    if (!f) return "<none>";
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
  }
};

using testing_support::mask_message_id;
using testing_support::spool_mail_head;

TEST_F(PrintTest, WithoutQueryWritesOnce) {
  ASSERT_EQ(run_print(">a<zrnPrint>b<zrnPrint>c</zrnPrint>d</zrnPrint>e</zrnPrint>"), 1);
  EXPECT_EQ(out(), "abcde");
  // The render state outlives the tag, so the levels must be gone once the run is over.
  EXPECT_TRUE(ctx->table.print_levels.empty());
}

TEST_F(PrintTest, WhiteBeforeLevelTagsIsNotText) {
  // The line break before the inner opening tag and the white space before both closing tags go,
  // while the white space before b and c, which are text, stays.
  ASSERT_EQ(run_print(">a\n<zrnPrint>\nb </zrnPrint>\tc\n</zrnPrint>"), 1);
  EXPECT_EQ(out(), "a\nb\tc");
}

TEST_F(PrintTest, PrintsAValue) {
  set_variable(*ctx, "v", "42", 0);
  // The blank before zrnIf stays, unlike one before a print level's tag.
  ASSERT_EQ(run_print("> v=#v# <zrnIf #v gt 40#>big</zrnIf></zrnPrint>"), 1);
  EXPECT_EQ(out(), " v=42 big");
}

TEST_F(PrintTest, ControlBreakWithFootersFromThePreviousRow) {
  // The footer of A is written only when row B arrives, yet it must show y, the last name of A,
  // and not z; the footer of B follows after the last row.
  ASSERT_EQ(run_print(" Query=q Group=dept>[#dept#:<zrnPrint>(#name#)</zrnPrint>:#name#]</zrnPrint>"), 1);
  EXPECT_EQ(out(), "[A:(x)(y):y][B:(z):z]");
}

TEST_F(PrintTest, NestedGroupsBreakInnerWithOuter) {
  make_table("q", {"a varchar(40)", "b varchar(40)", "c varchar(40)"}, {{"1", "p", "r1"}, {"1", "p", "r2"}, {"1", "q", "r3"}, {"2", "q", "r4"}});
  // Row r3 changes only b, so just the inner group breaks. Row r4 keeps b at q but changes a, so
  // the inner group must close and open again although its own value is the same.
  ASSERT_EQ(run_print(" Query=q Group=a>A#a#{<zrnPrint Group=b>B#b#<<zrnPrint>#c#,</zrnPrint>>/B</zrnPrint>}/A</zrnPrint>"),
            1);
  // At a break of the outer group the inner level closes first, inside the
  // outer group.
  EXPECT_EQ(out(), "A1{Bp<r1,r2,>/BBq<r3,>/B}/AA2{Bq<r4,>/B}/A");
}

TEST_F(PrintTest, OuterLevelWithoutColumnsWritesHeaderAndFooterOnce) {
  // The inner level has no Group and prints for each of the three rows, between a single head and
  // foot.
  ASSERT_EQ(run_print(" Query=q>head<zrnPrint>#name#</zrnPrint>foot</zrnPrint>"), 1);
  EXPECT_EQ(out(), "headxyzfoot");
}

TEST_F(PrintTest, GroupValuesCompareWithCase) {
  make_table("q", {"k varchar(40)"}, {{"a"}, {"A"}, {"A"}});
  // The change from a to A is a break, and the second A is not, so three rows give two headers.
  ASSERT_EQ(run_print(" Query=q Group=k>#k#</zrnPrint>"), 1);
  EXPECT_EQ(out(), "aA");
}

TEST_F(PrintTest, LongFooterTextFromThePreviousRow) {
  std::string long_value(3000, 'w');
  make_table("q", {"k varchar(40)", "v text"}, {{"1", long_value}, {"2", "s"}});
  // The break at row 2 writes all 3,000 characters of row 1's value, although the current row by
  // then holds s.
  ASSERT_EQ(run_print(" Query=q Group=k><zrnPrint>.</zrnPrint>#v#</zrnPrint>"), 1);
  EXPECT_EQ(out(), "." + long_value + ".s");
}

// A printed column reads as the evaluator reads a value: one pair of
// enclosing quotes goes, doubled marks are undoubled, and a value longer
// than the value buffer keeps what the buffer holds; a name the row lacks
// is looked up further (here a variable).
TEST_F(PrintTest, ColumnsReadAsValuesWhateverTheyHold) {
  // The expected text is one character shorter than the buffer, whose last byte holds the
  // terminator.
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
    // The value a##b is stored through a####b and prints as a#b. The value #v# must print as it
    // is, which shows that a column's value is not expanded a second time.
    for (char ch : c.value) stored += ch == '#' ? std::string("##") : std::string(1, ch);
    make_table("q", {"v text"}, {{stored}});
    // Reading the column as #V# must give the same text as #v#, so column names match without
    // regard to case.
    ASSERT_EQ(run_print(" Query=q>#v#|#V#|#other#</zrnPrint>"), 1);
    EXPECT_EQ(out(), c.shown + "|" + c.shown + "|from a variable") << c.value.substr(0, 20);
  }
}

TEST_F(PrintTest, QueryWithoutRowsWritesNothing) {
  make_table("q", {"dept varchar(40)", "name varchar(40)"}, {});
  // Even head, which needs no column, stays unwritten, because a level's header waits for a first
  // row; the run still counts as a success.
  ASSERT_EQ(run_print(" Query=q>head#name#</zrnPrint>"), 1);
  EXPECT_EQ(out(), "");
}

TEST_F(PrintTest, GroupAcceptsOnlyANameOrScopeName) {
  // The Group value is expanded before it is checked, so #g# stands for q.dept and groups as if
  // that had been written in the tag.
  set_variable(*ctx, "g", "q.dept", 0);
  ASSERT_EQ(run_print(" Query=q Group=\"#g#\">#dept#</zrnPrint>"), 1);
  EXPECT_EQ(out(), "AB");
  const char* const bad[] = {"x+1", "Len(name)", "a.b.c", "", "#1#"};
  for (const char* value : bad) {
    fresh_context();
    set_variable(*ctx, "g", value, 0);
    EXPECT_EQ(run_print(" Query=q Group=\"#g#\">#dept#</zrnPrint>"), 0) << value;
    // The page holds nothing but the error page, so the Group value is refused before any row is
    // printed.
    EXPECT_EQ(out(), page("12100")) << value;
  }
}

TEST_F(PrintTest, MalformedTagsFail) {
  // In order: a head word without its equals sign, a closing tag cut short, an outer level left
  // open, two levels side by side in one, and an unknown query.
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
  // A level text of kLevelTextSize characters must fail as a whole rather than be printed in part.
  std::string long_text = ">" + std::string(kLevelTextSize, 'x') + "</zrnPrint>";
  EXPECT_EQ(run_print(long_text), 0);
}

TEST_F(PrintTest, DoubledQuotesInsideQuotedRunsAreKeptOnce) {
  // Inside the quoted run each doubled quote becomes one. The pair at the end stands outside it as
  // an empty run of its own, so both of its marks stay.
  ASSERT_EQ(run_print(">say \"a \"\"b\"\" c\" \"\"</zrnPrint>"), 1);
  EXPECT_EQ(out(), "say \"a \"b\" c\" \"\"");
}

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
  // The file's text comes before the body's "[". By default it is escaped and its lines end in BR;
  // PreFormat puts PRE around it instead, and HTMLFormat "off" leaves out both the escaping and
  // the PRE, even with PreFormat on.
  for (const Case& c : cases) {
    fresh_context();
    ASSERT_EQ(run_print(std::string(" File=\"") + path + "\"" + c.options + ">[</zrnPrint>"), 1);
    EXPECT_EQ(out(), std::string(c.expected) + "[") << c.options;
  }
}

TEST_F(PrintTest, FileInsertionFailuresGoOn) {
  ASSERT_EQ(run_print(" File=\"\\data\\nosuch\">x</zrnPrint>"), 1);
  EXPECT_EQ(out(), page("10260") + "x");
}

TEST_F(PrintTest, LongFileLinesAreEscapedWhole) {
  // Each quote grows from one character to six, so this line of 2,000 comes out as 12,000 before
  // its BR.
  std::string line(2000, '"');
  auto path = write_file("f.txt", line + "\n");
  ASSERT_EQ(run_print(" File=\"" + path + "\"></zrnPrint>"), 1);
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += "&quot;";
  EXPECT_EQ(out(), expected + "<BR>\n");
}

TEST_F(PrintTest, MailLevelsWriteOneSpoolFilePerGroup) {
  make_table("q", {"email varchar(40)", "item varchar(40)"}, {{"a@x", "1"}, {"a@x", "2"}, {"b@x", "3"}});
  // The two a@x rows share one mail and b@x starts the next. The outer level's text goes to the
  // page and the mail level's to the spool file, so the page reads only pageend.
  ASSERT_EQ(run_print(" Query=q>page<zrnMail Group=email To=\"#email#\" From=\"shop@x\" Subject=\"Items\" "
                      "CC=\"\" SendMode=\"Text\">Dear #email#<zrnPrint>\n- #item#</zrnPrint>\nbye</zrnMail>end"
                      "</zrnPrint>"),
            1);
  EXPECT_EQ(out(), "pageend");
  ASSERT_EQ(mails(), (std::vector<std::string>{"mail000001.txt", "mail000002.txt"}));
  // The message id differs from run to run and is masked; the body's \n must arrive as \r\n.
  EXPECT_EQ(mask_message_id(mail_bytes("mail000001.txt")), spool_mail_head("shop@x", "a@x", "", "Items", "", "Text") +
                                                                 "Message-ID: <id>\r\nDear a@x\r\n- 1\r\n- 2\r\nbye");
  EXPECT_EQ(mask_message_id(mail_bytes("mail000002.txt")),
            spool_mail_head("shop@x", "b@x", "", "Items", "", "Text") + "Message-ID: <id>\r\nDear b@x\r\n- 3\r\nbye");
}

// From, To, CC and Subject go into the envelope and headers: a line break
// in a value rendered into any of them becomes a blank.
TEST_F(PrintTest, MailHeaderLineBreaksBecomeBlanks) {
  for (const char* field : {"From", "To", "CC", "Subject"}) {
    fresh_context();
    // The spool folder keeps its files across fresh contexts, so they are removed to let the count
    // of one hold for each field.
    for (const auto& name : mails()) fs::remove(spool / name);
    set_variable(*ctx, "v", "a@x\r\nBcc: evil@x\nX: y", 0);
    ASSERT_EQ(run_print(std::string(" ") + field + "=\"#v#\">body</zrnPrint>", LevelKind::kMail), 1) << field;
    ASSERT_EQ(mails().size(), 1u) << field;
    std::string bytes = mail_bytes(mails()[0]);
    // \r and \n are replaced one by one, so \r\n leaves two blanks and the single \n leaves one.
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
  ctx->perms.perm_mail = 0;
  // The page lacks the outer level's x, so the nested mail level is refused before any text is
  // written.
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
  // With the first mail removed, the empty folder at the end shows that the longer address wrote
  // none.
  fs::remove(spool / mails()[0]);
  fresh_context();
  EXPECT_EQ(run_print(" To=\"" + fits + "b\">x</zrnPrint>", LevelKind::kMail), 0);
  EXPECT_TRUE(mails().empty());
}

// A zrnIf condition longer than a token ends the text's expansion rather
// than testing a cut condition.
TEST_F(PrintTest, ConditionLongerThanATokenEndsTheText) {
  // The fixed parts of the condition take 11 and 6 characters, hence the 17 taken off below; at
  // 1,023 characters the number has 1,006 digits.
  for (size_t length : {static_cast<size_t>(kMaxTokenChars), static_cast<size_t>(kMaxTokenChars) + 1}) {
    fresh_context();
    // "#v eq 1 or 22...2 eq 1#": length characters
    const std::string condition = "#v eq 1 or " + std::string(length - 17, '2') + " eq 1#";
    // The first comparison holds, so the condition that fits gives ayesb. One character more stops
    // after a, dropping even the b behind the zrnIf, yet the run returns 1.
    ASSERT_EQ(run_print("><zrnSet v = 1>a<zrnIf " + condition + ">yes<zrnElse>no</zrnIf>b</zrnPrint>"), 1);
    EXPECT_EQ(out(), length == static_cast<size_t>(kMaxTokenChars) ? "ayesb" : "a") << length;
  }
}

TEST_F(PrintTest, MailInsideMailIsRefused) {
  EXPECT_EQ(run_print(" To=\"a\">x<zrnMail To=\"b\">y</zrnMail></zrnPrint>", LevelKind::kMail), 0);
  EXPECT_EQ(out(), page("12080"));
  // A print level between the two mail levels must not hide the outer one.
  EXPECT_EQ(run_print(" To=\"a\">x<zrnPrint><zrnMail To=\"b\">y</zrnMail></zrnPrint></zrnPrint>", LevelKind::kMail), 0);
  EXPECT_TRUE(mails().empty());
}

TEST_F(PrintTest, AQueryThatFailsMidwayLeavesNoPartOfAMail) {
  make_table("big", {"k integer", "v text"}, {{"1", "x"}});
  // The second row's value is longer than a fetch may bring.
  ASSERT_EQ(run_sql("insert into big select 2, hex(zeroblob(8400001))"), 1);
  // The first row starts a mail before the second fails; hex doubles its 8,400,001 bytes to
  // 16,800,002 characters.
  EXPECT_EQ(run_print(" Query=big><zrnMail To=\"#k#\">#v#</zrnMail></zrnPrint>"), 0);
  EXPECT_TRUE(mails().empty());
  // An empty path means no mail is being written any more.
  EXPECT_STREQ(ctx->mail.spool_path, "");
}

TEST_F(PrintTest, SpoolFailuresWrite10230AndGoOn) {
  fs::remove_all(spool);
  ASSERT_EQ(run_print(">a<zrnMail To=\"t\">b</zrnMail>c</zrnPrint>"), 1);
  std::string page = out();
  // rfind from position 0 tests for a prefix. The local page hides the helper of the same name,
  // hence the qualified call.
  EXPECT_EQ(page.rfind("a" + testing_support::page("10230"), 0), 0u) << page;
  EXPECT_EQ(page.substr(page.size() - 1), "c");
}

}  // namespace
}  // namespace zrn
