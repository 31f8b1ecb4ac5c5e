/*
 * Checks the generator against known draws and for repeatability and range.
 */
#include "platform/rand.h"

#include <gtest/gtest.h>

namespace zrn {
namespace {

TEST(LibraryRandom, GivesTheLibrarySequenceOfASeed) {
  LibraryRandom one(1);
  // Seed 1 makes the first state 214013 + 2531011 = 2745024, and 2745024 >> 16 is 41.
  for (int32_t expected : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358}) {
    EXPECT_EQ(one.next(), expected);
  }
  LibraryRandom a(12345), b(12345);
  for (int i = 0; i < 1000; ++i) {
    int32_t n = a.next();
    ASSERT_EQ(n, b.next());
    ASSERT_GE(n, 0);
    ASSERT_LE(n, kRandMax);
  }
}

}  // namespace
}  // namespace zrn
