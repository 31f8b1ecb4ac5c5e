/*
 * Carries out the template functions that read a setting, write a setting and reload the server's
 * configuration. A call's text arrives in buffer and is replaced there by the result, so each body
 * first copies it and parses the copy. Arguments are then collected in order, the admin password
 * and the request's permission flags are checked, and only then is the ini file or the
 * configuration touched. The ini file is loaded anew for each lookup and nothing is cached between
 * calls. The bodies return 0 when the call fails and 1 when buffer holds a result, which may be
 * empty.
 */
#include "engine/settings_fn.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/builtin.h"
#include "engine/context.h"
#include "host/config.h"
#include "host/log.h"
#include "platform/locks.h"
#include "platform/profile.h"

namespace zrn {
namespace {

struct FixedKey {
  const char* key;
  const char* answer;
};

// read_setting looks here before it opens the ini file, so an entry of the same name in the file
// has no effect. The answers end with a line feed, which is part of the result.
const FixedKey kFixedKeys[] = {
    {"ZrnxClientVersion", "2.1 Client-Server\n"}, {"ZrnxServerVersion", "2.1 Client-Server\n"},
    {"ZrnxClientCompileNbr", "151\n"},            {"ZrnxServerCompileNbr", "151\n"},
    {"ZrnxServerOS", "Windows NT\n"},             {"ZrnxClientOS", "Windows NT\n"},
};

// The order decides: a key present in both Main and Log gives the value from Main. The admin
// password is looked up the same way.
const char* const kSearchedSections[] = {"Admin", "Main", "Template", "Log", "SMTP", "ODBC", "FILE IO", "ZRNRUN"};

constexpr const char* kAdminPasswordKey = "AdminPassword";

const char* fixed_answer(const char* key) {
  for (const FixedKey& k : kFixedKeys) {
    if (text_compare_nocase(k.key, key) == 0) return k.answer;
  }
  return nullptr;
}

// Loads zrnxsvr.ini; 0 when its path cannot be formed. A file that is
// missing or unreadable reads as empty.
int load_server_ini(ProfileFile& file) {
  char path[kPathSize];
  if (!get_server_ini_path(path, sizeof path)) return 0;
  profile_load(path, file);
  return 1;
}

// The key's value in the first searched section that has one, or null.
const std::string* find_setting(const ProfileFile& file, const char* key) {
  // The result is used only while the ProfileFile it was found in is alive; callers copy or
  // compare it before their file goes out of scope.
  for (const char* section : kSearchedSections) {
    if (const std::string* value = profile_find(file, section, key)) return value;
  }
  return nullptr;
}

// The lock is given back on return, so a caller can go on to refresh_from_template, which refuses
// to run while this thread holds it.
int password_required() {
  LockGuard hold(LockId::kConfig);
  return configuration().settings.admin_ini_password_required != 0;
}

bool has_line_end(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// An argument buffer of the evaluator's size.
struct Argument {
  // Filled with zeros, so data() is a terminated empty string before anything is collected. It
  // lives on the heap, which is one reason the bodies run under run_builtin.
  std::vector<char> text = std::vector<char>(kValueBufferSize, '\0');
  char* data() { return text.data(); }
  int32_t size() const { return static_cast<int32_t>(text.size()); }
};

// The parser moves on with each call, so arguments must be collected in the order in which they
// are written.
int collect(RequestContext& ctx, Parser& p, const char* call, Argument& arg, const RowContext& row) {
  return collect_function_argument(ctx, p, call, arg.data(), arg.size(), row);
}

// Returns 0 so that a caller can log, write the error page and fail in one return statement.
int refuse(RequestContext& ctx, const char* code, const char* log_text) {
  ctx_log(ctx, kLogError, log_text);
  raise_error_page(ctx, code);
  return 0;
}

// Reads the password argument and applies the password rule of ZrnIniGet
// and ZrnIniPut. 1 allowed; 0 when the argument failed or the rule refused
// (error page 10720).
int password_argument_allows(RequestContext& ctx, Parser& p, const char* call, const RowContext& row) {
  Argument password;
  if (collect(ctx, p, call, password, row) == kArgFailed) return 0;
  int allows = admin_password_allows(ctx, password.data());
  // The buffer is cleared before either result is acted on, so both refusal and success pass
  // through here. explicit_bzero is used because a plain memset of memory about to be freed may be
  // dropped by the compiler.
  explicit_bzero(password.data(), static_cast<size_t>(password.size()));
  if (allows < 0) return 0;
  if (allows == 0) return refuse(ctx, kIniGetRefused, "Error: Wrong Admin Password, ZrnIniGet failed\n");
  return 1;
}

// 1 when the request's permission flag is set; else the refusal is logged
// (log_text, then the file's name) and its error page written.
int has_permission(RequestContext& ctx, uint8_t flag, const char* log_text, const char* code) {
  // The flag is passed by value, so the same check serves the read and the write permission.
  if (flag) return 1;
  ctx_log(ctx, kLogError, log_text, kServerIniName, "\n");
  raise_error_page(ctx, code);
  return 0;
}

// Runs a built-in's body; running out of memory fails the call.
using BuiltinBody = int (*)(RequestContext& ctx, char* buffer, int32_t size, const RowContext& row);
int run_builtin(BuiltinBody body, RequestContext& ctx, char* buffer, int32_t size, const RowContext& row) {
  try {
    return body(ctx, buffer, size, row);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int ini_refresh(RequestContext& ctx, char* buffer, int32_t size, const RowContext& row) {
  // The parser reads from this copy, which has to outlive it; buffer itself is overwritten with
  // the result at the end.
  std::string call = buffer;
  Parser p;
  if (!read_call_head(p, call.c_str())) return 0;
  Argument password;
  if (collect(ctx, p, call.c_str(), password, row) == kArgFailed) return 0;
  int r = refresh_with_password(ctx, password.data(), "Error: Wrong Admin Password, Function ZrnRefresh failed\n");
  explicit_bzero(password.data(), static_cast<size_t>(password.size()));
  // Only a negative result fails the call. After a refusal, whose error page is already written,
  // the result is the empty text just as after a reload.
  if (r < 0) return 0;
  text_copy_bounded(buffer, size, "");
  return 1;
}

int ini_get(RequestContext& ctx, char* buffer, int32_t size, const RowContext& row) {
  std::string call = buffer;
  Parser p;
  if (!read_call_head(p, call.c_str())) return 0;
  Argument key;
  int got = collect(ctx, p, call.c_str(), key, row);
  if (got == kArgFailed) return 0;
  // kArgLast on the key means that nothing follows it, so the password is absent and the call is
  // refused before any check of it.
  if (got == kArgLast) return refuse(ctx, kIniGetRefused, "Error: Misssing Admin Password, ZrnIniGet failed\n");
  if (!password_argument_allows(ctx, p, call.c_str(), row)) return 0;
  if (!has_permission(ctx, ctx.perm_file_read, "Error: Read permission denied on ", kFileReadDenied)) return 0;
  // Passwords stay in the file: no page may show one.
  if (text_find_nocase(key.data(), "password") != nullptr)
    return refuse(ctx, kIniGetRefused, "Error: A password is not readable, ZrnIniGet failed\n");
  char value[kSettingResultSize] = "";
  // A key cut to the argument size would name another key: it has no value.
  if (text_len(key.data()) < kSettingNameSize && !read_setting(ctx, key.data(), value, sizeof value)) return 0;
  text_copy_bounded(buffer, size, value);
  return 1;
}

int ini_put(RequestContext& ctx, char* buffer, int32_t size, const RowContext& row) {
  std::string call = buffer;
  Parser p;
  if (!read_call_head(p, call.c_str())) return 0;
  const char* const missing[] = {"Error: Misssing Section, ZrnIniPut failed\n", "Error: Misssing key, ZrnIniPut failed\n",
                                 "Error: Misssing Value, ZrnIniPut failed\n"};
  Argument args[3];  // section, key, value
  // The password is the fourth argument, so none of these three may be the last one. The index
  // into missing picks the log text for the argument at which the call ended.
  for (int i = 0; i < 3; ++i) {
    int got = collect(ctx, p, call.c_str(), args[i], row);
    if (got == kArgFailed) return 0;
    if (got == kArgLast) return refuse(ctx, kIniPutArguments, missing[i]);
  }
  if (!password_argument_allows(ctx, p, call.c_str(), row)) return 0;
  if (!has_permission(ctx, ctx.perm_file_write, "Error: Write permission denied on ", kFileWriteDenied)) return 0;
  // From here on the call no longer fails: names that are too long and a write that does not
  // succeed both give the result "0", and a written key gives "1".
  int written = 0;
  if (text_len(args[0].data()) >= kSettingNameSize || text_len(args[1].data()) >= kSettingNameSize) {
    ctx_log(ctx, kLogError, "Error: Section or key too long, ZrnIniPut failed\n");
  } else {
    written = put_setting_key(ctx, args[0].data(), args[1].data(), args[2].data());
  }
  explicit_bzero(args[2].data(), static_cast<size_t>(args[2].size()));
  text_copy_bounded(buffer, size, written ? "1" : "0");
  return 1;
}

}  // namespace

int read_setting(RequestContext& ctx, const char* key, char* result, int32_t size) {
  if (result == nullptr || size <= 0) return 0;
  // The result is bounded by the smaller of the caller's size and kSettingResultSize, however
  // large the caller's buffer is.
  int32_t limit = size < kSettingResultSize ? size : kSettingResultSize;
  if (const char* answer = fixed_answer(key)) {
    text_copy_bounded(result, limit, answer);
    return 1;
  }
  ProfileFile file;
  if (!load_server_ini(file)) return 0;
  const std::string* value = find_setting(file, key);
  // A key found in none of the sections gives an empty text and still returns 1; 0 is left for an
  // unusable buffer or a path that cannot be formed.
  text_copy_bounded(result, limit, value ? value->c_str() : "");
  return 1;
}

int put_setting_key(RequestContext& ctx, const char* section, const char* key, const char* value) {
  // The ini file is made of lines, so a line end in any of the three would split the entry and
  // turn the rest into a line of its own.
  if (has_line_end(section) || has_line_end(key) || has_line_end(value)) {
    ctx_log(ctx, kLogError, "Error: Line end in a section, key or value, ZrnIniPut failed\n");
    return 0;
  }
  char path[kPathSize];
  if (!get_server_ini_path(path, sizeof path)) return 0;
  return write_profile_string(path, section, key, value);
}

// Returns 1 when allowed, 0 when refused and -1 when the ini path cannot be formed. The path comes
// first, so -1 is possible even when no password is required.
int admin_password_allows(RequestContext& ctx, const char* given) {
  ProfileFile file;
  if (!load_server_ini(file)) return -1;
  if (!password_required()) return 1;
  // Compared whole: a stored password is never cut before the comparison.
  const std::string* stored = find_setting(file, kAdminPasswordKey);
  // When a password is required but none is stored, or the stored one is empty, every given
  // password is refused, an empty one included. The comparison respects case.
  return stored != nullptr && !stored->empty() && std::strcmp(stored->c_str(), given) == 0;
}

int refresh_from_template(RequestContext& ctx) {
  // Checked before refresh_configuration is called, so a reload never starts from code on this
  // thread that is still holding the configuration lock.
  if (lock_held_by_this_thread(LockId::kConfig)) {
    ctx_log(ctx, kLogError, "Error: The configuration is in use, its reload is refused\n");
    return 0;
  }
  return refresh_configuration();
}

// Returns -1 only when the password could not be checked; a refusal has been logged and shown on
// the error page by then and returns 1 like a reload. refused_log lets each caller name itself in
// the log.
int refresh_with_password(RequestContext& ctx, const char* given, const char* refused_log) {
  int allows = admin_password_allows(ctx, given);
  if (allows < 0) return -1;
  if (allows == 0) {
    ctx_log(ctx, kLogError, refused_log);
    raise_error_page(ctx, kRefreshRefused);
    return 1;
  }
  // Without a password, reloading is writing the configuration.
  if (!password_required() &&
      !has_permission(ctx, ctx.perm_file_write, "Error: Write permission denied on ", kFileWriteDenied)) {
    return 1;
  }
  refresh_from_template(ctx);
  return 1;
}

int builtin_ini_refresh(RequestContext& ctx, char* buffer, int32_t size, const RowContext& row, int variant) {
  return run_builtin(ini_refresh, ctx, buffer, size, row);
}

int builtin_ini_get(RequestContext& ctx, char* buffer, int32_t size, const RowContext& row, int variant) {
  return run_builtin(ini_get, ctx, buffer, size, row);
}

int builtin_ini_put(RequestContext& ctx, char* buffer, int32_t size, const RowContext& row, int variant) {
  return run_builtin(ini_put, ctx, buffer, size, row);
}

}  // namespace zrn
