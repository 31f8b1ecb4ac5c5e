/*
 * Turns submitted variables into request state. One pass over the stored pairs acts first on each
 * name, filling the form target or the template path, and then rewrites the value in place. Later
 * pairs work on what earlier ones left in the context, so their order decides the outcome. Copying
 * a plain file to the reply is a separate entry point that takes no part in that pass.
 */
#include "engine/forms/special_fields.h"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include "engine/core/context.h"
#include "engine/core/template_path.h"
#include "engine/forms/form_target.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "proto/request.h"

namespace zrn {
namespace {

// The special names that take a copy of the value.
HeapText* text_field(RequestContext& ctx, const char* name) {
  struct Field {
    const char* name;
    HeapText FormTarget::*slot;
  };
  static const Field fields[] = {
      {"datasource", &FormTarget::data_source},   {"tablename", &FormTarget::table_name},
      {"username", &FormTarget::user_name},       {"nextpage", &FormTarget::next_page},
      {"tableowner", &FormTarget::table_owner},   {"tablequalifier", &FormTarget::table_qualifier},
      {"formfields", &FormTarget::form_fields},
  };
  // The member pointer is applied to this request's form target only after a match, so the static
  // table holds no request state. Null tells the caller to try the other special names.
  for (const Field& f : fields) {
    if (text_compare_nocase(name, f.name) == 0) return &(form_target(ctx).*f.slot);
  }
  return nullptr;
}

int is_template_name(const char* name) {
  return text_compare_nocase(name, "template") == 0 || text_compare_nocase(name, "script") == 0 ||
         text_compare_nocase(name, "code") == 0;
}

void apply_action(RequestContext& ctx, const char* value) {
  FormTarget& form = form_target(ctx);
  if (text_compare_nocase(value, "insert") == 0) form.action = FormAction::kInsert;
  else if (text_compare_nocase(value, "update") == 0) form.action = FormAction::kUpdate;
  else if (text_compare_nocase(value, "query") == 0) form.action = FormAction::kQuery;
}

// The request's template: permissions from the path as submitted, then the
// mapped physical path and its folder.
int apply_template(RequestContext& ctx, const char* value) {
  const char* logical = value == nullptr ? "" : value;
  // The submitted path stands in template_path only until the mapped one replaces it. If either
  // assignment fails, set_template_dir is not reached.
  if (!text_assign(ctx.run.template_path, logical)) return 0;
  apply_untrusted_script_rules(ctx, logical);
  char physical[kTemplatePathSize] = "";
  map_template_path(ctx, logical, physical, sizeof physical, PathSource::kClient);
  if (!text_assign(ctx.run.template_path, physical)) return 0;
  set_template_dir(ctx, physical);
  return 1;
}

int apply_field(RequestContext& ctx, const char* name, HeapText& value, HeapText* requested_template) {
  int ok = 1;
  if (name != nullptr) {
    if (HeapText* field = text_field(ctx, name)) {
      // A null value keeps what an earlier pair stored; an empty one overwrites it.
      if (!value.is_null() && !text_assign(*field, value.get())) ok = 0;
    } else if (text_compare_nocase(name, "action") == 0) {
      apply_action(ctx, value.c_str());
    } else if (is_template_name(name)) {
      if (requested_template != nullptr && !text_assign(*requested_template, value.c_str())) ok = 0;
      if (!apply_template(ctx, value.get())) ok = 0;
    }
  }
  if (value.is_null()) return ok;
  // Runs after the name is handled, so the copies keep the submitted text: a nextpage of
  // "currentdate()" stays that in the form target, while the variable itself becomes the date.
  apply_value_macro(value);
  if (!substitute_cgi_field(ctx, value)) ok = 0;
  return ok;
}

}  // namespace

int apply_value_macro(HeapText& value) {
  enum Kind { kDate, kTime, kDateTime };
  static const struct {
    const char* text;
    Kind kind;
  } macros[] = {{"currentdate()", kDate}, {"currenttime()", kTime}, {"currentdatetime()", kDateTime}};
  if (value.is_null()) return 0;
  for (const auto& macro : macros) {
    if (text_compare_nocase(value.get(), macro.text) != 0) continue;
    time_t now = std::time(nullptr);
    struct tm local {};
    // localtime_r fills the local struct rather than a buffer shared between threads. On failure
    // the value keeps its macro text.
    if (localtime_r(&now, &local) == nullptr) return 0;
    // Six ints of at most 11 characters, five separators and the NUL need 66 + 5 + 1 = 72 bytes.
    char text[kMacroValueSize];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give 2024-01.
    int year = local.tm_year + 1900, month = local.tm_mon + 1;
    switch (macro.kind) {
      case kDate:
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, local.tm_mday);
        break;
      case kTime:
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
        break;
      case kDateTime:
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec);
        break;
    }
    return text_assign(value, text);
  }
  return 0;
}

int apply_special_form_fields(RequestContext& ctx, HeapText* requested_template) {
  Request& r = ctx.request;
  // The declared entries that were never stored hold no name and no value:
  // nothing to apply.
  int32_t count = r.variable_count < r.variables.size() ? r.variable_count : r.variables.size();
  for (int32_t i = 0; i < count; ++i) {
    SubmittedPair& pair = r.variables.stored(i);
    // The result is dropped on purpose of the loop: a pair that fails does not keep the later ones
    // from being applied.
    apply_field(ctx, pair.name.get(), pair.value, requested_template);
  }
  return 1;
}

int send_file_as_is(RequestContext& ctx, const char* path) {
  std::string os = os_path(path);
  struct stat st;
  // Only a regular file is copied: a folder reads as nothing and a pipe
  // could hold the worker for ever.
  if (os.empty() || ::stat(os.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  FILE* file = guarded_fopen(os.c_str(), "r");
  if (file == nullptr) return 0;
  char piece[kFilePieceSize];
  for (;;) {
    // One byte is kept back for the NUL that emit_text needs, so 2,500 bytes read in full pieces
    // go out as 1,023, 1,023 and 454.
    size_t n = guarded_fread(piece, 1, kFilePieceSize - 1, file);
    if (n == 0) break;
    piece[n] = '\0';
    emit_text(ctx.reply, piece);
  }
  guarded_fclose(file);
  return 1;
}

}  // namespace zrn
