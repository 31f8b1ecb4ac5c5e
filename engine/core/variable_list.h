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

// An element's value is a text, or an integer kept as such (number_form)
// until a text of it is needed: its text is then the integer as the
// evaluator writes it (format_int), and value is not used.
struct VariableElement {
  int32_t index = 0;
  HeapText value;
  int32_t number = 0;
  bool number_form = false;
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
    bound_.clear();
  }
  // Appends a variable whose name no other variable has (throws
  // std::bad_alloc when memory runs out; nothing is then added).
  void push_back(Owned variable);
  // The variable of that name, ignoring ASCII case, or null.
  TemplateVariable* find(const char* name) const;

  // The variables bound to the name slots of the running template
  // (engine/core/name_slots.h): the one of slot index, or null.
  TemplateVariable* bound(int32_t index) const {
    return static_cast<size_t>(index) < bound_.size() ? bound_[static_cast<size_t>(index)] : nullptr;
  }
  // Binds slot index to a variable of this list (nothing when memory runs
  // out: the slot is then looked up by name again).
  void bind(int32_t index, TemplateVariable* variable);
  std::vector<TemplateVariable*>& bound_slots() { return bound_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    size_t length = 0;
    TemplateVariable* variable = nullptr;  // null: a free slot
  };
  void place(const Slot& slot);
  std::vector<Owned> list_;
  std::vector<Slot> slots_;
  std::vector<TemplateVariable*> bound_;
};

// Replaces the value of the element with that index, or appends one.
// 1, or 0 when memory runs out.
int set_element_value(std::vector<VariableElement>& elements, int32_t index, const char* value,
                      OutsideMark outside = kNotOutside);
// The same with an integer kept in number form.
int set_element_number(std::vector<VariableElement>& elements, int32_t index, int32_t number,
                       OutsideMark outside = kNotOutside);
// The element's text into buffer (capacity bytes, cut to them).
void copy_element_text(const VariableElement& element, char* buffer, int32_t capacity);

}  // namespace zrn
