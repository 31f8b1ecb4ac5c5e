// Temporary file names and the \temp file access entry.
//
// make_temp_name creates a new empty file "zrnx" + random letters in the
// temporary folder ($TMP, else $TMPDIR, else /tmp) exclusively (O_EXCL,
// O_NOFOLLOW, mode 0600) and gives its path, so nobody can take or redirect
// the name between its making and its use: an existing file or symbolic
// link at a candidate name is never opened; the next candidate is tried.
//
// The \temp entry is the first whole file access entry (one the load read
// with all its keys) whose logical path is "\temp" (ASCII case ignored).
// make_temp_file_name also gives the logical name "\Temp\" + the file's
// name and points the entry's physical path at the file's folder until the
// next configuration load.
#pragma once

#include <cstdint>
#include <string>

namespace zrn {

constexpr int32_t kTempNameSize = 256;  // a temporary path with its NUL
constexpr const char* kTempPrefix = "zrnx";
constexpr int32_t kTempNameAttempts = 100;

// A source of candidate names: writes the part after the prefix (letters
// and digits only) into suffix (size bytes). Tests give their own.
using TempSuffixFn = void (*)(char* suffix, int32_t size);

// make_temp_name in the temporary folder with random suffixes. 1 with the
// path in result (kTempNameSize bytes), 0 on failure (result "").
int make_temp_name(char* result);

// The same in folder with suffixes from next_suffix (null: random ones).
int make_temp_name_in(const char* folder, TempSuffixFn next_suffix, char* result);

// Creates path exclusively with mode 0600, never through a symbolic link.
// 1 created (and closed), 0 the name is taken, -1 another failure.
int create_exclusive_file(const char* path);

// Physical path of the \temp entry into result (kTempNameSize bytes): 1, or 0
// when there is no such entry, it has no physical path or it is too long.
int get_temp_folder(char* result);
// Replaces the physical path of the \temp entry by a copy of path; nothing
// happens when there is no such entry.
void set_temp_folder(const char* path);

// A temporary file for an upload or GetTempFileName: 1 with "\Temp\" + the
// file's name in logical and the path in physical (kTempNameSize bytes
// each), 0 without a \temp entry or when no file could be made.
int make_temp_file_name(char* logical, char* physical);

}  // namespace zrn
