// Temporary file names and the \temp file access entry.
//
// The server's temporary names live in the folder of the \temp entry when
// one is configured, so a logical name below "\Temp\" reaches exactly the
// files of that folder; without a \temp entry they live in a private folder
// (mode 0700) that the server makes in the temporary folder ($TMP, else
// $TMPDIR, else /tmp) at start-up and removes at its end. Temporary names
// never change what the \temp entry reaches.
//
// make_temp_name creates a new empty file, the prefix followed by random
// letters and digits, exclusively (O_EXCL, O_NOFOLLOW, mode 0600) and gives
// its path, so nobody can take or redirect the name between its making and
// its use: an existing file or symbolic link at a candidate name is never
// opened; the next candidate is tried.
//
// The \temp entry is the first whole file access entry (one the load read
// with all its keys) whose logical path is "\temp" (ASCII case ignored).
// make_temp_file_name needs it and also gives the logical name "\Temp\" +
// the file's name.
//
// Uploaded files are kept after their request (a template keeps one by
// renaming or copying it), but not for ever: their names ("zrnxup" and
// eight letters or digits, unlike any other temporary name) let
// remove_old_uploads take those that are still in the \temp folder an hour
// after their last change.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "runtime/config.h"

namespace zrn {

constexpr int32_t kTempNameSize = 256;  // a temporary path with its NUL
constexpr const char* kTempPrefix = "zrnx";
constexpr const char* kUploadPrefix = "zrnxup";
constexpr int32_t kTempNameAttempts = 100;
constexpr const char* kPrivateFolderPrefix = "zrnxsvr-";
constexpr std::time_t kUploadKeepSeconds = 3600;  // an upload older than this is removed

// A source of candidate names: writes the part after the prefix (letters
// and digits only) into suffix (size bytes). Tests give their own.
using TempSuffixFn = void (*)(char* suffix, int32_t size);

// Makes the private folder (at start-up). 1 when
// it exists, 0 when it could not be made.
int create_private_temp_folder();
// Removes the private folder and the files in it (at the end of the process).
void remove_private_temp_folder();
// Removes the private folders that ended servers left in the temporary
// folder, with the files in them. The number removed (-1 when the
// temporary folder cannot be read).
int32_t remove_ended_servers_folders();
// The private folder ("" before it was made).
std::string private_temp_folder();

// The folder of the server's temporary names in the system's form: the \temp
// entry's physical path, else the private folder; "" when neither exists.
std::string temp_names_folder();

// A new temporary file with the prefix in the temporary names' folder. 1
// with the path in result (kTempNameSize bytes), 0 on failure (result "",
// errno tells why).
int make_temp_name(char* result, const char* prefix = kTempPrefix);

// The same in folder with suffixes from next_suffix (null: random ones).
int make_temp_name_in(const char* folder, const char* prefix, TempSuffixFn next_suffix, char* result);

// Creates path exclusively with mode 0600, never through a symbolic link.
// 1 created (and closed), 0 the name is taken, -1 another failure.
int create_exclusive_file(const char* path);

// Physical path of the store's \temp entry (the process store by default)
// into result (kTempNameSize bytes): 1, or 0 when there is no such entry, it
// has no physical path or it is too long.
int get_temp_folder(char* result, const ConfigStore& store = {});

// A temporary file for an upload (kUploadPrefix) or GetTempFileName: 1 with
// "\Temp\" + the file's name in logical and the path in physical
// (kTempNameSize bytes each); 0 without a \temp entry (errno 0) or when no
// file could be made (errno tells why). The \temp entry is the store's.
int make_temp_file_name(char* logical, char* physical, const char* prefix = kTempPrefix,
                        const ConfigStore& store = {});

// True for the name (without folder) of an uploaded file.
bool is_upload_file_name(const char* name);

// Removes the uploaded files of the temporary names' folder last changed
// more than kUploadKeepSeconds before now. The number removed (-1 when the
// folder cannot be read).
int32_t remove_old_uploads(std::time_t now);

}  // namespace zrn
