// The form's target: the forms' part of the request context.
//
// The special form fields (engine/forms/special_fields.h) name where an
// insert, update or query form writes or reads and what the request does
// with it (its action); the form's insert or update records the statements
// it ran, for the debug appendices. The target lives in the context's form
// slot (engine/core/role_slot.h), made on first use by form_target; its
// texts are freed with the context.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text.h"
#include "engine/core/context.h"
#include "engine/core/role_slot.h"

namespace zrn {

// Values of `FormTarget::action`.
enum class FormAction : int32_t {
  kNone = -1,
  kInsert = 1,
  kUpdate = 2,
  kQuery = 10,
};

struct FormTarget : RoleState {
  HeapText data_source;
  HeapText table_name;
  HeapText table_owner;
  HeapText table_qualifier;
  HeapText form_fields;
  HeapText user_name;    // the user the data sources are opened as
  FormAction action = FormAction::kNone;
  std::vector<HeapText> executed_dml;
  HeapText next_page;
};

// The request's form target, made with its starting values on first use.
inline FormTarget& form_target(RequestContext& ctx) { return ctx.form.get_or_make(); }

}  // namespace zrn
