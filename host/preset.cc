#include "host/preset.h"

#include <new>
#include <utility>
#include <vector>

#include "base/text.h"
#include "host/packet.h"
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

// Gives the preset to the request: the first submitted variable of that name
// takes its value, else it becomes variable *count. 0 when it cannot.
int merge_preset(const PresetVariable& entry, Request& r, int32_t* count) {
  for (int32_t i = 0; i < *count; ++i) {
    SubmittedPair& pair = r.variables[i];
    if (!pair.name.is_null() && text_compare_nocase(pair.name.get(), entry.name.c_str()) == 0)
      return text_assign(pair.value, entry.value.c_str());
  }
  if (*count >= kMaxVariables) return 0;
  SubmittedPair& pair = r.variables[*count];
  if (!text_assign(pair.name, entry.name.c_str()) || !text_assign(pair.value, entry.value.c_str()))
    return 0;
  ++*count;
  return 1;
}

}  // namespace

int read_preset_variable(int socket) {
  PacketBlock address, name, value;
  if (tcp_recv_packet(socket, address) < 0) return 0;
  if (tcp_recv_packet(socket, name) < 0) return 0;
  if (tcp_recv_packet(socket, value) < 0) return 0;
  preset_variable_put(address.get(), name.get(), value.get());
  return 1;
}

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

int apply_preset_variables(const char* remote_address, Request& r) {
  LockGuard hold(LockId::kPreset);
  std::vector<PresetVariable>& list = preset_list();
  if (text_is_empty(remote_address) || list.empty()) return 1;
  int32_t count = r.variable_count;
  if (count < 0 || count > kMaxVariables) return 0;
  for (const PresetVariable& entry : list) {
    if (text_compare_nocase(entry.address.c_str(), remote_address) != 0) continue;
    if (!merge_preset(entry, r, &count)) return 0;
  }
  r.variable_count = count;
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
