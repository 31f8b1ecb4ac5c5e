/*
 * Sets, reads and classifies template variables in the request context's list, and looks up
 * request cookies. A text assignment narrows step by step: set_variable reduces the target to its
 * name, and set_named_variable and set_slot_variable pass it on to set_through_slot, which changes
 * the variable it finds or appends a new one; integers join there through set_slot_number. An
 * index written in the target is evaluated beforehand by assign_variable, because set_variable
 * takes it as a number. Reads look up the variable by name, scan its elements and report an
 * outside mark to the context.
 */
#include "engine/core/variables.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/number.h"
#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/name_slots.h"
#include "engine/core/outside_value.h"
#include "lang/parser.h"
#include "proto/request.h"

namespace zrn {

TemplateVariable* find_variable(RequestContext& ctx, const char* name) { return ctx.variables.find(name); }

void target_variable_name(const char* target, char* name) {
  char text[kTargetSize];
  text_copy_bounded(text, sizeof text, target);
  // The strip edits the text in place, hence the local copy. The length test keeps a lone "#" from
  // counting as a pair.
  if (text_len(text) >= 2 && text[0] == '#') strip_enclosing_char(text, '#');
  Parser p;
  next_token(p, Source::of_text(text), name);
}

int set_variable(RequestContext& ctx, const char* target, const char* value, int32_t index,
                 OutsideMark outside) {
  char name[kTokenBufferSize];
  target_variable_name(target, name);
  return set_named_variable(ctx, name, value, index, outside);
}

namespace {

// A new variable of that name at the end of the list, with element index
// set by set (text or number); null when memory runs out.
template <typename Set>
TemplateVariable* add_variable(RequestContext& ctx, const char* name, const Set& set) {
  // The variable gets its name and element before it joins the list, so a failure at any step
  // leaves the list as it was. The pointer taken before the move stays good, since the list owns
  // the variable through a unique_ptr and its address does not change.
  try {
    auto variable = std::make_unique<TemplateVariable>();
    if (!text_assign(variable->name, name)) return nullptr;
    if (!set(variable->elements)) return nullptr;
    TemplateVariable* added = variable.get();
    ctx.variables.push_back(std::move(variable));
    return added;
  } catch (const std::bad_alloc&) {
    // Variables are also set outside any tag (the request's template name): the caller reports the failure.
    return nullptr;
  }
}

template <typename Set>
int set_through_slot(RequestContext& ctx, const NameSlot& slot, const char* name, const Set& set) {
  if (TemplateVariable* variable = find_slot_variable(ctx, slot, name)) {
    set(variable->elements);
    return 1;
  }
  TemplateVariable* added = add_variable(ctx, name, set);
  if (added == nullptr) return 0;
  // Bound only after the append, because a slot may refer only to a variable already in the list.
  bind_slot_variable(ctx, slot, added);
  return 1;
}

}  // namespace

int set_named_variable(RequestContext& ctx, const char* name, const char* value, int32_t index,
                       OutsideMark outside) {
  return set_slot_variable(ctx, NameSlot{}, name, value, index, outside);
}

int set_slot_variable(RequestContext& ctx, const NameSlot& slot, const char* name, const char* value,
                      int32_t index, OutsideMark outside) {
  return set_through_slot(ctx, slot, name, [&](std::vector<VariableElement>& elements) {
    return set_element_value(elements, index, value, outside);
  });
}

int set_slot_number(RequestContext& ctx, const NameSlot& slot, const char* name, int32_t number,
                    OutsideMark outside) {
  return set_through_slot(ctx, slot, name, [&](std::vector<VariableElement>& elements) {
    return set_element_number(elements, 0, number, outside);
  });
}

// Decides by the first tokens alone: total and #total# give 0, total[3] gives 1, total[] gives 2,
// while an empty or null target, total[ and total + 1 give -1.
int classify_set_target(RequestContext& ctx, const char* target) {
  Parser p;
  p.hash_mode = HashMode::kRaw;
  Source src = Source::of_text(target ? target : "");
  char token[kTokenBufferSize];
  int kind = next_token(p, src, token);
  if (kind == kTokPunct && text_compare_nocase(token, "#") == 0) kind = next_token(p, src, token);
  if (kind == kTokEnd) return -1;
  kind = next_token(p, src, token);
  if (kind == kTokEnd) return 0;
  if (text_compare_nocase(token, "#") == 0) return 0;
  if (text_compare_nocase(token, "[") != 0) return -1;
  kind = next_token(p, src, token);
  if (kind == kTokEnd) return -1;
  return text_compare_nocase(token, "]") == 0 ? 2 : 1;
}

int eval_array_index(RequestContext& ctx, const char* text, int32_t* index, const RowContext& row) {
  Parser p;
  Source src = Source::of_text(text ? text : "");
  char token[kTokenBufferSize];
  if (next_value(p, src, true, token, sizeof token) == kTokEnd) return 0;
  if (next_value(p, src, true, token, sizeof token) == kTokEnd || std::strcmp(token, "[") != 0) return 0;

  // "#", the tokens up to the matching "]" with the blanks before them, "#".
  char expression[kIndexBufferSize];
  // The expression is rebuilt between "#" signs for compute_exp: a[b[1]+2] becomes #b[1]+2#. depth
  // counts the inner brackets, so the "]" after 1 is kept and the last one ends the loop. A quoted
  // bracket is not counted.
  text_copy(expression, "#");
  int32_t depth = 0;
  for (;;) {
    int kind = next_value(p, src, true, token, sizeof token);
    if (kind == kTokEnd) return 0;
    if (kind != kTokQuoted && std::strcmp(token, "[") == 0) {
      ++depth;
    } else if (kind != kTokQuoted && std::strcmp(token, "]") == 0) {
      if (depth == 0) break;
      --depth;
    }
    // An index expression too long for its buffer is refused, not cut.
    if (text_len(expression) + text_len(p.white) + text_len(token) + 1 >= kIndexBufferSize) return 0;
    text_cat(expression, p.white);
    text_cat(expression, token);
  }
  text_cat(expression, "#");

  char value[kIndexBufferSize];
  if (compute_exp(ctx, expression, value, sizeof value, row) != ComputeResult::kOk) return 0;
  int32_t read = 0;
  // A value without a readable integer still returns 1 and leaves index alone, so the caller must
  // set a default first.
  if (read_int_prefix(value, &read)) *index = read;
  return 1;
}

int assign_variable(RequestContext& ctx, const char* target, const char* value, const RowContext& row,
                    OutsideMark outside) {
  if (target == nullptr) return 0;
  int32_t index = 0;
  // Only an element target has an index to evaluate. The result is not checked: index starts at 0
  // and keeps that value when the expression fails.
  if (classify_set_target(ctx, target) == 1) {
    // The index reader wants name[expr]: skip the "#" of #name[expr]#.
    eval_array_index(ctx, target[0] == '#' ? target + 1 : target, &index, row);
  }
  return set_variable(ctx, target, value, index, outside);
}

int get_variable(RequestContext& ctx, char* buffer, int32_t index, int32_t capacity) {
  return read_variable(ctx, buffer, index, buffer, capacity);
}

int read_variable(RequestContext& ctx, const char* name, int32_t index, char* buffer, int32_t capacity) {
  // The name is used up here, before anything is written, which is what lets get_variable pass one
  // buffer as both name and output.
  TemplateVariable* variable = find_variable(ctx, name);
  if (variable == nullptr) return 0;
  if (index < 0) index = 0;
  for (const VariableElement& element : variable->elements) {
    if (element.index == index) {
      copy_element_text(element, buffer, capacity);
      // Noted only when a marked element is really read; a missing variable or element reports
      // nothing.
      if (element.outside) note_outside_value(ctx, element.outside);
      return 1;
    }
  }
  return 0;
}

int get_cookie(char* buffer, int32_t capacity, const Request& request) {
  int32_t count = request.cookie_count;
  if (count > request.cookies.size()) count = request.cookies.size();  // the rest hold no name
  for (int32_t i = 0; i < count; ++i) {
    const SubmittedPair& cookie = request.cookies[i];
    if (cookie.name.is_null()) continue;
    if (text_compare_nocase(cookie.name.get(), buffer) == 0) {
      // This overwrites the name being searched for, so the loop must not go on after it.
      text_copy_bounded(buffer, capacity, cookie.value.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace zrn
