// Built-ins of the request and its environment: the submitted variables,
// the connected users, temporary names and the template's folder.
#include "engine/builtin.h"
#include "engine/context.h"
#include "host/log.h"
#include "host/request.h"
#include "host/server.h"
#include "host/tempname.h"
#include "platform/locks.h"

namespace zrn {
namespace {

constexpr const char* kNoTempPath = "11020";

// NumSubmittedVars (variant 0) and NumSubmittedUrlVars: the counts.
int num_submitted(BuiltinCall& call) {
  return call.variant == 0 ? num_submitted_vars(call.ctx.request, call.out, call.size)
                           : num_submitted_url_vars(call.ctx.request, call.out, call.size);
}

// ZrnGetConnection: the number of connections being served.
int zrn_get_connection(BuiltinCall& call) {
  guarded_sprintf(call.out, static_cast<size_t>(call.size), "%d", static_cast<int>(get_user_count()));
  return 1;
}

// GetTempFileName: the logical name of a new temporary file.
int get_temp_file_name(BuiltinCall& call) {
  char logical[kTempNameSize];
  char physical[kTempNameSize];
  if (!make_temp_file_name(logical, physical)) {
    ctx_log(call.ctx, kLogError, "Errorr: Missing Logical and Physical Temporary Path definition in ",
            "zrnxsvr.ini", "\n");
    raise_error_page(call.ctx, kNoTempPath);
    return 0;
  }
  return call.result(logical);
}

// CurrentPath: the folder of the running template.
int current_path(BuiltinCall& call) { return call.result(call.ctx.template_dir); }

const BuiltinRow kRows[] = {
    {.name = "NumSubmittedVars", .fn = num_submitted, .paren = false},
    {.name = "NumSubmittedUrlVars", .fn = num_submitted, .variant = 1, .paren = false},
    {.name = "ZrnGetConnection", .fn = zrn_get_connection, .paren = false},
    {.name = "GetTempFileName", .fn = get_temp_file_name, .paren = false},
    {.name = "CurrentPath", .fn = current_path, .paren = false},
};

}  // namespace

extern const BuiltinLibrary kRequestLibrary{kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace zrn
