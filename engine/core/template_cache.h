// Template texts and template path checks, shared by every request.
//
// A template file is read and cleared of its HTML comments once; later
// loads of the same physical path take that text as long as the file is
// unchanged: same device and inode, size, modification and change time (one
// stat per load, and no open). The check that a template path resolves
// below a template folder (links followed) is kept the same way, for the
// file and the folder together. Both are dropped when the configuration is
// loaded again (a refresh) and entry by entry when their file changes.
//
// Bounds: a template text longer than kMaxCachedTemplateBytes is read anew
// at every load and never kept; the kept texts together stay below
// kTemplateCacheBytes and the path checks below kMaxCachedPathChecks (a
// cache that would grow beyond its bound is emptied first). An entry in
// use by a request lives until that request lets it go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/compiled_text.h"
#include "engine/core/name_slots.h"
#include "engine/core/file_stamp.h"

namespace zrn {

constexpr int64_t kMaxCachedTemplateBytes = 1024 * 1024;
constexpr int64_t kTemplateCacheBytes = 32 * 1024 * 1024;
constexpr int32_t kMaxCachedPathChecks = 4096;

// A template's text without its HTML comments, and its compiled form
// (engine/core/compiled_text.h), over text, which never changes once read.
struct TemplateText {
  std::string text;
  int32_t comments = 0;         // comments removed (each is traced when the text is read)
  bool defers_headers = false;  // holds zrnInclude, zrnLocation or zrnCookie
  std::unique_ptr<CompiledText> compiled;
  NameSlots names;  // the slots of the variable names its forms bind
};

// Reads the template at os_path: from the cache when the file is
// unchanged, else through read (true with the text filled in, false when
// the file cannot be read; nothing is then kept). Null when read failed.
// taken: the stamp of os_path that the same request took moments before
// (its template path check), used in place of a stat of its own; null to
// take one now.
using TemplateReader = std::function<bool(TemplateText& out)>;
std::shared_ptr<const TemplateText> cached_template_text(const std::string& os_path, const TemplateReader& read,
                                                         const FileStamp* taken = nullptr);

// Whether file resolves below folder: from the cache when the file is
// unchanged, else through check (whose answer is kept).
bool cached_path_check(const std::string& os_file, const std::string& folder, const FileStamp& stamp,
                       const std::function<bool()>& check);

}  // namespace zrn
