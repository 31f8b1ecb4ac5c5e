#include "engine/substitute.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/context.h"
#include "engine/lookup.h"
#include "engine/variables.h"

namespace zrn {
namespace {

class Substitute : public ::testing::Test {
 protected:
  RequestContext ctx;

  void add_form(const char* name, const char* value) {
    Request& r = ctx.request;
    text_assign(r.variables[r.variable_count].name, name);
    text_assign(r.variables[r.variable_count].value, value);
    ++r.variable_count;
  }
  void add_cookie(const char* name, const char* value) {
    Request& r = ctx.request;
    text_assign(r.cookies[r.cookie_count].name, name);
    text_assign(r.cookies[r.cookie_count].value, value);
    ++r.cookie_count;
  }
  // Expands text; "FAILED:" and the text left behind when it failed.
  std::string expand(const std::string& text, int sql, int32_t capacity = 4096) {
    std::string buffer(static_cast<size_t>(capacity), '\0');
    text_copy_bounded(buffer.data(), capacity, text.c_str());
    int ok = expand_expressions(ctx, sql, buffer.data(), capacity, kNoRow);
    std::string out = buffer.c_str();
    return ok ? out : "FAILED:" + out;
  }
};

TEST_F(Substitute, SqlModeQuotesClientValuesOnly) {
  add_form("last", "O'Neil");
  add_form("pick", "a|b");
  add_form("pair", "a||b");
  set_variable(ctx, "own", "it's", 0);
  add_cookie("who", "x'y");
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"name = '#form.last#'", "name = 'O''Neil'"},
      {"name = '#last#'", "name = 'O''Neil'"},
      {"name = '#FORM.Last#'", "name = 'O''Neil'"},
      {"a = '#form.last#' and b = '#form.last#'", "a = 'O''Neil' and b = 'O''Neil'"},
      // A client value wrapped in an expression is still a client value.
      {"name = '#form.last & \"\"#'", "name = 'O''Neil'"},
      {"name = '#\"x\" & last#'", "name = 'xO''Neil'"},
      // A template variable is not a client value.
      {"v = '#own#'", "v = 'it's'"},
      {"v = '#variables.own#'", "v = 'it's'"},
      {"c = '#cookie.who#'", "c = 'x''y'"},
      {"c = '#who#'", "c = 'x''y'"},
      // "|" is left alone: only quotes are doubled.
      {"p = '#form.pick#' and q = '#pair#'", "p = 'a|b' and q = 'a||b'"},
      // A doubled "#" reads as one "#" in SQL texts.
      {"x = '##1' and y = '#form.last#'", "x = '#1' and y = 'O''Neil'"},
      // The opt-out is the text of the expression.
      {"n = '#form.last & \"PreserveSingleQuotes\"#'", "n = 'O'NeilPreserveSingleQuotes'"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.text, 1), c.want) << c.text;
}

TEST_F(Substitute, PlainModeEscapesNothingAndKeepsTheText) {
  add_form("last", "O'Neil");
  set_variable(ctx, "n", "5", 0);
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"name = '#form.last#'", "name = 'O'Neil'"},
      {"  #n#  and  ## stays\n", "  5  and  ## stays\n"},
      {"#n##n#", "55"},
      // An unclosed "#" ends the text: what follows it is dropped.
      {"a #n# b #c", "a 5 b "},
      {"no expressions at all", "no expressions at all"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.text, 0), c.want) << c.text;
}

TEST_F(Substitute, LongBlankRunsAndWordsAreKeptWhole) {
  set_variable(ctx, "n", "5", 0);
  std::string blanks(400, ' ');
  std::string word(1500, 'w');
  std::string text = "#n#" + blanks + word + blanks + "#n#";
  EXPECT_EQ(expand(text, 0, 8192), "5" + blanks + word + blanks + "5");
  EXPECT_EQ(expand(text, 1, 8192), "5" + blanks + word + blanks + "5");
}

TEST_F(Substitute, SqlModeFailsRatherThanCut) {
  add_form("long", "0123456789012345678901234567890123456789");
  // The unclosed "#" would drop the rest of the statement.
  EXPECT_EQ(expand("delete from t #where id = 5", 1), "FAILED:delete from t #where id = 5");
  // A result that does not fit the caller's text: SQL fails, plain cuts.
  EXPECT_EQ(expand("#form.long#", 1, 16), "FAILED:#form.long#");
  EXPECT_EQ(expand("#form.long#", 0, 16), "012345678901234");
}

TEST_F(Substitute, ValueTooLongToEscapeFails) {
  std::string quotes(5000, '\'');
  add_form("q", quotes.c_str());
  EXPECT_EQ(expand("v = '#form.q#'", 1, 16384), "FAILED:v = '#form.q#'");
  // Without quotes to double, the same length passes.
  std::string plain(5000, 'a');
  add_form("p", plain.c_str());
  EXPECT_EQ(expand("#form.p#", 1, 16384), plain);
}

TEST_F(Substitute, FailingExpressionLeavesTheTextAsItWas) {
  ctx.strict_undefined = 1;
  EXPECT_EQ(expand("a #undefined_name# b", 0), "FAILED:a #undefined_name# b");
  EXPECT_EQ(expand("a #undefined_name# b", 1), "FAILED:a #undefined_name# b");
}

TEST_F(Substitute, PreserveSingleQuotesOptsOut) {
  add_form("last", "O'Neil");
  set_variable(ctx, "quoted", "\"\"it's\"\"", 0);
  EXPECT_EQ(expand("n = '#PreserveSingleQuotes(form.last)#' and m = '#form.last#'", 1),
            "n = 'O'Neil' and m = 'O''Neil'");
  EXPECT_EQ(expand("n = '#PreserveSingleQuotes(last & \"!\")#'", 1), "n = 'O'Neil!'");
  // The opt-out is the name as written: in other spellings the call still
  // gives the value, and the value is escaped.
  EXPECT_EQ(expand("n = '#preservesinglequotes(last)#'", 1), "n = 'O''Neil'");
  // The value stays as it is, less one more pair of enclosing quotes.
  EXPECT_EQ(expand("#PreserveSingleQuotes(quoted)#", 0), "it's");
  EXPECT_EQ(expand("#PreserveSingleQuotes()#", 1), "FAILED:#PreserveSingleQuotes()#");
}

TEST(EscapeSingleQuotes, DoublesQuotesWithinTheCapacity) {
  struct Case {
    const char* in;
    int32_t capacity;
    int ok;
    const char* out;
  } cases[] = {
      {"O'Neil", 64, 1, "O''Neil"},
      {"''", 64, 1, "''''"},
      {"a|b a||b", 64, 1, "a|b a||b"},
      {"", 64, 1, ""},
      {"it's", 6, 1, "it''s"},  // five characters and the terminator
      {"it's", 5, 0, "it's"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    text_copy_bounded(buffer, sizeof buffer, c.in);
    EXPECT_EQ(escape_single_quotes(buffer, c.capacity), c.ok) << c.in;
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
}

}  // namespace
}  // namespace zrn
