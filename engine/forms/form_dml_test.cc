/*
 * Checks the helpers behind the form INSERT and UPDATE: turning a value into an SQL literal,
 * finding a column in a form fields list and accepting a table name. No statement is built or run.
 * The literal tests pass an otherwise unused request context because sql_literal takes one. The
 * tests share no state, so each can run alone.
 */
#include "engine/forms/form_dml.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/core/context.h"

namespace zrn {
namespace {

TEST(FormDml, LiteralsByColumnType) {
  RequestContext ctx;
  struct Case {
    int16_t type;
    const char* value;
    const char* literal;  // null: refused
  } cases[] = {
      {1, "O'Brien", "'O''Brien'"}, {12, "a|b", "'a|b'"},      {-1, "", "''"},
      {4, "12", "12"},              {4, "12a", "'12a'"},       {4, "", "''"},
      {4, "-1.5", "-1.5"},          {8, "+.5", "+.5"},         {-7, "1", "1"},
      {-5, "1e5", "'1e5'"},         {2, "1.2.3", "'1.2.3'"},   {-2, "7", "7"},
      {9, "1996-10-03", "{d '1996-10-03'}"},
      {10, "10:30:00", "{t '10:30:00'}"},
      {11, "1996-10-03 10:30:00", "{ts '1996-10-03 10:30:00'}"},
      {11, "1996-10-03", "{d '1996-10-03'}"},
      {11, "10:30", "{t '10:30'}"},
      {9, "it's", "{d 'it''s'}"},
      {-3, "41", "NULL"},           {-4, "x", "NULL"},         {0, "x", "NULL"},  {-9, "x", "NULL"},
      {12, "ends\\", nullptr},      {11, "x\\", nullptr},
  };
  for (const Case& c : cases) {
    // The output starts as a non-empty text, so an accepted case also proves that sql_literal
    // replaces what was there and does not append to it. For a refused case only the return value
    // is checked.
    std::string out = "before";
    const int made = sql_literal(ctx, c.type, c.value, out);
    EXPECT_EQ(made, c.literal != nullptr ? 1 : 0) << c.type << " " << c.value;
    if (c.literal != nullptr) {
      EXPECT_EQ(out, c.literal) << c.type << " " << c.value;
    }
  }
}

TEST(FormDml, ALiteralIsNeverCut) {
  RequestContext ctx;
  std::string out;
  // 2,045 characters and two quotes make exactly the limit of 2,047. One character more must be
  // refused, not shortened.
  EXPECT_EQ(sql_literal(ctx, 12, std::string(2045, 'x').c_str(), out), 1);
  EXPECT_EQ(out.size(), 2047u);
  EXPECT_EQ(sql_literal(ctx, 12, std::string(2046, 'x').c_str(), out), 0);
  // Doubled quotes count: 1,022 quotes and one more character need 2,047 + 1.
  EXPECT_EQ(sql_literal(ctx, 12, (std::string(1022, '\'') + "x").c_str(), out), 1);
  // 1,022 quotes double to 2,044 characters; x, y and the two enclosing quotes bring that to
  // 2,048, one over the limit.
  EXPECT_EQ(sql_literal(ctx, 12, (std::string(1022, '\'') + "xy").c_str(), out), 0);
  // The date wrapper costs six characters, four before the value and two after it, so 2,041 is the
  // longest value that fits.
  EXPECT_EQ(sql_literal(ctx, 9, std::string(2041, '1').c_str(), out), 1);  // {d '...'}
  EXPECT_EQ(sql_literal(ctx, 9, std::string(2042, '1').c_str(), out), 0);
  EXPECT_EQ(sql_literal(ctx, 4, std::string(2047, '1').c_str(), out), 1);  // a number stands as written
  EXPECT_EQ(sql_literal(ctx, 4, std::string(2048, '1').c_str(), out), 0);
}

TEST(FormDml, FieldListsNameWholeColumns) {
  struct Case {
    const char* list;
    const char* column;
    bool named;
  } cases[] = {
      {"firstname,city", "city", true},      {"firstname,city", "name", false},
      {"password_hint", "password", false}, {" FirstName , city ", "firstname", true},
      {"a,,b", "b", true},                    {"a,,b", "", true},
      {"", "a", false},                       {"ab", "a", false},
      {"a\tb,c", "a", false},
  };
  // The two commas of "a,,b" enclose an empty entry, which is why the empty column name counts as
  // named there.
  for (const Case& c : cases) EXPECT_EQ(in_field_list(c.list, c.column), c.named) << c.list << " / " << c.column;
}

TEST(FormDml, PlainTableNames) {
  for (const char* name : {"people", "People_2", "_x", "public.people", "s1.t_1"}) {
    EXPECT_TRUE(is_plain_table_name(name)) << name;
  }
  // The last name holds an accented letter as two UTF-8 bytes: only ASCII letters count as plain.
  for (const char* name : {"", "people;", "people ", " people", "a.b.c", ".people", "people.", "peo-ple", "\"people\"",
                           "people--", "pe%ple", "p\xc3\xa9ople"}) {
    EXPECT_FALSE(is_plain_table_name(name)) << name;
  }
}

}  // namespace
}  // namespace zrn
