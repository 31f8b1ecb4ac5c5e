#include <climits>
#include <cstdlib>
#include <string>

#include "engine/core/context.h"
#include "engine/core/template_path.h"
#include "engine/forms/form_target.h"
#include "engine/forms/forms.h"
#include "lang/parser.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/textfile.h"
#include "runtime/log.h"

namespace zrn {
namespace {

constexpr const char* kDmlDoneLine = "<B>What you submitted has been executed successfully</B><BR>";

// The real path of the next page when the client may see it as it stands:
// a regular file below a template folder that is no template itself (its
// source would show). "" otherwise.
std::string shown_next_page(RequestContext& ctx, const char* next_page) {
  char resolved[PATH_MAX];
  if (::realpath(os_path(next_page).c_str(), resolved) == nullptr) {
    ctx_log(ctx, kLogError, "Error: Next page not found: ", next_page, "\n");
    return {};
  }
  TemplatePathTable table;
  load_template_path_table(ctx.config, table);
  const std::string path = resolved;
  const std::string template_end = "." + table.extension;
  const bool is_template = path.size() > template_end.size() &&
                           text_compare_nocase(path.c_str() + path.size() - template_end.size(),
                                               template_end.c_str()) == 0;
  if (is_template || !resolves_below_any(table, path)) {
    ctx_log(ctx, kLogError, "Error: Next page refused: ", next_page, "\n");
    return {};
  }
  return path;
}

}  // namespace

void dml_done_page(RequestContext& ctx) {
  FormTarget& form = form_target(ctx);
  if (text_is_empty(form.next_page.get())) {
    emit_text(ctx.reply, kDmlDoneLine);
    return;
  }
  // The row is written: a next page that cannot be shown gives the success
  // line rather than a blank page, which would invite a second submit.
  const std::string path = shown_next_page(ctx, form.next_page.c_str());
  if (path.empty()) {
    emit_text(ctx.reply, kDmlDoneLine);
    return;
  }
  // Opened in text mode (CR LF read as LF), honouring the share modes of
  // the server's own streams; the stream is this request's alone.
  FilePtr file(guarded_fopen(path.c_str(), "r"));
  if (file == nullptr) {
    ctx_log(ctx, kLogError, "Error: Next page cannot be opened: ", path.c_str(), "\n");
    emit_text(ctx.reply, kDmlDoneLine);
    return;
  }
  // Copied through the tokenizer, uninterpreted: each token with the
  // blanks kept before it.
  Parser p;
  Source src = Source::of_file(file.get(), &kPlainFileOps);
  char token[kTokenBufferSize];
  while (next_token(p, src, token) != kTokEnd) {
    emit_text(ctx.reply, p.white);
    emit_text(ctx.reply, token);
  }
  emit_text(ctx.reply, p.white);
}

}  // namespace zrn
