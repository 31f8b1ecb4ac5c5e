// Built-ins that reach the server configuration file: ZrnIniRefresh(pw),
// ZrnIniGet(key, pw) and ZrnIniPut(section, key, value, pw)
// (engine/lib/lib_ini.h has the rules). Their values are secrets: the
// dispatcher traces them by name and wipes what it collected.
#include <cstring>

#include "base/text.h"
#include "engine/core/builtin.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/lib/lib_ini.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// The password rule of ZrnIniGet and ZrnIniPut. 1 allowed; 0 when the rule
// refused (error page 10720) or the file cannot be located.
int password_allows(RequestContext& ctx, const char* given) {
  int allows = admin_password_allows(ctx, given);
  if (allows < 0) return 0;
  if (allows == 0) {
    return fail_with_error_page(ctx, kErrIniGetRefused, "Error: Wrong Admin Password, ZrnIniGet failed\n");
  }
  return 1;
}

int ini_refresh(BuiltinCall& call) {
  int r = refresh_with_password(call.ctx, call.arg(0), "Error: Wrong Admin Password, Function ZrnRefresh failed\n");
  if (r < 0) return 0;
  return call.result("");
}

int ini_get(BuiltinCall& call) {
  RequestContext& ctx = call.ctx;
  if (call.argc() < 2) {
    return fail_with_error_page(ctx, kErrIniGetRefused, "Error: Misssing Admin Password, ZrnIniGet failed\n");
  }
  if (!password_allows(ctx, call.arg(1))) return 0;
  if (!permission_allows(ctx, ctx.perms.perm_file_read, "Error: Read permission denied on ", kErrReadRefused)) return 0;
  const char* key = call.arg(0);
  // Passwords stay in the file: no page may show one.
  if (text_find_nocase(key, "password") != nullptr)
    return fail_with_error_page(ctx, kErrIniGetRefused, "Error: A password is not readable, ZrnIniGet failed\n");
  char value[kSettingResultSize] = "";
  // A key cut to the argument size would name another key: it has no value.
  if (text_len(key) < kSettingNameSize && !read_setting(ctx, key, value, sizeof value)) return 0;
  return call.result(value);
}

int ini_put(BuiltinCall& call) {
  RequestContext& ctx = call.ctx;
  const char* const missing[] = {"Error: Misssing Section, ZrnIniPut failed\n", "Error: Misssing key, ZrnIniPut failed\n",
                                 "Error: Misssing Value, ZrnIniPut failed\n"};
  if (call.argc() < 4) return fail_with_error_page(ctx, kErrIniPutArguments, missing[call.argc() - 1]);
  if (!password_allows(ctx, call.arg(3))) return 0;
  if (!permission_allows(ctx, ctx.perms.perm_file_write, "Error: Write permission denied on ", kErrWriteRefused)) return 0;
  const char* section = call.arg(0);
  const char* key = call.arg(1);
  int written = 0;
  if (text_len(section) >= kSettingNameSize || text_len(key) >= kSettingNameSize) {
    ctx_log(ctx, kLogError, "Error: Section or key too long, ZrnIniPut failed\n");
  } else {
    written = put_setting_key(ctx, section, key, call.arg(2));
  }
  return call.result(written ? "1" : "0");
}

const BuiltinRow kRows[] = {
    {.name = "ZrnIniRefresh", .fn = ini_refresh},
    {.name = "ZrnIniGet", .fn = ini_get},
    {.name = "ZrnIniPut", .fn = ini_put},
};

}  // namespace

extern const BuiltinLibrary kSettingsLibrary{kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace zrn
