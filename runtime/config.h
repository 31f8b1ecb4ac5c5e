// The server configuration: the settings and five lists read from
// zrnxsvr.ini (sections Main, Admin, Template, ZrnRun, SMTP, Log, File IO,
// ODBC).
//
// One Configuration exists for the whole run. It is guarded by "mutex3"
// (LockId::kConfig): every reader holds that lock while it uses the record
// (configuration(), or a ConfigRead of a store) or takes a copy of the
// settings (copy_settings()). A
// load reads the file into a new record apart from the live one and then
// swaps it in under "mutex3", so no reader ever sees a half-loaded
// configuration. Data-source entries are not rebuilt: a refresh applies the
// file's ODBC keys to the entries already there, appending the new ones (the
// list keeps its number, so the database side keeps their connections).
//
// Rules of the load:
// - a key whose value is empty counts as absent; an absent key keeps its
//   built-in default, except LogAppend and LogSendEmail, which keep their
//   previous value;
// - integers are read like "%d"; a value that is not a number leaves the
//   setting at its default (a permission flag of a list entry becomes 0);
// - values longer than 1,023 characters, and paths or the template
//   extension too long for their field, are refused (default kept, level-2
//   warning); AdminIP and AdminPassword are cut to their field. A refused
//   value never opens more than the file asked for: a template path or an
//   untrusted script drops its number (the family goes on), a file access
//   password leaves its entry granting nothing, and a ZrnRunPassword turns
//   zrnRun off;
// - indexed families (TmpLogicalPath1, TmpLogicalPath2, ...) end at the first
//   absent number; a missing TmpPhysicalPath%d shifts the pairing of later
//   template paths (a level-2 warning says so);
// - a file access entry whose four keys are not all present is kept in the
//   list but grants nothing (read 0, write 0, complete 0) and is never the
//   \temp entry;
// - nothing of the configuration's passwords is ever logged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/locks.h"
#include "platform/paths.h"

namespace zrn {

constexpr int32_t kSettingValueSize = 1024;   // one value read at load: 1,023 characters
constexpr int32_t kFamilyKeySize = 100;       // an indexed key name such as "SQLDataSource12"
constexpr int32_t kAdminPasswordSize = 50;
constexpr int32_t kAdminIpSize = 42;
constexpr int32_t kTmpExtensionSize = 12;
constexpr int32_t kServerIpSize = 16;         // dotted IPv4 address with its NUL
constexpr int32_t kCharsetSize = 41;          // a charset name (at most 40 characters) with its NUL

constexpr const char* kServerIniName = "zrnxsvr.ini";
constexpr const char* kMessageIniName = "zrnx_msg.ini";

// Permission bits of an untrusted script's allow-only mask.
constexpr int32_t kAllowFileRead = 1;
constexpr int32_t kAllowFileWrite = 2;
constexpr int32_t kAllowDatabase = 4;
constexpr int32_t kAllowRun = 8;
constexpr int32_t kAllowMail = 16;

// Scalar settings and heap texts. Paths marked "normalised" went through
// normalize_path (server form, "\" separators).
struct Settings {
  // Main (read by no part of the server)
  char exe_path[kPathSize] = "c:\\zarnex\\bin";
  char wscgi_path[kPathSize] = "c:\\website\\cgi-shl";
  char wshtml_root[kPathSize] = "c:\\website\\htdocs";
  // Admin
  int32_t admin_zrn_form = 1;
  int32_t zrn_thread_timeout = 30;
  int32_t enable_named_pipe = 1;
  int32_t socket_timeout = 20;  // seconds
  char admin_password[kAdminPasswordSize] = "";
  char admin_ip[kAdminIpSize] = "x.x.x.x";
  HeapText admin_email;
  int32_t admin_ini_password_required = 1;
  // Template
  char tmp_extension[kTmpExtensionSize] = "zrm";
  // Charset: named in every Content-type header the server writes ("" none).
  char charset[kCharsetSize] = "";
  // ZrnRun
  int32_t zrn_run_enabled = 0;
  HeapText zrn_run_password;
  // SMTP (normalised)
  HeapText mail_log_path;
  HeapText mail_spool_path;
  HeapText mail_error_path;
  int32_t nbr_retrial = 1;
  // Log
  int32_t log_level = 0;
  char log_file_path[kPathSize] = "/var/log/zarnex";  // as written, not normalised
  int32_t echo_cgi = 0;
  int32_t echo_form = 0;
  int32_t echo_sql = 0;
  int32_t echo_time = 0;
  int32_t echo_time_sql = 0;
  int32_t log_append = 0;
  int32_t log_send_email = 0;
  // The dotted IPv4 address of this host, "" when unknown.
  HeapText server_ip;
};

// An untrusted script and the permissions it keeps.
struct UntrustedScript {
  HeapText path;           // normalised
  int32_t allow_only = 0;  // kAllow* bits
};

// A file access entry of section File IO.
struct FileIoEntry {
  int32_t read = 1;
  int32_t write = 0;
  int32_t complete = 0;    // 1 when all four keys of its number were present
  HeapText logical_path;   // normalised
  HeapText physical_path;  // normalised
  HeapText read_password;
  HeapText write_password;
};

// An ODBC data source.
struct DataSource {
  HeapText name;
  HeapText user_id;
  HeapText password;
  int32_t connection_time = 100;
  int32_t allow_select = 1;
  int32_t allow_insert = 1;
  int32_t allow_update = 1;
  int32_t allow_delete = 1;
  int32_t allow_other = 1;  // stored procedures
};

using StringList = std::vector<HeapText>;

// The addresses allowed to connect to the TCP ports (Admin/AllowedClients).
struct AllowedClients {
  int32_t everyone = 0;              // "*" was given
  std::vector<uint32_t> addresses;   // IPv4, network order
};

struct Configuration {
  Settings settings;
  AllowedClients allowed_clients;
  StringList template_logical_paths;   // pair by position with the physical ones
  StringList template_physical_paths;
  std::vector<UntrustedScript> untrusted_scripts;
  std::vector<FileIoEntry> file_paths;
  std::vector<std::unique_ptr<DataSource>> data_sources;  // entries keep their address
  // The number of the configurations installed when this one was (see
  // configuration_generation); 0 for a record that was never installed.
  uint64_t generation = 0;
  // Which data-source list this is: a refresh keeps the list and its
  // number, a first load or dropping the entries starts a new one (the
  // live lists count from 1; a record that was never installed has 0).
  // Connections made for the entries of one list serve that list only.
  uint64_t data_source_list = 0;
};

// The live configuration. The caller holds LockGuard(LockId::kConfig) for as
// long as it uses the record or anything in it.
Configuration& configuration();

// Where a reader finds the configuration: the process store (the live
// configuration, the default) or a record of the caller's, which a test
// fills in place of writing zrnxsvr.ini and making it live. Both are read
// under "mutex3" at each use, so a refresh while a template runs is seen by
// its next read. A record handed in outlives every reader of the store; a
// refresh or a load never touches it.
struct ConfigStore {
  Configuration* record = nullptr;  // null: the process store
};

// One read of a store: holds "mutex3" while it lives and gives the store's
// configuration.
class ConfigRead {
 public:
  explicit ConfigRead(const ConfigStore& store)
      : hold_(LockId::kConfig), config_(store.record != nullptr ? *store.record : configuration()) {}
  ConfigRead(const ConfigRead&) = delete;
  ConfigRead& operator=(const ConfigRead&) = delete;
  Configuration& operator*() const { return config_; }
  Configuration* operator->() const { return &config_; }

 private:
  LockGuard hold_;
  Configuration& config_;
};

// A copy of the store's settings taken under "mutex3".
Settings copy_settings(const ConfigStore& store = {});

// The Charset of section Template ("" when unset), read under "mutex3".
std::string configured_charset(const ConfigStore& store = {});

// True when text can name a charset in a header: 1 to 40 letters, digits
// and "-", "_", ".", ":".
bool is_charset_name(const char* text);

// Which load of zrnxsvr.ini: the first, at start-up, or a refresh.
enum class ConfigLoad : uint8_t { kRefresh, kFirst };

// Loads zrnxsvr.ini (kFirst at start-up, kRefresh on refresh): builds a new
// configuration apart, swaps it in under "mutex3", reopens the log and logs
// "Finish reading zrnxsvr.ini". What an operator must know is a warning
// both in the log and, prefixed "Zarnex: ", on standard error (written after
// the lock is let go): zrnxsvr.ini missing or unreadable (the server runs on
// its defaults), zrnx_msg.ini missing or unreadable (error pages will be
// empty), and, with LogLevel not 0, a log folder in which zarnex.log cannot
// be written. A refresh (refresh_configuration) warns the same way. Does nothing while the configuration-loaded
// flag is set. A first load drops every data-source entry and starts a new
// list; a refresh keeps the entries and the list's number.
void read_configuration(ConfigLoad load);

// What free_configuration does with the data-source entries.
enum class DataSourceEntries : uint8_t { kKeep, kDrop };

// Under "mutex3": empties the heap texts and the lists; kDrop also drops
// every data-source entry (a new list number, so the database side lets
// their connections go). Scalars keep their values.
void free_configuration(DataSourceEntries entries);

// The configuration-loaded flag (read and written under "mutex3").
int32_t configuration_loaded();
void set_configuration_loaded(bool loaded);

// Refresh: builds the new configuration apart, then under "mutex3" swaps it
// in (the old lists are freed, the data sources kept), clears and sets the
// configuration-loaded flag around the load. 1. The data sources'
// connections belong to the database side: the server refreshes through
// it, and it connects what the new configuration needs.
int32_t refresh_configuration();

// Counts the configurations installed (a load or a refresh adds one), so
// that what was derived from an older one can be told apart.
uint64_t configuration_generation();

// The paths of zrnxsvr.ini and zrnx_msg.ini in the configuration folder.
// 1 on success, 0 when the path does not fit in size bytes.
int get_server_ini_path(char* buffer, int32_t size);
int get_message_ini_path(char* buffer, int32_t size);

// 1 when the dotted IPv4 address may connect to the TCP ports
// (AllowedClients), else 0. Takes "mutex3".
int client_address_allowed(const char* dotted);

// Parses an AllowedClients value into out. Returns the number of items that
// are not IPv4 addresses (they are skipped).
int32_t parse_allowed_clients(const char* value, AllowedClients& out);

// List helpers (the lists are the caller's; "mutex3" is the caller's too).
int string_list_append(StringList& list, const char* text);
// Appends a new file access entry with its creation values; null when memory
// runs out.
FileIoEntry* file_io_list_append(std::vector<FileIoEntry>& list);
// The first entry whose name equals name ignoring case, or null.
DataSource* find_data_source(const std::vector<std::unique_ptr<DataSource>>& list, const char* name);
// That entry, or a new entry at the tail (its name unset); null when memory
// runs out.
DataSource* find_or_add_data_source(std::vector<std::unique_ptr<DataSource>>& list, const char* name);

}  // namespace zrn
