// A name index: finds, by hash instead of a scan, the first of a fixed list
// of names that equals a text ignoring ASCII case (the folding of
// text_compare_nocase). Built once; find never allocates and may be called
// from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zrn {

class NameIndex {
 public:
  // names[i] is found as i; of two names equal ignoring case the first
  // wins. Null names are left out.
  explicit NameIndex(const std::vector<const char*>& names);

  // The position of the name, or -1.
  int32_t find(const char* name) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, int32_t, Hash, std::equal_to<>> positions_;
  size_t longest_ = 0;
};

}  // namespace zrn
