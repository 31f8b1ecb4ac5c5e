// Share modes among the server's own open files.
//
// A file opened with a share mode denies other opens of the same file
// (the same device and inode, whatever path names it) the access it names:
// while one stream denies reading, no other open may read the file, and
// while it denies writing, no other open may write it. The rule works both
// ways: an open that wants to deny an access fails while another stream of
// the file already has that access. Streams opened with a share mode are
// kept in a table until guarded_fclose closes them; plain guarded opens are
// checked against the table but not entered in it.
//
// Access follows the fopen mode: "r" reads, "w" and "a" write, "+" does
// both. Only this process's own streams take part; other processes are not
// stopped.
#pragma once

#include <cstdio>

namespace zrn {

enum class ShareMode {
  kDenyNone,
  kDenyRead,
  kDenyWrite,
  kDenyReadWrite,
};

// Opens path like open_file (platform/textfile.h) when no stream of the
// table conflicts, and enters the stream in the table. Null with errno
// EACCES on a conflict, or the open's own failure.
FILE* open_file_shared(const char* path, const char* mode, ShareMode share);

// 1 when a plain open of path with mode would not conflict with the table.
int share_allows(const char* path, const char* mode);

// Takes the stream out of the table (nothing happens for a stream that is
// not in it). Call before closing it.
void share_release(FILE* file);

}  // namespace zrn
