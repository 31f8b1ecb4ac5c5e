/*
 * Numbers variable names, ignoring case, and uses the numbers to reach variables a request has
 * already found. A lookup first checks that the slot's table is the running one, then tries the
 * bound variable, and otherwise searches by name and fills the slot. Table and bound variables are
 * swapped together, because a number means nothing with another table.
 */
#include "engine/core/name_slots.h"

#include <new>

#include "engine/core/context.h"

namespace zrn {

int32_t NameSlots::slot_of(const char* name) const {
  try {
    std::string folded(name ? name : "");
    for (char& ch : folded) ch = static_cast<char>(to_lower_ascii(static_cast<unsigned char>(ch)));
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = slots_.find(folded);
    if (found != slots_.end()) return found->second;
    if (slots_.size() >= static_cast<size_t>(kMaxNameSlots)) return -1;
    // The lock is held from search to insertion, so the size is the next free number: with 0 to 2
    // given out, the new name gets 3.
    const int32_t index = static_cast<int32_t>(slots_.size());
    slots_.emplace(std::move(folded), index);
    return index;
  } catch (const std::bad_alloc&) {
    // A slot is only a shortcut: without one the name is looked up by its text.
    return -1;
  }
}

NameSlot bind_name_slot(const RequestContext& ctx, const char* name) {
  NameSlot slot;
  if (ctx.run.name_slots == nullptr) return slot;
  slot.index = ctx.run.name_slots->slot_of(name);
  if (slot.index >= 0) slot.table = ctx.run.name_slots;
  return slot;
}

namespace {

// Whether the slot is one of the running template's table.
bool slot_is_running(const RequestContext& ctx, const NameSlot& slot) {
  // Without the null test, an unbound slot would match a request that has no table, and index -1
  // would be used.
  return slot.table != nullptr && slot.table == ctx.run.name_slots;
}

}  // namespace

TemplateVariable* find_slot_variable(RequestContext& ctx, const NameSlot& slot, const char* name) {
  if (!slot_is_running(ctx, slot)) return ctx.variables.find(name);
  if (TemplateVariable* variable = ctx.variables.bound(slot.index)) return variable;
  TemplateVariable* variable = ctx.variables.find(name);
  if (variable != nullptr) ctx.variables.bind(slot.index, variable);
  return variable;
}

void bind_slot_variable(RequestContext& ctx, const NameSlot& slot, TemplateVariable* variable) {
  if (slot_is_running(ctx, slot)) ctx.variables.bind(slot.index, variable);
}

TemplateSlotsScope::TemplateSlotsScope(RequestContext& ctx, const NameSlots* table)
    : ctx_(ctx), outer_table_(ctx.run.name_slots) {
  outer_slots_.swap(ctx_.variables.bound_slots());
  ctx_.run.name_slots = table;
}

TemplateSlotsScope::~TemplateSlotsScope() {
  ctx_.run.name_slots = outer_table_;
  outer_slots_.swap(ctx_.variables.bound_slots());
}

}  // namespace zrn
