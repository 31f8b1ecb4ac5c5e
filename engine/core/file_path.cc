#include "engine/core/file_path.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/variables.h"
#include "platform/paths.h"
#include "runtime/config.h"
#include "runtime/log.h"

namespace zrn {
namespace {

constexpr unsigned kAccessRead = 1;
constexpr unsigned kAccessWrite = 2;

unsigned access_of_mode(const char* mode) {
  unsigned access = 0;
  if (std::strchr(mode, 'r') != nullptr) access |= kAccessRead;
  if (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr) access |= kAccessWrite;
  if (std::strchr(mode, '+') != nullptr) access |= kAccessRead | kAccessWrite;
  if (access == 0) access = kAccessWrite;
  return access;
}

// Absolute operating-system form with runs of "/", "." and ".." resolved
// by the text alone (a ".." at the root stays at the root).
std::string absolute_lexical(const std::string& os) {
  std::vector<std::string> parts;
  auto add = [&parts](const std::string& text) {
    size_t i = 0;
    while (i <= text.size()) {
      size_t end = text.find('/', i);
      if (end == std::string::npos) end = text.size();
      std::string piece = text.substr(i, end - i);
      if (piece == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.push_back(piece);
      }
      i = end + 1;
    }
  };
  if (os.empty() || os[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) add(cwd);
  }
  add(os);
  std::string out;
  for (const std::string& piece : parts) out += "/" + piece;
  return out.empty() ? "/" : out;
}

// Where an absolute path really leads, symbolic links followed. A part that
// does not exist is taken as written below the last folder that does; ""
// when a link at the path leads nowhere (it would be followed on open).
std::string real_location(const std::string& absolute) {
  char resolved[PATH_MAX];
  if (::realpath(absolute.c_str(), resolved) != nullptr) return resolved;
  struct stat st;
  if (::lstat(absolute.c_str(), &st) == 0 || absolute == "/") return {};
  size_t slash = absolute.rfind('/');
  std::string parent = real_location(slash == 0 ? std::string("/") : absolute.substr(0, slash));
  if (parent.empty()) return {};
  return (parent == "/" ? std::string() : parent) + absolute.substr(slash);
}

std::string real_of_system_path(const char* system_path) {
  return real_location(absolute_lexical(os_path(system_path)));
}

// The file lies below the folder, or is it.
bool lies_below(const std::string& file, const std::string& folder) {
  if (folder == "/") return !file.empty() && file[0] == '/';
  if (file.compare(0, folder.size(), folder) != 0) return false;
  return file.size() == folder.size() || file[folder.size()] == '/';
}

bool usable(const FileIoEntry& e) { return e.complete != 0 && !e.physical_path.is_null(); }

// The entries whose folder holds the file at the greatest depth, in list
// order.
std::vector<const FileIoEntry*> governing_entries(const Configuration& config, const std::string& real) {
  std::vector<const FileIoEntry*> deepest;
  size_t depth = 0;
  for (const auto& entry : config.file_paths) {
    if (!usable(entry)) continue;
    std::string folder = real_of_system_path(entry.physical_path.c_str());
    if (folder.empty() || !lies_below(real, folder)) continue;
    if (deepest.empty() || folder.size() > depth) {
      deepest.clear();
      depth = folder.size();
    } else if (folder.size() < depth) {
      continue;
    }
    deepest.push_back(&entry);
  }
  return deepest;
}

bool password_differs(const HeapText& configured, const char* given) {
  return !configured.is_null() && std::strcmp(configured.get(), given) != 0;
}

// The password and flag tests of the governing entries: the first whose
// flags allow the access gives null; a wrong password ends the search.
// Returns the refusal's error code.
const char* test_entries(RequestContext& ctx, const std::vector<const FileIoEntry*>& entries,
                         unsigned access, const char* password, const std::string& physical) {
  const char* file = physical.c_str();
  for (const FileIoEntry* e : entries) {
    if ((access & kAccessRead) && password_differs(e->read_password, password)) {
      ctx_log(ctx, kLogError, "Error: Wrong password for read on file: ", file, "\n");
      return kErrWrongReadPassword;
    }
    if ((access & kAccessWrite) && password_differs(e->write_password, password)) {
      ctx_log(ctx, kLogError, "Error: Wrong password for write on file: ", file, "\n");
      return kErrWrongWritePassword;
    }
    bool reads = e->read != 0 && ctx.perms.perm_file_read != 0;
    bool writes = e->read != 0 && e->write != 0 && ctx.perms.perm_file_write != 0;
    if ((!(access & kAccessRead) || reads) && (!(access & kAccessWrite) || writes)) return nullptr;
  }
  if (access & kAccessWrite) {
    ctx_log(ctx, kLogError, "Error: You should have Read and Write permission on file: ", file, "\n");
    return kErrWriteRefused;
  }
  ctx_log(ctx, kLogError, "Error: Read permission denied on file: ", file, "\n");
  return kErrReadRefused;
}

const char* refuse_path(RequestContext& ctx, const char* path) {
  ctx_log(ctx, kLogError, "Error: No such Logical path defined for ", path, "\n");
  return kErrNoLogicalPath;
}

// 1 when the logical prefix (normalised, "" for the root) matches the path
// ignoring case and ends at a component boundary.
bool logical_prefix_matches(const std::string& path, const char* prefix) {
  size_t n = static_cast<size_t>(text_len(prefix));
  if (n > path.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    if (to_lower_ascii(static_cast<unsigned char>(path[i])) != to_lower_ascii(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return n == path.size() || path[n] == '\\' || (n > 0 && prefix[n - 1] == '\\');
}

// The logical branch, over the configuration read under "mutex3". Returns
// the refusal's code, or null with the resolved path in real.
const char* map_logical_file_path(RequestContext& ctx, const Configuration& config, const char* given,
                                  const std::string& path, unsigned access, const char* password,
                                  std::string& real) {
  if (path.empty() || config.file_paths.empty()) return kErrNoLogicalPath;
  std::string rooted = path[0] == '\\' ? path : "\\" + path;
  const FileIoEntry* chosen = nullptr;
  size_t chosen_length = 0;
  for (const auto& entry : config.file_paths) {
    const char* logical = entry.logical_path.c_str();
    size_t length = static_cast<size_t>(text_len(logical));
    if (!logical_prefix_matches(rooted, logical)) continue;
    if (chosen == nullptr || length > chosen_length) {
      chosen = &entry;
      chosen_length = length;
    }
  }
  if (chosen == nullptr || !usable(*chosen)) return refuse_path(ctx, given);
  ctx_log(ctx, kLogTrace, "Found File's Logical Path=", chosen->logical_path.c_str(), "\n");
  std::string physical = std::string(chosen->physical_path.c_str()) + rooted.substr(chosen_length);
  ctx_log(ctx, kLogTrace, "Found File's Physical Path=", physical.c_str(), "\n");
  std::string folder = real_of_system_path(chosen->physical_path.c_str());
  real = real_of_system_path(physical.c_str());
  if (folder.empty() || real.empty() || !lies_below(real, folder)) return refuse_path(ctx, given);
  std::vector<const FileIoEntry*> governing = governing_entries(config, real);
  if (!governing.empty() && real_of_system_path(governing.front()->physical_path.c_str()).size() == folder.size())
    governing.assign(1, chosen);
  return test_entries(ctx, governing, access, password, real);
}

// The branch of paths relative to the template's folder, over the
// configuration read under "mutex3".
const char* check_physical_file_path(RequestContext& ctx, const Configuration& config, const std::string& physical,
                                     unsigned access, const char* password, std::string& real) {
  real = real_of_system_path(physical.c_str());
  if (real.empty()) return refuse_path(ctx, physical.c_str());
  return test_entries(ctx, governing_entries(config, real), access, password, real);
}

}  // namespace

int resolve_file_path(RequestContext& ctx, const char* path, char* physical, int32_t size, const char* mode,
                      const char* password, OutsideMark outside) {
  // The path is looked at on disk, and the caller goes on to use the file.
  flush_before_wait(ctx.reply);
  if (physical != nullptr && size > 0) physical[0] = '\0';
  const char* given = path != nullptr ? path : "";
  set_variable(ctx, "CurFileName__", given, 0, outside);
  if (password == nullptr) password = "";
  const char* code = nullptr;
  std::string real;
  if (text_len(given) >= size) {
    ctx_log(ctx, kLogError, "Error: File path too long: ", given, "\n");
    code = kErrNoLogicalPath;
  } else {
    std::string text = given;
    for (char& ch : text) {
      if (ch == '/') ch = '\\';
    }
    unsigned access = access_of_mode(mode != nullptr ? mode : "r");
    size_t dot = text.find(".\\");
    ConfigRead config(ctx.config);
    if (dot == 0 && text.find(".\\", 1) == std::string::npos && ctx.run.template_dir[0] != '\0') {
      code = check_physical_file_path(ctx, *config, ctx.run.template_dir + text.substr(1), access, password, real);
    } else if (dot != std::string::npos) {
      code = refuse_path(ctx, given);
    } else {
      code = map_logical_file_path(ctx, *config, given, text, access, password, real);
    }
    if (code == nullptr && static_cast<int32_t>(real.size()) >= size) {
      ctx_log(ctx, kLogError, "Error: File path too long: ", real.c_str(), "\n");
      code = kErrNoLogicalPath;
    }
  }
  // The error page is written with "mutex3" released.
  if (code != nullptr) return fail_with_error_page(ctx, code);
  text_copy_bounded(physical, size, real.c_str());
  return 1;
}

bool openable_file(const char* physical) {
  struct stat st;
  return ::stat(physical, &st) != 0 || S_ISREG(st.st_mode);
}

}  // namespace zrn
