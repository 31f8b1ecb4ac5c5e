// Folders and path forms.
//
// The server keeps paths in its own form: logical and configured paths use
// "\" as separator ("/" is accepted where the server accepts it). A path in
// that form goes to the operating system only through os_path/to_os_path,
// which turn every "\" into "/".
//
// Folders:
//   configuration folder  --config-dir DIR, else $ZARNEX_CONFIG_DIR, else /etc/zarnex
//   run folder            --run-dir DIR, else $ZARNEX_RUN_DIR, else /run/zarnex
//   temporary folder      $TMP, else $TMPDIR, else /tmp
//   default log folder    /var/log/zarnex
// The options are set once at start-up, before any other thread exists.
#pragma once

#include <cstdint>
#include <string>

namespace zrn {

constexpr int32_t kPathSize = 260;  // a path buffer: at most 259 characters

constexpr const char* kDefaultConfigDir = "/etc/zarnex";
constexpr const char* kDefaultRunDir = "/run/zarnex";
constexpr const char* kDefaultTempDir = "/tmp";
constexpr const char* kDefaultLogDir = "/var/log/zarnex";

// Folder options from the command line; a null or empty text clears the
// option, so the environment or the built-in default applies again.
void set_config_dir_option(const char* dir);
void set_run_dir_option(const char* dir);

// Takes the options "--config-dir DIR", "--config-dir=DIR", "--run-dir DIR"
// and "--run-dir=DIR" out of argv (argc shrinks). 1 on success, 0 when an
// option lacks its folder (argv is then left as it was).
int take_folder_options(int& argc, char** argv);

// The folders as described above, without a trailing "/".
std::string config_dir();
std::string run_dir();
std::string temp_dir();

// 1 when the configuration folder exists and is a folder.
int config_dir_exists();
// Creates the run folder when it is missing (mode 0755). 1 when it exists
// afterwards, 0 otherwise.
int ensure_run_dir();

// Builds folder + "/" + name into buffer (size bytes). 1 on success, 0 when
// the result would not fit (the buffer then holds "").
int join_path(char* buffer, int32_t size, const char* folder, const char* name);

// The path of a file of the configuration folder (zrnxsvr.ini, zrnx_msg.ini).
// 1 on success, 0 when it would not fit in size bytes.
int config_file_path(char* buffer, int32_t size, const char* name);

// Every "\" becomes "/", in place.
void to_os_path(char* path);
// A copy of path with every "\" turned into "/"; "" for a null path.
std::string os_path(const char* path);

// In place: every occurrence of `from` becomes `to`.
void replace_char(char* text, char from, char to);
// In place: every "/" becomes "\", then one trailing "\" is removed.
void normalize_path(char* path);

}  // namespace zrn
