/*
 * The constructor stores names lowered into a hash map, and find lowers its probe the same way
 * into a stack buffer, so the two sides must keep the same folding.
 */
#include "base/name_index.h"

#include "base/text.h"

namespace zrn {
namespace {

constexpr size_t kLongestIndexedName = 64;

}  // namespace

NameIndex::NameIndex(const std::vector<const char*>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == nullptr) continue;
    std::string key = names[i];
    if (key.size() > kLongestIndexedName) continue;
    for (char& ch : key) ch = static_cast<char>(to_lower_ascii(static_cast<unsigned char>(ch)));
    if (key.size() > longest_) longest_ = key.size();
    // emplace leaves an existing key alone, so the first of equal names keeps its position.
    positions_.emplace(std::move(key), static_cast<int32_t>(i));
  }
}

int32_t NameIndex::find(const char* name) const {
  if (name == nullptr) return -1;
  char key[kLongestIndexedName];
  size_t length = 0;
  for (; name[length] != '\0'; ++length) {
    // longest_ is at most kLongestIndexedName, so this check keeps key within bounds and also
    // refuses a longer probe before it is hashed.
    if (length >= longest_) return -1;
    key[length] = static_cast<char>(to_lower_ascii(static_cast<unsigned char>(name[length])));
  }
  auto found = positions_.find(std::string_view(key, length));
  return found == positions_.end() ? -1 : found->second;
}

}  // namespace zrn
