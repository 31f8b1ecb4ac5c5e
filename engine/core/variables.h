// Template variables: named lists of indexed text elements.
//
// A variable is created by its first assignment and lives until the end of
// the request (the request context owns the list). Element 0 is the plain
// value; the elements stay in the order their indexes were first set, and
// each index occurs once. Names compare ignoring ASCII case. Every element
// is a text (an integer may be kept as such until its text is needed,
// engine/core/variable_list.h); nothing limits the number of variables or
// elements.
//
// Targets of assignments are written as a name, #name#, name[expr] or
// #name[expr]#; the name is the first token of the target.
//
// An element assigned from an outside value carries that mark until it is
// assigned again; reading a marked element counts as reading that outside
// value (engine/core/outside_value.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/text.h"
#include "engine/core/limits.h"
#include "engine/core/variable_list.h"

namespace zrn {

struct RequestContext;
struct RowContext;
struct Request;
struct NameSlot;

// Sets element `index` of the variable the target names, creating the
// variable at the end of the list. 1, or 0 when memory runs out.
int set_variable(RequestContext& ctx, const char* target, const char* value, int32_t index,
                 OutsideMark outside = kNotOutside);
// Stores a value into a target that may carry an index expression (the
// result variables of tags and built-ins). An index that cannot be read is
// 0. 1, or 0 when memory runs out.
int assign_variable(RequestContext& ctx, const char* target, const char* value, const RowContext& row,
                    OutsideMark outside = kNotOutside);
// text is name[expression]: evaluates the expression and reads a decimal
// integer from its value into index (left as it was when none can be read).
// 1 when the expression was found and evaluated, else 0.
int eval_array_index(RequestContext& ctx, const char* text, int32_t* index, const RowContext& row);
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
// set_named_variable through a name slot (engine/core/name_slots.h).
int set_slot_variable(RequestContext& ctx, const NameSlot& slot, const char* name, const char* value,
                      int32_t index, OutsideMark outside = kNotOutside);
// Sets element 0 of the variable to an integer kept in number form (its
// text is format_int's), creating the variable as set_named_variable does.
int set_slot_number(RequestContext& ctx, const NameSlot& slot, const char* name, int32_t number,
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
