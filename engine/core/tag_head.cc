/*
 * Turns tag heads into keyword values in two ways: one function fills an array of keys from a
 * whole head, the other takes a single step and hands back one row with its value, for the
 * template in the header to loop over. Both find keywords through the same rows and stop on a
 * value the parser had to cut. The remaining functions work on keys already filled, and
 * expand_keyword rewrites key.value in place, so what is evaluated later is the expanded text.
 */
#include "engine/core/tag_head.h"

#include <cstring>

#include "base/text.h"
#include "engine/core/builtin.h"
#include "engine/core/context.h"
#include "engine/core/lookup.h"
#include "engine/core/substitute.h"
#include "engine/core/variables.h"
#include "runtime/log.h"

namespace zrn {

int read_tag_head(RequestContext& ctx, Parser& p, const char* text, const KeywordRows& rows, TagKeyword* keys,
                  size_t count) {
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  int32_t seen = 0;
  for (;;) {
    if (next_token(p, src, token) == kTokEnd) return 0;
    if (std::strcmp(token, ">") == 0) return 1;
    const KeywordRow* row = find_keyword_row(rows, token);
    // A row whose field has no place in keys is treated like an unknown token: its "=" and value
    // are not read here but come round as the next tokens.
    if (row == nullptr || row->field < 0 || static_cast<size_t>(row->field) >= count) continue;
    TagKeyword* key = &keys[row->field];
    if (next_token(p, src, token) == kTokEnd || std::strcmp(token, "=") != 0) {
      ctx_log(ctx, kLogError, "Error: No \"=\" after ", key->name, "\n");
      return 0;
    }
    if (key->signed_value) {
      next_signed_value(p, src, false, key->value, key->size);
    } else {
      next_value(p, src, false, key->value, key->size);
    }
    if (p.truncated) {
      ctx_log(ctx, kLogError, "Error: Value of ", key->name, " too long\n");
      return 0;
    }
    key->given = true;
    // A keyword given twice is counted twice and keeps the later place: in "a=1 b=2 a=3" a ends
    // with 3 and b with 2.
    key->given_at = ++seen;
  }
}

HeadStep next_head_keyword(Parser& p, const Source& src, const KeywordRows& rows, const KeywordRow** row,
                           char* value, int32_t size) {
  char token[kTokenBufferSize];
  for (;;) {
    if (next_token(p, src, token) == kTokEnd) return HeadStep::kFailed;
    if (std::strcmp(token, ">") == 0) return HeadStep::kEnd;
    const KeywordRow* found = find_keyword_row(rows, token);
    if (found == nullptr) continue;
    *row = found;
    // Flags and rows with a reading setter return before any value is read; without this the
    // setter would see the previous keyword's value.
    value[0] = '\0';
    if (found->flag || found->setter_reads) return HeadStep::kKeyword;
    if (next_token(p, src, token) == kTokEnd) return HeadStep::kFailed;
    if (!found->any_equals && std::strcmp(token, "=") != 0) return HeadStep::kFailed;
    int32_t room = head_value_size(*found) < size ? head_value_size(*found) : size;
    int kind = found->value_reader == ReadAs::kSignedValue ? next_signed_value(p, src, false, value, room)
                                                           : next_value(p, src, false, value, room);
    // Tested before kind, so a cut value is kCut whatever kind came back.
    if (p.truncated) return HeadStep::kCut;
    return kind == kTokEnd ? HeadStep::kFailed : HeadStep::kKeyword;
  }
}

void log_cut_value(RequestContext& ctx, const KeywordRow& row) {
  ctx_log(ctx, kLogError, "Error: The value of ", row.keyword, " is too long\n");
}

int expand_keyword(RequestContext& ctx, TagKeyword& key, const RowContext& row) {
  HiddenTrace hidden(ctx, text_find_nocase(key.name, "password") != nullptr);
  return !key.given || expand_expressions_whole(ctx, key.value, key.size, row, key.outside);
}

int evaluate_whole_keyword(RequestContext& ctx, const TagKeyword& key, int32_t* number) {
  char value[kValueBufferSize];
  if (compute_exp(ctx, key.value, value, sizeof value, kNoRow) != ComputeResult::kOk) return -1;
  return read_whole_int(value, number) ? 1 : 0;
}

void set_result_variable(RequestContext& ctx, const TagKeyword& key, const char* value, OutsideMark outside) {
  if (key.given && key.value[0] != '\0') assign_variable(ctx, key.value, value, kNoRow, outside);
}

}  // namespace zrn
