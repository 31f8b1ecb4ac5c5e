/*
 * Checks the tag table from both sides: each name looked up by find_tag leads back to its id, near
 * misses lead to kNone, and chosen rows hold the expected kinds. by_tag_id is probed with a small
 * table of its own, partly at compile time, so that a misplaced row there stops the build before a
 * test runs.
 */
#include "lang/tags.h"

#include <gtest/gtest.h>

#include <string>

namespace zrn {
namespace {

// The cast to unsigned char keeps a byte above 127 from reaching change as a negative int.
std::string with_case(const char* name, int (*change)(int)) {
  std::string out(name);
  for (char& ch : out) ch = static_cast<char>(change(static_cast<unsigned char>(ch)));
  return out;
}

TEST(TagTable, EveryNameIsFoundInAnyCase) {
  for (int32_t i = 0; i < kTagCount; ++i) {
    TagId id = static_cast<TagId>(i);
    const char* name = tag_name(id);
    EXPECT_EQ(tag_info(id).id, id);
    EXPECT_EQ(find_tag(name), id) << name;
    // ASCII letters of the two cases lie 32 apart: 'a' (97) becomes 'A' (65). Other characters
    // pass unchanged, and the locale has no say.
    EXPECT_EQ(find_tag(with_case(name, [](int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }).c_str()), id)
        << name;
    EXPECT_EQ(find_tag(with_case(name, [](int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }).c_str()), id)
        << name;
  }
}

TEST(TagTable, OtherWordsAreNoTag) {
  const std::string long_word = "zrn" + std::string(500, 'x');
  // The words are a cut name, a name with a letter or space too many, one without its prefix, and
  // a 503-byte one: only a match of the whole name may count.
  for (const char* word : {"", "z", "zr", "zrn", "zrnI", "zrnIff", "zrnIf ", " zrnIf", "xzrnIf", "If", "zrnSocketSend",
                           "zrnTransaction", "zrnCol", long_word.c_str()}) {
    EXPECT_EQ(find_tag(word), TagId::kNone) << word;
  }
  EXPECT_EQ(find_tag(nullptr), TagId::kNone);
}

TEST(TagTable, KindsOfTheBlocksAndTheirParts) {
  EXPECT_EQ(tag_info(TagId::kIf).kind, TagKind::kBlock);
  EXPECT_EQ(tag_info(TagId::kWhile).kind, TagKind::kBlock);
  EXPECT_EQ(tag_info(TagId::kDbTransaction).kind, TagKind::kBlock);
  EXPECT_EQ(tag_info(TagId::kElse).kind, TagKind::kBlockPart);
  EXPECT_EQ(tag_info(TagId::kPrintTableCol).kind, TagKind::kBlockPart);
  EXPECT_EQ(tag_info(TagId::kSet).kind, TagKind::kSimple);
}

// Rows land at their tag's index whatever their order, and a tag without a
// row keeps its id (with EveryTag::kRequired the build stops there).
struct ProbeRow {
  TagId id;
  int32_t value;
};
// The row written first lands at index 45, the last tag's, and the one written last at index 0.
constexpr TagTable<ProbeRow> kProbe =
    by_tag_id<ProbeRow>({{TagId::kPrintTableCol, 1}, {TagId::kIf, 2}, {TagId::kDbQuery, 3}}, EveryTag::kOptional);
static_assert(kProbe[static_cast<size_t>(TagId::kPrintTableCol)].value == 1);
static_assert(kProbe[static_cast<size_t>(TagId::kIf)].value == 2);
static_assert(kProbe[static_cast<size_t>(TagId::kDbQuery)].value == 3);
static_assert(kProbe[static_cast<size_t>(TagId::kWhile)].value == 0);

TEST(TagTable, EntryIIsTagIs) {
  for (int32_t i = 0; i < kTagCount; ++i) EXPECT_EQ(kProbe[static_cast<size_t>(i)].id, static_cast<TagId>(i));
}

TEST(TagTable, PrefixIgnoresCase) {
  EXPECT_TRUE(has_tag_prefix("zrn"));
  EXPECT_TRUE(has_tag_prefix("ZrNanything"));
  EXPECT_FALSE(has_tag_prefix("zr"));
  EXPECT_FALSE(has_tag_prefix(""));
  EXPECT_FALSE(has_tag_prefix("azrn"));
}

}  // namespace
}  // namespace zrn
