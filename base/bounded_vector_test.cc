#include "base/bounded_vector.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace zrn {
namespace {

// Entries are addressed as in a fixed table: writing one fills the gap
// before it with empty items, reading past the stored ones gives an empty
// item, and the limit refuses the entry at its count.
TEST(BoundedVector, BehavesLikeAFixedTableOfItsLimit) {
  BoundedVector<HeapText, 40> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), nullptr);  // nothing allocated for an empty list
  ASSERT_NE(list.slot(2), nullptr);
  text_assign(*list.slot(2), "two");
  EXPECT_EQ(list.size(), 3);
  EXPECT_TRUE(list[0].is_null());
  EXPECT_STREQ(list[2].get(), "two");
  EXPECT_TRUE(list[3].is_null());
  EXPECT_TRUE(list[-1].is_null());
  EXPECT_TRUE(list[400].is_null());
  // Growing in steps keeps what was stored.
  for (int32_t i = 3; i < 40; ++i) text_assign(*list.slot(i), i == 39 ? "last" : "x");
  EXPECT_EQ(list.size(), 40);
  EXPECT_STREQ(list[2].get(), "two");
  EXPECT_STREQ(list[39].get(), "last");
  EXPECT_EQ(list.slot(40), nullptr);
  EXPECT_EQ(list.slot(-1), nullptr);
  EXPECT_EQ(list.size(), 40);

  BoundedVector<HeapText, 40> copy = list;
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list[2].is_null());
  EXPECT_STREQ(copy[2].get(), "two");
  EXPECT_EQ(copy.size(), 40);
}

}  // namespace
}  // namespace zrn
