// Template paths and script permissions.
//
// A request names its template by a logical path ("/app/page"), and
// zrnInclude names further templates the same way. map_template_path turns a
// logical path into the physical file through the configured pairs of
// template logical and physical paths (the longest logical prefix wins, and
// a prefix matches only at a component boundary: "\app" takes "/app/x" but
// not "/application/x"), adds the default template extension and publishes
// the result as the template variable CurTemplateName__: an outside value
// (engine/core/outside_value.h) when the client named the template, or when
// a zrnInclude path's expressions read one.
//
// A template path never reaches outside the template folders:
// - a ".." component is refused in every template path;
// - a client's path must match a configured logical path and resolve
//   (symbolic links followed) to a file below the physical folder it was
//   mapped into; with no template path configured it is refused;
// - a zrnInclude path whose text holds an expression must resolve to a file
//   below one of the configured physical folders.
// A refused or unknown template gets the physical path "" (not found). A
// client's template that maps to nothing publishes the name as the client
// submitted it in CurTemplateName__ instead, so the not-found page can name
// it; a file that does not exist is logged as not found, any other refusal
// as refused.
//
// The configuration's lists are read only under "mutex3", by taking a copy
// (TemplatePathTable); expressions of a path are expanded before that lock
// is taken, so no expression runs while it is held.
//
// apply_untrusted_script_rules lowers the request's five permissions when its
// template is an untrusted script. The entry and the request's template are
// compared after both are mapped and normalised ("\app\\.\user" equals
// "\app\user"; a missing extension is added to both), and as resolved files
// when both exist, so a spelling cannot slip past an entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/core/limits.h"
#include "runtime/config.h"

namespace zrn {

struct RequestContext;

// Where a logical template path comes from.
enum class PathSource { kClient, kTemplate };

// The configuration's template settings, copied under "mutex3".
struct TemplatePathTable {
  struct Pair {
    std::string logical;   // normalised ("\app"; "\" is stored as "")
    std::string physical;  // normalised, system form ("\srv\tpl")
  };
  struct Untrusted {
    std::string path;  // logical template path, normalised
    int32_t allow_only = 0;
  };
  bool configured = false;  // at least one TmpLogicalPath is configured
  std::vector<Pair> paths;  // only logical paths that have a physical path
  std::string extension;
  std::vector<Untrusted> untrusted;
};

// Copies the template settings of the store's configuration under "mutex3".
void load_template_path_table(const ConfigStore& store, TemplatePathTable& table);

// The outcome of mapping a logical path with a table.
struct MappedPath {
  std::string physical;     // "" when refused or not found
  int32_t folder = -1;      // index of the matched pair, -1 when none
};

// True when the file (system form) exists as a regular file and lies,
// symbolic links followed, below one of the table's physical folders.
bool resolves_below_any(const TemplatePathTable& table, const std::string& file);

// The mapping itself, without side effects: steps that need no file system.
// A template path that matches no pair keeps its normalised form; with no
// configuration at all it stays as written. Refusals give "".
MappedPath map_with_table(const TemplatePathTable& table, const char* logical, PathSource source);

// Maps a logical path into physical (size bytes). A null logical path leaves
// physical alone. Paths from a template have their #...# expressions
// expanded first; one that holds an expression must resolve below a
// configured physical folder. Returns 1, or 0 when an expression failed
// (physical is then ""; the failing part has sent its page).
int map_template_path(RequestContext& ctx, const char* logical, char* physical, int32_t size,
                      PathSource source);

// Sets the request's five permission flags from the untrusted-script entries.
void apply_untrusted_script_rules(RequestContext& ctx, const char* logical);

// template_dir := the folder part of the physical path (system form, "\"
// separators); a folder too long for template_dir leaves it "". Returns 1.
int set_template_dir(RequestContext& ctx, const char* physical);

// A value "cgi.NAME" becomes the CGI field NAME's value (at most 1,023
// characters). 1 when replaced or not of that form; 0 when NAME is missing or
// no CGI field, or memory runs out (the value is then unchanged).
int substitute_cgi_field(RequestContext& ctx, HeapText& value);

// Lexical clean-up of a system-form path: runs of "\" become one and "."
// components go. For comparing paths only.
std::string collapse_path(const std::string& path);

// Whether the path has a component "..". Both separators count.
bool has_parent_component(const char* path);

}  // namespace zrn
