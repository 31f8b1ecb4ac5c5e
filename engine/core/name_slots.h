// Name slots: template variables found without a search by name.
//
// Each compiled template (engine/core/template_cache.h) keeps a NameSlots
// table that gives every variable name its tag forms bind a slot number,
// the same for every spelling of the name (ASCII case folded). A form
// binds its names once, when it is built (a NameSlot: the table and the
// number), and keeps them with its other compiled parts; the table is
// shared by every request running the template and only ever grows, up to
// kMaxNameSlots names (a name beyond them gets no slot).
//
// The variables themselves stay per request: while a template runs
// (TemplateSlotsScope, set by load_and_run_template), the request holds
// the variable found for each slot of that template's table
// (VariableList's bound slots). A slot is filled the first time its name
// is found in the request's list or created there, so a lookup by slot
// reads the same variable a lookup by name would: a variable is never
// removed nor renamed while its request runs, and a slot without a
// variable is looked up by name again. A slot bound with another table
// than the running template's, or not bound at all, is looked up by name.
//
// Names built while the template runs (Evaluate, a built-in that sets a
// variable, an element name[expr]) keep the lookup by name.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/variable_list.h"

namespace zrn {

struct RequestContext;

constexpr int32_t kMaxNameSlots = 4096;

class NameSlots {
 public:
  NameSlots() = default;
  NameSlots(const NameSlots&) = delete;
  NameSlots& operator=(const NameSlots&) = delete;

  // The slot number of name, given now when it has none; -1 when the table
  // is full or memory ran out.
  int32_t slot_of(const char* name) const;

 private:
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, int32_t> slots_;
};

// A name bound to a slot of one table (or to none: table null).
struct NameSlot {
  const NameSlots* table = nullptr;
  int32_t index = -1;
};

// Binds name in the table of the template the request runs (none when no
// template runs through load_and_run_template).
NameSlot bind_name_slot(const RequestContext& ctx, const char* name);

// The variable of that name (the slot's), or null: through the slot when it
// belongs to the running template, else by name.
TemplateVariable* find_slot_variable(RequestContext& ctx, const NameSlot& slot, const char* name);
// A variable of the slot's name was just created: the slot holds it when it
// belongs to the running template.
void bind_slot_variable(RequestContext& ctx, const NameSlot& slot, TemplateVariable* variable);

// While it lives, the request's slots are those of the template table
// given (none filled yet); the slots of the template it replaced come back
// when it ends.
class TemplateSlotsScope {
 public:
  TemplateSlotsScope(RequestContext& ctx, const NameSlots* table);
  ~TemplateSlotsScope();
  TemplateSlotsScope(const TemplateSlotsScope&) = delete;
  TemplateSlotsScope& operator=(const TemplateSlotsScope&) = delete;

 private:
  RequestContext& ctx_;
  const NameSlots* outer_table_;
  std::vector<TemplateVariable*> outer_slots_;
};

}  // namespace zrn
