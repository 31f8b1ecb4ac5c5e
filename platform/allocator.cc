/*
 * Sets glibc's trim and mmap thresholds, trying the second even when the first is refused.
 */
#include "platform/allocator.h"

#include <malloc.h>

namespace zrn {

bool tune_allocator() {
  const bool trim = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeBytes)) == 1;
  const bool map = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockBytes)) == 1;
  return trim && map;
}

}  // namespace zrn
