// Template variables: named lists of indexed text elements.
//
// A variable is created by its first assignment and lives until the end of
// the request (the request context owns the list). Element 0 is the plain
// value; the elements stay in the order their indexes were first set, and
// each index occurs once. Names compare ignoring ASCII case. Every element
// is a text; nothing limits the number of variables or elements.
//
// Targets of assignments are written as a name, #name#, name[expr] or
// #name[expr]#; the name is the first token of the target.
//
// An element assigned from an outside value carries that mark until it is
// assigned again; reading a marked element counts as reading that outside
// value (engine/outside_value.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/text.h"
#include "engine/limits.h"

namespace zrn {

struct RequestContext;
struct RowContext;
struct Request;

// What of a value came from outside the template (engine/outside_value.h),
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
// Sets element `index` of the variable the target names, creating the
// variable at the end of the list. 1, or 0 when memory runs out.
int set_variable(RequestContext& ctx, const char* target, const char* value, int32_t index,
                 OutsideMark outside = kNotOutside);
// Stores a value into a target that may carry an index expression (the
// result variables of tags and built-ins). An index that cannot be read is
// 0. 1, or 0 when memory runs out.
int assign_variable(RequestContext& ctx, const char* target, const char* value, const RowContext& row,
                    OutsideMark outside = kNotOutside);
// buffer holds a name on entry and element `index` (a negative index reads
// element 0) on success, cut to capacity. 1 found, 0 not (buffer unchanged).
int get_variable(RequestContext& ctx, char* buffer, int32_t index, int32_t capacity);
// get_variable with the name apart from the buffer the element is written
// to (name may be buffer itself).
int read_variable(RequestContext& ctx, const char* name, int32_t index, char* buffer, int32_t capacity);
// The variable of that name, or null.
TemplateVariable* find_variable(RequestContext& ctx, const char* name);
// set_variable for a target already reduced to its name (the first token of
// the target, as set_variable reads it).
int set_named_variable(RequestContext& ctx, const char* name, const char* value, int32_t index,
                       OutsideMark outside = kNotOutside);
// The name a target sets: its first token, a "#" pair around it dropped
// (name has kTokenBufferSize bytes).
void target_variable_name(const char* target, char* name);
// buffer holds a cookie name on entry and the first matching cookie's value
// on success, cut to capacity. 1 found, 0 not.
int get_cookie(char* buffer, int32_t capacity, const Request& request);

// Target classes: 0 plain (name or #name#), 1 element (name[...]), 2 whole
// list (name[]), -1 anything else.
int classify_set_target(RequestContext& ctx, const char* target);

}  // namespace zrn
