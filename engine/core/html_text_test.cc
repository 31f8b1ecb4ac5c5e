/*
 * Checks escaping and visible length with tables of small inputs, then the two built-ins that
 * reach escaping through a template expression. The buffer tests use sizes at the edge of fitting,
 * so they pin both the result code and the text left behind when output stops early.
 */
#include "engine/core/html_text.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/context.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

struct EscapeCase {
  const char* in;
  const char* out;
};

TEST(HtmlEscape, BytesAndEntities) {
  const EscapeCase cases[] = {
      {"a<b>&\"c", "a&lt;b&gt;&amp;&quot;c"},
      {"`x", "&#96;x"},
      {"a\r\nb\r", "a\nb"},
      {"caf\xC3\xA9 \xA9", "caf\xC3\xA9 \xA9"},  // UTF-8 and high bytes stay as they are
      {"", ""},
  };
  for (const EscapeCase& c : cases) {
    char out[64];
    EXPECT_EQ(html_escape(c.in, out, sizeof out, EscapeLayout::kPlain), 1) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char out[64];
  EXPECT_EQ(html_escape("<", out, sizeof out, EscapeLayout::kPreBlock), 1);
  EXPECT_STREQ(out, "<PRE>&lt;</PRE>");
}

TEST(HtmlEscape, StopsAtTheLastWholePiece) {
  char out[8];
  EXPECT_EQ(html_escape("ab\"cd", out, sizeof out, EscapeLayout::kPlain), 0);
  EXPECT_STREQ(out, "ab");  // "&quot;" would need 6 more
  // Seven characters and the terminator fill the 8 bytes exactly; one more character fails.
  EXPECT_EQ(html_escape("abcdefg", out, sizeof out, EscapeLayout::kPlain), 1);
  EXPECT_STREQ(out, "abcdefg");
  EXPECT_EQ(html_escape("abcdefgh", out, sizeof out, EscapeLayout::kPlain), 0);
  EXPECT_STREQ(out, "abcdefg");
  // "<PRE>abcdef" uses 11 bytes, and the closing tag with the terminator needs 7 more, 18 in all.
  char code[16];
  EXPECT_EQ(html_escape("abcdef", code, sizeof code, EscapeLayout::kPreBlock), 0);
  EXPECT_STREQ(code, "<PRE>abcdef");  // no room left for "</PRE>"
}

// A line of nothing but double quotes grows the most, six characters for each byte, so
// kEscapedLineSize has to exceed six times kFileLineChars to leave room for the terminator.
TEST(HtmlEscape, WorstCaseLineFitsTheInsertionBuffer) {
  std::string line(kFileLineChars, '"');
  std::string out(static_cast<size_t>(kEscapedLineSize), '\0');
  EXPECT_EQ(html_escape(line.c_str(), out.data(), kEscapedLineSize, EscapeLayout::kPlain), 1);
  EXPECT_EQ(std::string(out.c_str()).size(), static_cast<size_t>(kFileLineChars * 6));
}

struct LengthCase {
  const char* text;
  int32_t length;
};

TEST(VisibleTextLength, MarkupCountsAsItShows) {
  // In the FONT row "<FONT" gives 5, " SIZE=2>" 8, "ab" 2 and the closing tag 0, which makes 15.
  const LengthCase cases[] = {
      {"abc", 3},
      {"a b", 3},
      {"<B>abc</B>", 3},
      {"x <B>abc</B>", 5},
      {"<A HREF=\"x.html\">link</A>", 4},
      {"<a name>x", 9},                          // "<", "a", then counting goes on
      {"<FONT SIZE=2>ab</FONT>", 15},            // attributes: counted in full
      {"</FONT x>", 6},                          // "<", "/", one for the name, then " x>"
      {"a < b", 5},
      {"#x#", 3},
      {"caf\xC3\xA9", 4},                        // characters, not bytes
      {"", 0},
  };
  for (const LengthCase& c : cases) EXPECT_EQ(visible_text_length(c.text), c.length) << c.text;
}

// The quotes around each argument delimit the string and are not escaped; only the second built-in
// adds the "<PRE>" frame.
TEST(HtmlFormatBuiltins, EscapeTheirArgument) {
  RequestContext ctx;
  using testing_support::evaluate;
  EXPECT_EQ(evaluate(ctx, "#HTMLEditFormat(\"a<b\")#").value, "a&lt;b");
  EXPECT_EQ(evaluate(ctx, "#HTMLCodeFormat(\"&\")#").value, "<PRE>&amp;</PRE>");
}

}  // namespace
}  // namespace zrn
