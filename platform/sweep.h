// Removing left-behind files from a folder.
//
// remove_files_in walks one folder (not its subfolders) and removes each
// regular file whose name the caller's test accepts and that was last
// modified before a given time. Symbolic links and other non-regular
// entries are never removed or followed; names are removed relative to the
// folder that was opened, so a folder renamed or replaced while the walk
// runs cannot send a removal elsewhere.
//
// remove_folder_at removes a whole folder of the caller's own (one that
// only its owner could write to) the same careful way: the folder is opened
// without following a symbolic link, and its entries are removed relative
// to it, a symbolic link as a name, never followed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>

namespace zrn {

// Tells whether a file name (without folder) is one to remove.
using FileNameTest = bool (*)(const char* name);

// Removes the matching regular files of folder modified before
// modified_before (seconds since the epoch). The number removed, or -1 when
// the folder cannot be read.
int32_t remove_files_in(const char* folder, FileNameTest matches, std::time_t modified_before);

// Removes the folder name of the open folder parent_fd, owned by owner,
// with every entry in it that is not a folder (a folder inside is not
// entered, so it keeps its parent). true when the folder is gone; false
// when name is no folder of owner (a symbolic link, a file, another
// user's folder) or could not be emptied.
bool remove_folder_at(int parent_fd, const char* name, uid_t owner);

// Every name matches (for a folder that holds nothing but the caller's own files).
bool any_file_name(const char* name);

}  // namespace zrn
