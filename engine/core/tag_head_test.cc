// The head reader over the keyword rows: what each keyword of the query,
// print, mail and table heads hands its setter, and which heads fail.
#include "engine/core/tag_head.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/context.h"

namespace zrn {
namespace {

// Reads a head (the text after the tag name) over rows with a buffer of
// size; the keywords found as "field:value;" and the result.
template <class Keyword>
std::string read_head(const KeywordRows& rows, const std::string& head, int32_t size) {
  Parser p;
  Source src = Source::of_text(head.c_str());
  std::string value(static_cast<size_t>(size), '\0');
  std::string got;
  int ok = read_keyword_head<Keyword>(p, src, rows, value.data(), size, [&](Keyword keyword, char* given) {
    got += std::to_string(static_cast<int>(keyword)) + ":" + given + ";";
    return 1;
  });
  return (ok ? "ok " : "failed ") + got;
}

// A value text of count words of 99 characters (a token holds at most
// 1,023): 100 * count - 1 characters.
std::string words(int count) {
  std::string text(99, 'w');
  for (int i = 1; i < count; ++i) text += " " + std::string(99, 'w');
  return text;
}

std::string table_head(const std::string& head) {
  return read_head<PrintTableKeyword>(print_table_keywords(), head, kTokenBufferSize);
}

std::string field(PrintTableKeyword keyword, const std::string& value) {
  return std::to_string(static_cast<int>(keyword)) + ":" + value + ";";
}

TEST(KeywordHead, TableHeadKeywords) {
  using K = PrintTableKeyword;
  const std::string long_value(kTokenBufferSize, 'x');
  struct Case {
    const char* what;
    std::string head;
    std::string expected;
  } cases[] = {
      {"flags alone", " HTMLTable Border ColHeaders>", "ok " + field(K::kHtmlTable, "") +
                                                           field(K::kBorder, "") + field(K::kColHeaders, "")},
      {"case ignored", " qUERY = q1 border>", "ok " + field(K::kQuery, "q1") + field(K::kBorder, "")},
      {"quoted value keeps its blanks", " File = \"a b.txt\">", "ok " + field(K::kFile, "a b.txt")},
      {"lone sign joined", " MaxRows = - 5 ColSpacing=3>",
       "ok " + field(K::kMaxRows, "-5") + field(K::kColSpacing, "3")},
      {"unknown keywords passed over", " Colour = red Border>", "ok " + field(K::kBorder, "")},
      {"any token in the place of =", " Password : secret Delimiter x ;>",
       "ok " + field(K::kPassword, "secret") + field(K::kDelimiter, ";")},
      {"later value repeated", " Query = a Query = b>", "ok " + field(K::kQuery, "a") + field(K::kQuery, "b")},
      {"missing =", " Query q1>", "failed "},
      {"ends before >", " Border Query = q1", "failed " + field(K::kBorder, "") + field(K::kQuery, "q1")},
      {"ends after =", " Query =", "failed "},
      {"value too long", " File = " + long_value + ">", "failed "},
      {"value just fits", " File = " + long_value.substr(1) + ">", "ok " + field(K::kFile, long_value.substr(1))},
  };
  for (const Case& c : cases) EXPECT_EQ(table_head(c.head), c.expected) << c.what;
}

TEST(KeywordHead, ColumnAlignTakesAnyTokenWidthNeedsEquals) {
  auto column = [](const std::string& head) {
    return read_head<PrintTableColKeyword>(print_table_col_keywords(), head, kTokenBufferSize);
  };
  EXPECT_EQ(column(" Align ~ right Text = \"#a#\">"), "ok 3:right;1:#a#;");
  EXPECT_EQ(column(" Width ~ 5>"), "failed ");
  EXPECT_EQ(column(" header=H width=+7>"), "ok 2:H;0:+7;");
}

// The print heads read their values into 4,096 characters, MaxRows into
// 1,024.
TEST(KeywordHead, PrintValueSizes) {
  auto print = [](const std::string& head) {
    return read_head<PrintKeyword>(print_keywords(), head, 4096);
  };
  EXPECT_EQ(print(" Subject = \"" + words(40) + "\">"), "ok 5:" + words(40) + ";");
  EXPECT_EQ(print(" Subject = \"" + words(41) + "\">"), "failed ");
  EXPECT_EQ(print(" Query = \"" + words(20) + "\">"), "ok 0:" + words(20) + ";");
  EXPECT_EQ(print(" MaxRows = \"" + words(20) + "\">"), "failed ");
  EXPECT_EQ(print(" SendMode = now PreFormat x ON>"), "ok 9:now;12:ON;");
}

// MaxRows of zrnDbQuery is read on by its setter: the reader hands it over
// right after the keyword. Sql takes 16,383 characters, Name 1,023.
TEST(KeywordHead, QueryHead) {
  auto query = [](const std::string& head) {
    return read_head<DbQueryKeyword>(db_query_keywords(), head, 16384);
  };
  EXPECT_EQ(query(" name = n MaxRows debug>"), "ok 1:n;4:;0:;");
  EXPECT_EQ(query(" Sql = \"" + words(100) + "\">"), "ok 3:" + words(100) + ";");
  EXPECT_EQ(query(" Name = \"" + words(11) + "\">"), "failed ");
  EXPECT_EQ(query(" DataSource d>"), "failed ");
}

// A setter that fails ends the head.
TEST(KeywordHead, FailingSetterEndsTheHead) {
  Parser p;
  const char* head = " Border HTMLTable>";
  Source src = Source::of_text(head);
  char value[kTokenBufferSize];
  int calls = 0;
  int ok = read_keyword_head<PrintTableKeyword>(p, src, print_table_keywords(), value, sizeof value,
                                                [&](PrintTableKeyword, char*) {
                                                  ++calls;
                                                  return 0;
                                                });
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(calls, 1);
}

// The heads of the file, program and socket tags: each keyword of the tag's
// rows goes to its key (by the key's place in the tag's keyword enum), read
// plain or signed and bounded as the key says; other tokens are passed over.
TEST(KeywordHead, KeysOfTheFileProgramAndSocketTags) {
  auto ctx = std::make_unique<RequestContext>();
  std::vector<std::string> buffers;
  auto keys_of = [&](std::initializer_list<const char*> names) {
    buffers.assign(names.size(), std::string(kTokenBufferSize, '\0'));
    std::vector<TagKeyword> keys;
    for (const char* name : names) keys.push_back({name, buffers[keys.size()].data(), kTokenBufferSize});
    return keys;
  };
  auto read = [&](const KeywordRows& rows, std::vector<TagKeyword> keys, const std::string& head) {
    Parser p;
    std::string got = read_tag_head(*ctx, p, head.c_str(), rows, keys.data(), keys.size()) ? "ok" : "failed";
    for (const TagKeyword& key : keys) {
      if (key.given) got += std::string(" ") + key.name + "=" + key.value;
    }
    return got;
  };
  auto file_open = [&] { return keys_of({"name", "mode", "lock", "as", "Password", "ret"}); };
  const std::string fits(kTokenBufferSize - 1, 'x');
  EXPECT_EQ(read(file_open_keywords(), file_open(), " NAME = \"a.txt\" pASSWORD = p Colour = red ret = r>"),
            "ok name=a.txt Password=p ret=r");
  EXPECT_EQ(read(file_open_keywords(), file_open(), " name x>"), "failed");
  EXPECT_EQ(read(file_open_keywords(), file_open(), " name = \"" + fits + "x\">"), "failed");
  EXPECT_EQ(read(file_open_keywords(), file_open(), " name = \"" + fits + "\">"), "ok name=" + fits);
  EXPECT_EQ(read(file_move_keywords(), keys_of({"from", "to", "fromPassword", "toPassword", "ret"}),
                 " FromPassword = f to = b>"),
            "ok to=b fromPassword=f");
  std::vector<TagKeyword> run = keys_of({"exe", "type", "inpara", "outvar", "timeout", "password"});
  run[4].signed_value = true;
  EXPECT_EQ(read(run_keywords(), run, " TimeOut = - 5 Exe = p>"), "ok exe=p timeout=-5");
  EXPECT_EQ(read(run_keywords(), run, " OutFile = \"o.txt\" Exe = p>"), "ok exe=p");  // the checker's alone
  EXPECT_EQ(read(socket_close_keywords(), keys_of({"Handle", "RetVar"}), " Text = t Handle = #h#>"),
            "ok Handle=#h#");
  EXPECT_EQ(read(socket_text_keywords(true), keys_of({"Handle", "RetVar", "Text"}), " text = v>"), "ok Text=v");
}

}  // namespace
}  // namespace zrn
