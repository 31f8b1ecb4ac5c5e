#include "base/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zrn {
namespace {

TEST(TextCopyBounded, CutsAndAlwaysTerminates) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  text_copy_bounded(buf, 4, "abcdef");
  EXPECT_STREQ(buf, "abc");
  text_copy_bounded(buf, 1, "abcdef");
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "old");
  text_copy_bounded(buf, 4, nullptr);
  EXPECT_STREQ(buf, "");
}

TEST(TextCopyBounded, NonPositiveSizeWritesNothing) {
  char buf[4] = {'k', 'e', 'e', 'p'};
  text_copy_bounded(buf + 2, 0, "abc");
  text_copy_bounded(buf + 2, -5, "abc");
  EXPECT_EQ(std::memcmp(buf, "keep", 4), 0);
}

TEST(TextCatBounded, AppendsWhatFits) {
  char buf[5] = "abc";
  const char* tail = "defg";
  text_cat_bounded(buf, 5, tail);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_STREQ(tail, "defg");
  text_cat_bounded(buf, 5, "z");  // already full
  EXPECT_STREQ(buf, "abcd");
  char over[8] = "abcdefg";  // holds more than the size allows
  text_cat_bounded(over, 4, "z");
  EXPECT_STREQ(over, "abcdefg");
}

TEST(TextFindNocase, Cases) {
  const char* hay = "xAbAB";
  EXPECT_EQ(text_find_nocase(hay, "ab"), hay + 1);
  EXPECT_EQ(text_find_nocase(hay, ""), hay);
  EXPECT_EQ(text_find_nocase("ab", "abc"), nullptr);
  EXPECT_EQ(text_find_nocase("\xe9t\xe9", "\xc9"), nullptr);  // no folding above 0x7f
  EXPECT_NE(text_find_nocase("\xe9t\xe9", "\xe9"), nullptr);
}

TEST(TextCompareNocase, FoldsAsciiOnly) {
  EXPECT_EQ(text_compare_nocase("zrnIf", "ZRNIF"), 0);
  EXPECT_NE(text_compare_nocase("\xe9", "\xc9"), 0);
  EXPECT_LT(text_compare_nocase("a", "B"), 0);
  EXPECT_NE(text_compare_nocase("a", "ab"), 0);
}

TEST(TextSameSecret, WholeTextsWithOrWithoutCase) {
  struct {
    const char* given;
    const char* stored;
    bool ignore_case;
    bool same;
  } cases[] = {
      {"Open Sesame", "Open Sesame", false, true}, {"open sesame", "Open Sesame", false, false},
      {"open sesame", "Open Sesame", true, true},  {"Open", "Open Sesame", false, false},
      {"Open Sesame!", "Open Sesame", true, false}, {"", "", false, true},
      {"", "x", true, false},                       {"\xc4", "\xe4", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_same_secret(c.given, c.stored, c.ignore_case), c.same) << c.given << " / " << c.stored;
  }
}

TEST(TextIsEmpty, Cases) {
  EXPECT_EQ(text_is_empty(nullptr), 1);
  EXPECT_EQ(text_is_empty(""), 1);
  EXPECT_EQ(text_is_empty(" "), 0);
}

TEST(HeapTextSlot, AssignAndAppend) {
  HeapText slot;
  EXPECT_EQ(text_assign(slot, nullptr), 1);
  EXPECT_TRUE(slot.is_null());
  EXPECT_EQ(text_append(slot, "ab"), 1);
  EXPECT_STREQ(slot.get(), "ab");
  EXPECT_EQ(text_assign(slot, nullptr), 1);
  EXPECT_STREQ(slot.get(), "ab");
  EXPECT_EQ(text_append(slot, "cd"), 1);
  EXPECT_STREQ(slot.get(), "abcd");
  EXPECT_EQ(text_assign(slot, ""), 1);
  EXPECT_STREQ(slot.get(), "");
  EXPECT_FALSE(slot.is_null());
}

TEST(HeapTextSlot, AssignFromItsOwnText) {
  HeapText slot;
  text_assign(slot, "hello world");
  EXPECT_EQ(text_assign(slot, slot.get() + 6), 1);
  EXPECT_STREQ(slot.get(), "world");
  EXPECT_EQ(text_append(slot, slot.get()), 1);
  EXPECT_STREQ(slot.get(), "worldworld");
}

TEST(IsAlnumChar, AsciiOnly) {
  EXPECT_TRUE(is_alnum_char('a'));
  EXPECT_TRUE(is_alnum_char('Z'));
  EXPECT_TRUE(is_alnum_char('7'));
  EXPECT_FALSE(is_alnum_char('_'));
  EXPECT_FALSE(is_alnum_char(0xe9));
}

TEST(TextStripEnclosing, StripEnclosingChar) {
  struct Case { const char* text; char ch; int result; const char* after; } cases[] = {
      {"#a#", '#', 1, "a"}, {"##", '#', 1, ""},  {"#", '#', 1, ""},
      {"#a", '#', 0, "#a"}, {"", '#', 0, ""},    {"\"x y\"", '"', 1, "x y"},
  };
  for (const auto& c : cases) {
    char buf[16];
    std::strcpy(buf, c.text);
    EXPECT_EQ(strip_enclosing_char(buf, c.ch), c.result) << c.text;
    EXPECT_STREQ(buf, c.after) << c.text;
  }
}

}  // namespace
}  // namespace zrn
