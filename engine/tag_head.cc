/*
 * Reads a tag head into the caller's table of TagKeyword entries and gives the tags helpers to use
 * what was read. read_tag_head comes first, as it fills the value buffers and the given marks; the
 * helpers then expand a value, evaluate it as a number, or take it as the name of a result
 * variable.
 */
#include "engine/tag_head.h"

#include <cstring>

#include "base/text.h"
#include "engine/builtin.h"
#include "engine/context.h"
#include "engine/lookup.h"
#include "engine/substitute.h"
#include "engine/variables.h"
#include "runtime/log.h"

namespace zrn {

int read_tag_head(RequestContext& ctx, Parser& p, const char* text, TagKeyword* keys, size_t count) {
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  int32_t seen = 0;
  for (;;) {
    if (next_token(p, src, token) == kTokEnd) return 0;
    if (std::strcmp(token, ">") == 0) return 1;
    TagKeyword* key = nullptr;
    for (size_t i = 0; i < count; ++i) {
      if (text_compare_nocase(token, keys[i].name) == 0) key = &keys[i];
    }
    if (key == nullptr) continue;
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
    // A repeated keyword takes the later place too: for DomainName, IPAddress, DomainName the
    // places end as 3 and 2.
    key->given_at = ++seen;
  }
}

int expand_keyword(RequestContext& ctx, TagKeyword& key, const RowContext& row) {
  // Must stay in scope until the expansion below has returned.
  HiddenTrace hidden(ctx, text_find_nocase(key.name, "password") != nullptr);
  return !key.given || expand_expressions_whole(ctx, key.value, key.size, row);
}

int evaluate_whole_keyword(RequestContext& ctx, const TagKeyword& key, int32_t* number) {
  char value[kValueBufferSize];
  if (compute_exp(ctx, key.value, value, sizeof value, kNoRow) != 1) return -1;
  return read_whole_int(value, number) ? 1 : 0;
}

void set_result_variable(RequestContext& ctx, const TagKeyword& key, const char* value) {
  if (key.given && key.value[0] != '\0') assign_variable(ctx, key.value, value, kNoRow);
}

}  // namespace zrn
