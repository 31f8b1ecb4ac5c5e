// SMTP delivery of the mail spool.
//
// mail_delivery_pass sends every committed spool file ("mail*.txt", in name
// order) over one SMTP connection to SMTP_Server:SMTP_Port of zrnxsvr.ini
// (read at each pass), each as a transaction of its own (host/smtp_dialogue.h),
// and moves each file out of the spool folder:
// - accepted: to the log folder (MailLogPath); with no log folder it is
//   removed;
// - refused by a reply, or unusable (unreadable, no recipient, a line break
//   in an address): to the error folder (MailErrorPath); with no error
//   folder it is renamed inside the spool folder to "failed" + its number,
//   a name no pass picks up.
// A file that cannot be moved to its folder is set aside the same way
// ("sent" or "failed" + its number), so no mail is sent twice; every such
// case is logged.
// A refusal with 450, 452 or 552 is tried again on the same connection after
// the retry pause, NbrRetrial attempts in all (at least one); the pause
// follows every such refusal, the last one included. Any other refusal
// ends the mail's attempts at once.
// When the server cannot be reached or does not greet with 220, the pass
// logs one line and leaves every file in the spool. When the connection
// breaks or times out during a pass, the mail being sent and every later one
// stay in the spool for the next pass.
// The delivery thread (runtime/spool.h) runs one pass per wake-up.
#pragma once

#include <cstdint>
#include <string>

#include "host/smtp_dialogue.h"

namespace zrn {

constexpr const char* kSmtpDefaultServer = "localhost";
constexpr int32_t kSmtpDefaultPort = 25;

// The connection's time-out (connect, each whole reply, each send) and the
// pause before a mail is tried again.
struct SmtpTiming {
  int32_t timeout_ms = kSmtpTimeoutMs;
  int32_t retry_pause_ms = 10000;
};
// Replaces the timing (tests shorten it); the default is restored with {}.
void smtp_set_timing(const SmtpTiming& timing);

// The SMTP server of the configuration file: SMTP_Server (absent or empty:
// localhost) and SMTP_Port (absent, or not beginning with a number: 25;
// otherwise its low 16 bits).
struct SmtpServer {
  std::string host;
  int32_t port = kSmtpDefaultPort;
};
SmtpServer configured_smtp_server();

// One delivery pass over the spool folder.
void mail_delivery_pass();

}  // namespace zrn
