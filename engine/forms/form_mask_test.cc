/*
 * Runs the mask matcher through its two entry points: whole patterns against whole values, and a
 * pattern taken from a rule field's name. A last test uses long inputs to show that the running
 * time stays bounded. The tests need no request context, since the matcher works on plain C
 * strings.
 */
#include "engine/forms/form_mask.h"

#include <string>

#include <gtest/gtest.h>

namespace zrn {
namespace {

TEST(FormMask, PatternsAgainstValues) {
  struct Case {
    const char* pattern;
    const char* value;
    bool matches;
  } cases[] = {
      {"00-00", "12-34", true},   {"00-00", "12x34", false},  {"00-00", "12-345", false},
      {"00-00|0000", "1234", true}, {"00-00|0000", "12-34", true}, {"00-00|0000", "123", false},
      {"00000?", "12345", true},  {"00000?", "1234567", true}, {"00000?", "1234", false},
      {"?", "", true},            {"", "", true},             {"", "x", false},
      {"\\A0", "A1", true},       {"\\A0", "B1", false},      {"\\\\0", "\\1", true},
      {"A", "x", true},           {"A", "-", false},          {"a-a", "ab-", true},
      {"Z9", "q9", true},         {"Z9", "19", false},        {"z", "abcXYZ", true},  {"z", "ab1", false},
      {"C", " ", true},           {"C", "\x7f", false},       {"C", "\x80", true},   {"C", "\t", false},
      {"cx", "anything x", true}, {"cx", "anything", false},  {"xc", "x", true},
      {"a0a", "ab1cd", true},     {"a0a", "abcd", false},     {"?0?0", "12", true},  {"?0?0", "1", false},
      {"ab", "xab", true},       {"ab", "xa", false},        // "a" is a class, "b" a literal
      {"aB", "xyzB", true},       {"0\\", "5", true},         // a trailing backslash adds nothing
      {"x\\|y", "x", true},       {"x\\|y", "x|y", false},    // an escaped bar still separates
      {"|", "", true},
  };
  // The patterns are C++ literals, so "\\A0" is the pattern \A0. The "C" cases test both sides of
  // a class edge: byte 127 is refused and byte 128 accepted.
  for (const Case& c : cases) {
    EXPECT_EQ(mask_match_any(c.pattern, c.value), c.matches) << c.pattern << " / " << c.value;
  }
}

TEST(FormMask, PatternComesFromTheRuleName) {
  EXPECT_TRUE(mask_from_field_name("phone_mask=00-00", "12-34"));
  EXPECT_FALSE(mask_from_field_name("phone_mask=00-00", "1234"));
  // Without an "=" there is no pattern to fail, so any value passes.
  EXPECT_TRUE(mask_from_field_name("phone_mask", "anything"));
  EXPECT_TRUE(mask_from_field_name("eq_mask==0", "=5"));  // the first "=" starts the pattern
}

TEST(FormMask, ManyRepeatsAgainstALongValue) {
  // An exhaustive backtracking search would take for ever here.
  const std::string value(20000, 'a');
  // Each "c" can take any byte of the value, so nearly all positions stay reachable to the end,
  // and the answer is still no because the value holds no digit for the final "0".
  EXPECT_FALSE(mask_match_any(std::string(40, 'c').append("0").c_str(), value.c_str()));
  // Here the letters can be shared among the repeats in a vast number of ways, and one of them is
  // enough.
  EXPECT_TRUE(mask_match_any(std::string(40, 'a').append("z").c_str(), value.c_str()));
  // Both alternatives end in a digit the value lacks, so the second is tried in full after the
  // first has failed.
  EXPECT_FALSE(mask_match_any(std::string(40, 'a').append("0|cc?c0").c_str(), value.c_str()));
}

}  // namespace
}  // namespace zrn
