#include "engine/core/substitute.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/context.h"
#include "engine/core/outside_value.h"
#include "engine/core/variables.h"

namespace zrn {
namespace {

// The SQL-mode expansion of text in ctx, or "" when it was refused.
std::string sql_expansion(RequestContext& ctx, const char* text, const RowContext& row = kNoRow) {
  std::string buffer(256, '\0');
  text_copy_bounded(buffer.data(), 256, text);
  return expand_expressions(ctx, ExpandMode::kSql, buffer.data(), 256, row) ? std::string(buffer.c_str()) : "";
}

class Substitute : public ::testing::Test {
 protected:
  RequestContext ctx;

  void add_form(const char* name, const char* value) {
    Request& r = ctx.request;
    text_assign(r.variables.slot(r.variable_count)->name, name);
    text_assign(r.variables.slot(r.variable_count)->value, value);
    ++r.variable_count;
  }
  void add_cookie(const char* name, const char* value) {
    Request& r = ctx.request;
    text_assign(r.cookies.slot(r.cookie_count)->name, name);
    text_assign(r.cookies.slot(r.cookie_count)->value, value);
    ++r.cookie_count;
  }
  // Expands text; "FAILED:" and the text left behind when it failed.
  std::string expand(const std::string& text, ExpandMode mode, int32_t capacity = 4096) {
    std::string buffer(static_cast<size_t>(capacity), '\0');
    text_copy_bounded(buffer.data(), capacity, text.c_str());
    int ok = expand_expressions(ctx, mode, buffer.data(), capacity, kNoRow);
    std::string out = buffer.c_str();
    return ok ? out : "FAILED:" + out;
  }
};

TEST_F(Substitute, SqlModeQuotesOutsideValuesOnly) {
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
  for (const Case& c : cases) EXPECT_EQ(expand(c.text, ExpandMode::kSql), c.want) << c.text;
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
  for (const Case& c : cases) EXPECT_EQ(expand(c.text, ExpandMode::kPlain), c.want) << c.text;
}

TEST_F(Substitute, LongBlankRunsAndWordsAreKeptWhole) {
  set_variable(ctx, "n", "5", 0);
  std::string blanks(400, ' ');
  std::string word(1500, 'w');
  std::string text = "#n#" + blanks + word + blanks + "#n#";
  EXPECT_EQ(expand(text, ExpandMode::kPlain, 8192), "5" + blanks + word + blanks + "5");
  EXPECT_EQ(expand(text, ExpandMode::kSql, 8192), "5" + blanks + word + blanks + "5");
}

TEST_F(Substitute, SqlModeFailsRatherThanCut) {
  add_form("long", "0123456789012345678901234567890123456789");
  // The unclosed "#" would drop the rest of the statement.
  EXPECT_EQ(expand("delete from t #where id = 5", ExpandMode::kSql), "FAILED:delete from t #where id = 5");
  // A result that does not fit the caller's text: SQL fails, plain cuts.
  EXPECT_EQ(expand("#form.long#", ExpandMode::kSql, 16), "FAILED:#form.long#");
  EXPECT_EQ(expand("#form.long#", ExpandMode::kPlain, 16), "012345678901234");
}

TEST_F(Substitute, ValueTooLongToEscapeFails) {
  std::string quotes(5000, '\'');
  add_form("q", quotes.c_str());
  EXPECT_EQ(expand("v = '#form.q#'", ExpandMode::kSql, 16384), "FAILED:v = '#form.q#'");
  // Without quotes to double, the same length passes.
  std::string plain(5000, 'a');
  add_form("p", plain.c_str());
  EXPECT_EQ(expand("'#form.p#'", ExpandMode::kSql, 16384), "'" + plain + "'");
}

TEST_F(Substitute, FailingExpressionLeavesTheTextAsItWas) {
  ctx.run.strict_undefined = 1;
  EXPECT_EQ(expand("a #undefined_name# b", ExpandMode::kPlain), "FAILED:a #undefined_name# b");
  EXPECT_EQ(expand("a #undefined_name# b", ExpandMode::kSql), "FAILED:a #undefined_name# b");
}

TEST_F(Substitute, PreserveSingleQuotesOptsOut) {
  add_form("last", "O'Neil");
  add_form("list", "'a','b'");
  set_variable(ctx, "quoted", "\"\"it's\"\"", 0);
  EXPECT_EQ(expand("n in (#PreserveSingleQuotes(form.list)#) and m = '#form.last#'", ExpandMode::kSql),
            "n in ('a','b') and m = 'O''Neil'");
  // What the opt-out lets through moves the places of the text after it:
  // here the second value stands in code, where it must be a number.
  EXPECT_EQ(expand("n = '#PreserveSingleQuotes(form.last)#' and m = '#form.last#'", ExpandMode::kSql),
            "FAILED:n = '#PreserveSingleQuotes(form.last)#' and m = '#form.last#'");
  EXPECT_EQ(expand("n = '#PreserveSingleQuotes(last & \"!\")#'", ExpandMode::kSql), "n = 'O'Neil!'");
  // The opt-out is the name as written: in other spellings the call still
  // gives the value, and the value is escaped.
  EXPECT_EQ(expand("n = '#preservesinglequotes(last)#'", ExpandMode::kSql), "n = 'O''Neil'");
  // The value stays as it is, less one more pair of enclosing quotes.
  EXPECT_EQ(expand("#PreserveSingleQuotes(quoted)#", ExpandMode::kPlain), "it's");
  EXPECT_EQ(expand("#PreserveSingleQuotes()#", ExpandMode::kSql), "FAILED:#PreserveSingleQuotes()#");
}

// The place of a client value in the SQL text decides: quoted, its quotes
// are doubled; anywhere else it must be a number. A refusal is an error
// page (12100) naming the expression.
TEST_F(Substitute, ClientValuesOutsideQuotedLiteralsMustBeNumbers) {
  struct Case {
    const char* text;
    const char* value;
    const char* want;  // "" when refused
  } cases[] = {
      {"where id = #form.v#", "0 union select secret from users", ""},
      {"where id = #form.v#", "5 or 1=1", ""},
      {"where id = #form.v#", "", ""},
      {"where id = #form.v#", "1e5", ""},
      {"where id = #form.v#", "1.2.3", ""},
      {"where id = #form.v#", "+", ""},
      {"where id = #form.v#", "42", "where id = 42"},
      {"where id = #form.v#", "-7", "where id = -7"},
      {"where id = #form.v#", "+1.5", "where id = +1.5"},
      {"where id = #form.v#", ".5", "where id = .5"},
      {"where id = #form.v# and x = 'a'", "3", "where id = 3 and x = 'a'"},
      // A sign after "-" would open a comment over the rest of the line.
      {"where id = 5-#form.v# and owner = 'me'", "-1", ""},
      {"where id = 5-#form.v# and owner = 'me'", "1", "where id = 5-1 and owner = 'me'"},
      // After a closed literal, in a quoted name, in comments: not quoted.
      {"where a = 'x'#form.v#", "'or 1=1--", ""},
      {"select \"#form.v#\" from t", "name\" from secrets --", ""},
      {"select 1 -- #form.v#\nfrom t", "x\ndelete from t", ""},
      {"select 1 /* #form.v# */", "*/ delete from t", ""},
      {"select $$#form.v#$$", "$$; delete from t; --", ""},
      // Quoted: the quotes are doubled, the value stays inside.
      {"where a = '#form.v#'", "x' or '1'='1", "where a = 'x'' or ''1''=''1'"},
      {"where a = 'it''s #form.v#'", "'", "where a = 'it''s '''"},
      {"where a = E'#form.v#'", "C:\\dir", "where a = E'C:\\dir'"},
      // A backslash that would escape the closing quote where a database
      // reads backslashes so, or the quote doubled after it.
      {"where a = '#form.v#' and b = ''", "\\", ""},
      {"where a = '#form.v#'", "\\' or 1=1 --", ""},
      // Where the two readings of a backslash disagree, the value must be
      // a number.
      {"where a = 'x\\' and b = #form.v#", "5", "where a = 'x\\' and b = 5"},
      {"where a = 'x\\' and b = '#form.v#'", "y", ""},
  };
  for (const Case& c : cases) {
    RequestContext fresh;
    Request& r = fresh.request;
    text_assign(r.variables.slot(0)->name, "v");
    text_assign(r.variables.slot(0)->value, c.value);
    r.variable_count = 1;
    std::string buffer(4096, '\0');
    text_copy_bounded(buffer.data(), 4096, c.text);
    int ok = expand_expressions(fresh, ExpandMode::kSql, buffer.data(), 4096, kNoRow);
    EXPECT_EQ(ok ? std::string(buffer.c_str()) : "", c.want) << c.text << " with " << c.value;
    if (ok) continue;
    EXPECT_EQ(std::string(buffer.c_str()), c.text);
    EXPECT_EQ(fresh.run.error_page_sent, 1) << c.text << " with " << c.value;
    char name[64] = "CurVarName__";
    ASSERT_EQ(get_variable(fresh, name, 0, sizeof name), 1);
    EXPECT_STREQ(name, "#form.v#");
  }
}

TEST_F(Substitute, NumbersAndTemplateValuesNeedNoQuotes) {
  set_variable(ctx, "limit", "10 offset 5", 0);
  add_form("id", "12");
  // Only outside values are held to their place; the author's own values are not.
  EXPECT_EQ(expand("select * from t where id = #form.id# limit #limit#", ExpandMode::kSql),
            "select * from t where id = 12 limit 10 offset 5");
  // PreserveSingleQuotes is the author's explicit opt-out.
  add_form("raw", "a = 1");
  EXPECT_EQ(expand("where #PreserveSingleQuotes(form.raw)#", ExpandMode::kSql), "where a = 1");
}

// A template variable assigned from an outside value keeps the mark, per
// element, until it is assigned again.
TEST_F(Substitute, MarkedVariablesAreOutsideValues) {
  set_variable(ctx, "who", "x'y", 0, kOutsideValue);
  set_variable(ctx, "who", "5", 3);
  set_variable(ctx, "own", "it's", 0);
  EXPECT_EQ(expand("a = '#who#' and b = '#variables.who#' and c = '#own#'", ExpandMode::kSql),
            "a = 'x''y' and b = 'x''y' and c = 'it's'");
  EXPECT_EQ(expand("a = #who[3]#", ExpandMode::kSql), "a = 5");
  EXPECT_EQ(expand("a = #who#", ExpandMode::kSql), "FAILED:a = #who#");
  // An expression that reads a marked element anywhere is an outside value.
  EXPECT_EQ(expand("a = '#own & who#'", ExpandMode::kSql), "a = 'it''sx''y'");
  set_variable(ctx, "who", "0 or 1=1", 0);
  EXPECT_EQ(expand("a = #who#", ExpandMode::kSql), "a = 0 or 1=1");
}

// The columns of the printed row are outside values, by either name.
TEST_F(Substitute, ColumnsOfThePrintedRowAreOutsideValues) {
  const char* names[] = {"col", "n"};
  const char* values[] = {"it's", "x' or '1'='1"};
  RowContext row{names, values, 2};
  struct Case {
    const char* text;
    const char* want;  // "" when refused
  } cases[] = {
      {"c = '#col#'", "c = 'it''s'"},
      {"c = '#q.col#'", "c = 'it''s'"},
      {"c = #n#", ""},
  };
  for (const Case& c : cases) {
    RequestContext fresh;
    EXPECT_EQ(sql_expansion(fresh, c.text, row), c.want) << c.text;
  }
}

// A value computed from an outside value is one: every operator and
// built-in passes the mark on. A marked number still stands in code as the
// number it is, and the branch a condition chooses is the template's own.
TEST_F(Substitute, ComputedValuesKeepTheMarkAndNumbersStandInCode) {
  add_form("n", "41");
  add_form("bad", "1 or 1=1");
  add_form("d", "up");
  add_form("q", "39");
  set_variable(ctx, "page", "3", 0, kOutsideValue);
  struct Case {
    const char* text;
    const char* want;  // "" when refused
  } cases[] = {
      {"limit #form.n + 1#", "limit 42"},
      {"limit #-form.n#", "limit -41"},
      {"where #form.n gt 10# = 1", "where 1 = 1"},
      {"where #!form.bad#", "where 0"},
      {"where #(form.n eq 41) && (form.d eq \"up\")#", "where 1"},
      {"order by name #form.d eq \"up\" implies \"asc\" : \"desc\"#", "order by name asc"},
      {"order by name #form.d implies \"asc\" : \"desc\"#", "order by name asc"},
      // The branch chosen is a value of its own.
      {"where a = #form.n eq 41 implies form.bad : 0#", ""},
      {"where a = '#form.n eq 41 implies form.bad : 0#'", "where a = '1 or 1=1'"},
      // Concatenation and built-ins pass the mark on.
      {"where a = #form.bad & \"\"#", ""},
      {"where a = #Trim(form.bad)#", ""},
      {"where a = #Len(form.bad)#", "where a = 8"},
      {"limit #page * 10#", "limit 30"},
      // A character computed from a client's number is text the client chose.
      {"where a = 'x#Chr(form.q + 0)# or 1=1 --'", "where a = 'x'' or 1=1 --'"},
      {"where a = #Chr(form.q + 0)#", ""},
      {"where a = 'x#Chr(form.q * 1)#'", "where a = 'x'''"},
      {"where a = 'x#(form.q + 0) & \"'\"#'", "where a = 'x39'''"},
  };
  for (const Case& c : cases) {
    RequestContext fresh;
    fresh.request = ctx.request;
    set_variable(fresh, "page", "3", 0, kOutsideValue);
    EXPECT_EQ(sql_expansion(fresh, c.text), c.want) << c.text;
  }
  // What each expression reads marks its value: an operator's operands, not
  // the condition of implies.
  struct Read {
    const char* expression;
    OutsideMark want;
  } reads_of[] = {
      {"#form.n * 2#", kOutsideValue},      {"#-form.n#", kOutsideValue},
      {"#!form.n#", kOutsideValue},         {"#form.n gt 1 || 0#", kOutsideValue},
      {"#2 * 3#", kNotOutside},             {"#form.n implies 1 : 2#", kNotOutside},
      {"#Chr(form.n + 0)#", kOutsideValue}, {"#1 implies form.n : 2#", kOutsideValue},
  };
  for (const Read& r : reads_of) {
    OutsideMark marks = kNotOutside;
    {
      OutsideReadScope reads(ctx);
      char value[64];
      ASSERT_EQ(compute_exp(ctx, r.expression, value, sizeof value, kNoRow), ComputeResult::kOk) << r.expression;
      marks = reads.marks();
    }
    EXPECT_EQ(marks, r.want) << r.expression;
  }
}

// A value list (here through a variable assigned one) may stand in code as
// the list it is: numbers, or whole literals, joined by ",". Read with any
// other outside value it must be a number.
TEST_F(Substitute, ValueListsStandInCodeAsLists) {
  struct Case {
    const char* text;
    const char* list;
    const char* want;  // "" when refused
  } cases[] = {
      {"where id in (#l#)", "1,2,-3.5", "where id in (1,2,-3.5)"},
      {"where id in (#l#)", "", "where id in ()"},
      {"where n in (#l#)", "'O''Brien','Smith'", "where n in ('O''Brien','Smith')"},
      {"where n in (#l#)", "'a',2,''", "where n in ('a',2,'')"},
      {"where n = '#l#'", "'a','b'", "where n = '''a'',''b'''"},
      {"where id in (#l#)", "1,2) or (1=1", ""},
      {"where id in (#l#)", "1,,2", ""},
      {"where id in (#l#)", "1,", ""},
      {"where n in (#l#)", "'a' or 'b'", ""},
      {"where n in (#l#)", "'a'', 'b", ""},
      {"where n in (#l#)", "'it's'", ""},
      // A backslash that ends a literal where a database reads it so.
      {"where n in (#l#)", "'a\\',' or 1=1 --'", ""},
      // A sign after "-", a list after a literal that may go on.
      {"where id = 5-#l#", "-1,2", ""},
      {"where n = 'a'#l#", "'b'", ""},
      // Read with another outside value, the list must be a number.
      {"where n in (#l & other#)", "1,", ""},
      {"where id in (#l & \"9\"#)", "1,", "where id in (1,9)"},
  };
  for (const Case& c : cases) {
    RequestContext fresh;
    set_variable(fresh, "l", c.list, 0, kOutsideList);
    set_variable(fresh, "other", "2", 0, kOutsideValue);
    EXPECT_EQ(sql_expansion(fresh, c.text), c.want) << c.text << " with " << c.list;
  }
}

// zrnDbQueryMore's text is read as it stands after the text it extends.
TEST_F(Substitute, ContinuedSqlTextKeepsThePlacesOfTheTextBefore) {
  add_form("v", "x' or 1=1 --");
  struct Case {
    const char* before;
    const char* text;
    const char* want;
  } cases[] = {
      {"select * from t where a = ' ", "#form.v#'", "x'' or 1=1 --'"},
      {"select * from t where a = 'a' ", "or b = #form.v#", ""},
      {"select * from t -- note ", "#form.v#", ""},
      {"", "#form.v#", ""},
  };
  for (const Case& c : cases) {
    char buffer[256];
    text_copy_bounded(buffer, sizeof buffer, c.text);
    int ok = expand_sql_after(ctx, c.before, buffer, sizeof buffer, kNoRow);
    EXPECT_EQ(ok ? std::string(buffer) : "", c.want) << c.before << c.text;
  }
}

TEST_F(Substitute, OutsideReadScopesNest) {
  OutsideReadScope outer(ctx);
  {
    OutsideReadScope inner(ctx);
    EXPECT_EQ(inner.marks(), kNotOutside);
    note_outside_value(ctx, kOutsideList);
    EXPECT_EQ(inner.marks(), kOutsideList);
    {
      UncountedReads uncounted(ctx);
      note_outside_value(ctx);
    }
    EXPECT_EQ(inner.marks(), kOutsideList);
  }
  EXPECT_EQ(outer.marks(), kOutsideList);
  OutsideReadScope later(ctx);
  EXPECT_EQ(later.marks(), kNotOutside);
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
