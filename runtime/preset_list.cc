#include "runtime/preset_list.h"

#include <new>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/locks.h"
#include "runtime/log.h"

namespace zrn {
namespace {

struct PresetVariable {
  HeapText address;
  HeapText name;
  HeapText value;
};

// The list; every use holds "mutex4".
std::vector<PresetVariable>& preset_list() {
  static std::vector<PresetVariable> list;
  return list;
}

PresetVariable* find_preset(std::vector<PresetVariable>& list, const char* address, const char* name) {
  for (PresetVariable& entry : list) {
    if (text_compare_nocase(entry.address.c_str(), address) == 0 &&
        text_compare_nocase(entry.name.c_str(), name) == 0)
      return &entry;
  }
  return nullptr;
}

// Logs why a registration was refused (a whole line) and gives 0.
int refuse(const char* line) {
  log_write(0, kLogWarning, line);
  return 0;
}

int texts_fit(const char* address, const char* name, const char* value) {
  return text_len(address) <= kMaxPresetAddressChars && text_len(name) <= kMaxPresetNameChars &&
         text_len(value) <= kMaxPresetValueChars;
}

// How a registration went; the log line is written after "mutex4" is
// released, since its holder takes no other lock.
enum class PutOutcome { kStored, kFull, kNoMemory };

PutOutcome append_preset(std::vector<PresetVariable>& list, const char* address, const char* name,
                         const char* value) {
  PresetVariable entry;
  if (!text_assign(entry.address, address) || !text_assign(entry.name, name) ||
      !text_assign(entry.value, value))
    return PutOutcome::kNoMemory;
  try {
    list.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    // On the preset listener's thread, below any dispatch boundary: the registration is refused.
    return PutOutcome::kNoMemory;
  }
  return PutOutcome::kStored;
}

PutOutcome store_preset(const char* address, const char* name, const char* value) {
  LockGuard hold(LockId::kPreset);
  std::vector<PresetVariable>& list = preset_list();
  if (PresetVariable* entry = find_preset(list, address, name)) {
    // A value that cannot be copied leaves the old one in place.
    return text_assign(entry->value, value) ? PutOutcome::kStored : PutOutcome::kNoMemory;
  }
  if (static_cast<int32_t>(list.size()) >= kMaxPresetVariables) return PutOutcome::kFull;
  return append_preset(list, address, name, value);
}

}  // namespace

int preset_variable_put(const char* address, const char* name, const char* value) {
  if (!address || !name || !value) return 0;
  if (!texts_fit(address, name, value)) return refuse("Preset variable refused: a text is too long\n");
  switch (store_preset(address, name, value)) {
    case PutOutcome::kStored:
      return 1;
    case PutOutcome::kFull:
      return refuse("Preset variable refused: the list is full\n");
    case PutOutcome::kNoMemory:
      break;
  }
  return refuse("Preset variable refused: out of memory\n");
}

int preset_visit(const char* address, const std::function<int(const char* name, const char* value)>& visit) {
  LockGuard hold(LockId::kPreset);
  if (text_is_empty(address)) return 1;
  for (const PresetVariable& entry : preset_list()) {
    if (text_compare_nocase(entry.address.c_str(), address) != 0) continue;
    if (!visit(entry.name.c_str(), entry.value.c_str())) return 0;
  }
  return 1;
}

int32_t preset_variable_count() {
  LockGuard hold(LockId::kPreset);
  return static_cast<int32_t>(preset_list().size());
}

void preset_list_clear() {
  LockGuard hold(LockId::kPreset);
  preset_list().clear();
}

}  // namespace zrn
