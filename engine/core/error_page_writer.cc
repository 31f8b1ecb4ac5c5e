// The error page itself and the error e-mail (engine/core/error_page.h):
// the texts of the messages file, evaluated for the request, in their
// frame. Everything else about errors (raising one, recording its code)
// lies in error_page.cc, which every part of the engine may reach; this
// file alone evaluates, through substitution.
#include "engine/core/error_page.h"

#include <cstdio>
#include <string>

#include "base/scoped_value.h"
#include "engine/core/context.h"
#include "engine/core/substitute.h"
#include "platform/profile.h"
#include "runtime/config.h"
#include "runtime/spool.h"

namespace zrn {
namespace {

constexpr const char* kSection = "ErrorMsg";

constexpr const char* kBuiltInHeader =
    "<HR><H2> Zarnex&#153 Encountered Error(s) While Processing Request </H2><TABLE BORDER><TR><TD>\n";
constexpr const char* kBuiltInMessageHeading = "<h3>Error Message:</h3><p>\n";
constexpr const char* kBuiltInExplanationHeading = "<h3>Explanation:</h3><p>\n";
constexpr const char* kBuiltInTroubleHeading = "<h3>Troubleshooting Information:</h3><p>\n";
constexpr const char* kBuiltInFooter1 =
    "\n</TD></TR></TABLE> Please inform the <A HREF=\"mailto:webmaster@localhost\">site administrator</A> \n";
constexpr const char* kBuiltInFooter2 =
    "that this error has occurred (be sure to include the contents of this page in your message to the "
    "administrator). <HR>\n";

// The error page running on this thread, so that a page raised while its
// own texts are evaluated writes nothing.
thread_local int t_error_page_running = 0;

class RunningMark {
 public:
  RunningMark() { t_error_page_running = 1; }
  ~RunningMark() { t_error_page_running = 0; }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
};


// One text of the messages file: read, then evaluated and collapsed.
struct PageText {
  char text[kErrorTextSize] = "";
  bool present = false;
};

std::string key_of(const char* code, const char* suffix) { return std::string(code) + suffix; }

// Reads key into buffer (size bytes). 1 when the key gives a text.
int read_text(const ProfileFile& file, const std::string& key, char* buffer, int32_t size) {
  return profile_get_string(file, kSection, key.c_str(), "", buffer, size) > 0;
}

// Evaluates the #...# expressions of a text read from the file (their
// values HTML-escaped: they may carry client input), then collapses its
// doubled marks. 1, or 0 when an expression failed.
int evaluate_text(RequestContext& ctx, char* text, int32_t size) {
  if (!expand_expressions_html(ctx, text, size, kNoRow)) return 0;
  unescape_doubled_marks(text);
  return 1;
}

// Emits the file's text for key, evaluated, or the built-in texts when the
// file has none. 0 when its evaluation failed.
int emit_frame_text(RequestContext& ctx, const ProfileFile& file, const char* key,
                    const char* built_in, const char* built_in_more = nullptr) {
  PageText t;
  if (read_text(file, key, t.text, kErrorTextSize)) {
    if (!evaluate_text(ctx, t.text, kErrorTextSize)) return 0;
    emit_text(ctx.reply, t.text);
    return 1;
  }
  emit_text(ctx.reply, built_in);
  if (built_in_more != nullptr) emit_text(ctx.reply, built_in_more);
  return 1;
}

// Reads and evaluates the code's own text with suffix ("" when missing).
int code_text(RequestContext& ctx, const ProfileFile& file, const char* code, const char* suffix,
              PageText& out) {
  out.present = read_text(file, key_of(code, suffix), out.text, kErrorTextSize);
  return !out.present || evaluate_text(ctx, out.text, kErrorTextSize);
}

struct MailSettings {
  int32_t send = 0;
  std::string admin_email;
  std::string server_ip;
};

MailSettings mail_settings(const ConfigStore& store) {
  ConfigRead config(store);
  const Settings& s = config->settings;
  return {s.log_send_email, s.admin_email.c_str(), s.server_ip.c_str()};
}

// Spools the error mail on a path of its own; a failing step drops the mail.
void send_error_mail(const ConfigStore& store, const MailSettings& settings, const char* code,
                     const char* explanation, const char* troubleshooting) {
  char spool_path[kSpoolPathSize] = "";
  const char* ip = settings.server_ip.c_str();
  char from[kSpoolPathSize];
  std::snprintf(from, sizeof from, "ZarnexServer at IP: %s", ip);
  char subject[kSpoolPathSize];
  std::snprintf(subject, sizeof subject, " Zarnex Auto Notification: Error %s occured at Server IP: %s",
                code, ip);
  SpoolFolders folders = configured_spool_folders(store);
  if (!mail_open(spool_path, folders, from, settings.admin_email.c_str(), "", subject)) return;
  if (!mail_add_attachment(spool_path, "") || !mail_add_send_mode(spool_path, "")) return;
  const char* body[] = {"This is an automatic email sent by Zarnex Server at IP ",
                        ip,
                        ", as\nspecified by your Zarnex Server configuration file (zrnxsvr.ini).\n\n",
                        "The following Zarnex Error has occurred:\n\n",
                        "Error Code = ",
                        code,
                        "\nExplanation = ",
                        explanation,
                        "\nTroubleshooting Information = ",
                        troubleshooting};
  for (const char* piece : body) {
    if (!mail_append_text(spool_path, piece)) return;
  }
  mail_commit(spool_path, folders);
}

// The page itself; the caller has marked it running.
int write_error_page(RequestContext& ctx, const char* code) {
  char path[kPathSize];
  if (!get_message_ini_path(path, sizeof path)) return 0;
  ProfileFile file;
  profile_load(path, file);  // a missing or unreadable file reads as no texts

  char message[kErrorMessageSize];
  if (!read_text(file, key_of(code, "c"), message, sizeof message)) return 0;

  PageText explanation, troubleshooting;
  {
    ScopedValue<uint8_t> lenient(ctx.run.strict_undefined, 0);  // undefined names are no error here
    if (!evaluate_text(ctx, message, sizeof message)) return 0;
    if (!emit_frame_text(ctx, file, "00000header", kBuiltInHeader)) return 0;
    if (!emit_frame_text(ctx, file, "00000c", kBuiltInMessageHeading)) return 0;
    for (const char* piece : {"Error Code = ", code, ": ", static_cast<const char*>(message)}) {
      emit_text(ctx.reply, piece);
    }
    if (!emit_frame_text(ctx, file, "00000e", kBuiltInExplanationHeading)) return 0;
    if (!code_text(ctx, file, code, "e", explanation) || !code_text(ctx, file, code, "t", troubleshooting)) {
      return 0;
    }
    emit_text(ctx.reply, explanation.text);
    if (!emit_frame_text(ctx, file, "00000t", kBuiltInTroubleHeading)) return 0;
    emit_text(ctx.reply, troubleshooting.text);
    if (!emit_frame_text(ctx, file, "00000footer", kBuiltInFooter1, kBuiltInFooter2)) return 0;
  }

  MailSettings settings = mail_settings(ctx.config);
  if (settings.send != 0 && !settings.admin_email.empty()) {
    send_error_mail(ctx.config, settings, code, explanation.text, troubleshooting.text);
  }
  return 1;
}

}  // namespace

int error_page(RequestContext& ctx, const char* code) {
  ctx.run.error_page_sent = 1;
  if (t_error_page_running || code == nullptr) return 0;
  RunningMark running;
  return write_error_page(ctx, code);
}

}  // namespace zrn
