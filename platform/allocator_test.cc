#include "platform/allocator.h"

#include <malloc.h>

#include <gtest/gtest.h>

namespace zrn {
namespace {

// With the thresholds set, a freed block in the middle of the sizes a
// request uses stays with the process: its memory is not handed back.
TEST(Allocator, FreedMemoryStaysForTheNextRequest) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator serves this build";
#endif
  ASSERT_TRUE(tune_allocator());
  constexpr size_t kBlock = 2u * 1024 * 1024;  // below kMappedBlockBytes: from the heap
  const size_t before = mallinfo2().arena;
  void* block = std::malloc(kBlock);
  ASSERT_NE(block, nullptr);
  static_cast<char*>(block)[kBlock - 1] = 1;
  const size_t grown = mallinfo2().arena;
  EXPECT_GE(grown, before + kBlock);
  std::free(block);
  EXPECT_EQ(mallinfo2().arena, grown);  // kept, not trimmed
}

}  // namespace
}  // namespace zrn
