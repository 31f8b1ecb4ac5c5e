// How the C library's allocator keeps memory that the server frees, set
// once at start by the server processes (host/server_program.cc).
//
// A request on a database allocates and frees its whole result inside the
// ODBC driver: a block for every cell, and arrays that grow with the rows.
// By default the allocator gives a heap's free top back to the system as
// soon as 128 KB of it lie free, and maps large blocks one by one, so that
// request after request the same memory went back and was faulted in
// again. tune_allocator keeps up to kKeptFreeBytes free at the top of each
// heap and maps only blocks of kMappedBlockBytes or more: the freed memory
// serves the next request, and what the process holds stays bounded by
// the most its requests held at once plus that margin per heap.
#pragma once

#include <cstddef>

namespace zrn {

constexpr size_t kKeptFreeBytes = 32u * 1024 * 1024;
constexpr size_t kMappedBlockBytes = 4u * 1024 * 1024;

// Sets both thresholds. False when the allocator refused either (a build
// with a sanitizer's own allocator, say); the defaults then stay.
bool tune_allocator();

}  // namespace zrn
