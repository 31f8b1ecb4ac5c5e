/*
 * Keeps template variables and their indexed elements, and finds variables by name without regard
 * to ASCII case. The list owns the variables, while a hash table of slots points to them and is
 * grown along with it. Elements hold either text or a number, turned into text only when copied
 * out. The element setters and bind absorb a failed allocation; push_back lets it through.
 */
#include "engine/core/variable_list.h"

#include <algorithm>
#include <new>

#include "base/number.h"

namespace zrn {

namespace {

// Gives element index its value through assign (replacing the element's
// or appending one). 1, or 0 when memory runs out.
template <typename Assign>
int set_element(std::vector<VariableElement>& elements, int32_t index, OutsideMark outside, const Assign& assign) {
  for (VariableElement& element : elements) {
    if (element.index != index) continue;
    // The mark changes only after the value was stored, so a failed assignment keeps the old mark.
    if (!assign(element)) return 0;
    element.outside = outside;
    return 1;
  }
  VariableElement fresh;
  fresh.index = index;
  fresh.outside = outside;
  if (!assign(fresh)) return 0;
  try {
    elements.push_back(std::move(fresh));
  } catch (const std::bad_alloc&) {
    // Variables are also set outside any tag (the request's template name): the caller reports the failure.
    return 0;
  }
  return 1;
}

}  // namespace

int set_element_value(std::vector<VariableElement>& elements, int32_t index, const char* value,
                      OutsideMark outside) {
  return set_element(elements, index, outside, [value](VariableElement& element) {
    if (!text_assign(element.value, value ? value : "")) return false;
    element.number_form = false;
    return true;
  });
}

int set_element_number(std::vector<VariableElement>& elements, int32_t index, int32_t number,
                       OutsideMark outside) {
  // Any earlier text stays in the element; number_form decides which of the two copy_element_text
  // reads.
  return set_element(elements, index, outside, [number](VariableElement& element) {
    element.number = number;
    element.number_form = true;
    return true;
  });
}

void copy_element_text(const VariableElement& element, char* buffer, int32_t capacity) {
  if (element.number_form) {
    format_int(element.number, buffer, capacity);
  } else {
    text_copy_bounded(buffer, capacity, element.value.c_str());
  }
}

void VariableList::bind(int32_t index, TemplateVariable* variable) {
  if (index < 0) return;
  try {
    // Indexes skipped by the growth hold null, meaning no binding.
    if (static_cast<size_t>(index) >= bound_.size()) bound_.resize(static_cast<size_t>(index) + 1, nullptr);
  } catch (const std::bad_alloc&) {
    // A binding is only a shortcut: without one the name is looked up by its text.
    return;
  }
  bound_[static_cast<size_t>(index)] = variable;
}

namespace {

constexpr size_t kFirstSlots = 16;

// FNV-1a over the folded bytes of a name, and the name's length, in one
// pass.
uint64_t folded_hash(const char* name, size_t* length) {
  uint64_t hash = 1469598103934665603ull;
  const char* at = name;
  for (; *at != '\0'; ++at) {
    // Folding before hashing gives "Page" and "PAGE" the same hash, which find relies on.
    hash ^= static_cast<unsigned char>(to_lower_ascii(static_cast<unsigned char>(*at)));
    hash *= 1099511628211ull;
  }
  *length = static_cast<size_t>(at - name);
  return hash;
}

// Both names must have at least length bytes; find compares the lengths first.
bool same_folded(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (to_lower_ascii(static_cast<unsigned char>(a[i])) != to_lower_ascii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// The mask works only while the slot count is a power of two, and the probe ends only because a
// slot is free; push_back ensures both.
void VariableList::place(const Slot& slot) {
  const size_t mask = slots_.size() - 1;
  size_t at = static_cast<size_t>(slot.hash) & mask;
  while (slots_[at].variable != nullptr) at = (at + 1) & mask;
  slots_[at] = slot;
}

void VariableList::push_back(Owned variable) {
  // Room is reserved first, so the final push_back cannot fail after the slot already points to
  // the variable.
  if (list_.size() == list_.capacity()) list_.reserve(list_.empty() ? kFirstSlots / 2 : list_.size() * 2);
  // Keeps the table at most half full: with 16 slots the ninth variable gives 18 > 16, and the
  // table grows to 32.
  if ((list_.size() + 1) * 2 > slots_.size()) {
    std::vector<Slot> old(std::max(kFirstSlots, slots_.size() * 2));
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.variable != nullptr) place(slot);
  }
  Slot slot;
  // The hash is stored and reused when growing, so a variable's name must not change once it is
  // listed.
  slot.hash = folded_hash(variable->name.c_str(), &slot.length);
  slot.variable = variable.get();
  place(slot);
  list_.push_back(std::move(variable));
}

TemplateVariable* VariableList::find(const char* name) const {
  if (slots_.empty() || name == nullptr) return nullptr;
  size_t length = 0;
  const uint64_t hash = folded_hash(name, &length);
  const size_t mask = slots_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    // An empty slot ends the probe run, so the name is not in the table.
    if (slot.variable == nullptr) return nullptr;
    if (slot.hash == hash && slot.length == length && same_folded(slot.variable->name.c_str(), name, length))
      return slot.variable;
  }
}

}  // namespace zrn
