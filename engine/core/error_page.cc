/*
 * Puts the request's error details in place before error_page writes the page, so they stand even
 * when no page comes out, and collapses doubled marks within a text.
 */
#include "engine/core/error_page.h"

#include <cstring>

#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/variables.h"
#include "runtime/log.h"

namespace zrn {

int report_invalid_value(RequestContext& ctx, const char* text) {
  set_variable(ctx, "CurVarName__", text, 0);
  return error_page(ctx, kErrInvalidValue);
}

void unescape_doubled_marks(char* text) {
  // Most values hold neither mark: one pass tells.
  if (text == nullptr || std::strpbrk(text, "#\"") == nullptr) return;
  char* scan = text;
  for (;;) {
    char* mark = std::strstr(scan, "##");
    // Quotes are tried only when no "##" is left ahead, so ""a##b becomes ""a#b: the scan has
    // already passed the quotes.
    if (mark == nullptr) mark = std::strstr(scan, "\"\"");
    if (mark == nullptr) return;
    // The + 1 carries the terminator along; the ranges overlap, which memmove allows.
    std::memmove(mark + 1, mark + 2, std::strlen(mark + 2) + 1);
    scan = mark + 1;
  }
}

int raise_error_page(RequestContext& ctx, const char* code) {
  text_copy_bounded(ctx.run.last_error_code, kErrorCodeSize, code);
  ++ctx.run.error_pages_raised;
  ctx.run.error_page_sent = 1;
  return error_page(ctx, code);
}

int fail_with_error_page(RequestContext& ctx, const char* code, const char* a, const char* b, const char* c) {
  if (a != nullptr) ctx_log(ctx, kLogError, a, b, c);
  raise_error_page(ctx, code);
  return 0;
}

}  // namespace zrn
