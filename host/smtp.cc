#include "host/smtp.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/spool.h"

namespace zrn {
namespace {

std::atomic<int32_t> g_timeout_ms{SmtpTiming{}.timeout_ms};
std::atomic<int32_t> g_retry_pause_ms{SmtpTiming{}.retry_pause_ms};

void log_line(int32_t level, const std::string& text) { log_write(0, level, text.c_str()); }

// Names tried when a mail is set aside beside namesakes of earlier runs.
constexpr int kSetAsideTries = 1000;

bool retryable(int32_t code) { return code == 450 || code == 452 || code == 552; }

// Moves a spool file inside the spool folder to prefix + the rest of its
// name after "mail" (mail000001.txt -> failed000001.txt), never over another
// file: a namesake left by an earlier run gets "-2", "-3", ... before ".txt".
bool set_aside(const SpoolFolders& folders, const std::string& name, const char* prefix) {
  const std::string from = folders.spool + "/" + name;
  const std::string rest = name.substr(4);  // after "mail"
  const std::string stem = rest.substr(0, rest.size() - 4);
  for (int n = 1; n <= kSetAsideTries; ++n) {
    std::string new_name = prefix + stem;
    if (n > 1) new_name.append("-").append(std::to_string(n));
    new_name += ".txt";
    const std::string to = folders.spool + "/" + new_name;
    if (guarded_rename(from.c_str(), to.c_str()) == 0) {
      log_line(kLogWarning, "Mail " + name + " set aside in the spool folder as " + new_name + "\n");
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Moves a handled spool file out of the spool folder (see the header).
void mail_move_done(const SpoolFolders& folders, const std::string& name, bool delivered) {
  const std::string from = folders.spool + "/" + name;
  const std::string& target = delivered ? folders.log : folders.error;
  if (!target.empty()) {
    const std::string to = target + "/" + name;
    guarded_remove(to.c_str());
    if (guarded_rename(from.c_str(), to.c_str()) == 0) return;
    log_line(kLogError, "Error: cannot move mail " + name + " to " + target + "\n");
  } else if (delivered) {
    guarded_remove(from.c_str());
    log_line(kLogWarning, "Mail " + name + " delivered and removed: MailLogPath is not set\n");
    return;
  } else {
    log_line(kLogWarning, "Mail " + name + " failed: MailErrorPath is not set\n");
  }
  if (set_aside(folders, name, delivered ? "sent" : "failed")) return;
  // A delivered mail must leave the spool folder, or the next pass sends it again.
  if (delivered) guarded_remove(from.c_str());
  log_line(kLogError, "Error: mail " + name + " could not be set aside\n");
}

// Sends one spool file, trying again after the retry codes, and moves it.
// false when the connection broke: the file stays for the next pass.
bool deliver_one(SmtpConnection& conn, const SpoolFolders& folders, const std::string& name, int32_t attempts) {
  const std::string path = folders.spool + "/" + name;
  MailResult result = MailResult::kRefused;
  for (int32_t attempt = 1;; ++attempt) {
    result = smtp_send_spool_file(conn, path.c_str());
    if (result == MailResult::kConnectionLost) return false;
    if (result == MailResult::kSent) break;
    smtp_reset(conn);
    const bool again = result == MailResult::kRefused && retryable(conn.last_code);
    if (!again) {
      // A definite refusal: the file is done with, whatever became of the RSET.
      mail_move_done(folders, name, false);
      return !conn.broken;
    }
    if (conn.broken) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(g_retry_pause_ms.load()));
    if (attempt >= attempts) break;
  }
  mail_move_done(folders, name, result == MailResult::kSent);
  return true;
}

}  // namespace

void smtp_set_timing(const SmtpTiming& timing) {
  g_timeout_ms = timing.timeout_ms;
  g_retry_pause_ms = timing.retry_pause_ms;
}

SmtpServer configured_smtp_server() {
  SmtpServer server;
  server.host = kSmtpDefaultServer;
  char path[kPathSize];
  if (!get_server_ini_path(path, sizeof path)) return server;
  ProfileFile file;
  profile_load(path, file);
  if (const std::string* host = profile_find(file, "SMTP", "SMTP_Server")) server.host = *host;
  int32_t port = 0;
  const std::string* port_text = profile_find(file, "SMTP", "SMTP_Port");
  if (port_text != nullptr && parse_decimal(port_text->c_str(), &port) == 1) server.port = port & 0xFFFF;
  return server;
}

void mail_delivery_pass() {
  const SpoolFolders folders = configured_spool_folders();
  if (folders.spool.empty()) return;
  const std::vector<std::string> names = spool_mail_names(folders);
  if (names.empty()) return;
  const SmtpServer server = configured_smtp_server();
  SmtpConnection conn;
  if (smtp_connect(conn, server.host.c_str(), server.port, g_timeout_ms.load()) != 1) {
    log_line(kLogError, "Error: TCP/IP initialization fail when trying to connect to SMTP server\n");
    return;
  }
  const int32_t retrials = copy_settings().nbr_retrial;
  const int32_t attempts = retrials < 1 ? 1 : retrials;
  for (const std::string& name : names) {
    if (!deliver_one(conn, folders, name, attempts)) break;
  }
  if (!conn.broken) smtp_quit(conn);
}

}  // namespace zrn
