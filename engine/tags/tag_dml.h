// zrnDbInsert | zrnDbUpdate [keyword = value]... >
//
// The form tags: the keywords DataSource, TableName, TableOwner,
// TableQualifier and FormFields, each with "=" and a value whose #...# are
// expanded, set the request's form fields (other words are passed over);
// then the insert or update of the form's row runs as for a form's hidden
// fields (engine/forms/form_dml.h). A value read beyond 2,047 characters,
// or expanded beyond 1,023 (2,047 for FormFields), fails the tag.
#pragma once

#include <cstdint>

#include "lang/parser.h"

namespace zrn {

struct RequestContext;

constexpr int32_t kDmlTagValueSize = 1024;   // a keyword's value after expansion: 1,023
constexpr int32_t kDmlTagFieldsSize = 2048;  // FormFields after expansion, and every value as read: 2,047

// The executors (engine/registry.cc): kTagGoOn when the row was written,
// kTagStop otherwise (the template stops).
int tag_db_insert(RequestContext& ctx, Parser& p, const char* text);
int tag_db_update(RequestContext& ctx, Parser& p, const char* text);

}  // namespace zrn
