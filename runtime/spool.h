// The mail spool: how a request queues a mail for the delivery thread.
//
// A mail is one file in the spool folder. It is written under a temporary
// name ("tmp" + six digits + ".txt"), then moved to a mail name ("mail" +
// six digits + ".txt"); only mail names are delivered. The file holds six
// counted texts (sender, To, Cc, subject, attachment path, send mode), each a
// 4-byte little-endian length and that many bytes, then the body up to the
// end of the file. It is stored in the Windows text form: every LF of that
// content, in the length fields too, is written as CR LF, and the reader
// turns every CR LF back into LF (a lone CR stays).
//
// Every mail carries a Message-ID, so that a receiver can drop a second
// copy of it: delivery is at least once, and a mail whose sending broke
// off after the server took it is sent again. mail_add_send_mode writes the
// line "Message-ID: <...>" as the body's first line (a new id: the time,
// the process id, a random part and the host name). The body follows the
// mail's header lines directly, so its first lines may be header lines of
// the mail's own; when a mail without an attachment brings its own
// Message-ID there (the name's case ignored), mail_commit takes the written
// line out again and the mail keeps its own. The delivery sends a body's
// leading Message-ID line as the message's first header line. Files
// written before ids were given have none and are sent as they are.
//
// Temporary names are taken by exclusive creation and the move to a mail
// name never replaces a file, so two writers never share a name. Numbers run
// 000001 to 799999 and wrap; a mail number that a file of the log or the
// error folder already carries is skipped, so a delivered mail never meets a
// namesake there.
//
// Writer operations work on the caller's open-mail path (the request's
// spool path, "" when no mail is open) and return 1 or 0. On any failure the
// partly written file is removed and the path emptied, so every further
// operation on that mail fails until the next mail_open. None of them logs.
//
// The delivery thread runs one delivery pass per wake-up and sleeps while
// none is owed; a wake-up that arrives during a pass brings one more pass.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "runtime/config.h"

namespace zrn {

constexpr int32_t kSpoolPathSize = 256;    // every spool name buffer
constexpr int32_t kSpoolMaxNumber = 799999;  // spool numbers run 1 .. 799999
// "/mail" + six digits + ".txt": the longest name after the folder.
constexpr int kSpoolNameChars = 15;
// The longest spool folder that leaves room for every name.
constexpr int kSpoolFolderMaxChars = kSpoolPathSize - 1 - kSpoolNameChars;

// The three mail folders ("" when unset).
struct SpoolFolders {
  std::string spool;  // MailSpoolPath
  std::string log;    // MailLogPath: delivered mails
  std::string error;  // MailErrorPath: mails that failed
};

// The mail folders of the store (the process store by default), copied
// under "mutex3", in the operating system's form.
SpoolFolders configured_spool_folders(const ConfigStore& store = {});

// Writer operations; the calling order for one mail is mail_open,
// mail_add_attachment, mail_add_send_mode (which also writes the Message-ID
// line), any number of mail_append_text, mail_commit. A null text is
// written as an empty one.
int mail_open(char (&spool_path)[kSpoolPathSize], const SpoolFolders& folders,
              const char* from, const char* to, const char* cc, const char* subject);
int mail_add_attachment(char (&spool_path)[kSpoolPathSize], const char* path);
int mail_add_send_mode(char (&spool_path)[kSpoolPathSize], const char* mode);
int mail_append_text(char (&spool_path)[kSpoolPathSize], const char* text);
// Moves the finished mail to a free mail name and wakes the delivery thread.
int mail_commit(char (&spool_path)[kSpoolPathSize], const SpoolFolders& folders);

// 1 when a file of the folder carries the six-digit number (any prefix,
// then the number and ".txt"); 0 when not or when the folder is unset.
int spool_number_in_use(int32_t number, const std::string& folder);
// 1 when the spool folder holds at least one "mail*.txt" file.
int spool_has_mail(const SpoolFolders& folders);
// The names of the spool folder's "mail*.txt" files, in name order (the
// committed mails a delivery pass sends); empty when the folder is unset or
// cannot be read.
std::vector<std::string> spool_mail_names(const SpoolFolders& folders);
// Removes the temporary spool files ("tmp" + six digits + ".txt") that a
// process ended while writing them left behind; committed mails are never
// touched. Run at start-up, before any request can open a mail. The number
// removed (-1 when the spool folder cannot be read, 0 when it is unset).
int32_t remove_spool_temp_files(const SpoolFolders& folders);
// Sets the next numbers the name search tries (both counters start at 1
// with the process). For tests.
void spool_set_counters(int32_t next_temp, int32_t next_mail);

// The length of a Message-ID line at the start of bytes ("Message-ID:",
// the name's case ignored, blanks, then "<" + one or more bytes that are
// no blank, control character, "<" or ">" + ">", and LF or CR LF), through
// its line end; 0 when bytes do not begin with one.
size_t message_id_line_length(const char* bytes, size_t count);

// A stored spool file read back: the six counted texts (null for a length
// of 0), then the body piece by piece with CR LF turned back into LF.
struct SpoolHeader {
  HeapText from, to, cc, subject, attachment, send_mode;
};

class SpoolReader {
 public:
  SpoolReader() = default;
  SpoolReader(const SpoolReader&) = delete;
  SpoolReader& operator=(const SpoolReader&) = delete;

  // Opens the file and reads its six counted texts. 1 on success; 0 when the
  // file cannot be opened, ends inside the counted texts, or gives a length
  // larger than what is left of the file (refused before any allocation).
  int open(const char* path);
  const SpoolHeader& header() const { return header_; }
  // Reads up to size bytes of the body; the count, 0 at the end.
  size_t read_body(char* buffer, size_t size);
  // The whole rest of the body.
  std::string read_rest();

 private:
  struct FileCloser {
    void operator()(FILE* f) const;
  };
  int read_counted(HeapText& out);
  std::unique_ptr<FILE, FileCloser> file_;
  SpoolHeader header_;
  int64_t left_ = 0;  // bytes of the file not yet read, an upper bound
};

// The delivery thread's wake-up count and sleep, under a lock of its own.
class DeliveryWakeups {
 public:
  // One more pass owed; a sleeping runner runs.
  void wake();
  // Sleeps until a pass is owed (1) or stop was asked and none is owed (0).
  int wait_for_pass();
  // A pass has run: one fewer owed.
  void pass_done();
  // Makes wait_for_pass give 0 once every owed pass has run.
  void stop();
  int owed();

 private:
  std::mutex lock_;
  std::condition_variable wakeup_;
  int32_t owed_ = 0;
  bool stopping_ = false;
};

// Runs pass once per owed wake-up until the wake-ups are stopped.
void run_delivery_loop(DeliveryWakeups& wakeups, const std::function<void()>& pass);

// The process's wake-ups of the delivery thread.
DeliveryWakeups& delivery_wakeups();
// Wakes the delivery thread: one more delivery pass.
void mail_wake_delivery();
// One delivery pass over the spool folder (the server's is
// mail_delivery_pass of host/smtp.h).
using DeliveryPass = void (*)();
// The delivery thread's body: one pass per wake-up, until the process ends.
void mail_delivery_thread(DeliveryPass pass);
// Starts the delivery thread (detached) running pass; it sleeps until the
// first wake-up. 1 on success, 0 when no thread can be created.
int start_mail_delivery_thread(DeliveryPass pass);

}  // namespace zrn
