/*
 * Fills the request's form fields from the head of an insert or update tag, then has the form code
 * write the row. Both executors go through dml_tag and differ only in the FormAction they pass.
 * Values reach form_dml through the request's form target, so the whole head must be read first.
 */
#include "engine/tags/tag_dml.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/text.h"
#include "engine/core/context.h"
#include "engine/core/substitute.h"
#include "engine/core/tag_head.h"
#include "engine/core/tag_result.h"
#include "engine/forms/form_target.h"
#include "engine/forms/forms.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// The request field that a tag keyword sets.
HeapText& dml_keyword_field(RequestContext& ctx, DmlKeyword keyword) {
  FormTarget& form = form_target(ctx);
  switch (keyword) {
    case DmlKeyword::kDataSource: return form.data_source;
    case DmlKeyword::kTableName: return form.table_name;
    case DmlKeyword::kTableOwner: return form.table_owner;
    case DmlKeyword::kTableQualifier: return form.table_qualifier;
    case DmlKeyword::kFormFields: break;
  }
  // kFormFields leaves the switch by its break and ends here.
  return form.form_fields;
}

// zrnDbInsert | zrnDbUpdate [keyword = value]... >
int dml_tag(RequestContext& ctx, Parser& p, const char* text, FormAction kind) {
  ctx_log(ctx, kLogTrace, "Into Zrn_Dml\n");
  Source src = Source::of_text(text);
  auto value = std::unique_ptr<char[]>(new (std::nothrow) char[kDmlTagFieldsSize]);
  if (!value) return kTagStop;
  int read = read_keyword_head<DmlKeyword>(
      p, src, dml_keywords(), value.get(), kDmlTagFieldsSize,
      [&](DmlKeyword keyword, char* given) {
        const bool fields = keyword == DmlKeyword::kFormFields;
        // Expansion works in place and must succeed before the field is assigned. A TableName of
        // 1,500 characters fits the buffer as read but fails here, while FormFields may use the
        // full size.
        return expand_expressions_whole(ctx, given, fields ? kDmlTagFieldsSize : kDmlTagValueSize, kNoRow) &&
               text_assign(dml_keyword_field(ctx, keyword), given);
      },
      &ctx);
  // A head that fails stops the tag before any row is written.
  if (!read) return kTagStop;
  ctx_log(ctx, kLogTrace, "Call Form_DML\n");
  return tag_result(form_dml(ctx, kind) != 0);
}

}  // namespace

int tag_db_insert(RequestContext& ctx, Parser& p, const char* text) {
  return dml_tag(ctx, p, text, FormAction::kInsert);
}

int tag_db_update(RequestContext& ctx, Parser& p, const char* text) {
  return dml_tag(ctx, p, text, FormAction::kUpdate);
}

}  // namespace zrn
