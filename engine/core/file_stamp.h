// The stamp of a file: what the template cache (engine/core/template_cache.h)
// compares to see that a file is unchanged. Plain values, no state; any
// thread may take one.
#pragma once

#include <cstdint>
#include <string>

namespace zrn {

// The identity and state of a file, as stat sees it (links followed).
struct FileStamp {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, modified_ns = 0, changed_ns = 0;
  bool regular = false;
  bool operator==(const FileStamp&) const = default;
};

// Fills the stamp of the file at os_path. False when it cannot be read.
bool file_stamp(const char* os_path, FileStamp* stamp);

// A stamp taken of the file at os_path, kept for one use ("" when none).
struct TakenStamp {
  std::string os_path;
  FileStamp stamp;
};

}  // namespace zrn
