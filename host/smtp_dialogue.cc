#include "host/smtp_dialogue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text.h"
#include "platform/host_address.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "runtime/log.h"
#include "runtime/net.h"
#include "runtime/spool.h"

namespace zrn {
namespace {

constexpr int32_t kCodeClosing = 421;  // the server is closing the channel
constexpr size_t kPieceSize = 1024;    // body and text attachment pieces
// Attachment bytes read at once for base64: a whole number of 76-character lines.
constexpr size_t kBase64LineBytes = 57;
constexpr size_t kBase64Piece = kBase64LineBytes * 18;

void log_text(const std::string& text) { log_write(0, kLogTrace, text.c_str()); }

SmtpStep broken(SmtpConnection& conn) {
  conn.broken = true;
  return SmtpStep::kBroken;
}

// The code of a reply line ("250-..." or "250 ..." or "250"): the number, and
// whether more lines follow; -1 for a line that holds no code.
int32_t line_code(const std::string& line, bool* more) {
  if (line.size() < 3) return -1;
  for (int i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
  }
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return -1;
  *more = line.size() > 3 && line[3] == '-';
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Takes one line (up to LF, without CR LF) from the connection's input; false
// when no whole line is there yet.
bool take_line(SmtpConnection& conn, std::string& line) {
  size_t end = conn.input.find('\n');
  if (end == std::string::npos) return false;
  line.assign(conn.input, 0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  conn.input.erase(0, end + 1);
  return true;
}

// Receives more input, waiting at most until the deadline. false when the
// connection closed, failed or the time ran out.
bool receive_more(SmtpConnection& conn, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  if (socket_wait_readable(conn.socket.fd(), static_cast<int32_t>(left.count())) != 1) return false;
  char piece[512];
  long got = socket_receive_some(conn.socket.fd(), piece, sizeof piece);
  if (got <= 0) return false;
  conn.input.append(piece, static_cast<size_t>(got));
  return true;
}

bool has_line_break(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

bool text_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The envelope address of one comma-separated piece of To or Cc: the
// blanks and tabs around it are dropped, and of "Name <address>" or
// "<address>" the address between the brackets is taken. false when that
// leaves no address, or one holding a blank, a control character, "<" or
// ">", which would add to the command (a parameter, another address).
bool envelope_address(std::string piece, std::string& address) {
  const size_t first = piece.find_first_not_of(" \t");
  piece = first == std::string::npos ? "" : piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
  if (!piece.empty() && piece.back() == '>') {
    const size_t open = piece.find('<');
    if (open != std::string::npos) piece = piece.substr(open + 1, piece.size() - open - 2);
  }
  if (piece.empty()) return false;
  for (char c : piece) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || c == '<' || c == '>') return false;
  }
  address = piece;
  return true;
}

// The recipients of the mail, To first, then Cc: each text split at every
// ","; an empty last piece (a trailing comma) is skipped. false at the
// first piece that gives no good address.
bool envelope_recipients(const std::string& to, const std::string& cc, std::vector<std::string>& recipients) {
  const std::string all = cc.empty() ? to : to + "," + cc;
  for (size_t start = 0;;) {
    const size_t comma = all.find(',', start);
    const std::string piece = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (comma == std::string::npos && piece.find_first_not_of(" \t") == std::string::npos) return true;
    std::string address;
    if (!envelope_address(piece, address)) return false;
    recipients.push_back(address);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// The name an attachment is announced under: its path after the last
// separator, with the characters a quoted header value cannot carry
// replaced.
std::string attachment_name(const char* path) {
  const char* name = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '\\' || *at == '/') name = at + 1;
  }
  std::string out(name);
  for (char& c : out) {
    if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  return out;
}

// Opens an attachment: regular files only (a pipe would hold the delivery
// thread). Null when it cannot be opened.
FILE* open_attachment(const char* path, bool binary) {
  std::string os = os_path(path);
  struct stat st;
  if (::stat(os.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return guarded_fopen(os.c_str(), binary ? "rb" : "r");
}

// The attachment's contents: a binary file in base64 lines, a text file as
// text. A file that cannot be opened sends nothing.
bool send_attachment_contents(SmtpDataWriter& data, const char* path, bool binary) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(open_attachment(path, binary), guarded_fclose);
  if (!file) return true;
  unsigned char piece[kBase64Piece];
  const size_t want = binary ? kBase64Piece : kPieceSize;
  for (;;) {
    size_t got = guarded_fread(piece, 1, want, file.get());
    if (got == 0) return true;
    if (!binary) {
      if (!data.write(reinterpret_cast<const char*>(piece), got, false)) return false;
      continue;
    }
    std::string lines;
    for (size_t at = 0; at < got; at += kBase64LineBytes) {
      lines += base64_encode(piece + at, std::min(kBase64LineBytes, got - at)) + "\r\n";
    }
    if (!data.write(lines.data(), lines.size(), false)) return false;
  }
}

MailResult from_step(SmtpStep step) {
  return step == SmtpStep::kBroken ? MailResult::kConnectionLost : MailResult::kRefused;
}

// The headers, the body and the attachment of the mail, up to the end of
// the data.
MailResult send_message(SmtpConnection& conn, SpoolReader& reader) {
  const SpoolHeader& head = reader.header();
  SmtpDataWriter data(conn);
  std::string headers;
  if (!text_empty(head.from.get())) headers += std::string("From: ") + head.from.get() + "\r\n";
  if (!text_empty(head.to.get())) headers += std::string("To: ") + head.to.get() + "\r\n";
  if (!text_empty(head.cc.get())) headers += std::string("Cc: ") + head.cc.get() + "\r\n";
  if (!head.subject.is_null()) headers += std::string("Subject: ") + head.subject.get() + "\r\n";
  const bool attached = !text_empty(head.attachment.get());
  const std::string boundary = kMimeBoundary;
  if (attached) {
    // The empty line ends the headers: without it the boundary would be read
    // as a broken header line.
    headers += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" +
               boundary + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
  }
  // The mail's Message-ID line, the body's first, goes first among the headers.
  char piece[kPieceSize];
  size_t got = reader.read_body(piece, sizeof piece);
  const size_t id_line = message_id_line_length(piece, got);
  if (!data.write(std::string(piece, id_line) + headers)) return MailResult::kConnectionLost;
  for (size_t from = id_line; got > 0; got = reader.read_body(piece, sizeof piece), from = 0) {
    if (got > from && !data.write(piece + from, got - from, true)) return MailResult::kConnectionLost;
  }
  if (attached) {
    const bool binary = !head.send_mode.is_null() && text_compare_nocase(head.send_mode.get(), "Text") != 0;
    std::string part = "\r\n--" + boundary + "\r\n";
    std::string name = attachment_name(head.attachment.get());
    part += binary ? "Content-Type: application/octet-stream; name=\"" + name +
                         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                   : "Content-Type: text/plain; name=\"" + name + "\"\r\n\r\n";
    if (!data.write(part) || !send_attachment_contents(data, head.attachment.get(), binary) ||
        !data.write("\r\n--" + boundary + "--\r\n")) {
      return MailResult::kConnectionLost;
    }
  }
  SmtpStep end = data.end();
  return end == SmtpStep::kOk ? MailResult::kSent : from_step(end);
}

}  // namespace

std::string base64_encode(const unsigned char* bytes, size_t count) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  for (size_t at = 0; at < count; at += 3) {
    uint32_t group = static_cast<uint32_t>(bytes[at]) << 16;
    if (at + 1 < count) group |= static_cast<uint32_t>(bytes[at + 1]) << 8;
    if (at + 2 < count) group |= bytes[at + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += at + 1 < count ? kAlphabet[(group >> 6) & 63] : '=';
    out += at + 2 < count ? kAlphabet[group & 63] : '=';
  }
  return out;
}

int smtp_connect(SmtpConnection& conn, const char* host, int32_t port, int32_t timeout_ms) {
  conn.socket.close();
  conn.input.clear();
  conn.broken = false;
  conn.last_code = 0;
  conn.timeout_ms = timeout_ms;
  char name[kSmtpHostNameSize];
  char dotted[kDottedSize];
  if (host == nullptr || text_len(host) >= kSmtpHostNameSize) return -1;
  text_copy_bounded(name, sizeof name, host);
  if (name[0] == '\0' || !host_ip_address(name, sizeof name, dotted, sizeof dotted)) return -1;
  int fd = -1;
  int connected = tcp_connect(dotted, port, &fd, timeout_ms);
  conn.socket.reset(fd);
  if (connected != 1) return -1;
  return smtp_read_reply(conn, 220) == SmtpStep::kOk ? 1 : 0;
}

SmtpStep smtp_read_reply(SmtpConnection& conn, int32_t expected) {
  if (conn.broken) return SmtpStep::kBroken;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(conn.timeout_ms);
  std::string reply;
  std::string line;
  for (;;) {
    while (!take_line(conn, line)) {
      if (reply.size() + conn.input.size() > kSmtpReplyMax || !receive_more(conn, deadline)) {
        log_text("Error: no whole reply from the SMTP server\n");
        return broken(conn);
      }
    }
    reply += line + "\n";
    bool more = false;
    int32_t code = line_code(line, &more);
    if (code < 0 || reply.size() > kSmtpReplyMax) {
      log_text("Reply message=" + reply);
      log_text("Error: not an SMTP reply\n");
      return broken(conn);
    }
    if (more) continue;
    log_text("Reply message=" + reply);
    if (code == expected) return SmtpStep::kOk;
    conn.last_code = code;
    return code == kCodeClosing ? broken(conn) : SmtpStep::kRefused;
  }
}

SmtpStep smtp_command(SmtpConnection& conn, const std::string& text, int32_t expected) {
  if (conn.broken) return SmtpStep::kBroken;
  log_text(text);
  if (!socket_send_text(conn.socket.fd(), text.c_str())) return broken(conn);
  return smtp_read_reply(conn, expected);
}

SmtpStep smtp_reset(SmtpConnection& conn) { return smtp_command(conn, "RSET\r\n", 250); }

SmtpStep smtp_quit(SmtpConnection& conn) { return smtp_command(conn, "QUIT\r\n", 221); }

bool SmtpDataWriter::write(const char* bytes, size_t count, bool logged) {
  if (conn_.broken) return false;
  if (logged) log_text(std::string(bytes, count));
  std::string out;
  out.reserve(count + count / 8 + 2);
  for (size_t i = 0; i < count; ++i) {
    char c = bytes[i];
    if (c == '\n' && !after_cr_) out += '\r';
    if (c == '.' && line_start_) out += '.';
    out += c;
    after_cr_ = c == '\r';
    line_start_ = c == '\n';
  }
  if (!socket_send_bytes(conn_.socket.fd(), out.data(), out.size())) {
    conn_.broken = true;
    return false;
  }
  return true;
}

SmtpStep SmtpDataWriter::end() {
  // The line end before the "." ends the last line of the data; a message
  // that ends with a line end needs no second one.
  return smtp_command(conn_, line_start_ ? ".\r\n" : "\r\n.\r\n", 250);
}

MailResult smtp_send_spool_file(SmtpConnection& conn, const char* path) {
  SpoolReader reader;
  if (!reader.open(path)) return MailResult::kUnusable;
  const SpoolHeader& head = reader.header();
  // The header lines of To and Cc carry no line break, every envelope
  // address is one plain address, and a mail needs a recipient.
  std::vector<std::string> recipients;
  if (text_empty(head.to.get()) || has_line_break(head.to.c_str()) || has_line_break(head.cc.c_str()) ||
      !envelope_recipients(head.to.c_str(), head.cc.c_str(), recipients) || recipients.empty()) {
    log_text(std::string("Error: bad recipient address in ") + path + "\n");
    return MailResult::kUnusable;
  }
  const bool attached = !text_empty(head.attachment.get());
  SmtpStep step = smtp_command(conn, (attached ? "EHLO " : "HELO ") + local_host_name() + "\r\n", 250);
  if (step != SmtpStep::kOk) {
    log_text("Error: Can't Say Hello to the SMTP Server\n");
    return from_step(step);
  }
  log_text("Init SMTP\n");
  // The null reverse-path: the sender (From) is a text of the template's,
  // not always an address.
  step = smtp_command(conn, "MAIL FROM:<>\r\n", 250);
  for (const std::string& address : recipients) {
    if (step == SmtpStep::kOk) step = smtp_command(conn, "RCPT TO:<" + address + ">\r\n", 250);
  }
  if (step == SmtpStep::kOk) step = smtp_command(conn, "DATA\r\n", 354);
  if (step != SmtpStep::kOk) return from_step(step);
  return send_message(conn, reader);
}

}  // namespace zrn
