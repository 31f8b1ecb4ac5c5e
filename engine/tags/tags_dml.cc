/*
 * Runs the insert and update tags of a template by turning the tag's text into a form action. Both
 * entry points share one loop that reads keyword = value pairs up to ">", expands the expressions
 * in each value and stores the result in ctx.form. form_dml gets only the context and the action
 * kind, so the pairs must be stored before it is called. A pair that fails ends the tag and leaves
 * the fields stored before it in place.
 */
#include "engine/tags/tags_dml.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/text.h"
#include "engine/core/context.h"
#include "engine/core/substitute.h"
#include "engine/core/tag_result.h"
#include "engine/forms/forms.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// The request field that a tag keyword sets; null for any other keyword.
HeapText* dml_keyword_field(RequestContext& ctx, const char* keyword) {
  static const struct {
    const char* keyword;
    HeapText FormTarget::*field;
  } kFields[] = {{"datasource", &FormTarget::data_source},
                 {"tablename", &FormTarget::table_name},
                 {"tableowner", &FormTarget::table_owner},
                 {"tablequalifier", &FormTarget::table_qualifier},
                 {"formfields", &FormTarget::form_fields}};
  for (const auto& f : kFields) {
    if (text_compare_nocase(keyword, f.keyword) == 0) return &(ctx.form.*f.field);
  }
  return nullptr;
}

// zrnDbInsert | zrnDbUpdate [keyword = value]... >
int dml_tag(RequestContext& ctx, Parser& p, const char* text, int kind) {
  ctx_log(ctx, kLogTrace, "Into Zrn_Dml\n");
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  auto value = std::unique_ptr<char[]>(new (std::nothrow) char[kDmlTagFieldsSize]);
  if (!value) return kTagStop;
  for (;;) {
    if (next_token(p, src, token) == kTokEnd) return kTagStop;
    if (std::strcmp(token, ">") == 0) break;
    HeapText* field = dml_keyword_field(ctx, token);
    // An unknown keyword is passed over one token at a time, so its "=" and value come through
    // this same test.
    if (field == nullptr) continue;
    const bool fields = field == &ctx.form.form_fields;
    // The next read overwrites token, and the error message still needs the keyword.
    const std::string keyword = token;
    if (next_token(p, src, token) == kTokEnd || std::strcmp(token, "=") != 0) return kTagStop;
    next_value(p, src, false, value.get(), kDmlTagFieldsSize);
    if (p.truncated) {
      ctx_log(ctx, kLogError, "Error: The value of ", keyword.c_str(), " is too long\n");
      return kTagStop;
    }
    // formfields may expand to the whole buffer, the other fields only to kDmlTagValueSize.
    if (!expand_expressions_whole(ctx, value.get(), fields ? kDmlTagFieldsSize : kDmlTagValueSize, kNoRow) ||
        !text_assign(*field, value.get()))
      return kTagStop;
  }
  ctx_log(ctx, kLogTrace, "Call Form_DML\n");
  return tag_result(form_dml(ctx, kind) != 0);
}

}  // namespace

int tag_db_insert(RequestContext& ctx, Parser& p, const char* text) { return dml_tag(ctx, p, text, kActionInsert); }

int tag_db_update(RequestContext& ctx, Parser& p, const char* text) { return dml_tag(ctx, p, text, kActionUpdate); }

}  // namespace zrn
