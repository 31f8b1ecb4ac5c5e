/*
 * Runs whole zrnPrintTable tags against small query tables and delimited files and compares the
 * page they write byte for byte, blanks included. Each test sets up its data, hands run_table the
 * tag's text from behind the tag name to the closing tag, and reads the page back with out(). The
 * page grows for as long as one context lives, so tests that loop over cases either start a fresh
 * context or compare only what was added since. The last two tests call read_delimited_field
 * directly on temporary files, where the returned code and the kept text are checked apart from
 * any layout.
 */
#include "engine/render/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/variables.h"
#include "engine/db/db_session.h"
#include "engine/render/render_state.h"
#include "proto/reply.h"
#include "testing/output_test_support.h"

namespace zrn {
namespace {

using testing_support::OutputTest;
using testing_support::page;

// Gives each test a query q with two rows, (ab, 1) and (cdef, 22). A test that calls make_table
// with q again sees only its own columns and rows.
class TableTest : public OutputTest {
 public:
  void SetUp() override {
    OutputTest::SetUp();
    make_table("q", {"name varchar(40)", "n varchar(40)"}, {{"ab", "1"}, {"cdef", "22"}});
  }
};

// Headers are padded and aligned like cells. Column one is 6 wide plus 1 of spacing, so "Name"
// takes 4 + 2 + 1; column two is right-aligned in 4, so "N" follows 3 blanks and "22" follows 2.
// HeaderLines=1 ends the header with one line feed, where the default seen in other tests gives
// two.
TEST_F(TableTest, TextTableWithHeadersWidthsAndAlignments) {
  ASSERT_EQ(run_table(" Query=q HeaderLines=1 ColSpacing=1>"
                      "<zrnPrintTableCol Header=\"Name\" Text=\"#name#\" Width=6>"
                      "<zrnPrintTableCol Header=\"N\" Text=\"#n#\" Width=4 Align=right>"
                      "</zrnPrintTable>"),
            1);
  EXPECT_EQ(out(),
            "<PRE><TT>\n"
            "Name      N \n"
            "ab        1 \n"
            "cdef     22 \n"
            "</TT></PRE>");
  EXPECT_TRUE(table_settings(*ctx).columns.empty());  // reset after the tag
  // The tag set 1, so reading 2 shows that the default came back.
  EXPECT_EQ(table_settings(*ctx).col_spacing, 2);
}

// The rows of a table, of a file or of a query, reach the front end in a
// few bodies of the run's size where each would otherwise fill the
// 1,024-byte send buffer in turn; the page is the same.
TEST_F(TableTest, RowsReachTheFrontEndInLargeBodies) {
  std::string lines, file_rows, query_rows;
  std::vector<std::vector<std::string>> values;
  for (int i = 1; i <= 2000; ++i) {
    const std::string n = std::to_string(i);
    lines += n + ";name " + n + "\n";
    file_rows += "<TR><TD ALIGN=LEFT>" + n + "</TD><TD ALIGN=LEFT>name " + n + "</TD></TR>\n";
    // The query gets 400 rows against the file's 2,000. At 57 to 61 bytes a row that is still
    // about 24,000 bytes, or some 24 fills of a 1,024-byte buffer, enough to tell large bodies
    // from small ones.
    if (i <= 400) {
      values.push_back({n, "name " + n});
      query_rows += "<TR><TD ALIGN=LEFT>" + n + "</TD><TD ALIGN=LEFT>name " + n + "</TD></TR>\n";
    }
  }
  make_table("q", {"name varchar(40)", "n varchar(40)"}, values);
  const std::string file = write_file("rows.txt", lines);
  // The file's columns carry no Text, since fields are written as they are; the query case below
  // has to name its columns in Text.
  const std::string columns = "<zrnPrintTableCol Header=\"a\"><zrnPrintTableCol Header=\"b\"></zrnPrintTable>";
  const std::string head = "<TABLE CELLSPACING=\"2\" ><TR><TH ALIGN=LEFT>a</TH><TH ALIGN=LEFT>b</TH></TR>\n";
  struct Case {
    std::string tag;
    std::string rows;
  } cases[] = {
      {" File=\"" + file + "\" Delimiter=\";\" HTMLTable>" + columns, file_rows},
      {" Query=q HTMLTable><zrnPrintTableCol Header=\"a\" Text=\"#name#\">"
       "<zrnPrintTableCol Header=\"b\" Text=\"#n#\"></zrnPrintTable>",
       query_rows},
  };
  for (const Case& c : cases) {
    StringSink sink;
    // The reply keeps a pointer to this local sink, so fresh_context has to replace the context
    // before the loop body ends and the sink is gone.
    ctx->reply.sink = &sink;
    ctx->reply.buffering = 0;
    ctx->reply.run_age_ms = 3600 * 1000;  // however slowly the rows come here
    ASSERT_EQ(run_table(c.tag), 1) << c.tag;
    // The page is complete only once the reply has ended, so the comparisons come after this call.
    end_reply(ctx->reply);
    EXPECT_EQ(sink.text(), head + c.rows + "</TABLE>") << c.tag;
    size_t largest = 0;
    for (const std::string& body : sink.bodies) largest = std::max(largest, body.size());
    // At least one body must reach kRunBytes, which also means the page itself must be that long.
    // The next check bounds the number of bodies: a page of ten runs may take at most 10 * 2 + 3 =
    // 23.
    EXPECT_GE(largest, static_cast<size_t>(kRunBytes)) << c.tag;
    EXPECT_LE(sink.bodies.size(), sink.text().size() / kRunBytes * 2 + 3) << c.tag;
    fresh_context();
    add_select("q");
  }
}

// The 7 spare blanks halve to 3 on each side and the seventh is not written, so this cell is 9
// wide instead of 10 and whatever follows it moves one place left.
TEST_F(TableTest, CenteredCellLosesTheOddBlank) {
  make_table("q", {"v varchar(40)"}, {{"abc"}});
  ASSERT_EQ(run_table(" Query=q><zrnPrintTableCol Text=\"#v#\" Width=10 Align=center></zrnPrintTable>"), 1);
  EXPECT_EQ(out(), "<PRE><TT>\n   abc     \n</TT></PRE>");  // 3 + abc + 3, then 2 of spacing
}

// "<B>ab</B>" is 9 bytes but shows 2, so 3 blanks fill the width of 5. Counting bytes would give
// no padding at all.
TEST_F(TableTest, PaddingCountsTheVisibleTextOnly) {
  make_table("q", {"v varchar(40)"}, {{"ab"}});
  ASSERT_EQ(run_table(" Query=q ColSpacing=0><zrnPrintTableCol Text=\"<B>#v#</B>\" Width=5></zrnPrintTable>"), 1);
  EXPECT_EQ(out(), "<PRE><TT>\n<B>ab</B>   \n</TT></PRE>");
}

// Without a header text in some column, the header's line feeds are left out too: the first row
// follows the opening line directly.
TEST_F(TableTest, DefaultWidthIsTwentyAndNoHeaderMeansNoHeaderLines) {
  make_table("q", {"v varchar(40)"}, {{"x"}});
  ASSERT_EQ(run_table(" Query=q ColSpacing=0><zrnPrintTableCol Text=\"#v#\"></zrnPrintTable>"), 1);
  EXPECT_EQ(out(), "<PRE><TT>\nx" + std::string(19, ' ') + "\n</TT></PRE>");
}

// The table's width of 154 is 100 + 50 from the declared widths and 4 from the spacing; the third
// column has no width and gets no WIDTH attribute either. A column without a header text still
// gets a TH, without its closing tag, so the headers after it stay over their own columns.
TEST_F(TableTest, HtmlTableInPixels) {
  ASSERT_EQ(run_table(" Query=q HTMLTable Border WidthStyle=pixel ColSpacing=2>"
                      "<zrnPrintTableCol Header=\"A\" Text=\"#name#\" Width=100>"
                      "<zrnPrintTableCol Text=\"#n#\" Width=50 Align=right>"
                      "<zrnPrintTableCol Text=\"x\" Align=center>"
                      "</zrnPrintTable>"),
            1);
  EXPECT_EQ(out(),
            "<TABLE WIDTH=\"154\" CELLSPACING=\"2\"  BORDER>"
            "<TR><TH WIDTH=100 ALIGN=LEFT>A</TH><TH WIDTH=50 ALIGN=RIGHT><TH ALIGN=MIDDLE></TR>\n"
            "<TR><TD WIDTH=100 ALIGN=LEFT>ab</TD><TD WIDTH=50 ALIGN=RIGHT>1</TD><TD ALIGN=MIDDLE>x</TD></TR>\n"
            "<TR><TD WIDTH=100 ALIGN=LEFT>cdef</TD><TD WIDTH=50 ALIGN=RIGHT>22</TD><TD ALIGN=MIDDLE>x</TD></TR>\n"
            "</TABLE>");
}

// Without WidthStyle=pixel the TABLE tag carries no WIDTH, although the column declares 30.
TEST_F(TableTest, HtmlTableInPercentWithoutBorder) {
  make_table("q", {"v varchar(40)"}, {});
  ASSERT_EQ(run_table(" Query=q HTMLTable><zrnPrintTableCol Text=\"#v#\" Width=30></zrnPrintTable>"), 1);
  EXPECT_EQ(out(), "<TABLE CELLSPACING=\"2\" ></TABLE>");  // no rows: opening and closing only
}

// #name# in the header takes the first row's "ab", and that row is then printed as a row as well.
// "first ab" fills 8 of 10, so 2 blanks of padding and 2 of spacing follow.
TEST_F(TableTest, HeaderRowIsRenderedWithTheFirstRow) {
  ASSERT_EQ(run_table(" Query=q><zrnPrintTableCol Header=\"first #name#\" Text=\"#n#\" Width=10></zrnPrintTable>"), 1);
  EXPECT_EQ(out(),
            "<PRE><TT>\nfirst ab    \n\n"
            "1           \n22          \n</TT></PRE>");
}

// The zrnSet in the second column writes nothing itself, so only the visible "x" counts against
// the width of 2. It runs for both rows, which leaves the last row's name in the variable.
TEST_F(TableTest, CellTemplatesRunIfAndSet) {
  ASSERT_EQ(run_table(" Query=q ColSpacing=0>"
                      "<zrnPrintTableCol Text=\"<zrnIf #n eq 1#>one<zrnElse>#name#</zrnIf>!\" Width=6>"
                      "<zrnPrintTableCol Text=\"<zrnSet last = #name#><I>x</I>\" Width=2>"
                      "</zrnPrintTable>"),
            1);
  EXPECT_EQ(out(), "<PRE><TT>\none!  <I>x</I> \ncdef! <I>x</I> \n</TT></PRE>");
  // The buffer goes in holding the variable's name and comes back holding its value, so it must be
  // large enough for both.
  char name[64] = "last";
  ASSERT_EQ(get_variable(*ctx, name, 0, sizeof name), 1);
  EXPECT_STREQ(name, "cdef");
}

// A cell text is read once and run for every row: each row takes its own
// branches, and tags run again for each row.
TEST_F(TableTest, CellTextsRunAnewForEveryRow) {
  struct Case {
    const char* text;
    const char* rows;  // the two rows' cells, each ended by a line feed
  };
  // In the first case row two fails "n eq 1", takes the zrnElseIf for 22, and its inner zrnIf
  // holds because 22 is greater than 5. The last case counts through c, so row two sees the value
  // that row one stored: 1, then 2.
  const Case cases[] = {
      {"<zrnIf #n eq 1#>one<zrnElseIf #n eq 22#><zrnIf #n gt 5#>[#name#]</zrnIf><zrnElse>other</zrnIf>.",
       "one.\n[cdef].\n"},
      {"<zrnIf #n eq 5#>five<zrnElseIf #n eq 6#>six</zrnIf>-", "-\n-\n"},
      {"a < b <zrnPrint> #n#", "a < b <zrnPrint> 1\na < b <zrnPrint> 22\n"},
      {"<zrnSet c = #c+1#>#c#:#name#", "1:ab\n2:cdef\n"},
  };
  for (const Case& c : cases) {
    // The context is shared by all cases, so c is put back to 0 before each; otherwise a second
    // run of the counting case would go on from 2.
    set_variable(*ctx, "c", "0", 0);
    // Earlier cases have already written to this page; only the part after this mark belongs to
    // the current one.
    const size_t before = out().size();
    ASSERT_EQ(run_table(std::string(" Query=q ColSpacing=0><zrnPrintTableCol Text=\"") + c.text +
                        "\" Width=1></zrnPrintTable>"),
              1)
        << c.text;
    EXPECT_EQ(out().substr(before), std::string("<PRE><TT>\n") + c.rows + "</TT></PRE>") << c.text;
  }
}

// The file name's quotes are doubled because they stand inside the quoted Text value. The tag
// leaves its result in r without writing it, and the same cell can use r right behind the tag.
TEST_F(TableTest, CellTemplatesRunProfileTags) {
  write_file("p.ini", "[s]\nk=from the profile\n");
  ASSERT_EQ(run_table(" Query=q ColSpacing=0><zrnPrintTableCol "
                      "Text=\"<zrnGetProfile section=s key=k file=\"\"\\data\\p.ini\"\" result=r>[#r#]\" Width=1>"
                      "</zrnPrintTable>"),
            1);
  EXPECT_EQ(out(), "<PRE><TT>\n[from the profile]\n[from the profile]\n</TT></PRE>");
}

// The profile tags of a cell see the row's columns: each row reads the key
// its own column names.
TEST_F(TableTest, CellProfileTagsSeeTheRow) {
  write_file("p.ini", "[s]\nab=first\ncdef=second\n");
  ASSERT_EQ(run_table(" Query=q ColSpacing=0><zrnPrintTableCol Text=\""
                      "<zrnGetProfile section=s key=#name# file=\"\"\\data\\p.ini\"\" result=r>#name#=#r#\" Width=1>"
                      "</zrnPrintTable>"),
            1);
  EXPECT_EQ(out(), "<PRE><TT>\nab=first\ncdef=second\n</TT></PRE>");
}

// In "#v##v#" the two middle marks end one expression and begin the next, so the value 1 shows
// twice.
TEST_F(TableTest, OtherTagsInCellsAreText) {
  make_table("q", {"v varchar(40)"}, {{"1"}});
  ASSERT_EQ(run_table(" Query=q ColSpacing=0><zrnPrintTableCol Text=\"<zrnPrint>#v##v#\" Width=1></zrnPrintTable>"), 1);
  EXPECT_EQ(out(), "<PRE><TT>\n<zrnPrint>11\n</TT></PRE>");
}

// What a cell does with the tags it cannot run whole: a tag that fails
// ends the walk of its own block level (the text after it in that level
// is dropped, the levels around it go on), a zrnIf whose block does not
// close fails unless its zrnElse part runs to the end of the text, a part
// of a block met on its own is text, and zrnIf blocks nested deeper than a
// cell allows stop there.
TEST_F(TableTest, CellTagsThatFailOrStandAlone) {
  // Builds kMaxExpansionDepth + 1 nested blocks, each writing the last digit of its depth. The
  // expected output below is spelled out as 48 digits and does not follow the constant, so a
  // change of that limit has to be checked against it.
  std::string deep;
  for (int i = 0; i <= kMaxExpansionDepth; ++i) deep += "<zrnIf 1>" + std::to_string(i % 10);
  for (int i = 0; i <= kMaxExpansionDepth; ++i) deep += "</zrnIf>";
  // In the second case the failing zrnSet drops "c" but not "d", which belongs to the outer level.
  // In the third, row one takes a part that never closes and keeps only "a", while row two takes
  // the zrnElse part to the end of the text. An unknown column fails a zrnIf condition but is
  // merely empty when used in plain text.
  const struct {
    std::string text;
    const char* rows;  // the two rows' cells, each ended by a line feed
  } cases[] = {
      {"a<zrnSet = 1>b", "a\na\n"},
      {"a<zrnIf 1>b<zrnSet = 1>c</zrnIf>d", "abd\nabd\n"},
      {"a<zrnIf #n eq 1#>one<zrnElse>other", "a\naother\n"},
      {"a<zrnIf #n eq 1#>one", "a\na\n"},
      {"a<zrnElse>b</zrnIf>c", "a<zrnElse>b</zrnIf>c\na<zrnElse>b</zrnIf>c\n"},
      {"a<zrnCase 1>b <zrnExitFor> c", "a<zrnCase 1>b <zrnExitFor> c\na<zrnCase 1>b <zrnExitFor> c\n"},
      {"a<zrnIf #nosuch#>b</zrnIf>c", "a\na\n"},
      {"a #nosuch# b", "a  b\na  b\n"},
      {"a<zrnIf", "a\na\n"},
      {"a<zrnSet", "a\na\n"},
      {deep, "012345678901234567890123456789012345678901234567\n"
             "012345678901234567890123456789012345678901234567\n"},
  };
  for (const auto& c : cases) {
    fresh_context();
    make_table("q", {"name varchar(40)", "n varchar(40)"}, {{"ab", "1"}, {"cdef", "22"}});
    const size_t before = out().size();
    // The tag still returns 1: a failure inside a cell shortens that cell and does not stop the
    // table or its closing.
    EXPECT_EQ(run_table(" Query=q ColSpacing=0><zrnPrintTableCol Text=\"" + c.text + "\" Width=1></zrnPrintTable>"),
              1)
        << c.text;
    EXPECT_EQ(out().substr(before), std::string("<PRE><TT>\n") + c.rows + "</TT></PRE>") << c.text;
  }
}

// Both attributes are expanded before use: the query name comes from the variable qn, and #1+1#
// gives 2, so the third row is left out.
TEST_F(TableTest, MaxRowsLimitsTheRowsAndQueryNameIsSubstituted) {
  make_table("q", {"v varchar(40)"}, {{"1"}, {"2"}, {"3"}});
  set_variable(*ctx, "qn", "q", 0);
  ASSERT_EQ(run_table(" Query=\"#qn#\" MaxRows=#1+1# ColSpacing=0><zrnPrintTableCol Text=\"#v#\" Width=1>"
                      "</zrnPrintTable>"),
            1);
  EXPECT_EQ(out(), "<PRE><TT>\n1\n2\n</TT></PRE>");
  EXPECT_STREQ(db_session(*ctx).current_query_name, "q");
  EXPECT_EQ(db_session(*ctx).max_rows, 2);  // stays for later print tags
}

TEST_F(TableTest, MalformedTagsFail) {
  const char* const cases[] = {
      " Query q><zrnPrintTableCol Text=\"x\"></zrnPrintTable>",  // no "="
      " Query=q><zrnPrintTableCol Text \"x\"></zrnPrintTable>",  // column without "="
      " Query=q><zrnPrintTableCol Text=\"x\"></zrnPrintTable",   // closing without ">"
      " Border><zrnPrintTableCol Text=\"x\"></zrnPrintTable>",   // neither Query nor File
      " Query=q",                                                // text ends in the head
      " Query=nosuch><zrnPrintTableCol Text=\"x\"></zrnPrintTable>",
  };
  for (const char* c : cases) {
    // Table settings are put back only after a tag that succeeds, so a failed case could leave its
    // columns behind for the next one. Each case starts from a new context.
    fresh_context();
    EXPECT_EQ(run_table(c), 0) << c;
  }
}

// A cell or header text keeps at most 1,023 characters: a longer one
// fails the tag rather than being cut.
TEST_F(TableTest, CellTextsAtTheirLimit) {
  // Exactly at the limit: the text is kept whole, and being wider than its column it gets no
  // padding, only the 2 blanks of spacing. The added "y" below makes it one too long.
  const std::string fits(kCellTextChars, 'x');
  ASSERT_EQ(run_table(" Query=q MaxRows=1><zrnPrintTableCol Text=\"" + fits + "\" Width=1></zrnPrintTable>"), 1);
  EXPECT_EQ(out(), "<PRE><TT>\n" + fits + "  \n</TT></PRE>");
  for (const char* keyword : {"Text", "Header"}) {
    fresh_context();
    EXPECT_EQ(run_table(std::string(" Query=q><zrnPrintTableCol ") + keyword + "=\"" + fits + "y\"></zrnPrintTable>"),
              0)
        << keyword;
    // Nothing was written, not even the opening of the table: the tag fails before any output.
    EXPECT_EQ(out(), "") << keyword;
  }
  fresh_context();
  EXPECT_EQ(run_table(" File=\"\\data\\" + std::string(kCellTextChars, 'f') + "\" Delimiter \";\">"
                      "<zrnPrintTableCol></zrnPrintTable>"),
            0);
}

TEST_F(TableTest, TooManyColumnsFail) {
  std::string text = " Query=q>";
  // Counts from 0 up to and including the limit, which makes one column too many.
  for (int i = 0; i <= kMaxTableColumns; ++i) text += "<zrnPrintTableCol Text=\"x\">";
  text += "</zrnPrintTable>";
  EXPECT_EQ(run_table(text), 0);
}

// The width follows the type and, for some types, the precision: 10 gives 11 for type 12, 5 gives
// 7 for type 3, and 3 gives 6 for type -2. A column name longer than that sets the width instead,
// as the 8-letter name does for type 1 with precision 2.
TEST_F(TableTest, ColumnWidthsBySqlType) {
  struct Case {
    int16_t type;
    int32_t precision;
    const char* name;
    int32_t width;
    int bindable;
  } const cases[] = {
      {12, 10, "n", 11, 1},    {1, 2, "longname", 8, 1}, {3, 5, "d", 7, 1},   {4, 0, "i", 11, 1},
      {5, 0, "s", 6, 1},       {-6, 0, "t", 6, 1},       {8, 0, "f", 22, 1},  {7, 0, "r", 13, 1},
      {9, 0, "d", 10, 1},      {10, 0, "t", 8, 1},       {11, 19, "ts", 23, 1}, {-7, 0, "b", 1, 1},
      {-7, 3, "b", 4, 1},      {-5, 0, "big", 20, 1},    {-2, 3, "bin", 6, 1},  {-1, 100, "text", 0, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value that is neither answer, so a call that leaves it unset is noticed.
    int bindable = -1;
    EXPECT_EQ(column_display_width(*ctx, c.type, c.precision, c.name, &bindable), c.width) << c.type;
    EXPECT_EQ(bindable, c.bindable) << c.type;
  }
  EXPECT_EQ(out(), "");
  int bindable = -1;
  // Type -1 above also has width 0 but writes nothing; an unknown type reports itself on the page.
  EXPECT_EQ(column_display_width(*ctx, -4, 10, "x", &bindable), 0);
  EXPECT_EQ(out(), "Unknow datatype, -4");
}

// Uses the plain fixture, since the rows come from files and no query is needed.
class FileTableTest : public OutputTest {};

// "c" opens the second row because both columns of the first are full, and "d" from the next line
// completes it. The carriage return and line feed count as one line end, the final line end adds
// no empty row, and the column's Text is ignored.
TEST_F(FileTableTest, FieldsFillColumnsWhateverTheLines) {
  auto path = write_file("t.txt", "a;b;c\r\nd\n");
  ASSERT_EQ(run_table(" File=\"" + path +
                      "\" Delimiter \";\" HTMLTable><zrnPrintTableCol Text=\"x\"><zrnPrintTableCol></zrnPrintTable>"),
            1);
  EXPECT_EQ(out(),
            "<TABLE CELLSPACING=\"2\" >"
            "<TR><TD ALIGN=LEFT>a</TD><TD ALIGN=LEFT>b</TD></TR>\n"
            "<TR><TD ALIGN=LEFT>c</TD><TD ALIGN=LEFT>d</TD></TR>\n"
            "</TABLE>");
}

// The single colon in "c:d" is only half a delimiter and stays in the field. The second column has
// no header text and adds nothing to the header line, and the last field counts although the file
// ends without a line end.
TEST_F(FileTableTest, MultiCharacterDelimiterInTextLayout) {
  auto path = write_file("t.txt", "ab::c:d::e\nf");
  ASSERT_EQ(run_table(" File=\"" + path +
                      "\" Delimiter \"::\" ColSpacing=1><zrnPrintTableCol Header=\"H\" Width=4>"
                      "<zrnPrintTableCol Width=4></zrnPrintTable>"),
            1);
  EXPECT_EQ(out(),
            "<PRE><TT>\n"
            "H    \n\n"
            "ab   c:d  \n"
            "e    f    \n"
            "</TT></PRE>");
}

// A missing delimiter fails without an error page. The other two failures share one context, so
// the second page is appended to the first.
TEST_F(FileTableTest, FileFailures) {
  EXPECT_EQ(run_table(" File=\"x\"><zrnPrintTableCol></zrnPrintTable>"), 0);  // no delimiter
  EXPECT_EQ(out(), "");
  EXPECT_EQ(run_table(" File=\"\\other\\t.txt\" Delimiter \";\"><zrnPrintTableCol></zrnPrintTable>"), 0);
  EXPECT_EQ(out(), page("10510"));
  EXPECT_EQ(run_table(" File=\"\\data\\nosuch\" Delimiter \";\"><zrnPrintTableCol></zrnPrintTable>"), 0);
  EXPECT_EQ(out(), page("10510") + page("10260"));
}

// One call on a file holding bytes. A field of "<null>" means that the text was never written to,
// which is how an empty field shows.
struct FieldCase {
  const char* bytes;
  const char* delimiter;
  const char* field;
  int result;
};

TEST(ReadDelimitedField, DelimitersLineEndsAndPartialMatches) {
  // In "aaab" with "aab", the third "a" breaks the match begun at the first: one "a" goes back to
  // the field while the other two still count towards the delimiter. A partial match cut off by a
  // line end or the end of the file goes back to the field whole.
  const FieldCase cases[] = {
      {"ab;c", ";", "ab", kFieldDelimiter},
      {"ab\r\nc", ";", "ab", kFieldLineEnd},
      {"ab", ";", "ab", kFieldFileEnd},
      {"", ";", "<null>", kFieldFileEnd},
      {";", ";", "<null>", kFieldDelimiter},
      {"a:b::c", "::", "a:b", kFieldDelimiter},
      {"a:\nb", "::", "a:", kFieldLineEnd},
      {"aaab", "aab", "a", kFieldDelimiter},
      {"a:", "::", "a:", kFieldFileEnd},
  };
  for (const FieldCase& c : cases) {
    FILE* f = std::tmpfile();
    std::fputs(c.bytes, f);
    // The stream was just written to, and C requires a repositioning call before it may be read.
    std::rewind(f);
    HeapText field;
    EXPECT_EQ(read_delimited_field(f, field, c.delimiter), c.result) << c.bytes;
    EXPECT_STREQ(field.is_null() ? "<null>" : field.get(), c.field) << c.bytes;
    std::fclose(f);
  }
}

// A field longer than a row can hold keeps kFileFieldChars characters; the
// rest of it is read and dropped, and the next field follows.
TEST(ReadDelimitedField, LongFieldsKeepWhatARowCanHold) {
  // Tries a field exactly at the limit, one character over it and far over it; the kept text has
  // to be the same for all three.
  for (int32_t extra : {0, 1, 100000}) {
    FILE* f = std::tmpfile();
    std::string bytes = std::string(static_cast<size_t>(kFileFieldChars + extra), 'x') + "::y";
    std::fputs(bytes.c_str(), f);
    std::rewind(f);
    HeapText field;
    EXPECT_EQ(read_delimited_field(f, field, "::"), kFieldDelimiter) << extra;
    EXPECT_EQ(std::string(field.get()), std::string(static_cast<size_t>(kFileFieldChars), 'x')) << extra;
    // Fields are appended, so the second read needs a text of its own. Getting just "y" shows that
    // none of the dropped characters spilled into the next field.
    HeapText next;
    EXPECT_EQ(read_delimited_field(f, next, "::"), kFieldFileEnd) << extra;
    EXPECT_STREQ(next.get(), "y") << extra;
    std::fclose(f);
  }
}

}  // namespace
}  // namespace zrn
