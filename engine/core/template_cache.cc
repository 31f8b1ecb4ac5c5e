#include "engine/core/template_cache.h"

#include <sys/stat.h>
#include <time.h>

#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "runtime/config.h"

namespace zrn {
namespace {

struct TextEntry {
  FileStamp stamp;
  std::shared_ptr<const TemplateText> text;
};

struct CheckEntry {
  FileStamp stamp;
  bool below = false;
};

struct Caches {
  std::mutex mutex;
  uint64_t generation = 0;
  std::unordered_map<std::string, TextEntry> texts;
  int64_t text_bytes = 0;
  std::unordered_map<std::string, CheckEntry> checks;

  // With the mutex held: drops everything derived from an older
  // configuration.
  void follow_configuration() {
    uint64_t now = configuration_generation();
    if (now == generation) return;
    clear();
    generation = now;
  }
  void clear() {
    texts.clear();
    text_bytes = 0;
    checks.clear();
  }
};

Caches& caches() {
  static Caches all;
  return all;
}

int64_t nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// A file changed within the last kRacyNs may change again within the same
// tick of the file system's clock without its stamp showing it: its text
// is not kept until it has been still for that long.
constexpr int64_t kRacyNs = 2000000000;

bool settled(const FileStamp& stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t limit = nanoseconds(now) - kRacyNs;
  return stamp.modified_ns < limit && stamp.changed_ns < limit;
}

}  // namespace

bool file_stamp(const char* os_path, FileStamp* stamp) {
  struct stat st;
  if (::stat(os_path, &st) != 0) return false;
  *stamp = FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
                     S_ISREG(st.st_mode)};
  return true;
}

std::shared_ptr<const TemplateText> cached_template_text(const std::string& os_path, const TemplateReader& read,
                                                         const FileStamp* taken) {
  Caches& c = caches();
  FileStamp stamp;
  const bool known = taken != nullptr ? (stamp = *taken, true) : file_stamp(os_path.c_str(), &stamp);
  if (known) {
    std::lock_guard<std::mutex> hold(c.mutex);
    c.follow_configuration();
    auto found = c.texts.find(os_path);
    if (found != c.texts.end() && found->second.stamp == stamp) return found->second.text;
  }
  try {
    auto text = std::make_shared<TemplateText>();
    if (!read(*text)) return nullptr;
    // A file that changed while it was read is kept only if its stamp
    // still matches afterwards.
    FileStamp after;
    const int64_t bytes = static_cast<int64_t>(text->text.size() + os_path.size());
    if (!known || !settled(stamp) || !file_stamp(os_path.c_str(), &after) || !(after == stamp) ||
        bytes > kMaxCachedTemplateBytes)
      return text;
    std::lock_guard<std::mutex> hold(c.mutex);
    c.follow_configuration();
    auto found = c.texts.find(os_path);
    if (found != c.texts.end()) {
      c.text_bytes -= static_cast<int64_t>(found->second.text->text.size() + os_path.size());
      c.texts.erase(found);
    }
    if (c.text_bytes + bytes > kTemplateCacheBytes) {
      c.texts.clear();
      c.text_bytes = 0;
    }
    c.texts.emplace(os_path, TextEntry{stamp, text});
    c.text_bytes += bytes;
    return text;
  } catch (const std::bad_alloc&) {
    // The request's own template is read outside any tag: null is a template that cannot be read.
    return nullptr;
  }
}

bool cached_path_check(const std::string& os_file, const std::string& folder, const FileStamp& stamp,
                       const std::function<bool()>& check) {
  Caches& c = caches();
  std::string key;
  try {
    key = os_file + '\n' + folder;
  } catch (const std::bad_alloc&) {
    // Only a cache: without room for its key the check runs uncached.
    return check();
  }
  {
    std::lock_guard<std::mutex> hold(c.mutex);
    c.follow_configuration();
    auto found = c.checks.find(key);
    if (found != c.checks.end() && found->second.stamp == stamp) return found->second.below;
  }
  const bool below = check();
  try {
    std::lock_guard<std::mutex> hold(c.mutex);
    c.follow_configuration();
    if (c.checks.size() >= static_cast<size_t>(kMaxCachedPathChecks)) c.checks.clear();
    c.checks[key] = CheckEntry{stamp, below};
  } catch (const std::bad_alloc&) {
    // Only a cache: the answer stands without being remembered.
  }
  return below;
}

}  // namespace zrn
