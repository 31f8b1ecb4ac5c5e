/*
 * Checks the text helpers at their edges: null, empty, exactly full, oversized and non-ASCII
 * input. The tests move from copying and appending in fixed buffers, through counting characters
 * in UTF-8 mixed with stray bytes, to comparisons and the growing HeapText slot. Each test owns
 * its buffers, so tests do not depend on each other. Within a test, though, a call often starts
 * from the text the previous one left, so the order of the lines matters.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zrn {
namespace {

TEST(TextCopyBounded, CutsAndAlwaysTerminates) {
  char buf[8];
  // With no zero byte in the buffer, the comparisons pass only if the copy writes its own
  // terminator. The size counts that terminator: 4 keeps "abc", 1 keeps nothing.
  std::memset(buf, 'x', sizeof buf);
  text_copy_bounded(buf, 4, "abcdef");
  EXPECT_STREQ(buf, "abc");
  text_copy_bounded(buf, 1, "abcdef");
  EXPECT_STREQ(buf, "");
  // Old content makes the null case visible: a null source must empty the buffer, not leave it
  // alone.
  std::strcpy(buf, "old");
  text_copy_bounded(buf, 4, nullptr);
  EXPECT_STREQ(buf, "");
}

TEST(TextCopyBounded, NonPositiveSizeWritesNothing) {
  // There is no terminator here, hence memcmp. Writing starts in the middle so that a zero put at
  // index size - 1 for size 0 would land on buf[1] and show.
  char buf[4] = {'k', 'e', 'e', 'p'};
  text_copy_bounded(buf + 2, 0, "abc");
  text_copy_bounded(buf + 2, -5, "abc");
  EXPECT_EQ(std::memcmp(buf, "keep", 4), 0);
}

TEST(TextCatBounded, AppendsWhatFits) {
  char buf[5] = "abc";
  const char* tail = "defg";
  // Three characters and the terminator take four of the five places, so only "d" goes in.
  text_cat_bounded(buf, 5, tail);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_STREQ(tail, "defg");
  text_cat_bounded(buf, 5, "z");  // already full
  EXPECT_STREQ(buf, "abcd");
  // Text already longer than the size is left whole; appending must not shorten it.
  char over[8] = "abcdefg";  // holds more than the size allows
  text_cat_bounded(over, 4, "z");
  EXPECT_STREQ(over, "abcdefg");
}

// The append at a known length cuts where text_cat_bounded cuts and says
// the length it leaves.
TEST(TextCatBounded, AtAKnownLengthReturnsTheNewLength) {
  char buf[6] = "ab";
  EXPECT_EQ(text_cat_bounded_at(buf, 6, 2, "cd"), 4);
  EXPECT_EQ(text_cat_bounded_at(buf, 6, 4, "efg"), 5);  // one character fits
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(text_cat_bounded_at(buf, 6, 5, "z"), 5);  // already full
  EXPECT_EQ(text_cat_bounded_at(buf, 6, 5, nullptr), 5);
  // Size 0 has no room even for a terminator, so the given length comes back and the buffer stays
  // as it was.
  EXPECT_EQ(text_cat_bounded_at(buf, 0, 0, "z"), 0);
  EXPECT_STREQ(buf, "abcde");
}

TEST(TextChars, CountAndCutWholeCharacters) {
  // Literals are split before e, d and a because a hex escape swallows every hex digit after it.
  // In the third row two of the 11 characters take two bytes each, which gives 13 bytes.
  struct Case {
    const char* text;
    int32_t chars;      // characters of the text
    int32_t prefix_of;  // a cut after this many characters...
    int32_t prefix;     // ...keeps this many bytes
  } cases[] = {
      {"abc", 3, 2, 2},
      {"", 0, 3, 0},
      {"K\xC3\xB6nigstra\xC3\x9F" "e", 11, 11, 13},  // Königstraße
      {"\xC3\x9C\xC3\x9C\xC3\x9C", 3, 2, 4},       // ÜÜÜ
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", 4, 3, 5},   // Łódź
      {"\xE5\x8C\x97\xE4\xBA\xAC", 2, 1, 3},       // two CJK characters
      {"\xF0\x9F\x98\x80x", 2, 1, 4},            // a four-byte character
      {"M\xFCller", 6, 2, 2},                      // Latin-1: one byte, one character
      {"\xA9\xA9", 2, 1, 1},                       // stray continuation bytes
      {"\xC3" "a", 2, 1, 1},                        // a lead byte without its continuation
      {"\xE5\x8C", 1, 1, 2},                       // a character cut short at the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_char_count(c.text, text_len(c.text)), c.chars) << c.text;
    EXPECT_EQ(text_char_prefix(c.text, c.prefix_of), c.prefix) << c.text;
    // Asking for more characters than the text has keeps all its bytes.
    EXPECT_EQ(text_char_prefix(c.text, c.chars + 5), text_len(c.text)) << c.text;
  }
  EXPECT_EQ(text_char_count(nullptr, 3), 0);
  EXPECT_EQ(text_char_count("\xC3\x9C\xC3\x9C", 3), 2);  // a cut inside the second still counts it
}

TEST(TextChars, CounterJoinsACharacterSplitBetweenPieces) {
  // The text is 3 + 2 + 1 + 4 = 10 bytes, so the splits 0 to 10 cut inside every multibyte
  // character and also give an empty piece at either end. The counter has to remember an
  // unfinished character between two calls of add.
  const std::string text = "\xE5\x8C\x97\xC3\x9C" "a\xF0\x9F\x98\x80";
  for (size_t split = 0; split <= text.size(); ++split) {
    CharCounter counter;
    counter.add(text.data(), split);
    counter.add(text.data() + split, text.size() - split);
    EXPECT_EQ(counter.characters, 4) << split;
  }
}

TEST(TextFindNocase, Cases) {
  const char* hay = "xAbAB";
  // The match at index 3 fits too; the first one must win.
  EXPECT_EQ(text_find_nocase(hay, "ab"), hay + 1);
  EXPECT_EQ(text_find_nocase(hay, ""), hay);
  EXPECT_EQ(text_find_nocase("ab", "abc"), nullptr);
  EXPECT_EQ(text_find_nocase("\xe9t\xe9", "\xc9"), nullptr);  // no folding above 0x7f
  EXPECT_NE(text_find_nocase("\xe9t\xe9", "\xe9"), nullptr);
}

TEST(TextCompareNocase, FoldsAsciiOnly) {
  EXPECT_EQ(text_compare_nocase("zrnIf", "ZRNIF"), 0);
  EXPECT_NE(text_compare_nocase("\xe9", "\xc9"), 0);
  // Unfolded, 'a' (0x61) would sort after 'B' (0x42), so the negative result shows that folding
  // comes before ordering.
  EXPECT_LT(text_compare_nocase("a", "B"), 0);
  EXPECT_NE(text_compare_nocase("a", "ab"), 0);
}

TEST(TextSameSecret, WholeTextsWithOrWithoutCase) {
  // Neither a prefix of the stored text nor a longer text that begins with it may pass, and
  // ignoring case does not join the non-ASCII pair in the last row.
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
  // Assigning null reports success but changes nothing: the slot stays null here and keeps "ab"
  // below. Assigning "" does replace the text and leaves a non-null slot.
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
  // The source lies inside the slot's own text, so it must still be readable while the slot is
  // being replaced.
  EXPECT_EQ(text_assign(slot, slot.get() + 6), 1);
  EXPECT_STREQ(slot.get(), "world");
  // Here the source is the text being extended; its end must be fixed before the append overwrites
  // the terminator.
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
  // A lone "#" counts as both opening and closing character, giving 1 and an empty text, while
  // "#a" lacks the closing one and stays unchanged.
  struct Case { const char* text; char ch; int result; const char* after; } cases[] = {
      {"#a#", '#', 1, "a"}, {"##", '#', 1, ""},  {"#", '#', 1, ""},
      {"#a", '#', 0, "#a"}, {"", '#', 0, ""},    {"\"x y\"", '"', 1, "x y"},
  };
  for (const auto& c : cases) {
    // Stripping edits in place, so each literal is first copied to a writable buffer.
    char buf[16];
    std::strcpy(buf, c.text);
    EXPECT_EQ(strip_enclosing_char(buf, c.ch), c.result) << c.text;
    EXPECT_STREQ(buf, c.after) << c.text;
  }
}

}  // namespace
}  // namespace zrn
