/*
 * Reads the tag's single keyword and path, maps the path to a physical file and hands that to the
 * interpreter, whose result goes back to the caller unchanged.
 */
#include "engine/tags/tag_include.h"

#include "engine/core/context.h"
#include "engine/core/interpreter.h"
#include "engine/core/tag_result.h"
#include "engine/core/template_path.h"
#include "lang/keywords.h"
#include "runtime/log.h"

namespace zrn {

int tag_include(RequestContext& ctx, Parser& p, const char* text) {
  p.hash_mode = HashMode::kExpression;
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  next_token(p, src, token);
  // The tag stops before reading a path when the first word is not one of its keywords.
  if (find_keyword_row(include_keywords(), token) == nullptr) return kTagStop;  // Template, Script or Code
  next_token(p, src, token);  // "="
  char value[kTemplatePathSize];
  next_value(p, src, false, value, sizeof value);
  if (p.truncated) {
    // A cut path would name another file.
    ctx_log(ctx, kLogError, "Error: zrnInclude path too long\n");
    return kTagStop;
  }
  char physical[kTemplatePathSize];
  if (!map_template_path(ctx, value, physical, sizeof physical, PathSource::kTemplate)) return kTagStop;
  next_token(p, src, token);  // ">"
  // Expression mode was needed only for the path; text after the tag is read raw again.
  p.hash_mode = HashMode::kRaw;
  ctx_log(ctx, kLogTrace, "Read in ZRNINCLUDE file: ", physical, "\n");
  int result = load_and_run_template(ctx, physical);
  ctx_log(ctx, kLogTrace, "Handle over the zrnInclude file: ", physical, "\n");
  return result;
}

}  // namespace zrn
