// Template access to the server configuration file zrnxsvr.ini: the
// routines behind the built-ins ZrnIniGet, ZrnIniPut and ZrnIniRefresh
// (engine/lib/lib_settings.cc) and the zrnIniRefresh tag.
//
// Nothing is cached: every call reads (or rewrites) the file through the
// profile module, so a key ZrnIniPut wrote is read back at once, and the
// running server takes it up at the next reload. A key is searched in the
// sections Admin, Main, Template, Log, SMTP, ODBC, FILE IO and ZRNRUN, in
// that order; the version keys ZrnxServerVersion and the like are answered
// without the file. A value read is at most 99 characters.
//
// The administrator password rule: while AdminIniPasswordRequired is not
// 0, a call is allowed only when AdminPassword (read from the file at every
// call) is not empty and equals the password given, case included. While it
// is 0 the password given is not compared, and the request's file
// permissions decide alone: ZrnIniGet needs the read permission, ZrnIniPut
// and every reload the write permission.
//
// Secrets: no password given or read is ever logged or shown; ZrnIniGet
// refuses keys whose name holds "Password". ZrnIniPut refuses a section,
// key or value holding a line end (it would write further settings), and
// the file is replaced atomically. A reload runs only when the calling
// thread holds no configuration lock, since it frees the lists a holder
// may be walking.
#pragma once

#include <cstdint>

#include "engine/core/compute.h"

namespace zrn {

struct RequestContext;

constexpr int32_t kSettingResultSize = 100;  // a value read: 99 characters
constexpr int32_t kSettingNameSize = 1024;   // a section or key argument: 1,023 characters

// The value of key in zrnxsvr.ini into result (size bytes, at least
// kSettingResultSize): a version key's fixed answer, or the value of the
// first section (in the order above) where the key has one, else "". 1, or
// 0 when the file's path cannot be formed.
int read_setting(RequestContext& ctx, const char* key, char* result, int32_t size);

// Writes key=value into section of zrnxsvr.ini (an empty value deletes the
// key). 1 when the write succeeded, else 0 (a line end in any of the three
// is refused and logged).
int put_setting_key(RequestContext& ctx, const char* section, const char* key, const char* value);

// The password rule for a given password. 1 allowed, 0 refused, -1 when the
// configuration file cannot be located.
int admin_password_allows(RequestContext& ctx, const char* given);

// Reloads the configuration for a template: refused (logged, 0) while this
// thread holds "mutex3". 1 when reloaded.
int refresh_from_template(RequestContext& ctx);

// The reload of the zrnIniRefresh tag and the ZrnIniRefresh built-in: with
// the password rule passed (and, while no password is required, the
// request's file write permission) the configuration is reloaded; else the
// error page 10710 (refused_log is logged) or 10530 is written and nothing
// changes. 1 either way (the template goes on), -1 when the configuration
// file cannot be located (nothing done).
int refresh_with_password(RequestContext& ctx, const char* given, const char* refused_log);

// 1 when the request's permission flag is set; else the refusal is logged
// (log_text, then the file's name) and its error page written, and 0.
int permission_allows(RequestContext& ctx, uint8_t flag, const char* log_text, const char* code);

}  // namespace zrn
