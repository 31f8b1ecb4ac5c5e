// Built-ins of the request and its environment: whether an expression has
// a value, the submitted variables and uploads, the connected users,
// temporary and default file names and the template's folder.
//
// DefaultFileName reserves its name: the file is created at once,
// exclusively and never through a link (mode 0600), in $TEMP when that is
// set, else in the temporary folder ($TMP, $TMPDIR, /tmp), so two requests
// never get the same name and no other process can plant a link under it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/scoped_value.h"
#include "base/text.h"
#include "engine/core/builtin.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/outside_value.h"
#include "platform/paths.h"
#include "proto/request.h"
#include "runtime/log.h"
#include "runtime/status.h"
#include "runtime/tempname.h"

namespace zrn {
namespace {

constexpr int32_t kDefaultFolderSize = 100;  // the folder of DefaultFileName: 99 characters
constexpr int32_t kDefaultNameSize = 200;    // its whole path
constexpr int32_t kDefaultNameCount = 1000;  // file  0.dat to file999.dat


// ParameterExists(x): "1" when x can be collected (a constant, or an
// expression that evaluates without an error page), else "0". An undefined
// name in x is no error; other evaluation errors keep their error page.
int parameter_exists(BuiltinCall& call) {
  Parser p;
  if (!read_call_head(p, call.text)) return 0;
  std::unique_ptr<char[]> value(new (std::nothrow) char[kValueBufferSize]);
  if (!value) return 0;
  const int32_t pages_before = call.ctx.run.error_pages_raised;
  int got = kArgFailed;
  {
    // Restored when the argument is done, so a nested call leaves the outer one's in force.
    ScopedValue<int32_t> scope(call.ctx.run.in_parameter_exists, 1);
    got = collect_function_argument(call.ctx, p, call.text, value.get(), kValueBufferSize, call.row);
  }
  // A division by zero reports its page and goes on with 0: it is still an
  // error of the argument.
  const bool exists = got != kArgFailed && call.ctx.run.error_pages_raised == pages_before;
  return call.result(exists ? "1" : "0");
}

// SubmittedName(i) (variant 0) and SubmittedValue(i): the name or value of
// the i-th submitted variable (URL variables first), i from 1. Both are
// outside values.
int submitted_pair(BuiltinCall& call) {
  const Request& request = call.ctx.request;
  int32_t i = 0;
  if (!read_int_arg(call.arg(0), &i) || i < 1 || i > request.variable_count) return 0;
  const SubmittedPair& pair = request.variables[i - 1];
  note_outside_value(call.ctx);
  return call.result(call.variant == 0 ? pair.name.c_str() : pair.value.c_str());
}

// UploadFile(field): the temporary name of the first upload of that form
// field (the name is written bare and not evaluated).
int upload_file(BuiltinCall& call) {
  Parser p;
  Source src = Source::of_text(call.text);
  char field[kTokenBufferSize];
  if (!read_call_head(p, call.text) || next_token(p, src, field) == kTokEnd) return 0;
  const Request& request = call.ctx.request;
  for (int32_t i = 0; i < request.upload_count; ++i) {
    const UploadEntry& upload = request.uploads[i];
    if (text_compare_nocase(upload.name.c_str(), field) == 0) return call.result(upload.temp_name.c_str());
  }
  return 0;
}

// The folder of DefaultFileName without a trailing "/" ("/" stays).
std::string default_name_folder() {
  const char* temp = std::getenv("TEMP");
  std::string folder = temp != nullptr && temp[0] != '\0' ? temp : temp_dir();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// DefaultFileName: the path of a new empty file "file%3d.dat" of the
// folder, the first number whose name is free.
int default_file_name(BuiltinCall& call) {
  const std::string folder = default_name_folder();
  if (folder.size() >= static_cast<size_t>(kDefaultFolderSize)) {
    ctx_log(call.ctx, kLogError, "Error: The folder of DefaultFileName is too long: ", folder.c_str(), "\n");
    return 0;
  }
  for (int32_t i = 0; i < kDefaultNameCount; ++i) {
    char name[kDefaultNameSize];
    char path[kDefaultNameSize];
    std::snprintf(name, sizeof name, "file%3d.dat", static_cast<int>(i));
    if (!join_path(path, sizeof path, folder.c_str(), name)) return 0;
    int created = create_exclusive_file(path);
    if (created == 1) return call.result(path);
    if (created < 0) break;
  }
  ctx_log(call.ctx, kLogError, "Error: DefaultFileName found no free name in ", folder.c_str(), "\n");
  return 0;
}

// NumSubmittedVars (variant 0) and NumSubmittedUrlVars: the counts.
int num_submitted(BuiltinCall& call) {
  return call.variant == 0 ? num_submitted_vars(call.ctx.request, call.out, call.size)
                           : num_submitted_url_vars(call.ctx.request, call.out, call.size);
}

// ZrnGetConnection: the number of connections being served.
int zrn_get_connection(BuiltinCall& call) {
  std::snprintf(call.out, static_cast<size_t>(call.size), "%d", static_cast<int>(get_user_count()));
  return 1;
}

// GetTempFileName: the logical name of a new temporary file.
int get_temp_file_name(BuiltinCall& call) {
  char logical[kTempNameSize];
  char physical[kTempNameSize];
  if (!make_temp_file_name(logical, physical, kTempPrefix, call.ctx.config)) {
    return fail_with_error_page(call.ctx, kErrNoTempPath,
                                "Errorr: Missing Logical and Physical Temporary Path definition in ", "zrnxsvr.ini",
                                "\n");
  }
  return call.result(logical);
}

// CurrentPath: the folder of the running template, the one the client
// named: an outside value.
int current_path(BuiltinCall& call) {
  note_outside_value(call.ctx);
  return call.result(call.ctx.run.template_dir);
}

const BuiltinRow kRows[] = {
    {.name = "ParameterExists", .fn = parameter_exists, .raw = true},
    {.name = "DefaultFileName", .fn = default_file_name, .paren = false},
    {.name = "NumSubmittedVars", .fn = num_submitted, .paren = false},
    {.name = "NumSubmittedUrlVars", .fn = num_submitted, .variant = 1, .paren = false},
    {.name = "SubmittedName", .fn = submitted_pair, .hash_mode = HashMode::kRaw},
    {.name = "SubmittedValue", .fn = submitted_pair, .variant = 1, .hash_mode = HashMode::kRaw},
    {.name = "ZrnGetConnection", .fn = zrn_get_connection, .paren = false},
    {.name = "GetTempFileName", .fn = get_temp_file_name, .paren = false},
    {.name = "UploadFile", .fn = upload_file, .raw = true},
    {.name = "CurrentPath", .fn = current_path, .paren = false},
};

}  // namespace

extern const BuiltinLibrary kRequestLibrary{kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace zrn
