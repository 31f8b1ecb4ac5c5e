// The request's variables as a record: the list the request context holds
// (engine/core/variables.h says what a variable is and how templates set and
// read them). It knows nothing of the request context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/text.h"

namespace zrn {

// What of a value came from outside the template (engine/core/outside_value.h),
// as bits.
using OutsideMark = uint8_t;
constexpr OutsideMark kNotOutside = 0;
constexpr OutsideMark kOutsideValue = 1;  // an outside value
constexpr OutsideMark kOutsideList = 2;   // a value list of a query column, joined by its built-in

struct VariableElement {
  int32_t index = 0;
  HeapText value;
  OutsideMark outside = kNotOutside;  // the value came from outside the template
};

struct TemplateVariable {
  HeapText name;
  std::vector<VariableElement> elements;
};

// The request's variables in the order of their creation, found by name
// through a hash that folds ASCII case (no scan of the list): an open table
// of slots, a power of two of them, at most half in use, each holding a
// variable's hash, name length and address. The name of a variable never
// changes once it is in the list.
class VariableList {
 public:
  using Owned = std::unique_ptr<TemplateVariable>;

  bool empty() const { return list_.empty(); }
  size_t size() const { return list_.size(); }
  std::vector<Owned>::const_iterator begin() const { return list_.begin(); }
  std::vector<Owned>::const_iterator end() const { return list_.end(); }
  void clear() {
    slots_.clear();
    list_.clear();
  }
  // Appends a variable whose name no other variable has (throws
  // std::bad_alloc when memory runs out; nothing is then added).
  void push_back(Owned variable);
  // The variable of that name, ignoring ASCII case, or null.
  TemplateVariable* find(const char* name) const;

 private:
  struct Slot {
    uint64_t hash = 0;
    size_t length = 0;
    TemplateVariable* variable = nullptr;  // null: a free slot
  };
  void place(const Slot& slot);
  std::vector<Owned> list_;
  std::vector<Slot> slots_;
};

// Replaces the value of the element with that index, or appends one.
// 1, or 0 when memory runs out.
int set_element_value(std::vector<VariableElement>& elements, int32_t index, const char* value,
                      OutsideMark outside = kNotOutside);

}  // namespace zrn
