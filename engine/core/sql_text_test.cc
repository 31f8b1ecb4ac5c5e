#include "engine/core/sql_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zrn {
namespace {

// The place of each character as a letter: c code, l literal, n name,
// m comment, d dollar quote.
std::string places(const std::string& text, bool backslash_escapes) {
  static const char kLetters[] = {'c', 'l', 'n', 'm', 'd'};
  SqlReader reader(backslash_escapes);
  std::string out;
  for (char c : text) out += kLetters[static_cast<int>(reader.read(c))];
  return out;
}

TEST(SqlReader, TellsWhereEachCharacterStands) {
  struct Case {
    const char* text;
    const char* standard;   // a backslash is an ordinary character
    const char* backslash;  // a backslash escapes the next one
  } cases[] = {
      {"a 'b' c", "cclllcc", "cclllcc"},
      {"'it''s'x", "lllllllc", "lllllllc"},
      {"'a\\'b'", "llllcl", "llllll"},
      {"\"n\"\"m\"x", "nnnnnnc", "nnnnnnc"},
      {"1 -- 'x\n2", "cccmmmmmc", "cccmmmmmc"},
      {"1-2", "ccc", "ccc"},
      {"1 /* '*/'", "cccmmmmml", "cccmmmmml"},
      {"$$a'$$'", "cdddddl", "cdddddl"},
      {"$q$ $$ $q$x", "ccddddddddc", "ccddddddddc"},
      {"$1 'x'", "ccclll", "ccclll"},
      {"a$b$ 'x'", "ccccclll", "ccccclll"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(places(c.text, false), c.standard) << c.text;
    EXPECT_EQ(places(c.text, true), c.backslash) << c.text;
  }
}

TEST(SqlReader, PlaceSettledAndOpenAtTheEnd) {
  struct Case {
    const char* text;
    SqlPlace place;
    bool settled;
    bool open;
  } cases[] = {
      {"where a = '", SqlPlace::kLiteral, true, true},
      {"where a = 'x'", SqlPlace::kCode, false, false},  // a quote may follow
      {"where a = 'x' ", SqlPlace::kCode, true, false},
      {"where a = 5-", SqlPlace::kCode, false, false},  // a "-" may open a comment
      {"where a = 5 /* x", SqlPlace::kComment, true, true},
      {"where a = 5 -- x", SqlPlace::kComment, true, false},
      {"select \"", SqlPlace::kName, true, true},
      {"select $$", SqlPlace::kDollarQuote, true, true},
  };
  for (const Case& c : cases) {
    SqlReader reader(false);
    reader.read(c.text, std::char_traits<char>::length(c.text));
    EXPECT_EQ(reader.place(), c.place) << c.text;
    EXPECT_EQ(reader.settled(), c.settled) << c.text;
    EXPECT_EQ(reader.open(), c.open) << c.text;
  }
  // Under the backslash reading a backslash waits for the character it escapes.
  SqlReader reader(true);
  reader.read("'x\\", 3);
  EXPECT_EQ(reader.place(), SqlPlace::kLiteral);
  EXPECT_FALSE(reader.settled());
}

TEST(SqlText, StatementWordsAreWholeWordsInCode) {
  struct Case {
    const char* sql;
    unsigned words;
  } cases[] = {
      {"insert into t values ('undeleted rows')", kSqlInsertWord},
      {"insert into t values ('delete')", kSqlInsertWord},
      {"SELECT last_update, deleted FROM t", kSqlSelectWord},
      {"select 1 -- delete\n", kSqlSelectWord},
      {"select 1 /* update */", kSqlSelectWord},
      {"select \"delete\" from t", kSqlSelectWord},
      {"select $x$ update $x$", kSqlSelectWord},
      {"Delete FROM t WHERE id IN (select id from u)", kSqlDeleteWord | kSqlSelectWord},
      {"update t set a = 1", kSqlUpdateWord},
      // A word that either reading of backslashes finds in code counts.
      {"select 'a\\' ; delete from t; --'", kSqlSelectWord | kSqlDeleteWord},
      {"", 0u},
  };
  for (const Case& c : cases) EXPECT_EQ(sql_statement_words(c.sql), c.words) << c.sql;
}

TEST(SqlText, ALiteralBodyStaysWholeUnderBothReadings) {
  struct Case {
    const char* body;  // quotes already doubled
    int whole;
  } cases[] = {
      {"O''Brien", 1}, {"", 1}, {"a|b", 1}, {"C:\\dir\\x", 1}, {"--", 1}, {"/*", 1},
      {"x\\", 0},         // a backslash before the closing quote escapes it
      {"x\\''", 0},       // a quote doubled after a backslash: one escaped, one ends
      {"x'", 0},           // an undoubled quote ends the literal
      {"x'' or 1=1", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(sql_literal_stays_whole(c.body), c.whole) << c.body;
}

}  // namespace
}  // namespace zrn
