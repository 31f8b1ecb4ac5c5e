/*
 * Maps logical template paths to physical files and derives from the result what a request may do.
 * A path is put into rooted "\" form, matched against the configured logical prefixes, joined to
 * the paired physical folder and given the default extension. Paths named by the client, and
 * template paths built from expressions, must then resolve below a template folder with links
 * followed; that answer is cached by file stamp. The untrusted-script rules reuse the same mapping
 * to recognise a script under different spellings. Each public entry loads its own table from the
 * configuration, so nothing is kept here between calls.
 */
#include "engine/core/template_path.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "engine/core/context.h"
#include "engine/core/outside_value.h"
#include "engine/core/substitute.h"
#include "engine/core/template_cache.h"
#include "engine/core/variables.h"
#include "lang/parser.h"
#include "platform/paths.h"
#include "runtime/config.h"
#include "runtime/log.h"

namespace zrn {
namespace {

bool is_separator(char ch) { return ch == '\\' || ch == '/'; }

// "\" in front unless the path begins with a separator; every "/" becomes "\".
std::string rooted_system_form(const char* path) {
  std::string out;
  // An empty path also gets the separator and becomes "\"; "a/b" becomes "\a\b".
  if (!is_separator(path[0])) out += '\\';
  out += path;
  for (char& ch : out) {
    if (ch == '/') ch = '\\';
  }
  return out;
}

// The configured logical prefix matches the path ignoring case, and ends at
// a component boundary of the path.
bool prefix_matches(const std::string& path, const std::string& prefix) {
  size_t n = prefix.size();
  if (n > path.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    if (to_lower_ascii(static_cast<unsigned char>(path[i])) !=
        to_lower_ascii(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  // The boundary test keeps "\app" from matching "\apple" while "\app\x" and "\app" itself match.
  // An empty prefix matches every path, and a prefix that ends in "\" is its own boundary.
  return n == 0 || n == path.size() || path[n] == '\\' || prefix[n - 1] == '\\';
}

// The default extension rule: a result without a "." after its first
// character gets "." and the extension.
void add_default_extension(std::string& path, const std::string& extension) {
  if (path.empty()) return;
  // A single character has nothing after it to search, so it is handled apart: with the extension
  // "htm", "a" becomes "a.htm" and "." becomes ".htm", without a second dot.
  if (path.size() == 1) {
    if (path[0] != '.') path += '.';
    path += extension;
    return;
  }
  if (path.find('.', 1) != std::string::npos) return;
  path += '.';
  path += extension;
}

// The real location of a system-form path, or "" when it does not exist.
std::string real_location(const std::string& system_path) {
  std::string os = os_path(system_path.c_str());
  char resolved[PATH_MAX];
  // realpath fails for a path that does not exist, so callers can take "" to mean there is no such
  // file or folder.
  if (::realpath(os.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// The file exists, is a regular file, and lies (links followed) below the
// folder.
bool resolves_below_now(const std::string& file, const std::string& folder) {
  std::string real_file = real_location(file);
  std::string real_folder = real_location(folder);
  if (real_file.empty() || real_folder.empty()) return false;
  struct stat st;
  if (::stat(real_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The root already ends in its own "/", so the general test below, which wants a "/" right after
  // the folder's name, would refuse every file under it.
  if (real_folder == "/") return true;
  // Comparing the text alone would let "/t" contain "/tmp/x"; the character after the folder must
  // be "/", and at least one more must follow it.
  return real_file.size() > real_folder.size() + 1 &&
         real_file.compare(0, real_folder.size(), real_folder) == 0 &&
         real_file[real_folder.size()] == '/';
}

// The file exists, is a regular file, and lies (links followed) below the
// folder: checked once for as long as the file stays the same. The file's
// stamp goes to taken when given (the request's template load uses it).
bool resolves_below(const std::string& file, const std::string& folder, TakenStamp* taken = nullptr) {
  const std::string os = os_path(file.c_str());
  FileStamp stamp;
  // A missing file or one that is not regular is refused before the cache is asked, so such
  // answers are never stored.
  if (!file_stamp(os.c_str(), &stamp) || !stamp.regular) return false;
  // Filled before the check below has answered, so a stamp here does not mean that the path was
  // accepted.
  if (taken != nullptr) {
    taken->os_path = os;
    taken->stamp = stamp;
  }
  return cached_path_check(os, folder, stamp, [&file, &folder] { return resolves_below_now(file, folder); });
}

}  // namespace

bool resolves_below_any(const TemplatePathTable& table, const std::string& file) {
  for (const auto& pair : table.paths) {
    if (resolves_below(file, pair.physical)) return true;
  }
  return false;
}

bool has_parent_component(const char* path) {
  const char* start = path;
  for (const char* p = path;; ++p) {
    // The terminator closes a component just as a separator does, so a trailing ".." is found too.
    // Only a component of exactly two dots counts: "a\..\b" is caught, "a..b" is not.
    if (*p == '\0' || is_separator(*p)) {
      if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
      if (*p == '\0') return false;
      start = p + 1;
    }
  }
}

std::string collapse_path(const std::string& path) {
  std::string out;
  size_t i = 0;
  // The bound includes path.size() so that an empty path still makes one pass. "\a\\.\b" gives the
  // pieces "", "a", "", "." and "b" and comes out as "\a\b"; a trailing "\" is dropped as well. A
  // ".." piece is kept as it is.
  while (i <= path.size()) {
    size_t end = path.find('\\', i);
    if (end == std::string::npos) end = path.size();
    std::string piece = path.substr(i, end - i);
    if (i == 0) {
      out = piece;  // "" for a rooted path, or a leading name
    } else if (!piece.empty() && piece != ".") {
      out += '\\';
      out += piece;
    }
    i = end + 1;
  }
  return out;
}

void load_template_path_table(const ConfigStore& store, TemplatePathTable& table) {
  table = TemplatePathTable{};
  ConfigRead read(store);
  const Configuration& config = *read;
  // Looks at the logical paths alone: logical paths without any physical partner still count as
  // configured, and a client path then matches nothing and maps to nothing.
  table.configured = !config.template_logical_paths.empty();
  // The n-th logical path pairs with the n-th physical path; one without a
  // physical path is not used.
  size_t pairs = std::min(config.template_logical_paths.size(), config.template_physical_paths.size());
  for (size_t i = 0; i < pairs; ++i) {
    table.paths.push_back({config.template_logical_paths[i].c_str(), config.template_physical_paths[i].c_str()});
  }
  table.extension = config.settings.tmp_extension;
  for (const auto& entry : config.untrusted_scripts) {
    table.untrusted.push_back({entry.path.c_str(), entry.allow_only});
  }
}

MappedPath map_with_table(const TemplatePathTable& table, const char* logical, PathSource source) {
  MappedPath result;
  // Refused before any mapping and for both sources, since a ".." could climb out of the folder
  // that the prefix selects.
  if (has_parent_component(logical)) return result;
  if (!table.configured) {
    // Without template paths only a template may name a file, as written.
    if (source == PathSource::kTemplate) result.physical = logical;
    return result;
  }
  std::string path = rooted_system_form(logical);
  int32_t best = -1;
  for (size_t i = 0; i < table.paths.size(); ++i) {
    const std::string& prefix = table.paths[i].logical;
    if (!prefix_matches(path, prefix)) continue;
    // The longest matching prefix wins, whatever the order of configuration: "\app\admin\x" goes
    // to "\app\admin" rather than "\app". Between prefixes of equal length the first one stays.
    if (best < 0 || prefix.size() > table.paths[best].logical.size()) best = static_cast<int32_t>(i);
  }
  if (best < 0) {
    // A template's path outside all prefixes is used in its rooted form, without the default
    // extension; a client's path gets no physical file.
    if (source == PathSource::kTemplate) result.physical = path;
    return result;
  }
  result.folder = best;
  // With "\app" paired to "D:\t", "\app\x\page" keeps "\x\page" and becomes "D:\t\x\page"; the
  // extension "htm" then makes it "D:\t\x\page.htm".
  result.physical = table.paths[best].physical + path.substr(table.paths[best].logical.size());
  add_default_extension(result.physical, table.extension);
  return result;
}

int map_template_path(RequestContext& ctx, const char* logical, char* physical, int32_t size,
                      PathSource source) {
  // A null path succeeds and leaves physical untouched. Otherwise 0 is returned only when an
  // expression fails; a path that is too long or refused returns 1 with physical empty, so callers
  // have to look at the text as well.
  if (logical == nullptr) return 1;
  char path[kTemplatePathSize];
  if (text_len(logical) > kMaxTemplatePathChars) {
    ctx_log(ctx, kLogError, "Error: Template path too long\n");
    text_copy_bounded(physical, size, "");
    return 1;
  }
  text_copy_bounded(path, sizeof path, logical);
  bool holds_expression = false;
  // The client names its template; a zrnInclude path holds outside text
  // when its expressions read some.
  OutsideMark outside = source == PathSource::kClient ? kOutsideValue : kNotOutside;
  if (source == PathSource::kTemplate) {
    // Has to be noted before the expansion, which replaces the expressions in path.
    holds_expression = std::strchr(path, '#') != nullptr;
    // Opened before the expansion so that its marks cover what the expressions read.
    OutsideReadScope reads(ctx);
    if (!expand_expressions_whole(ctx, path, sizeof path, RowContext{})) {
      text_copy_bounded(physical, size, "");
      return 0;
    }
    outside = reads.marks();
  }

  TemplatePathTable table;
  load_template_path_table(ctx.config, table);
  MappedPath mapped = map_with_table(table, path, source);
  if (!mapped.physical.empty()) {
    bool safe = true;
    if (source == PathSource::kClient) {
      // A client path has a physical form only when a prefix matched, so folder is a valid index
      // here. It must lie below that very folder, while a path built from expressions may lie
      // below any configured one. A template path written out literally is not checked.
      safe = resolves_below(mapped.physical, table.paths[mapped.folder].physical, &ctx.run.template_stamp);
    } else if (holds_expression) {
      safe = resolves_below_any(table, mapped.physical);
    }
    // The ">=" leaves room for the terminator, so the copy below never cuts a path into the name
    // of another file.
    if (!safe || static_cast<int32_t>(mapped.physical.size()) >= size ||
        mapped.physical.size() > static_cast<size_t>(kMaxTemplatePathChars)) {
      bool missing = source == PathSource::kClient && real_location(mapped.physical).empty();
      ctx_log(ctx, kLogError, missing ? "Error: Template not found: " : "Error: Template path refused: ", path,
              "\n");
      mapped.physical.clear();
    }
  }
  if (mapped.folder >= 0 && !mapped.physical.empty()) {
    const auto& pair = table.paths[mapped.folder];
    ctx_log(ctx, kLogTrace, "Found Template Path=", pair.logical.c_str(), " , ");
    ctx_log(ctx, kLogTrace, pair.physical.c_str(), "\n");
  }
  text_copy_bounded(physical, size, mapped.physical.c_str());
  // When a client's template was not accepted, the variable gets the logical path asked for, since
  // there is no physical one to show. Without configured paths, a template's own includes leave
  // the variable alone.
  if (source == PathSource::kClient && physical[0] == '\0') {
    set_variable(ctx, "CurTemplateName__", path, 0, outside);
  } else if (table.configured) {
    set_variable(ctx, "CurTemplateName__", physical, 0, outside);
  }
  return 1;
}

namespace {

// The allow-only mask of the untrusted-script entry that names the request's
// template, or every bit when none does (the request's own paths are worked
// out only when there is an entry to compare).
int32_t untrusted_allow_mask(const TemplatePathTable& table, const char* logical) {
  // All bits of -1 are set, so every permission test on the mask succeeds.
  constexpr int32_t kAllowAll = -1;
  if (table.untrusted.empty()) return kAllowAll;
  std::string request_path = collapse_path(rooted_system_form(logical));
  std::string request_file = collapse_path(map_with_table(table, logical, PathSource::kClient).physical);
  std::string request_real = request_file.empty() ? std::string() : real_location(request_file);
  for (const auto& entry : table.untrusted) {
    bool same = text_compare_nocase(collapse_path(rooted_system_form(entry.path.c_str())).c_str(),
                                    request_path.c_str()) == 0;
    if (!same && !request_file.empty()) {
      // Entry and request are mapped by the same rules, default extension included, so "\app\x"
      // and "\app\x.htm" meet in one file when the extension is "htm".
      std::string entry_file =
          collapse_path(map_with_table(table, entry.path.c_str(), PathSource::kClient).physical);
      same = entry_file == request_file;
      // Comes last because it has to ask the file system; it catches two paths that reach one file
      // through links.
      if (!same && !request_real.empty() && !entry_file.empty()) same = real_location(entry_file) == request_real;
    }
    // The first matching entry decides; the masks of later entries for the same script are not
    // combined with it.
    if (same) return entry.allow_only;
  }
  return kAllowAll;
}

}  // namespace

void apply_untrusted_script_rules(RequestContext& ctx, const char* logical) {
  if (logical == nullptr) return;
  TemplatePathTable table;
  load_template_path_table(ctx.config, table);
  const int32_t allow = untrusted_allow_mask(table, logical);
  // Each permission is set to 1 or 0 outright, so whatever stood there before is replaced, also
  // when no entry matches.
  ctx.perms.perm_file_read = (allow & kAllowFileRead) ? 1 : 0;
  ctx.perms.perm_file_write = (allow & kAllowFileWrite) ? 1 : 0;
  ctx.perms.perm_database = (allow & kAllowDatabase) ? 1 : 0;
  ctx.perms.perm_run = (allow & kAllowRun) ? 1 : 0;
  ctx.perms.perm_mail = (allow & kAllowMail) ? 1 : 0;
}

int set_template_dir(RequestContext& ctx, const char* physical) {
  std::string dir;
  const char* piece = physical;
  bool first = true;
  for (const char* p = physical; *p != '\0'; ++p) {
    // A piece is added only when a separator follows it, so the file name is left out:
    // "C:\t/x.htm" adds "C:" and "t" and gives "C:\t".
    if (!is_separator(*p)) continue;
    if (!first) dir += '\\';
    dir.append(piece, p - piece);
    first = false;
    piece = p + 1;
  }
  if (dir.empty()) {
    // A file named relative to a drive has no separator, so "C:x.htm" keeps "C:".
    const char* colon = std::strchr(physical, ':');
    if (colon != nullptr) dir.assign(physical, colon + 1 - physical);
  }
  if (dir.size() >= sizeof ctx.run.template_dir) {
    ctx_log(ctx, kLogError, "Error: Template folder too long\n");
    // Emptied rather than cut, because a shortened path would name a different folder; the result
    // is still 1.
    dir.clear();
  }
  text_copy_bounded(ctx.run.template_dir, sizeof ctx.run.template_dir, dir.c_str());
  return 1;
}

int substitute_cgi_field(RequestContext& ctx, HeapText& value) {
  if (value.is_null()) return 1;
  Parser p;
  p.hash_mode = HashMode::kExpression;
  Source src = Source::of_text(value.get());
  char scope[kTokenBufferSize];
  char dot[kTokenBufferSize];
  char name[kTokenBufferSize];
  // Text that does not begin with "cgi" and "." is left as it is and counts as success. Once both
  // are there, a missing name or a failed lookup returns 0.
  if (next_token(p, src, scope) == kTokEnd || text_compare_nocase(scope, "cgi") != 0) return 1;
  if (next_token(p, src, dot) == kTokEnd || std::strcmp(dot, ".") != 0) return 1;
  if (next_token(p, src, name) == kTokEnd) return 0;
  // The buffer carries the field's name in and its value out, so the value is bounded by
  // kTokenBufferSize.
  if (!get_cgi_variable(ctx.request, name, sizeof name)) return 0;
  return text_assign(value, name);
}

}  // namespace zrn
