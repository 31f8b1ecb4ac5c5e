/*
 * Stores the template variables of a request and reads them back. A VariableList owns the
 * variables and finds them by name, ignoring ASCII case, through a hash table of pointers; each
 * variable holds indexed elements, and each element carries an OutsideMark. Writes run from
 * assign_variable, which works out the index, through set_variable, which reduces the target to a
 * name, to set_named_variable and set_element_value. Reads end in read_variable, which passes a
 * set mark on to note_outside_value. Cookies are looked up in the request itself.
 */
#include "engine/variables.h"

#include <algorithm>
#include <new>

#include "engine/context.h"
#include "engine/eval.h"
#include "engine/lookup.h"
#include "engine/outside_value.h"
#include "lang/parser.h"
#include "proto/request.h"

namespace zrn {

int set_element_value(std::vector<VariableElement>& elements, int32_t index, const char* value,
                      OutsideMark outside) {
  // Elements are searched one by one, so indexes may have gaps and arrive in any order.
  for (VariableElement& element : elements) {
    if (element.index != index) continue;
    if (!text_assign(element.value, value ? value : "")) return 0;
    // The mark changes only once the new value is stored, so a failed assignment keeps the old
    // mark.
    element.outside = outside;
    return 1;
  }
  VariableElement fresh;
  fresh.index = index;
  fresh.outside = outside;
  if (!text_assign(fresh.value, value ? value : "")) return 0;
  try {
    elements.push_back(std::move(fresh));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

namespace {

constexpr size_t kFirstSlots = 16;

// FNV-1a over the folded bytes of a name, and the name's length, in one
// pass.
uint64_t folded_hash(const char* name, size_t* length) {
  uint64_t hash = 1469598103934665603ull;
  const char* at = name;
  for (; *at != '\0'; ++at) {
    // Folding each byte first gives "Name" and "NAME" the same hash, in line with same_folded.
    hash ^= static_cast<unsigned char>(to_lower_ascii(static_cast<unsigned char>(*at)));
    hash *= 1099511628211ull;
  }
  *length = static_cast<size_t>(at - name);
  return hash;
}

// Both texts must have at least length bytes; find compares the lengths first.
bool same_folded(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (to_lower_ascii(static_cast<unsigned char>(a[i])) != to_lower_ascii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// Linear probing: a variable takes the first free slot from its home position on, wrapping at the
// end. The mask needs a power-of-two size and the loop needs a free slot; push_back provides both.
void VariableList::place(const Slot& slot) {
  const size_t mask = slots_.size() - 1;
  size_t at = static_cast<size_t>(slot.hash) & mask;
  while (slots_[at].variable != nullptr) at = (at + 1) & mask;
  slots_[at] = slot;
}

void VariableList::push_back(Owned variable) {
  // Room in list_ is made before the table changes, so the last line needs no allocation and the
  // table cannot keep a pointer to a variable the list failed to take.
  if (list_.size() == list_.capacity()) list_.reserve(list_.empty() ? kFirstSlots / 2 : list_.size() * 2);
  // Keeps the table at most half full: 16 slots serve 8 variables, and the ninth (18 > 16) grows
  // it to 32. The old slots are placed again because the mask has changed.
  if ((list_.size() + 1) * 2 > slots_.size()) {
    std::vector<Slot> old(std::max(kFirstSlots, slots_.size() * 2));
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.variable != nullptr) place(slot);
  }
  Slot slot;
  // The name is hashed once, so it must be set before the variable is added and must not change
  // afterwards.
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
    // A free slot ends the probe, as place would have used it for this name.
    if (slot.variable == nullptr) return nullptr;
    if (slot.hash == hash && slot.length == length && same_folded(slot.variable->name.c_str(), name, length))
      return slot.variable;
  }
}

TemplateVariable* find_variable(RequestContext& ctx, const char* name) { return ctx.variables.find(name); }

void target_variable_name(const char* target, char* name) {
  char text[kTargetSize];
  // Stripping alters the text, so it works on a copy. "#a[2]#" becomes "a[2]", whose first token
  // is a. name must have room for a whole token.
  text_copy_bounded(text, sizeof text, target);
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

int set_named_variable(RequestContext& ctx, const char* name, const char* value, int32_t index,
                       OutsideMark outside) {
  if (TemplateVariable* variable = find_variable(ctx, name)) {
    set_element_value(variable->elements, index, value, outside);
    return 1;
  }
  try {
    // The variable is filled completely before it is added, so a failed allocation leaves no
    // half-made one in the list.
    auto variable = std::make_unique<TemplateVariable>();
    if (!text_assign(variable->name, name)) return 0;
    if (!set_element_value(variable->elements, index, value, outside)) return 0;
    ctx.variables.push_back(std::move(variable));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

// Answers 0 for a plain name ("x" or "#x#"), 1 for "x[i]", 2 for "x[]" and -1 for an empty or null
// target or other text after the name.
int classify_set_target(RequestContext& ctx, const char* target) {
  Parser p;
  p.hash_mode = -1;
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

int assign_variable(RequestContext& ctx, const char* target, const char* value, const RowContext& row,
                    OutsideMark outside) {
  if (target == nullptr) return 0;
  // Only name[expr] has an index to evaluate; other targets, name[] among them, write element 0.
  int32_t index = 0;
  if (classify_set_target(ctx, target) == 1) {
    // The index reader wants name[expr]: skip the "#" of #name[expr]#.
    eval_array_index(ctx, target[0] == '#' ? target + 1 : target, &index, row);
  }
  return set_variable(ctx, target, value, index, outside);
}

int get_variable(RequestContext& ctx, char* buffer, int32_t index, int32_t capacity) {
  // buffer holds the name on entry and the value on return, which works because read_variable
  // finds the variable before it writes. When 0 is returned the name is still there.
  return read_variable(ctx, buffer, index, buffer, capacity);
}

int read_variable(RequestContext& ctx, const char* name, int32_t index, char* buffer, int32_t capacity) {
  TemplateVariable* variable = find_variable(ctx, name);
  if (variable == nullptr) return 0;
  if (index < 0) index = 0;
  for (const VariableElement& element : variable->elements) {
    if (element.index == index) {
      text_copy_bounded(buffer, capacity, element.value.c_str());
      if (element.outside) note_outside_value(ctx, element.outside);
      return 1;
    }
  }
  return 0;
}

int get_cookie(char* buffer, int32_t capacity, const Request& request) {
  int32_t count = request.cookie_count;
  if (count > kMaxCookies) count = kMaxCookies;
  for (int32_t i = 0; i < count; ++i) {
    const SubmittedPair& cookie = request.cookies[i];
    if (cookie.name.is_null()) continue;
    // buffer brings the name and takes the value, so the search must end once it is overwritten;
    // the first cookie of that name wins.
    if (text_compare_nocase(cookie.name.get(), buffer) == 0) {
      text_copy_bounded(buffer, capacity, cookie.value.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace zrn
