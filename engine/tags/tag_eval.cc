#include "engine/tags/tag_eval.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/file_path.h"
#include "engine/core/interpreter.h"
#include "engine/core/lookup.h"
#include "engine/core/outside_value.h"
#include "engine/core/substitute.h"
#include "engine/core/tag_result.h"
#include "engine/core/variables.h"
#include "engine/lib/lib_ini.h"
#include "engine/tags/tag_variable.h"
#include "lang/checker.h"
#include "lang/keywords.h"
#include "platform/locks.h"
#include "platform/textfile.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// Where the code of zrnEval or zrnCheck comes from.
enum class CodeSource { kNone, kVariable, kFile };

// A text buffer of a fixed size on the heap.
struct TextBuffer {
  explicit TextBuffer(int32_t n) : bytes(static_cast<size_t>(n), '\0') {}
  std::vector<char> bytes;
  char* data() { return bytes.data(); }
  int32_t size() const { return static_cast<int32_t>(bytes.size()); }
};

// Reads the "=" after a keyword; 0 when the token is no "=".
int read_equals(Parser& p, const Source& src) {
  char token[kTokenBufferSize];
  return next_token(p, src, token) != kTokEnd && std::strcmp(token, "=") == 0;
}

// The number of the keyword a token names among rows, or -1.
int keyword_of(const KeywordRows& rows, const char* token) {
  const KeywordRow* row = find_keyword_row(rows, token);
  return row == nullptr ? -1 : row->field;
}

// Reads "= value" after the keyword into value (size bytes), with a sign
// joined to the value when signed_value is set. 0 when the "=" is missing
// or the value does not fit: a cut path or name would mean another one.
int read_keyword_value(RequestContext& ctx, Parser& p, const Source& src, const char* keyword, bool signed_value,
                       char* value, int32_t size) {
  if (!read_equals(p, src)) return 0;
  if (signed_value) {
    next_signed_value(p, src, false, value, size);
  } else {
    next_value(p, src, false, value, size);
  }
  if (p.truncated) {
    ctx_log(ctx, kLogError, "Error: Value of ", keyword, " too long\n");
    return 0;
  }
  return 1;
}

// Reads the value of a CodeVar or CodeFile keyword into given; the later of
// the two counts. 0 as read_keyword_value.
int read_code_keyword(RequestContext& ctx, Parser& p, const Source& src, const char* token, CodeSource which,
                      char* given, int32_t size, CodeSource* source) {
  if (!read_keyword_value(ctx, p, src, token, which == CodeSource::kVariable, given, size)) return 0;
  *source = which;
  return 1;
}

// Wipes a password buffer when it goes out of scope.
class Wiped {
 public:
  Wiped(char* text, int32_t size) : text_(text), size_(size) {}
  ~Wiped() { explicit_bzero(text_, static_cast<size_t>(size_)); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  char* text_;
  int32_t size_;
};

// The code of a CodeFile: resolved for reading, read without its HTML
// comments (the reply headers stay as they are). 1 or 0.
int read_code_file(RequestContext& ctx, char* path, int32_t path_size, char* code, int32_t size) {
  OutsideMark outside = kNotOutside;
  if (!expand_expressions_whole(ctx, path, path_size, kNoRow, outside)) return 0;
  char physical[kFilePathSize];
  if (!resolve_file_path(ctx, path, physical, sizeof physical, "r", nullptr, outside)) return 0;
  std::string text;
  if (!read_template_file(ctx, physical, text, DeferHeaders::kNo)) return 0;
  if (static_cast<int32_t>(text.size()) >= size) {
    ctx_log(ctx, kLogError, "Error: Code file too long: ", path, "\n");
    return 0;
  }
  text_copy_bounded(code, size, text.c_str());
  return 1;
}

int run_eval(RequestContext& ctx, Parser& p, const char* text) {
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  TextBuffer given(kEvalCodeSize);
  char ret[kAttributeSize] = "";
  CodeSource source = CodeSource::kNone;
  for (;;) {
    if (next_token(p, src, token) == kTokEnd) return kTagStop;
    if (std::strcmp(token, ">") == 0) break;
    switch (keyword_of(eval_keywords(), token)) {
      case field_of(EvalKeyword::kCodeVar):
        if (!read_code_keyword(ctx, p, src, token, CodeSource::kVariable, given.data(), given.size(), &source))
          return kTagStop;
        break;
      case field_of(EvalKeyword::kCodeFile):
        if (!read_code_keyword(ctx, p, src, token, CodeSource::kFile, given.data(), given.size(), &source))
          return kTagStop;
        break;
      case field_of(EvalKeyword::kRet):
        if (!read_keyword_value(ctx, p, src, token, false, ret, sizeof ret)) return kTagStop;
        break;
      default: break;  // no keyword of the tag
    }
  }
  // The result is an outside value when the code or its evaluation read one.
  OutsideReadScope reads(ctx);
  TextBuffer code(kEvalCodeSize);
  switch (source) {
    case CodeSource::kVariable:
      if (compute_exp(ctx, given.data(), code.data(), code.size(), kNoRow) != ComputeResult::kOk) return kTagStop;
      if (!normalize_spacing(ctx, code.data(), code.size())) return kTagStop;
      break;
    case CodeSource::kFile:
      if (!read_code_file(ctx, given.data(), given.size(), code.data(), code.size())) return kTagStop;
      break;
    case CodeSource::kNone:
      ctx_log(ctx, kLogError, "Error: zrnEval needs CodeVar or CodeFile\n");
      return kTagStop;
  }
  TextBuffer value(kValueBufferSize);
  if (compute_exp(ctx, code.data(), value.data(), value.size(), kNoRow) != ComputeResult::kOk) return kTagStop;
  if (ret[0] != '\0' && !assign_variable(ctx, ret, value.data(), kNoRow, reads.marks())) return kTagStop;
  return kTagGoOn;
}

// Opens a file of zrnCheck: a regular file only, honouring the share modes
// of the server's own streams. The stream is this request's alone.
FilePtr open_check_file(const char* physical, const char* mode) {
  if (!openable_file(physical)) return nullptr;
  return FilePtr(guarded_fopen(physical, mode));
}

// Checks the code of zrnCheck with ck. 1 with *passed set, or 0 when the
// code cannot be had.
int check_code(RequestContext& ctx, Checker& ck, CodeSource source, char* given, int32_t given_size,
               int* passed) {
  if (source == CodeSource::kFile) {
    OutsideMark outside = kNotOutside;
    if (!expand_expressions_whole(ctx, given, given_size, kNoRow, outside)) return 0;
    char physical[kFilePathSize];
    if (!resolve_file_path(ctx, given, physical, sizeof physical, "r", nullptr, outside)) return 0;
    FilePtr file = open_check_file(physical, "rb");  // the checker folds CR LF
    *passed = check_template_file(ck, file.get());
    return 1;
  }
  TextBuffer code(kEvalCodeSize);
  text_copy_bounded(code.data(), code.size(), source == CodeSource::kVariable ? given : "");
  if (!expand_expressions_whole(ctx, code.data(), code.size(), kNoRow)) return 0;
  if (!normalize_spacing(ctx, code.data(), code.size())) return 0;
  *passed = check_template_text(ck, code.data());
  return 1;
}

int run_check(RequestContext& ctx, Parser& p, const char* text) {
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  char given[kAttributeSize] = "";
  char ret_file[kAttributeSize] = "";
  char ret_var[kAttributeSize] = "";
  OutsideMark ret_file_outside = kNotOutside;
  CodeSource source = CodeSource::kNone;
  for (;;) {
    if (next_token(p, src, token) == kTokEnd) return kTagStop;
    if (std::strcmp(token, ">") == 0) break;
    switch (keyword_of(check_keywords(), token)) {
      case field_of(CheckKeyword::kCodeVar):
        if (!read_code_keyword(ctx, p, src, token, CodeSource::kVariable, given, sizeof given, &source))
          return kTagStop;
        break;
      case field_of(CheckKeyword::kCodeFile):
        if (!read_code_keyword(ctx, p, src, token, CodeSource::kFile, given, sizeof given, &source)) return kTagStop;
        break;
      case field_of(CheckKeyword::kRetFile):
        if (!read_keyword_value(ctx, p, src, token, false, ret_file, sizeof ret_file)) return kTagStop;
        if (!expand_expressions_whole(ctx, ret_file, sizeof ret_file, kNoRow, ret_file_outside)) return kTagStop;
        break;
      case field_of(CheckKeyword::kRetVar):
        if (!read_keyword_value(ctx, p, src, token, false, ret_var, sizeof ret_var)) return kTagStop;
        break;
      default: break;  // no keyword of the tag
    }
  }
  // The messages go to the result file; without one, or when it cannot be
  // opened, the check runs and its messages are dropped.
  FilePtr result_file;
  if (ret_file[0] != '\0') {
    char physical[kFilePathSize];
    if (!resolve_file_path(ctx, ret_file, physical, sizeof physical, "w", nullptr, ret_file_outside)) return kTagStop;
    result_file = open_check_file(physical, "w");
    if (result_file == nullptr) ctx_log(ctx, kLogWarning, "Warning: Open check result file failed: ", physical, "\n");
  }
  Checker ck;
  checker_init(ck);
  checker_use_stream(ck, result_file.get());
  int passed = 0;
  int ok = check_code(ctx, ck, source, given, sizeof given, &passed);
  result_file.reset();  // the result file is complete before the template goes on
  if (!ok) return kTagStop;
  if (ret_var[0] != '\0' && !assign_variable(ctx, ret_var, passed ? "1" : "0", kNoRow)) return kTagStop;
  return kTagGoOn;
}

int run_ini_refresh(RequestContext& ctx, Parser& p, const char* text) {
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  char password[kAttributeSize] = "";
  Wiped wiped(password, sizeof password);
  for (;;) {
    if (next_token(p, src, token) == kTokEnd) return kTagStop;
    if (std::strcmp(token, ">") == 0) break;
    if (keyword_of(ini_refresh_keywords(), token) == field_of(IniRefreshKeyword::kPassword)) {
      if (!read_equals(p, src)) return kTagStop;
      next_value(p, src, false, password, sizeof password);
      HiddenTrace hidden(ctx, true);
      if (!expand_expressions_whole(ctx, password, sizeof password, kNoRow)) return kTagStop;
    }
  }
  // A configuration file that cannot be located refreshes nothing.
  refresh_with_password(ctx, password, "Error: Wrong Admin Password: , ZrnTag ZrnRefresh failed\n");
  return kTagGoOn;
}

}  // namespace

int normalize_spacing(RequestContext& ctx, char* text, int32_t capacity) {
  Parser p;
  p.hash_mode = HashMode::kEscaped;
  Source src = Source::of_text(text);
  std::string joined;
  char token[kTokenBufferSize];
  while (next_token(p, src, token) != kTokEnd) {
    if (p.truncated) {
      ctx_log(ctx, kLogError, "Error: Token too long in code text\n");
      return 0;
    }
    joined += p.white;
    joined += token;
  }
  joined += p.white;
  if (static_cast<int32_t>(joined.size()) >= kSpacingBufferSize) joined.resize(kSpacingBufferSize - 1);
  text_copy_bounded(text, capacity, joined.c_str());
  return 1;
}

// zrnIniRefresh [Password = value] >
int tag_ini_refresh(RequestContext& ctx, Parser& p, const char* text) { return run_ini_refresh(ctx, p, text); }

// zrnEval CodeVar | CodeFile = value [Ret = variable] >
int tag_eval(RequestContext& ctx, Parser& p, const char* text) { return run_eval(ctx, p, text); }

// zrnCheck CodeVar | CodeFile = value [RetFile = path] [RetVar = variable] >
int tag_check(RequestContext& ctx, Parser& p, const char* text) { return run_check(ctx, p, text); }

}  // namespace zrn
