/*
 * Checks how ini texts become the live configuration. Tests write a text into a temporary folder,
 * load it as a start-up or a refresh, and then look at single settings through copy_settings, at
 * the lists through configuration() under the kConfig lock, or at the log the load left behind.
 * Configuration, loaded flag and log are shared by the whole process, so the fixture brings them
 * to a known state before each test. Many cases pin down that a missing, malformed or oversized
 * value falls back or withholds access instead of granting more.
 */
#include "runtime/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/locks.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// A configuration folder of its own holding zrnxsvr.ini; the log goes to the
// same folder unless the text names another LogFilePath.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zrnx-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    set_config_dir_option(dir_.c_str());
    free_configuration(DataSourceEntries::kDrop);
    load("", 1);  // defaults, and LogAppend/LogSendEmail back to 0
    // Done by hand after the load, because a load whose text lacks these two keys may leave them
    // as an earlier test set them.
    reset_kept_values();
  }
  void TearDown() override {
    free_configuration(DataSourceEntries::kDrop);
    // The log is turned off before its folder is deleted, so nothing logged later tries to open a
    // file there.
    log_configure(0, "", LogStart::kEmpty);
    set_config_dir_option(nullptr);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Changes the live configuration directly, without a load, and therefore takes the kConfig lock
  // itself.
  void reset_kept_values() {
    LockGuard hold(LockId::kConfig);
    configuration().settings.log_append = 0;
    configuration().settings.log_send_email = 0;
  }

  // Writes the ini text and loads it (first 1: start-up, 0: refresh). A
  // text without LogFilePath logs into the test's folder, so that no test
  // touches the system's log folder.
  void load(const std::string& text, int first, bool own_log = true) {
    std::string ini = text;
    // The leading newline ends an unfinished last line. A text with its own [Log] section, say one
    // holding LogAppend=1, ends up with two such sections, and the keys of the first must still be
    // found.
    if (own_log && ini.find("LogFilePath") == std::string::npos) ini += "\n[Log]\nLogFilePath=" + dir_ + "\n";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the load reads it.
    std::ofstream(dir_ + "/zrnxsvr.ini") << ini;
    if (first) {
      // read_configuration does nothing while this flag is set, so it is cleared for the load and
      // set again afterwards.
      set_configuration_loaded(false);
      read_configuration(ConfigLoad::kFirst);
      set_configuration_loaded(true);
    } else {
      refresh_configuration();
    }
  }

  // LogLevel 1 lets traces, warnings and errors through, so a test can look for a message of any
  // of these levels.
  std::string log_section() { return "[Log]\nLogLevel=1\nLogFilePath=" + dir_ + "\n"; }

  // log_write closes the file after every call, so a plain read sees all that was logged so far. A
  // missing file reads as "".
  std::string read_log() {
    std::ifstream in(dir_ + "/zarnex.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
};

// The field function picks one setting and turns it into text, so numbers, strings and null
// pointers (as "unset") fit one table. The ini text is a std::string because some rows build
// theirs with repeated characters.
struct ScalarCase {
  const char* name;
  std::string ini;
  std::function<std::string(const Settings&)> field;
  const char* expected;
};

std::string num(int32_t n) { return std::to_string(n); }

// Section and key names match in any case and blanks around a value are dropped: "[admin]" with
// "sockettimeout= 5 " gives 5. Oversized values are treated in two ways: 60 nines for AdminIP are
// cut to 41, while a TmpExtension of 12 letters is refused whole and "zrm" stays.
TEST_F(ConfigTest, ScalarDefaultsAndValues) {
  const ScalarCase cases[] = {
      {"EXEPath default", "", [](const Settings& s) { return std::string(s.exe_path); }, "c:\\zarnex\\bin"},
      {"EXEPath normalised", "[Main]\nEXEPath=c:/z/bin/\n",
       [](const Settings& s) { return std::string(s.exe_path); }, "c:\\z\\bin"},
      {"SocketTimeout default", "", [](const Settings& s) { return num(s.socket_timeout); }, "20"},
      {"SocketTimeout", "[admin]\nsockettimeout= 5 \n", [](const Settings& s) { return num(s.socket_timeout); }, "5"},
      {"EnableNamedPipe", "[Admin]\nEnableNamedPipe=0\n",
       [](const Settings& s) { return num(s.enable_named_pipe); }, "0"},
      {"NbrRetrial not a number", "[SMTP]\nNbrRetrial=abc\n",
       [](const Settings& s) { return num(s.nbr_retrial); }, "1"},
      {"NbrRetrial number prefix", "[SMTP]\nNbrRetrial=3x\n",
       [](const Settings& s) { return num(s.nbr_retrial); }, "3"},
      {"AdminIP default", "", [](const Settings& s) { return std::string(s.admin_ip); }, "x.x.x.x"},
      {"AdminIP cut to 41", "[Admin]\nAdminIP=" + std::string(60, '9') + "\n",
       [](const Settings& s) { return std::string(s.admin_ip); }, "99999999999999999999999999999999999999999"},
      {"TmpExtension", "[Template]\nTmpExtension=zrx\n",
       [](const Settings& s) { return std::string(s.tmp_extension); }, "zrx"},
      {"TmpExtension too long is refused", "[Template]\nTmpExtension=abcdefghijkl\n",
       [](const Settings& s) { return std::string(s.tmp_extension); }, "zrm"},
      {"MailSpoolPath normalised", "[SMTP]\nMailSpoolPath=c:/mail/spool/\n",
       [](const Settings& s) { return std::string(s.mail_spool_path.c_str()); }, "c:\\mail\\spool"},
      {"MailSpoolPath empty stays unset", "[SMTP]\nMailSpoolPath=\n",
       [](const Settings& s) { return std::string(s.mail_spool_path.is_null() ? "unset" : "set"); }, "unset"},
      {"AdminEmail", "[Admin]\nAdminEmail=root@localhost\n",
       [](const Settings& s) { return std::string(s.admin_email.c_str()); }, "root@localhost"},
      {"LogFilePath as written", "[Log]\nLogFilePath=c:/logs/\n",
       [](const Settings& s) { return std::string(s.log_file_path); }, "c:/logs/"},
      {"ZrnRunEnabled", "[ZrnRun]\nZrnRunEnabled=1\n",
       [](const Settings& s) { return num(s.zrn_run_enabled); }, "1"},
      {"AdminIniPasswordRequired default", "",
       [](const Settings& s) { return num(s.admin_ini_password_required); }, "1"},
      {"value over 1023 characters is refused", "[SMTP]\nMailLogPath=" + std::string(1024, 'a') + "\n",
       [](const Settings& s) { return std::string(s.mail_log_path.is_null() ? "unset" : "set"); }, "unset"},
      {"value of 1023 characters is taken", "[SMTP]\nMailLogPath=" + std::string(1023, 'a') + "\n",
       [](const Settings& s) { return num(text_len(s.mail_log_path.c_str())); }, "1023"},
  };
  for (const ScalarCase& c : cases) {
    // Every row is a first load, which clears what the row before it set: MailSpoolPath holds a
    // folder in one row and is null again in the next.
    load(c.ini, 1);
    EXPECT_EQ(c.field(copy_settings()), c.expected) << c.name;
  }
}

TEST_F(ConfigTest, LogFolderDefault) {
  // This load names no LogFilePath, so it could open a real log in the default folder, and opening
  // without append empties the file.
  if (::access(kDefaultLogDir, F_OK) == 0) GTEST_SKIP() << "a real log folder exists; leaving it alone";
  load("", 1, false);
  EXPECT_STREQ(copy_settings().log_file_path, "/var/log/zarnex");
}

// A refresh without these two keys leaves them at 1, whereas echo_sql goes back to 0 as soon as
// its key is gone. An explicit LogAppend=0 still takes effect and does not disturb log_send_email.
TEST_F(ConfigTest, LogAppendAndLogSendEmailKeepTheirValueOnRefresh) {
  load("[Log]\nLogAppend=1\nLogSendEmail=1\n", 1);
  load("[Log]\nEchoSQL=1\n", 0);
  Settings s = copy_settings();
  EXPECT_EQ(s.log_append, 1);
  EXPECT_EQ(s.log_send_email, 1);
  EXPECT_EQ(s.echo_sql, 1);
  load("[Log]\nLogAppend=0\n", 0);
  s = copy_settings();
  EXPECT_EQ(s.log_append, 0);
  EXPECT_EQ(s.log_send_email, 1);
  EXPECT_EQ(s.echo_sql, 0);  // other settings fall back to their default
}

// Shows the kept LogAppend at work on the file. The first refresh lacks the key, so the log is
// opened for appending and the line survives; the second says 0, so the log is opened empty and
// the line is gone.
TEST_F(ConfigTest, RefreshWithoutLogAppendKeepsAppending) {
  load(log_section() + "LogAppend=1\n", 1);
  log_write(0, kLogError, "kept line\n");
  load(log_section(), 0);
  EXPECT_NE(read_log().find("kept line\n"), std::string::npos);
  load(log_section() + "LogAppend=0\n", 0);
  EXPECT_EQ(read_log().find("kept line\n"), std::string::npos);
}

// Logical paths are read by number until one is absent: 1 and 2 are taken, 3 is missing, so 4 is
// never reached. Physical path 1 is missing too, but 2 is still taken and lands at index 0. As the
// lists pair by index, \srv\b ends up beside \a instead of \b.
TEST_F(ConfigTest, TemplatePathGapShiftsThePairingAndWarns) {
  load(log_section() +
           "[Template]\nTmpLogicalPath1=/a/\nTmpLogicalPath2=\\b\nTmpPhysicalPath2=/srv/b/\n"
           "TmpLogicalPath4=/never\n",
       1);
  {
    // c refers to the live configuration, not to a copy, so the lock has to be held for as long as
    // c is used.
    LockGuard hold(LockId::kConfig);
    const Configuration& c = configuration();
    ASSERT_EQ(c.template_logical_paths.size(), 2u);
    ASSERT_EQ(c.template_physical_paths.size(), 1u);
    EXPECT_STREQ(c.template_logical_paths[0].c_str(), "\\a");
    EXPECT_STREQ(c.template_logical_paths[1].c_str(), "\\b");
    EXPECT_STREQ(c.template_physical_paths[0].c_str(), "\\srv\\b");  // pairs with the first logical path
  }
  EXPECT_NE(read_log().find("2 TmpLogicalPath but 1 TmpPhysicalPath"), std::string::npos);
}

// A value refused as too long must not pair, grant or open what the file
// did not ask for.
TEST_F(ConfigTest, RefusedValuesNeverOpenMore) {
  // One character more than the longest value a load accepts, which is 1023.
  const std::string too_long(1024, 'x');
  load("[Template]\nTmpLogicalPath1=\\a\nTmpPhysicalPath1=/srv/a\n"
       "TmpLogicalPath2=\\b\nTmpPhysicalPath2=/" + too_long + "\n"
       "TmpLogicalPath3=\\" + too_long + "\nTmpPhysicalPath3=/srv/c\n"
       "TmpLogicalPath4=\\d\nTmpPhysicalPath4=/srv/d\n"
       "UntrustedScript1=\\" + too_long + "\nUntrustedScriptAllowOnly1=31\n"
       "UntrustedScript2=\\guest\nUntrustedScriptAllowOnly2=1\n"
       "[File IO]\nFileIOLogicalPath1=\\docs\nFileIOPhysicalPath1=/srv/docs\nFileRead1=1\nFileWrite1=1\n"
       "FileReadPassword1=" + too_long + "\n"
       "[ZrnRun]\nZrnRunEnabled=1\nZrnRunPassword=" + too_long + "\n",
       1);
  {
    LockGuard hold(LockId::kConfig);
    const Configuration& c = configuration();
    // Numbers 2 and 3 are dropped whole; 4 still pairs with its own folder.
    ASSERT_EQ(c.template_logical_paths.size(), 2u);
    // Were only the refused half of a number dropped, the logical list would hold 1, 2 and 4 and
    // the physical list 1, 3 and 4, so \b would be served from \srv\c. Unlike an absent logical
    // path, the refused one at number 3 does not end the list.
    ASSERT_EQ(c.template_physical_paths.size(), 2u);
    EXPECT_STREQ(c.template_logical_paths[1].c_str(), "\\d");
    EXPECT_STREQ(c.template_physical_paths[1].c_str(), "\\srv\\d");
    // The later untrusted script is still restricted.
    ASSERT_EQ(c.untrusted_scripts.size(), 1u);
    EXPECT_STREQ(c.untrusted_scripts[0].path.c_str(), "\\guest");
    // The 1 belongs to \guest. Had the limit of the refused script 1 slipped down to the next
    // entry, this would be 31.
    EXPECT_EQ(c.untrusted_scripts[0].allow_only, 1);
    // The entry whose password could not be kept grants nothing.
    ASSERT_EQ(c.file_paths.size(), 1u);
    EXPECT_EQ(c.file_paths[0].complete, 0);
    // FileRead1=1 was given, but without its password the folder would be readable by anyone, so
    // the right is withdrawn as well.
    EXPECT_EQ(c.file_paths[0].read, 0);
  }
  Settings s = copy_settings();
  // ZrnRunEnabled=1 is overridden for the same reason: with its password refused, the feature
  // would otherwise run without one.
  EXPECT_EQ(s.zrn_run_enabled, 0);
  EXPECT_TRUE(s.zrn_run_password.is_null());
}

TEST_F(ConfigTest, NoTemplatePathIsWarned) {
  load(log_section(), 1);
  EXPECT_NE(read_log().find("Warning: no TmpLogicalPath is configured"), std::string::npos);
}

// An unreadable or absent limit becomes 0, the strictest value, and the script stays in the list
// so that it remains restricted. Compare NbrRetrial=abc in the scalar table, which gives 1.
TEST_F(ConfigTest, UntrustedScripts) {
  load("[Template]\nUntrustedScript1=/www/guest/\nUntrustedScriptAllowOnly1=5\n"
       "UntrustedScript2=/www/anon\nUntrustedScriptAllowOnly2=x\nUntrustedScript3=/www/third\n",
       1);
  LockGuard hold(LockId::kConfig);
  const auto& list = configuration().untrusted_scripts;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[0].path.c_str(), "\\www\\guest");
  EXPECT_EQ(list[0].allow_only, 5);
  EXPECT_EQ(list[1].allow_only, 0);  // not a number: nothing allowed
  EXPECT_EQ(list[2].allow_only, 0);  // absent
}

// Entry 1 has all its keys and both passwords. Entry 2 has no password keys, which does not end
// the list or the entry: its read password is simply null.
TEST_F(ConfigTest, FileAccessEntries) {
  load("[File IO]\nFileIOLogicalPath1=\\temp\nFileIOPhysicalPath1=/tmp/up/\nFileRead1=1\nFileWrite1=1\n"
       "FileReadPassword1=rp\nFileWritePassword1=wp\n"
       "FileIOLogicalPath2=\\docs\nFileIOPhysicalPath2=/srv/docs\nFileRead2=0\nFileWrite2=0\n",
       1);
  LockGuard hold(LockId::kConfig);
  const auto& list = configuration().file_paths;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].logical_path.c_str(), "\\temp");
  EXPECT_STREQ(list[0].physical_path.c_str(), "\\tmp\\up");
  EXPECT_EQ(list[0].read, 1);
  EXPECT_EQ(list[0].write, 1);
  EXPECT_EQ(list[0].complete, 1);
  EXPECT_STREQ(list[0].read_password.c_str(), "rp");
  EXPECT_STREQ(list[0].write_password.c_str(), "wp");
  EXPECT_EQ(list[1].read, 0);
  EXPECT_TRUE(list[1].read_password.is_null());
}

// A missing required key ends the whole list at that number. Entry 1 stays, but with both rights
// at 0 even where its text grants one, and number 2 is not looked at.
TEST_F(ConfigTest, HalfReadFileAccessEntryGrantsNothing) {
  const struct {
    const char* name;
    const char* ini;
  } cases[] = {
      {"physical path missing", "FileIOLogicalPath1=\\a\nFileRead1=1\nFileWrite1=1\nFileIOLogicalPath2=\\b\n"},
      {"FileRead missing", "FileIOLogicalPath1=\\a\nFileIOPhysicalPath1=/a\nFileWrite1=1\nFileIOLogicalPath2=\\b\n"},
      {"FileWrite missing", "FileIOLogicalPath1=\\a\nFileIOPhysicalPath1=/a\nFileRead1=1\nFileIOLogicalPath2=\\b\n"},
  };
  for (const auto& c : cases) {
    load(log_section() + "[File IO]\n" + c.ini, 1);
    // Taken anew in each pass and released at its end, so the next load does not start with the
    // lock held.
    LockGuard hold(LockId::kConfig);
    const auto& list = configuration().file_paths;
    ASSERT_EQ(list.size(), 1u) << c.name;  // number 2 is not read
    EXPECT_EQ(list[0].read, 0) << c.name;
    EXPECT_EQ(list[0].write, 0) << c.name;
    EXPECT_EQ(list[0].complete, 0) << c.name;
  }
  EXPECT_NE(read_log().find("file access entry 1 lacks a key"), std::string::npos);
}

// The data-source list keeps its entries and its number through a refresh
// (the database side keeps their connections); a first load, and dropping
// the entries, start a new list.
TEST_F(ConfigTest, DataSourcesSurviveARefresh) {
  load("[ODBC]\nSQLDataSource1=Sales\nSQLUserID1=u\nSQLPassword1=p\nSQL_Delete1=1\n"
       "SQLDataSource2=Stock\n",
       1);
  DataSource* sales = nullptr;
  uint64_t list = 0, generation = 0;
  {
    LockGuard hold(LockId::kConfig);
    ASSERT_EQ(configuration().data_sources.size(), 2u);
    // A borrowed pointer, used to recognise the entry after the refresh. It must not be used after
    // the first load further down, which drops the entries.
    sales = configuration().data_sources[0].get();
    list = configuration().data_source_list;
    generation = configuration().generation;
    EXPECT_NE(list, 0u);
    EXPECT_EQ(generation, configuration_generation());
  }
  // Entries are matched by name, ignoring case, and not by number. SALES updates the Sales entry
  // and its spelling, while Orders, though numbered 2 like Stock before it, is a new entry added
  // at the end.
  load("[ODBC]\nSQLDataSource1=SALES\nSQL_Delete1=0\nSQL_Select1=no\nSQLDataSource2=Orders\n", 0);
  {
    LockGuard hold(LockId::kConfig);
    const auto& list_now = configuration().data_sources;
    ASSERT_EQ(list_now.size(), 3u);
    EXPECT_EQ(list_now[0].get(), sales);  // the same entry
    EXPECT_STREQ(sales->name.c_str(), "SALES");
    EXPECT_EQ(sales->allow_delete, 0);
    EXPECT_EQ(sales->allow_select, 0);  // not a number: refused
    EXPECT_EQ(sales->allow_insert, 1);
    EXPECT_STREQ(sales->user_id.c_str(), "u");  // absent key keeps the field
    EXPECT_STREQ(sales->password.c_str(), "p");
    EXPECT_STREQ(list_now[1]->name.c_str(), "Stock");  // its key disappeared: it stays
    EXPECT_STREQ(list_now[2]->name.c_str(), "Orders");
    EXPECT_EQ(configuration().data_source_list, list);
    // One refresh raises the generation by exactly one, while the list number above stays the
    // same.
    EXPECT_EQ(configuration().generation, generation + 1);
  }
  load("", 1);  // a first load drops the entries
  uint64_t reloaded = 0;
  {
    LockGuard hold(LockId::kConfig);
    EXPECT_TRUE(configuration().data_sources.empty());
    reloaded = configuration().data_source_list;
    // The number changes even though the new list is empty, so a holder of the old number can tell
    // that its entries are gone.
    EXPECT_NE(reloaded, list);
  }
  free_configuration(DataSourceEntries::kDrop);
  LockGuard hold(LockId::kConfig);
  EXPECT_NE(configuration().data_source_list, reloaded);
}

// kKeep clears the settings and the path lists but spares the data sources; kDrop removes those
// too.
TEST_F(ConfigTest, FreeLeavesAnEmptyConfiguration) {
  load("[Admin]\nAdminEmail=a@b\n[Template]\nTmpLogicalPath1=\\t\nTmpPhysicalPath1=/t\n"
       "[ODBC]\nSQLDataSource1=X\n",
       1);
  free_configuration(DataSourceEntries::kKeep);
  {
    LockGuard hold(LockId::kConfig);
    EXPECT_TRUE(configuration().settings.admin_email.is_null());
    EXPECT_TRUE(configuration().template_logical_paths.empty());
    EXPECT_EQ(configuration().data_sources.size(), 1u);
  }
  free_configuration(DataSourceEntries::kDrop);
  LockGuard hold(LockId::kConfig);
  EXPECT_TRUE(configuration().data_sources.empty());
}

TEST_F(ConfigTest, LoadDoesNothingWhileTheFlagIsSet) {
  load("[Admin]\nSocketTimeout=7\n", 1);
  // Written directly, because load() would also read the file. The 9 must stay unread, since the
  // load in the line above left the flag set.
  std::ofstream(dir_ + "/zrnxsvr.ini") << "[Admin]\nSocketTimeout=9\n";
  read_configuration(ConfigLoad::kRefresh);
  EXPECT_EQ(copy_settings().socket_timeout, 7);
}

// All five passwords begin with "pw-", so one search at the end covers them, whichever key might
// leak.
TEST_F(ConfigTest, NoPasswordReachesTheLog) {
  load(log_section() +
           "[Admin]\nAdminPassword=pw-admin\n[ZrnRun]\nZrnRunPassword=pw-run\n"
           "[File IO]\nFileIOLogicalPath1=\\a\nFileIOPhysicalPath1=/a\nFileRead1=1\nFileWrite1=1\n"
           "FileReadPassword1=pw-read\nFileWritePassword1=pw-write\n"
           "[ODBC]\nSQLDataSource1=D\nSQLPassword1=pw-sql\n",
       1);
  std::string log = read_log();
  // Proves that the load did log to this file; otherwise an empty log would pass the search below.
  EXPECT_NE(log.find("Finish reading zrnxsvr.ini\n"), std::string::npos);
  EXPECT_EQ(log.find("pw-"), std::string::npos) << log;
}

TEST_F(ConfigTest, LogPathTooLongIsRefusedNotCut) {
  // 251 characters: with "\zarnex.log" the path needs 263 bytes of 260.
  std::string folder = dir_ + "/" + std::string(250 - dir_.size(), 'x');
  // The folder exists, so its length is the only reason to refuse it: 251 + 1 + 10 is 262, which
  // is not below 260.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  testing::internal::CaptureStderr();
  load("[Log]\nLogLevel=1\nLogFilePath=" + folder + "\n", 1);
  std::string err = testing::internal::GetCapturedStderr();
  // One line says so (the folder is not also called unwritable).
  const size_t said = err.find("LogFilePath is too long");
  ASSERT_NE(said, std::string::npos) << err;
  EXPECT_EQ(err.find("LogFilePath is too long", said + 1), std::string::npos) << err;
  EXPECT_EQ(err.find("cannot be written"), std::string::npos) << err;
  // The level was installed although the folder was refused, so an error passes the filter and
  // then fails for lack of a path.
  EXPECT_EQ(log_write(0, kLogError, "x\n"), 0);
  EXPECT_EQ(::rmdir(folder.c_str()), 0);  // still empty: nothing was written under a cut name
}

// The address depends on the host running the test, so only its form can be checked.
TEST_F(ConfigTest, ServerIpIsDetermined) {
  load("", 1);
  Settings s = copy_settings();
  // This host has at least a name that resolves; the text is a dotted address.
  ASSERT_FALSE(s.server_ip.is_null());
  int a, b, c, d;
  EXPECT_EQ(std::sscanf(s.server_ip.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d), 4);
}

TEST_F(ConfigTest, AllowedClients) {
  const struct {
    const char* ini;
    const char* address;
    int allowed;
  } cases[] = {
      {"", "127.0.0.1", 1},
      {"", "10.0.0.1", 0},
      {"[Admin]\nAllowedClients=10.0.0.1, 10.0.0.2\n", "10.0.0.2", 1},
      {"[Admin]\nAllowedClients=10.0.0.1, 10.0.0.2\n", "127.0.0.1", 0},
      {"[Admin]\nAllowedClients=*\n", "192.168.7.7", 1},
      {"[Admin]\nAllowedClients=bogus\n", "127.0.0.1", 0},
      {"[Admin]\nAllowedClients=\n", "127.0.0.1", 1},  // empty: the default
      {"", "not an address", 0},
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    load(c.ini, 1);
    EXPECT_EQ(client_address_allowed(c.address), c.allowed) << c.ini << " / " << (c.address ? c.address : "null");
  }
  AllowedClients parsed;
  EXPECT_EQ(parse_allowed_clients(" 1.2.3.4 ,x,,*, 1.2.3", parsed), 2);
  EXPECT_EQ(parsed.everyone, 1);
  EXPECT_EQ(parsed.addresses.size(), 1u);
}

TEST_F(ConfigTest, IniPathsLiveInTheConfigurationFolder) {
  char path[kPathSize];
  ASSERT_EQ(get_server_ini_path(path, kPathSize), 1);
  EXPECT_EQ(std::string(path), dir_ + "/zrnxsvr.ini");
  ASSERT_EQ(get_message_ini_path(path, kPathSize), 1);
  EXPECT_EQ(std::string(path), dir_ + "/zrnx_msg.ini");
  // Ten bytes cannot hold the path, and the call reports 0 instead of passing off a cut name as a
  // success.
  EXPECT_EQ(get_server_ini_path(path, 10), 0);
}

}  // namespace
}  // namespace zrn
