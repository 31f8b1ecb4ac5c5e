// File path resolution: the one way a template reaches a file.
//
// Every file a template names (the file and profile tags, file tables, file
// insertion and mail attachments of print levels, the code files of zrnEval
// and zrnCheck) is resolved here before it is opened. A path is either
// - relative to the current template's folder: it starts with "./" (or
//   ".\"), and the rest follows the template folder; or
// - logical: the configured File IO entry whose logical path is the longest
//   prefix of it (whole components, ignoring case; of equal lengths the
//   earlier entry) maps it into that entry's physical folder.
// "/" and "\" both separate. A ".\" anywhere else in a path (a "." or ".."
// component) refuses it.
//
// The physical path is made absolute, and resolved with its symbolic links
// followed (a missing file or folder is taken as written below the last
// folder that exists). A logical path must stay below the folder of the
// entry it mapped through. Then the deepest entry whose folder holds the
// resolved file governs it: its passwords and flags decide, so that no outer
// entry and no order of the list can skip an inner entry's password (when
// several entries share that folder, the one the logical path chose decides;
// otherwise they are tried in list order as below).
//
// Access: "r" in the stream mode reads, "w" or "a" writes, "+" does both.
// A read needs the entry's read password (when it has one; exact
// comparison), its read flag and the request's file read permission; a
// write needs the write password, the read and write flags and the
// request's file write permission. Read and write together need both tests.
// A caller without a password passes null, which counts as "".
//
// Refusals write their error page (after "mutex3" is released) and log the
// reason: 10510 no entry, no matching logical path, a refused ".\" or a
// path that leaves its folder or does not fit; 10650/10660 a wrong read or
// write password; 10520 read refused; 10530 write refused.
//
// Every resolution first sets the template variable CurFileName__ to the
// path as the caller gave it, so that error pages can name it; it carries
// the outside marks the caller read to build the path (outside), as every
// variable does that holds text a client chose (engine/core/outside_value.h).
#pragma once

#include <cstdint>

#include "engine/core/limits.h"
#include "engine/core/variable_list.h"

namespace zrn {

struct RequestContext;

// Resolves path for an access of the stream mode. On success writes the
// resolved physical path (operating-system form, absolute, links followed)
// into physical (size bytes) and returns 1; otherwise returns 0 after its
// error page. A path of size characters or more is refused (10510).
int resolve_file_path(RequestContext& ctx, const char* path, char* physical, int32_t size,
                      const char* mode, const char* password, OutsideMark outside);

// Templates open regular files only: true when physical is one, or does
// not exist yet (it may be created). A folder, device or pipe fails like a
// missing file; the open of a pipe would hold the worker until its other
// end came.
bool openable_file(const char* physical);

}  // namespace zrn
