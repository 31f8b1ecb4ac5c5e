/*
 * Reads and writes settings of the server's ini file and controls the reload of the configuration.
 * A read tries a table of fixed answers first, then searches a list of sections in a file loaded
 * anew for each call; a write goes straight to the file. A reload passes the password check, then
 * the write permission when no password is required, and ends in refresh_from_template, which
 * refuses while the calling thread holds the configuration lock.
 */
#include "engine/lib/lib_ini.h"

#include <cstring>
#include <string>

#include "base/text.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/db/pool_table.h"
#include "platform/locks.h"
#include "platform/profile.h"
#include "runtime/config.h"
#include "runtime/log.h"

namespace zrn {
namespace {

struct FixedKey {
  const char* key;
  const char* answer;
};

// These answers win over a key of the same name in the file, and their line ends are part of the
// value.
const FixedKey kFixedKeys[] = {
    {"ZrnxClientVersion", "2.1 Client-Server\n"}, {"ZrnxServerVersion", "2.1 Client-Server\n"},
    {"ZrnxClientCompileNbr", "151\n"},            {"ZrnxServerCompileNbr", "151\n"},
    {"ZrnxServerOS", "Windows NT\n"},             {"ZrnxClientOS", "Windows NT\n"},
};

// The order is the precedence: a key present in several sections is taken from the first listed.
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
  // Callers keep file alive for as long as they use the result.
  for (const char* section : kSearchedSections) {
    if (const std::string* value = profile_find(file, section, key)) return value;
  }
  return nullptr;
}

bool password_required(const RequestContext& ctx) {
  return ConfigRead(ctx.config)->settings.admin_ini_password_required != 0;
}

bool has_line_end(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

}  // namespace

int permission_allows(RequestContext& ctx, uint8_t flag, const char* log_text, const char* code) {
  if (flag) return 1;
  return fail_with_error_page(ctx, code, log_text, kServerIniName, "\n");
}

int read_setting(RequestContext& ctx, const char* key, char* result, int32_t size) {
  if (result == nullptr || size <= 0) return 0;
  // The smaller of the caller's size and kSettingResultSize bounds the copy.
  int32_t limit = size < kSettingResultSize ? size : kSettingResultSize;
  if (const char* answer = fixed_answer(key)) {
    text_copy_bounded(result, limit, answer);
    return 1;
  }
  ProfileFile file;
  if (!load_server_ini(file)) return 0;
  const std::string* value = find_setting(file, key);
  // A key found nowhere gives an empty text and still counts as success; only a path that cannot
  // be formed fails.
  text_copy_bounded(result, limit, value ? value->c_str() : "");
  return 1;
}

int put_setting_key(RequestContext& ctx, const char* section, const char* key, const char* value) {
  // A line end inside one of the three would begin a new line in the ini file, and with it another
  // entry.
  if (has_line_end(section) || has_line_end(key) || has_line_end(value)) {
    ctx_log(ctx, kLogError, "Error: Line end in a section, key or value, ZrnIniPut failed\n");
    return 0;
  }
  char path[kPathSize];
  if (!get_server_ini_path(path, sizeof path)) return 0;
  return write_profile_string(path, section, key, value);
}

int admin_password_allows(RequestContext& ctx, const char* given) {
  ProfileFile file;
  // -1 keeps a path failure apart from 0, a refusal, and is returned even when no password is
  // required.
  if (!load_server_ini(file)) return -1;
  if (!password_required(ctx)) return 1;
  // Compared whole: a stored password is never cut before the comparison.
  const std::string* stored = find_setting(file, kAdminPasswordKey);
  // A missing or empty stored password refuses every given one, the empty text included. Case
  // counts.
  return stored != nullptr && !stored->empty() && std::strcmp(stored->c_str(), given) == 0;
}

int refresh_from_template(RequestContext& ctx) {
  if (lock_held_by_this_thread(LockId::kConfig)) {
    ctx_log(ctx, kLogError, "Error: The configuration is in use, its reload is refused\n");
    return 0;
  }
  return refresh_configuration_and_pools();
}

int refresh_with_password(RequestContext& ctx, const char* given, const char* refused_log) {
  int allows = admin_password_allows(ctx, given);
  if (allows < 0) return -1;
  if (allows == 0) {
    // A refusal returns 1, as a reload does; only the path failure gives -1.
    fail_with_error_page(ctx, kErrRefreshRefused, refused_log);
    return 1;
  }
  // Without a password, reloading is writing the configuration.
  if (!password_required(ctx) &&
      !permission_allows(ctx, ctx.perms.perm_file_write, "Error: Write permission denied on ", kErrWriteRefused)) {
    return 1;
  }
  refresh_from_template(ctx);
  return 1;
}

}  // namespace zrn
