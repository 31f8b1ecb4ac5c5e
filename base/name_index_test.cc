/*
 * Checks the index twice: against a fixed table of expected positions, and against a plain scan
 * with text_compare_nocase, which defines the right answer for each probe.
 */
#include "base/name_index.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace zrn {
namespace {

TEST(NameIndex, FindsNamesIgnoringCaseFirstOfEqualNamesWins) {
  // The null entry is skipped but still uses up position 2, so "Len" is found as 4.
  NameIndex index({"zrnIf", "zrnElseIf", nullptr, "ZRNIF", "Len"});
  struct Case {
    const char* name;
    int32_t position;
  } cases[] = {{"zrnif", 0}, {"ZRNIF", 0}, {"zrnElseIF", 1}, {"len", 4}, {"LEN", 4},
               {"zrnI", -1}, {"zrnIff", -1}, {"", -1}, {nullptr, -1}, {"l\xC3\xA9n", -1}};
  for (const Case& c : cases) EXPECT_EQ(index.find(c.name), c.position) << (c.name ? c.name : "(null)");
}

TEST(NameIndex, AnswersLikeTheCaseInsensitiveScan) {
  const char* names[] = {"DecodeCC", "preservesinglequotes", "Len", "[", "a.b"};
  NameIndex index({names[0], names[1], names[2], names[3], names[4]});
  const std::string long_name(200, 'x');
  // "{" and "[" differ only in the bit that separates letter cases, so a folding that went beyond
  // letters would match them. The last two probes are longer than the longest name, 20 bytes, and
  // take the early exit of find.
  const char* probes[] = {"decodecc", "PreserveSingleQuotes", "len ", "{", "A.B", "preservesinglequotesx",
                          long_name.c_str()};
  for (const char* probe : probes) {
    int32_t scanned = -1;
    for (int32_t i = 0; i < 5 && scanned < 0; ++i)
      if (text_compare_nocase(names[i], probe) == 0) scanned = i;
    EXPECT_EQ(index.find(probe), scanned) << probe;
  }
}

}  // namespace
}  // namespace zrn
