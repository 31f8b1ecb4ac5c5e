// Profile (.ini) files: the one reader and writer of .ini files.
//
// A profile file holds sections ("[name]" lines) of "key=value" lines. The
// rules:
// - section and key names ignore ASCII case;
// - the first matching key wins (sections of the same name are searched in
//   the order of the file);
// - blanks (spaces and tabs) around names and values are trimmed, then one
//   pair of enclosing quotes (" or ') is removed from the value;
// - a line whose first non-blank character is ";" is a comment;
// - an empty value reads exactly like a missing key (the default applies);
// - a missing file reads as all defaults;
// - reading folds CR LF into LF.
// A write creates the file, the section or the key as needed; an empty value
// deletes the key. The file is replaced atomically (a temporary file in the
// same folder, then a rename over the old name) while "mutex5" is held, so a
// reader sees the old file or the new one, never a part. A new file gets
// mode 0600 (the configuration holds passwords); a replaced file keeps its
// mode. A symbolic link at the path is replaced, never followed.
//
// Paths are in the server's form ("\" allowed); they are turned into the
// operating system's form here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zrn {

// A profile file larger than this is refused as bad input.
constexpr size_t kProfileMaxBytes = 4 * 1024 * 1024;

// A profile file read once for many look-ups.
struct ProfileFile {
  // Lower-cased "section" + '\n' + "key" -> the first value given (trimmed
  // and unquoted). Keys with an empty value are kept too.
  std::unordered_map<std::string, std::string> values;
};

// Reads the profile file at path into out. 1 when it was read, 0 when it
// does not exist, -1 when it cannot be read or exceeds kProfileMaxBytes. In
// the last two cases out is empty, so every look-up gives its default.
int profile_load(const char* path, ProfileFile& out);

// Parses profile text (LF line ends) into out.
void profile_parse(std::string_view text, ProfileFile& out);

// The value of key in section, or null when the key is absent or its value
// is empty. The pointer lives as long as the file record is unchanged.
const std::string* profile_find(const ProfileFile& file, const char* section, const char* key);

// Copies the value of key (or default_text when absent or empty; a null
// default counts as "") into buffer, cut to size - 1 characters. Returns the
// number of characters stored. Nothing is stored when size is 0 or less.
int32_t profile_get_string(const ProfileFile& file, const char* section, const char* key,
                           const char* default_text, char* buffer, int32_t size);

// Reads a decimal integer the way "%d" scans it: leading white space, an
// optional sign, digits, the rest ignored. 1 with *out set; 0 when the text
// does not begin with a number; -1 when the number does not fit in 32 bits
// (*out untouched in both). Also used for the integer items of a request.
int parse_decimal(const char* text, int32_t* out);

// One look-up straight from the file at path (loaded for this call).
int32_t read_profile_string(const char* path, const char* section, const char* key,
                            const char* default_text, char* buffer, int32_t size);
// The key's value read with parse_decimal, or default_value when absent or
// not a number.
int32_t read_profile_int(const char* path, const char* section, const char* key,
                         int32_t default_value);

// Writes key=value into section of the file at path; an empty or null value
// deletes the key. 1 on success, 0 on failure (nothing changed): the file
// cannot be read or replaced, or a name or value would change the file's
// structure (a line end in any of them, "]" in the section, "=" in the key,
// a key beginning with ";" or "[", an empty section or key).
int write_profile_string(const char* path, const char* section, const char* key, const char* value);

}  // namespace zrn
