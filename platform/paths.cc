/*
 * Finds the server's folders and converts paths between its backslash form and the system's slash
 * form. Options taken from the command line are stored in two static strings, and the folder
 * getters work out their answer anew on each call, so a later change of option or environment
 * shows at once. The stored strings have no lock, so they must be set before other threads read
 * them.
 */
#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace zrn {
namespace {

// The command-line options; written at start-up before other threads exist.
std::string& config_dir_option() {
  static std::string dir;
  return dir;
}

std::string& run_dir_option() {
  static std::string dir;
  return dir;
}

// The first of option, $env_name, fallback that is set and not empty, without
// trailing "/" (a lone "/" stays).
std::string pick_folder(const std::string& option, const char* env_name, const char* fallback) {
  std::string dir = option;
  if (dir.empty()) {
    const char* env = env_name ? std::getenv(env_name) : nullptr;
    // A variable that is set but empty counts as unset, so the fallback still applies.
    if (env != nullptr && env[0] != '\0') dir = env;
  }
  if (dir.empty()) dir = fallback;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Matches "--name VALUE" or "--name=VALUE" at argv[i]. Returns the number of
// arguments it takes (0: not this option, -1: the value is missing).
int match_option(int argc, char** argv, int i, const char* name, const char** value) {
  size_t n = std::strlen(name);
  const char* arg = argv[i];
  if (std::strncmp(arg, name, n) != 0) return 0;
  if (arg[n] == '=') {
    *value = arg + n + 1;
    return 1;
  }
  // A longer name that merely starts the same, such as "--run-dirs", is not this option.
  if (arg[n] != '\0') return 0;
  if (i + 1 >= argc) return -1;
  *value = argv[i + 1];
  return 2;
}

}  // namespace

void set_config_dir_option(const char* dir) { config_dir_option() = dir ? dir : ""; }

void set_run_dir_option(const char* dir) { run_dir_option() = dir ? dir : ""; }

int take_folder_options(int& argc, char** argv) {
  // First check every option, so that a bad command line changes nothing.
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if (match_option(argc, argv, i, "--config-dir", &value) < 0) return 0;
    if (match_option(argc, argv, i, "--run-dir", &value) < 0) return 0;
  }
  // Kept arguments move down over the taken ones; out never passes i, so nothing unread is
  // overwritten. From "zrnxsvr --run-dir /r -x", "-x" lands in argv[1] and argc becomes 2.
  int out = 1;
  for (int i = 1; i < argc;) {
    const char* value = nullptr;
    int taken = match_option(argc, argv, i, "--config-dir", &value);
    if (taken > 0) {
      set_config_dir_option(value);
    } else if ((taken = match_option(argc, argv, i, "--run-dir", &value)) > 0) {
      set_run_dir_option(value);
    } else {
      argv[out++] = argv[i];
      taken = 1;
    }
    i += taken;
  }
  argc = out;
  argv[argc] = nullptr;
  return 1;
}

std::string config_dir() {
  return pick_folder(config_dir_option(), "ZARNEX_CONFIG_DIR", kDefaultConfigDir);
}

std::string run_dir() { return pick_folder(run_dir_option(), "ZARNEX_RUN_DIR", kDefaultRunDir); }

std::string temp_dir() {
  const char* tmp = std::getenv("TMP");
  // The value of $TMP goes in as the option, so it wins over the fallback and loses its trailing
  // slashes too.
  if (tmp != nullptr && tmp[0] != '\0') return pick_folder(tmp, nullptr, kDefaultTempDir);
  return pick_folder("", "TMPDIR", kDefaultTempDir);
}

int config_dir_exists() {
  struct stat st;
  return ::stat(config_dir().c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int ensure_run_dir() {
  std::string dir = run_dir();
  // mkdir makes one level only, so a missing parent fails here. EEXIST also comes for a plain
  // file, hence the folder check below.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return 0;
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int join_path(char* buffer, int32_t size, const char* folder, const char* name) {
  if (size <= 0) return 0;
  buffer[0] = '\0';
  size_t f = std::strlen(folder), n = std::strlen(name);
  bool slash = f > 0 && folder[f - 1] != '/';
  size_t total = f + (slash ? 1 : 0) + n;
  // Equality fails too, because the terminating zero needs a byte: 11 characters fit in 12 bytes,
  // 12 do not.
  if (total >= static_cast<size_t>(size)) return 0;
  std::memcpy(buffer, folder, f);
  if (slash) buffer[f++] = '/';
  std::memcpy(buffer + f, name, n);
  buffer[total] = '\0';
  return 1;
}

int config_file_path(char* buffer, int32_t size, const char* name) {
  // The temporary string from config_dir lives until the call returns, so its pointer stays valid
  // throughout.
  return join_path(buffer, size, config_dir().c_str(), name);
}

void to_os_path(char* path) { replace_char(path, '\\', '/'); }

std::string os_path(const char* path) {
  std::string out = path ? path : "";
  for (char& ch : out)
    if (ch == '\\') ch = '/';
  return out;
}

void replace_char(char* text, char from, char to) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text)
    if (*text == from) *text = to;
}

void normalize_path(char* path) {
  if (path == nullptr || path[0] == '\0') return;
  replace_char(path, '/', '\\');
  size_t n = std::strlen(path);
  // Only one separator goes: "a//" ends as "a\", and a lone "/" becomes "".
  if (path[n - 1] == '\\') path[n - 1] = '\0';
}

}  // namespace zrn
