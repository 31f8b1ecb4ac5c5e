// Refreshes the configuration while other threads read it and log; run it
// under ThreadSanitizer too (-DZARNEX_TSAN=ON).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/locks.h"
#include "runtime/config.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// Version v of the file: every value names v, and the lists hold v % 4 + 1
// pairs, so a reader can tell a whole configuration from a mixed one.
std::string version_text(int v, const std::string& log_dir) {
  std::string n = std::to_string(v);
  std::string text = "[Admin]\nSocketTimeout=" + n + "\nAdminEmail=v" + n + "@example\n" +
                     "[SMTP]\nNbrRetrial=" + n + "\nMailSpoolPath=/spool/v" + n + "\n" +
                     "[Log]\nLogLevel=1\nLogAppend=1\nLogFilePath=" + log_dir + "\n[Template]\n";
  // The number of pairs changes with every version: v = 3 writes four pairs and v = 4 only one, so
  // a list left over from the previous load shows up by its size as well as by its text.
  for (int i = 1; i <= v % 4 + 1; ++i) {
    std::string k = std::to_string(i);
    text += "TmpLogicalPath" + k + "=\\v" + n + "\nTmpPhysicalPath" + k + "=/srv/v" + n + "\n";
  }
  text += "[ODBC]\nSQLDataSource1=Main\nSQLConnectionTime1=" + n + "\n";
  return text;
}

// Replaces the file at once, as an editor that writes and renames would.
void write_version(const std::string& dir, int v, const std::string& log_dir) {
  std::string tmp = dir + "/zrnxsvr.ini.new";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename puts it in place.
  std::ofstream(tmp) << version_text(v, log_dir);
  ASSERT_EQ(std::rename(tmp.c_str(), (dir + "/zrnxsvr.ini").c_str()), 0);
}

TEST(ConfigRefresh, ReadersNeverSeeAHalfLoadedConfiguration) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/zrnx-refresh-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string log_a = dir + "/a", log_b = dir + "/b";
  ASSERT_EQ(::mkdir(log_a.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(log_b.c_str(), 0700), 0);
  set_config_dir_option(dir.c_str());
  write_version(dir, 1, log_a);
  // The flag must be clear before the first load, since read_configuration does nothing while it
  // is set.
  free_configuration(DataSourceEntries::kDrop);
  set_configuration_loaded(false);
  read_configuration(ConfigLoad::kFirst);
  set_configuration_loaded(true);

  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    // r is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them, as they are joined below.
    readers.emplace_back([&, r] {
      while (!done.load()) {
        Settings s = copy_settings();
        std::string n = std::to_string(s.socket_timeout);
        // The spool path is compared in its normalised form: /spool/v7 in the file is read back as
        // \spool\v7.
        if (s.nbr_retrial != s.socket_timeout || std::string(s.admin_email.c_str()) != "v" + n + "@example" ||
            std::string(s.mail_spool_path.c_str()) != "\\spool\\v" + n)
          ++mixed;
        {
          // A refresh may land between the copy above and this lock, so the lists are checked
          // against the settings of this same record, not against s.
          LockGuard hold(LockId::kConfig);
          const Configuration& c = configuration();
          size_t pairs = static_cast<size_t>(c.settings.socket_timeout % 4 + 1);
          std::string logical = "\\v" + std::to_string(c.settings.socket_timeout);
          if (c.template_logical_paths.size() != pairs || c.template_physical_paths.size() != pairs) ++mixed;
          for (const HeapText& t : c.template_logical_paths)
            if (logical != t.c_str()) ++mixed;
          if (c.data_sources.size() != 1 || c.data_sources[0]->connection_time != c.settings.socket_timeout)
            ++mixed;
        }
        // Logged after the lock is let go, so that writes can overlap a refresh that reopens the
        // log.
        log_write(100 + r, kLogTrace, "reader line\n");
        ++reads;
      }
    });
  }
  for (int v = 2; v <= 60; ++v) {
    // Even versions log to b and odd ones to a, so each refresh moves the log to the other folder.
    write_version(dir, v, v % 2 ? log_a : log_b);
    refresh_configuration();
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mixed.load(), 0);
  // Without a single read, the check on mixed would pass having proved nothing.
  EXPECT_GT(reads.load(), 0);

  free_configuration(DataSourceEntries::kDrop);
  log_configure(0, "", LogStart::kEmpty);
  set_config_dir_option(nullptr);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace zrn
