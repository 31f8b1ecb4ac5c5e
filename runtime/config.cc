#include "runtime/config.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/host_address.h"
#include "platform/locks.h"
#include "platform/profile.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// The ODBC keys of one SQLDataSource%d number; absent keys stay unset and
// leave the entry's field as it was.
struct DataSourceUpdate {
  HeapText name;
  HeapText user_id;
  HeapText password;
  std::optional<int32_t> connection_time, allow_select, allow_insert, allow_update, allow_delete,
      allow_other;
};

// A configuration read apart from the live one.
struct ConfigBuild {
  Configuration config;
  std::optional<int32_t> log_append, log_send_email;  // unset: keep the previous value
  std::string log_folder;                             // LogFilePath as read, any length
  std::vector<DataSourceUpdate> data_sources;
  std::vector<std::string> warnings;                  // level-2 lines logged after the log opens
  // What the operator must know of the site (a configuration or messages
  // file missing, a log that cannot be written): logged like the warnings,
  // and written to standard error once the configuration lock is let go.
  std::vector<std::string> notices;
};

struct LiveState {
  Configuration config;
  int32_t loaded = 0;
};

LiveState& live() {
  static LiveState state;
  return state;
}

// Reads profile values into a build, with the load's rules.
class KeyReader {
 public:
  KeyReader(const ProfileFile& file, ConfigBuild& build) : file_(file), build_(build) {}

  // 1 present (value in buffer), 0 absent, -1 refused as too long.
  int text(const char* section, const char* key, char* buffer = nullptr) {
    const std::string* value = profile_find(file_, section, key);
    if (value == nullptr) return 0;
    if (value->size() >= static_cast<size_t>(kSettingValueSize)) {
      warn(std::string("Warning: the value of ") + key + " in section " + section +
           " is longer than 1023 characters and is ignored\n");
      return -1;
    }
    if (buffer != nullptr) text_copy(buffer, value->c_str());
    return 1;
  }

  // A fixed field that is cut to its size.
  void cut_text(const char* section, const char* key, char* field, int32_t size) {
    char value[kSettingValueSize];
    if (text(section, key, value) == 1) text_copy_bounded(field, size, value);
  }

  // A fixed field whose value is refused when it does not fit; optionally
  // normalised.
  void whole_text(const char* section, const char* key, char* field, int32_t size, bool normalise) {
    char value[kSettingValueSize];
    if (text(section, key, value) != 1) return;
    if (normalise) normalize_path(value);
    if (text_len(value) >= size) {
      warn(std::string("Warning: the value of ") + key + " in section " + section +
           " is too long and is ignored\n");
      return;
    }
    text_copy(field, value);
  }

  // 1 stored (or empty once normalised), 0 absent, -1 refused or no memory
  // (the field is then unset).
  int heap_text(const char* section, const char* key, HeapText& field, bool normalise) {
    char value[kSettingValueSize];
    int found = text(section, key, value);
    if (found != 1) return found;
    if (normalise) normalize_path(value);
    if (value[0] != '\0' && !text_assign(field, value)) return -1;
    return 1;
  }

  // 1 when present (*out set when it is a number), 0 absent.
  int number(const char* section, const char* key, int32_t* out, int32_t if_not_number) {
    char value[kSettingValueSize];
    if (text(section, key, value) != 1) return 0;
    if (parse_decimal(value, out) != 1) *out = if_not_number;
    return 1;
  }

  void integer(const char* section, const char* key, int32_t* field) {
    number(section, key, field, *field);
  }

  void optional_integer(const char* section, const char* key, std::optional<int32_t>& field,
                        std::optional<int32_t> if_not_number) {
    int32_t n = 0;
    char value[kSettingValueSize];
    if (text(section, key, value) != 1) return;
    if (parse_decimal(value, &n) == 1) field = n;
    else field = if_not_number;
  }

  void warn(std::string line) { build_.warnings.push_back(std::move(line)); }

 private:
  const ProfileFile& file_;
  ConfigBuild& build_;
};

// The key name of number n of a family ("TmpLogicalPath" + n).
void family_key(char* buffer, const char* stem, int32_t n) {
  std::snprintf(buffer, kFamilyKeySize, "%s%d", stem, n);
}

void read_scalars(KeyReader& r, ConfigBuild& b) {
  Settings& s = b.config.settings;
  r.whole_text("Main", "EXEPath", s.exe_path, kPathSize, true);
  r.whole_text("Main", "WSCGIPath", s.wscgi_path, kPathSize, true);
  r.whole_text("Main", "WSHTMLRoot", s.wshtml_root, kPathSize, true);
  r.integer("Admin", "AdminZrnForm", &s.admin_zrn_form);
  r.integer("Admin", "ZrnThreadTimeout", &s.zrn_thread_timeout);
  r.integer("Admin", "EnableNamedPipe", &s.enable_named_pipe);
  r.integer("Admin", "SocketTimeout", &s.socket_timeout);
  r.cut_text("Admin", "AdminPassword", s.admin_password, kAdminPasswordSize);
  r.cut_text("Admin", "AdminIP", s.admin_ip, kAdminIpSize);
  r.heap_text("Admin", "AdminEmail", s.admin_email, false);
  r.whole_text("Template", "TmpExtension", s.tmp_extension, kTmpExtensionSize, false);
  char charset[kSettingValueSize];
  if (r.text("Template", "Charset", charset) == 1) {
    // The value goes into every reply header: only a plain name is taken.
    if (is_charset_name(charset)) text_copy(s.charset, charset);
    else r.warn("Warning: the value of Charset in section Template is no charset name and is ignored\n");
  }
  r.integer("Admin", "AdminIniPasswordRequired", &s.admin_ini_password_required);
  r.integer("ZrnRun", "ZrnRunEnabled", &s.zrn_run_enabled);
  if (r.heap_text("ZrnRun", "ZrnRunPassword", s.zrn_run_password, false) < 0 && s.zrn_run_enabled != 0) {
    // A password that could not be kept must not leave zrnRun open.
    s.zrn_run_enabled = 0;
    r.warn("Warning: ZrnRunPassword cannot be used; zrnRun is disabled\n");
  }
  r.heap_text("SMTP", "MailLogPath", s.mail_log_path, true);
  r.heap_text("SMTP", "MailSpoolPath", s.mail_spool_path, true);
  r.heap_text("SMTP", "MailErrorPath", s.mail_error_path, true);
  r.integer("SMTP", "NbrRetrial", &s.nbr_retrial);

  char value[kSettingValueSize];
  const char* clients = r.text("Admin", "AllowedClients", value) == 1 ? value : "127.0.0.1";
  int32_t bad = parse_allowed_clients(clients, b.config.allowed_clients);
  if (bad > 0) r.warn("Warning: AllowedClients holds entries that are no IPv4 address; they are ignored\n");
}

void read_template_paths(KeyReader& r, ConfigBuild& b) {
  char key[kFamilyKeySize], logical[kSettingValueSize], physical[kSettingValueSize];
  for (int32_t n = 1;; ++n) {
    family_key(key, "TmpLogicalPath", n);
    int has_logical = r.text("Template", key, logical);
    if (has_logical == 0) break;
    family_key(key, "TmpPhysicalPath", n);
    int has_physical = r.text("Template", key, physical);
    // A value refused as too long drops its whole number, so that it shifts
    // no other logical path onto a foreign folder.
    if (has_logical < 0 || has_physical < 0) continue;
    normalize_path(logical);
    string_list_append(b.config.template_logical_paths, logical);
    if (has_physical == 1) {
      normalize_path(physical);
      string_list_append(b.config.template_physical_paths, physical);
    }
  }
  size_t logicals = b.config.template_logical_paths.size();
  size_t physicals = b.config.template_physical_paths.size();
  if (logicals == 0) {
    r.warn("Warning: no TmpLogicalPath is configured; no template can be mapped\n");
  } else if (logicals != physicals) {
    r.warn("Warning: " + std::to_string(logicals) + " TmpLogicalPath but " + std::to_string(physicals) +
           " TmpPhysicalPath entries; template paths after a missing TmpPhysicalPath pair with the next one\n");
  }
}

void read_untrusted_scripts(KeyReader& r, ConfigBuild& b) {
  char key[kFamilyKeySize], value[kSettingValueSize];
  for (int32_t n = 1;; ++n) {
    family_key(key, "UntrustedScript", n);
    int found = r.text("Template", key, value);
    if (found == 0) break;
    if (found < 0) continue;  // too long to name a template; the later entries still count
    normalize_path(value);
    UntrustedScript entry;
    if (!text_assign(entry.path, value)) continue;
    family_key(key, "UntrustedScriptAllowOnly", n);
    r.number("Template", key, &entry.allow_only, 0);
    b.config.untrusted_scripts.push_back(std::move(entry));
  }
}

// One file access entry; false when a key of its number was missing (the
// entry then stays, granting nothing).
bool read_file_entry(KeyReader& r, FileIoEntry& entry, int32_t n, const char* logical) {
  char key[kFamilyKeySize], value[kSettingValueSize];
  text_assign(entry.logical_path, logical);
  family_key(key, "FileIOPhysicalPath", n);
  if (r.text("File IO", key, value) != 1) return false;
  normalize_path(value);
  text_assign(entry.physical_path, value);
  family_key(key, "FileRead", n);
  if (!r.number("File IO", key, &entry.read, 0)) return false;
  family_key(key, "FileWrite", n);
  if (!r.number("File IO", key, &entry.write, 0)) return false;
  // A password that cannot be kept leaves the entry granting nothing rather
  // than open without it.
  family_key(key, "FileReadPassword", n);
  if (r.heap_text("File IO", key, entry.read_password, false) < 0) return false;
  family_key(key, "FileWritePassword", n);
  if (r.heap_text("File IO", key, entry.write_password, false) < 0) return false;
  entry.complete = 1;
  return true;
}

void read_file_paths(KeyReader& r, ConfigBuild& b) {
  char key[kFamilyKeySize], value[kSettingValueSize];
  for (int32_t n = 1;; ++n) {
    family_key(key, "FileIOLogicalPath", n);
    if (r.text("File IO", key, value) != 1) break;
    normalize_path(value);
    FileIoEntry* entry = file_io_list_append(b.config.file_paths);
    if (entry == nullptr) break;
    if (!read_file_entry(r, *entry, n, value)) {
      entry->read = 0;
      entry->write = 0;
      r.warn("Warning: file access entry " + std::to_string(n) +
             " lacks a key or has one that cannot be used; it grants no access and later entries are not "
             "read\n");
      break;
    }
  }
}

void read_data_sources(KeyReader& r, ConfigBuild& b) {
  char key[kFamilyKeySize], value[kSettingValueSize];
  const std::optional<int32_t> refuse = 0;  // a permission that is not a number refuses
  for (int32_t n = 1;; ++n) {
    family_key(key, "SQLDataSource", n);
    if (r.text("ODBC", key, value) != 1) break;
    DataSourceUpdate u;
    if (!text_assign(u.name, value)) break;
    family_key(key, "SQLUserID", n);
    r.heap_text("ODBC", key, u.user_id, false);
    family_key(key, "SQLPassword", n);
    r.heap_text("ODBC", key, u.password, false);
    family_key(key, "SQLConnectionTime", n);
    r.optional_integer("ODBC", key, u.connection_time, std::nullopt);
    family_key(key, "SQL_Select", n);
    r.optional_integer("ODBC", key, u.allow_select, refuse);
    family_key(key, "SQL_Insert", n);
    r.optional_integer("ODBC", key, u.allow_insert, refuse);
    family_key(key, "SQL_Update", n);
    r.optional_integer("ODBC", key, u.allow_update, refuse);
    family_key(key, "SQL_Delete", n);
    r.optional_integer("ODBC", key, u.allow_delete, refuse);
    family_key(key, "SQL_SP", n);
    r.optional_integer("ODBC", key, u.allow_other, refuse);
    b.data_sources.push_back(std::move(u));
  }
}

void read_log_keys(KeyReader& r, ConfigBuild& b) {
  Settings& s = b.config.settings;
  r.integer("Log", "LogLevel", &s.log_level);
  char value[kSettingValueSize];
  b.log_folder = s.log_file_path;
  if (r.text("Log", "LogFilePath", value) == 1) {
    b.log_folder = value;
    text_copy_bounded(s.log_file_path, kPathSize, text_len(value) < kPathSize ? value : "");
  }
  r.integer("Log", "EchoCGI", &s.echo_cgi);
  r.integer("Log", "EchoForm", &s.echo_form);
  r.integer("Log", "EchoSQL", &s.echo_sql);
  r.integer("Log", "EchoTime", &s.echo_time);
  r.integer("Log", "EchoTimeSQL", &s.echo_time_sql);
  r.optional_integer("Log", "LogAppend", b.log_append, std::nullopt);
  r.optional_integer("Log", "LogSendEmail", b.log_send_email, std::nullopt);
}

// Reads the configuration file into a new build; touches no shared state.
void build_configuration(ConfigBuild& b) {
  char path[kPathSize];
  ProfileFile file;
  if (get_server_ini_path(path, kPathSize)) {
    const int loaded = profile_load(path, file);
    if (loaded == 0) b.notices.push_back("Warning: " + os_path(path) + " not found; the server runs on its defaults\n");
    if (loaded < 0) b.notices.push_back("Warning: " + os_path(path) + " cannot be read; the server runs on its defaults\n");
  } else {
    b.notices.push_back("Warning: the path of zrnxsvr.ini is too long; the server runs on its defaults\n");
  }
  // The error pages read their texts at each page; without the file every
  // one of them is empty.
  ProfileFile messages;
  if (get_message_ini_path(path, kPathSize)) {
    const int loaded = profile_load(path, messages);
    if (loaded == 0) b.notices.push_back("Warning: " + os_path(path) + " not found; error pages will be empty\n");
    if (loaded < 0) b.notices.push_back("Warning: " + os_path(path) + " cannot be read; error pages will be empty\n");
  }
  KeyReader r(file, b);
  read_scalars(r, b);
  read_template_paths(r, b);
  read_untrusted_scripts(r, b);
  read_file_paths(r, b);
  read_data_sources(r, b);
  read_log_keys(r, b);

  char host[kHostNameSize] = "";
  char ip[kDottedSize] = "";
  if (host_ip_address(host, kHostNameSize, ip, kDottedSize)) text_assign(b.config.settings.server_ip, ip);
}

void apply_update(DataSource& entry, DataSourceUpdate& u) {
  entry.name = std::move(u.name);
  if (!u.user_id.is_null()) entry.user_id = std::move(u.user_id);
  if (!u.password.is_null()) entry.password = std::move(u.password);
  if (u.connection_time) entry.connection_time = *u.connection_time;
  if (u.allow_select) entry.allow_select = *u.allow_select;
  if (u.allow_insert) entry.allow_insert = *u.allow_insert;
  if (u.allow_update) entry.allow_update = *u.allow_update;
  if (u.allow_delete) entry.allow_delete = *u.allow_delete;
  if (u.allow_other) entry.allow_other = *u.allow_other;
}

// Swaps the build in; the caller holds "mutex3". The old lists are freed when
// the build is destroyed.
std::atomic<uint64_t> g_generation{0};
uint64_t g_data_source_lists = 0;  // under "mutex3": the last list number given

void install(ConfigBuild& b, ConfigLoad load) {
  const bool first_load = load == ConfigLoad::kFirst;
  Configuration& cfg = live().config;
  b.config.generation = g_generation.fetch_add(1) + 1;
  Settings& fresh = b.config.settings;
  fresh.log_append = b.log_append.value_or(cfg.settings.log_append);
  fresh.log_send_email = b.log_send_email.value_or(cfg.settings.log_send_email);
  if (first_load) cfg.data_sources.clear();
  if (first_load || cfg.data_source_list == 0) cfg.data_source_list = ++g_data_source_lists;
  b.config.data_source_list = cfg.data_source_list;
  for (DataSourceUpdate& u : b.data_sources) {
    DataSource* entry = find_or_add_data_source(cfg.data_sources, u.name.get());
    if (entry == nullptr) break;
    apply_update(*entry, u);
  }
  b.config.data_sources = std::move(cfg.data_sources);
  std::swap(cfg, b.config);  // b.config now holds the old lists

  const LogStart start = cfg.settings.log_append != 0 ? LogStart::kAppend : LogStart::kEmpty;
  const int folder_taken = log_configure(cfg.settings.log_level, b.log_folder.c_str(), start);
  if (!open_log_file() && folder_taken && cfg.settings.log_level != 0 && !b.log_folder.empty()) {
    b.notices.push_back("Warning: the log folder " + os_path(b.log_folder.c_str()) +
                        " cannot be written; no log is written\n");
  }
  for (const std::string& line : b.notices) log_write(0, kLogWarning, line.c_str());
  for (const std::string& line : b.warnings) log_write(0, kLogWarning, line.c_str());
  // One write: a request's line cannot come between the pieces.
  log_write(0, kLogTrace, (std::string("Finish reading ") + kServerIniName + "\n").c_str());
}

// Standard error, written without the configuration lock: a reader that
// is slow to take it holds up no request.
void tell_operator(const ConfigBuild& b) {
  for (const std::string& line : b.notices) std::fprintf(stderr, "Zarnex: %s", line.c_str());
  if (!b.notices.empty()) std::fflush(stderr);
}

}  // namespace

Configuration& configuration() { return live().config; }

Settings copy_settings(const ConfigStore& store) { return ConfigRead(store)->settings; }

std::string configured_charset(const ConfigStore& store) { return ConfigRead(store)->settings.charset; }

bool is_charset_name(const char* text) {
  int32_t n = 0;
  for (; text[n] != '\0'; ++n) {
    char c = text[n];
    if (n >= kCharsetSize - 1) return false;
    if (!is_alnum_char(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != ':') return false;
  }
  return n > 0;
}

void read_configuration(ConfigLoad load) {
  {
    LockGuard hold(LockId::kConfig);
    if (live().loaded) return;
  }
  auto build = std::make_unique<ConfigBuild>();
  build_configuration(*build);
  {
    LockGuard hold(LockId::kConfig);
    if (live().loaded) return;
    install(*build, load);
  }
  tell_operator(*build);
}

void free_configuration(DataSourceEntries entries) {
  LockGuard hold(LockId::kConfig);
  Configuration& cfg = live().config;
  Settings& s = cfg.settings;
  s.admin_email.reset();
  s.zrn_run_password.reset();
  s.mail_log_path.reset();
  s.mail_spool_path.reset();
  s.mail_error_path.reset();
  s.server_ip.reset();
  cfg.template_logical_paths.clear();
  cfg.template_physical_paths.clear();
  cfg.file_paths.clear();
  cfg.untrusted_scripts.clear();
  if (entries == DataSourceEntries::kDrop) {
    cfg.data_sources.clear();
    cfg.data_source_list = ++g_data_source_lists;
  }
}

int32_t configuration_loaded() {
  LockGuard hold(LockId::kConfig);
  return live().loaded;
}

void set_configuration_loaded(bool loaded) {
  LockGuard hold(LockId::kConfig);
  live().loaded = loaded ? 1 : 0;
}

int32_t refresh_configuration() {
  auto build = std::make_unique<ConfigBuild>();
  build_configuration(*build);
  {
    LockGuard hold(LockId::kConfig);
    live().loaded = 0;
    install(*build, ConfigLoad::kRefresh);
    live().loaded = 1;
  }
  tell_operator(*build);
  return 1;
}

uint64_t configuration_generation() { return g_generation.load(); }

int get_server_ini_path(char* buffer, int32_t size) {
  return config_file_path(buffer, size, kServerIniName);
}

int get_message_ini_path(char* buffer, int32_t size) {
  return config_file_path(buffer, size, kMessageIniName);
}

int32_t parse_allowed_clients(const char* value, AllowedClients& out) {
  out.everyone = 0;
  out.addresses.clear();
  int32_t bad = 0;
  std::string_view rest = value ? value : "";
  while (true) {
    size_t comma = rest.find(',');
    std::string item(rest.substr(0, comma));
    size_t first = item.find_first_not_of(" \t");
    size_t last = item.find_last_not_of(" \t");
    item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
    struct in_addr addr;
    if (item == "*") out.everyone = 1;
    else if (!item.empty() && inet_pton(AF_INET, item.c_str(), &addr) == 1) out.addresses.push_back(addr.s_addr);
    else if (!item.empty()) ++bad;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return bad;
}

int client_address_allowed(const char* dotted) {
  struct in_addr addr;
  if (dotted == nullptr || inet_pton(AF_INET, dotted, &addr) != 1) return 0;
  LockGuard hold(LockId::kConfig);
  const AllowedClients& allowed = live().config.allowed_clients;
  if (allowed.everyone) return 1;
  for (uint32_t a : allowed.addresses)
    if (a == addr.s_addr) return 1;
  return 0;
}

int string_list_append(StringList& list, const char* text) {
  HeapText copy;
  if (!text_assign(copy, text)) return 0;
  try {
    list.push_back(std::move(copy));
  } catch (const std::bad_alloc&) {
    // The configuration is read at start and on reload, outside any request: the path is left out.
    return 0;
  }
  return 1;
}

FileIoEntry* file_io_list_append(std::vector<FileIoEntry>& list) {
  try {
    list.emplace_back();
  } catch (const std::bad_alloc&) {
    // The configuration is read at start and on reload, outside any request: the rule is left out.
    return nullptr;
  }
  return &list.back();
}

DataSource* find_data_source(const std::vector<std::unique_ptr<DataSource>>& list, const char* name) {
  for (const auto& entry : list)
    if (text_compare_nocase(entry->name.c_str(), name) == 0) return entry.get();
  return nullptr;
}

DataSource* find_or_add_data_source(std::vector<std::unique_ptr<DataSource>>& list, const char* name) {
  if (DataSource* found = find_data_source(list, name)) return found;
  try {
    list.push_back(std::make_unique<DataSource>());
  } catch (const std::bad_alloc&) {
    // The configuration is read at start and on reload, outside any request: the data source is left out.
    return nullptr;
  }
  return list.back().get();
}

}  // namespace zrn
