// Test support: the bytes a spool file holds for one of its counted texts
// (four length bytes, low byte first, then the text), as the spool writes
// them in text mode: every LF, in the length bytes too, stored as CR LF;
// and a spool file or body with its Message-ID (new for every mail) masked.
#pragma once

#include <cstdint>
#include <string>

namespace zrn::testing_support {

inline std::string spool_counted_text(const std::string& text) {
  const uint32_t n = static_cast<uint32_t>(text.size());
  std::string raw;
  for (int i = 0; i < 4; ++i) raw.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  raw += text;
  std::string stored;
  for (char c : raw) {
    if (c == '\n') stored += '\r';
    stored += c;
  }
  return stored;
}

// The six counted texts that open a spool file: From, To, CC, Subject, the
// attachment path and the send mode.
inline std::string spool_mail_head(const std::string& from, const std::string& to, const std::string& cc,
                                   const std::string& subject, const std::string& attach,
                                   const std::string& send_mode) {
  return spool_counted_text(from) + spool_counted_text(to) + spool_counted_text(cc) + spool_counted_text(subject) +
         spool_counted_text(attach) + spool_counted_text(send_mode);
}

// The text with the id of its first Message-ID line masked:
// "Message-ID: <...>" becomes "Message-ID: <id>".
inline std::string mask_message_id(std::string text) {
  const std::string line = "Message-ID: <";
  size_t at = text.find(line);
  if (at == std::string::npos) return text;
  at += line.size();
  const size_t end = text.find('>', at);
  return end == std::string::npos ? text : text.replace(at, end - at, "id");
}

}  // namespace zrn::testing_support
