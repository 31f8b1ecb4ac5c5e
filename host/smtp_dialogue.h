// The SMTP dialogue of the mail delivery: one connection, whole replies,
// and one spool file sent as one mail transaction.
//
// Replies are read whole: every line up to the one whose three-digit code is
// followed by a blank (or ends the line), across as many receives as it
// takes, at most kSmtpReplyMax bytes and the connection's time-out in all.
// The reply's code is the last line's, and a step succeeds only when it is
// exactly the expected code. A reply that never completes, a line without a
// code, a receive or send that fails, or the code 421 (the server closes the
// channel) leaves the connection broken: the step reports kBroken and every
// later step of the connection fails the same way.
//
// The message data after DATA goes through one writer: every LF goes out as
// CR LF, and a "." that begins a line is doubled, wherever the pieces of the
// text were cut. Every command, reply and piece of the body is logged at
// level 1; the bytes of an attachment are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace zrn {

constexpr size_t kSmtpReplyMax = 16384;     // one whole reply, every line of it
constexpr int32_t kSmtpTimeoutMs = 20000;   // connect, each send, each whole reply
constexpr int32_t kSmtpHostNameSize = 100;  // the server name
// Between the parts of a mail with an attachment; the same for every message.
constexpr const char* kMimeBoundary = "Rk4dV8sQ2nLp7Xw0Hj5Tb3Mc9Ze6Ya1Gu4Fo8Ni2Bq7Ws3Dx9----";

struct SmtpConnection {
  Socket socket;
  std::string input;        // received bytes not yet read as a reply
  int32_t last_code = 0;    // the code of the latest reply that was not the expected one
  int32_t timeout_ms = kSmtpTimeoutMs;
  bool broken = false;
};

enum class SmtpStep { kOk, kRefused, kBroken };

// How sending one spool file ended.
enum class MailResult {
  kSent = 1,             // the server accepted the mail
  kRefused = 0,          // a reply other than the expected one
  kUnusable = -1,        // the spool file is missing, unreadable or names a bad address
  kConnectionLost = -2,  // the connection broke or timed out
};

// Connects to host (a name or a dotted address) and port with timeout_ms as
// the connect, send and receive time-out, and reads the greeting. 1 ready; 0
// connected but the greeting was not 220; -1 no connection. Clears the last
// reply code.
int smtp_connect(SmtpConnection& conn, const char* host, int32_t port, int32_t timeout_ms);

// Reads one whole reply and judges it against expected. Logged as
// "Reply message=" + reply.
SmtpStep smtp_read_reply(SmtpConnection& conn, int32_t expected);

// Sends text (logged) and reads the reply.
SmtpStep smtp_command(SmtpConnection& conn, const std::string& text, int32_t expected);

// Sends the spool file at path as one mail transaction (HELO or EHLO, MAIL
// FROM, one RCPT per address of To and Cc, DATA, headers, body, attachment,
// end of data).
//
// The envelope: "MAIL FROM:<>" (the null reverse-path; the From text is
// the template's, not always an address), then "RCPT TO:<address>" for
// each comma-separated piece of To, then of Cc. Blanks around a piece are
// dropped and of "Name <address>" or "<address>" the address between the
// brackets is taken; an empty last piece (a trailing comma) is skipped.
// Before any command is sent, a piece that gives no address or one holding
// a blank, a control character (a line break too), "<" or ">", or a line
// break anywhere in To or Cc, makes the file kUnusable.
//
// A body that opens with a Message-ID line (runtime/spool.h) has that line
// sent first among the headers, before From.
MailResult smtp_send_spool_file(SmtpConnection& conn, const char* path);

// RSET after a failed transaction, QUIT at the end of a pass.
SmtpStep smtp_reset(SmtpConnection& conn);
SmtpStep smtp_quit(SmtpConnection& conn);

// Sends the bytes of the message data: LF as CR LF, a "." that begins a line
// doubled. Remembers where the last piece ended, so pieces may be cut
// anywhere.
class SmtpDataWriter {
 public:
  explicit SmtpDataWriter(SmtpConnection& conn) : conn_(conn) {}
  // false when the connection broke. logged: the piece goes to the log.
  bool write(const char* bytes, size_t count, bool logged);
  bool write(const std::string& text) { return write(text.data(), text.size(), true); }
  // Ends the data ("." on a line of its own) and reads the reply.
  SmtpStep end();

 private:
  SmtpConnection& conn_;
  bool line_start_ = true;  // the next byte begins a line
  bool after_cr_ = false;   // the last byte sent was a CR
};

// The base64 form of the bytes (no line ends).
std::string base64_encode(const unsigned char* bytes, size_t count);

}  // namespace zrn
