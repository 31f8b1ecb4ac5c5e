/*
 * Checks the mail spool from writer to reader, on real files in a fresh folder for each fixture
 * test. A mail is opened as a "tmp" file, given its attachment, send mode and body in that order,
 * and committed under a "mail" number; raw bytes or SpoolReader then show what was stored. One
 * path buffer carries the mail from step to step, and once it is empty the later steps fail. The
 * name counters and the wake-up count outlive a single test, so the fixture sets the former and
 * tests compare the latter with an earlier reading. The last tests drive the delivery loop with
 * wake-up objects of their own.
 */
#include "runtime/spool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "testing/spool_test_text.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::mask_message_id;

// No newline translation takes place, so CR LF pairs stay visible to byte comparisons. A file that
// cannot be opened gives an empty string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An existing file is emptied first, so a loop can write case after case to one path. The stream
// closes on return, so the bytes are there for the next reader.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Sorted because a directory is listed in no fixed order; tests compare whole lists and take
// names[0].
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The lines of a text that begin with "Message-ID:".
int count_of_id_lines(const std::string& text) {
  int count = 0;
  std::istringstream in(text);
  // rfind at position 0 matches only the start of the line, and the comparison adds 0 or 1. The
  // case must match too: "message-id:" is not counted.
  for (std::string line; std::getline(in, line);) count += line.rfind("Message-ID:", 0) == 0;
  return count;
}

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the X's, so this must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/zrnx-spool-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* sub : {"spool", "log", "error"}) fs::create_directory(root_ / sub);
    folders_ = {(root_ / "spool").string(), (root_ / "log").string(), (root_ / "error").string()};
    // Numbers used up by an earlier test would otherwise carry over, and expectations such as
    // "mail000001.txt" would depend on the order of the tests.
    spool_set_counters(1, 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A whole mail through the writer; the committed name, or "" on failure.
  std::string write_mail(const char* from, const char* to, const char* cc, const char* subject,
                         const char* attachment, const char* mode, const char* body) {
    char path[kSpoolPathSize] = "";
    // The steps stop at the first that fails, so a mail with a missing part never reaches the
    // commit.
    if (!mail_open(path, folders_, from, to, cc, subject) || !mail_add_attachment(path, attachment) ||
        !mail_add_send_mode(path, mode) || !mail_append_text(path, body)) {
      return "";
    }
    // The commit does not report the name it chose. It is found as the "mail" file that is in the
    // folder afterwards but not in this list.
    std::vector<std::string> before = names_in(root_ / "spool");
    if (!mail_commit(path, folders_)) return "";
    EXPECT_STREQ(path, "");
    for (const auto& name : names_in(root_ / "spool")) {
      if (name.rfind("mail", 0) == 0 &&
          std::find(before.begin(), before.end(), name) == before.end()) {
        return name;
      }
    }
    // The commit reported success but left no new mail file. "?" differs from the "" of a failed
    // step, and no test expects it as a name.
    return "?";
  }

  fs::path root_;
  SpoolFolders folders_;
};

TEST_F(SpoolTest, StoredFileIsByteExactWithCrLf) {
  std::string name = write_mail("a", "b", "", "s", "", "", "x\ny");
  ASSERT_EQ(name, "mail000001.txt");
  // Each header text is stored as a four-byte length, lowest byte first, and then its characters;
  // an empty text is the length alone. The explicit 4 is needed because a plain literal would end
  // at its first zero byte.
  const std::string one("\x01\0\0\0", 4), zero("\0\0\0\0", 4);
  // The body opens with the mail's Message-ID line.
  EXPECT_EQ(mask_message_id(read_bytes(root_ / "spool" / name)),
            one + "a" + one + "b" + zero + one + "s" + zero + zero + "Message-ID: <id>\r\nx\r\ny");
  EXPECT_EQ(names_in(root_ / "spool"), std::vector<std::string>{"mail000001.txt"});
}

TEST_F(SpoolTest, LengthFieldHoldingLfIsStoredAsCrLfAndReadBack) {
  // The subject has ten characters on purpose: its length byte is 0x0A, the same value as LF. A
  // null cc is written here as well, and must come back as null.
  std::string name = write_mail("from", "to@x", nullptr, "0123456789", "c:\\data\\r.txt", "Text",
                                "line1\nline2\r\nend\r");
  ASSERT_FALSE(name.empty());
  std::string stored = read_bytes(root_ / "spool" / name);
  // Length 10 is stored as 0D 0A 00 00 00, five bytes, so with the ten digits 15 are searched for.
  // The literal is split because "\0" followed directly by "01" would be read as one octal escape.
  EXPECT_NE(stored.find(std::string("\x0D\x0A\0\0\0" "0123456789", 15)), std::string::npos);

  SpoolReader reader;
  ASSERT_EQ(reader.open((root_ / "spool" / name).c_str()), 1);
  EXPECT_STREQ(reader.header().from.get(), "from");
  EXPECT_STREQ(reader.header().to.get(), "to@x");
  EXPECT_TRUE(reader.header().cc.is_null());
  EXPECT_STREQ(reader.header().subject.get(), "0123456789");
  EXPECT_STREQ(reader.header().attachment.get(), "c:\\data\\r.txt");
  EXPECT_STREQ(reader.header().send_mode.get(), "Text");
  // A CR of the content before an LF, and a lone CR, come back unchanged.
  EXPECT_EQ(mask_message_id(reader.read_rest()), "Message-ID: <id>\nline1\nline2\r\nend\r");
}

// Commit puts a Message-ID line in front of the body unless the body's own header lines already
// hold one. Each case is read back through SpoolReader, so the expected texts have LF where the
// file has CR LF.
TEST_F(SpoolTest, EveryMailHasOneMessageIdItsOwnWhenItsHeaderLinesBringOne) {
  const std::string long_line = "X-Long: " + std::string(2000, 'l') + "\n";
  struct Case {
    const char* what;
    const char* attachment;
    std::vector<std::string> pieces;  // the body, appended piece by piece
    std::string expected;             // the stored body, a written id masked
  } cases[] = {
      {"no header lines", "", {"Dear a,\nMessage-ID: <late@x>\n"}, "Message-ID: <id>\nDear a,\nMessage-ID: <late@x>\n"},
      {"its own, in lower case", "", {"message-id: <own@x>\n\nhi"}, "message-id: <own@x>\n\nhi"},
      {"its own after other header lines, cut across pieces", "", {"X-A: 1\n folded\nMessage-", "Id: <own@x>\n\nhi"},
       "X-A: 1\n folded\nMessage-Id: <own@x>\n\nhi"},
      {"its own after a header line longer than a piece", "", {long_line, "MESSAGE-ID: <own@x>\n\nhi"},
       long_line + "MESSAGE-ID: <own@x>\n\nhi"},
      {"after the empty line that ends the header lines", "", {"X-A: 1\n\nMessage-ID: <own@x>\n"},
       "Message-ID: <id>\nX-A: 1\n\nMessage-ID: <own@x>\n"},
      {"a field whose name only begins alike", "", {"Message-IDs: <own@x>\n\nhi"},
       "Message-ID: <id>\nMessage-IDs: <own@x>\n\nhi"},
      {"with an attachment the body is no header", "c:\\r.txt", {"Message-ID: <own@x>\n\nhi"},
       "Message-ID: <id>\nMessage-ID: <own@x>\n\nhi"},
  };
  std::set<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char path[kSpoolPathSize] = "";
    ASSERT_EQ(mail_open(path, folders_, "f", "t@x", "", "s"), 1);
    ASSERT_EQ(mail_add_attachment(path, c.attachment), 1);
    ASSERT_EQ(mail_add_send_mode(path, ""), 1);
    for (const std::string& piece : c.pieces) ASSERT_EQ(mail_append_text(path, piece.c_str()), 1);
    ASSERT_EQ(mail_commit(path, folders_), 1);
    // Only the committed mail is left: no temporary file of a rewrite.
    const std::vector<std::string> names = names_in(root_ / "spool");
    ASSERT_EQ(names.size(), 1u);
    SpoolReader reader;
    ASSERT_EQ(reader.open((root_ / "spool" / names[0]).c_str()), 1);
    EXPECT_STREQ(reader.header().to.get(), "t@x");
    EXPECT_STREQ(reader.header().attachment.get(), c.attachment[0] ? c.attachment : nullptr);
    const std::string body = reader.read_rest();
    EXPECT_EQ(mask_message_id(body), c.expected);
    // Only the cases whose id was written by the commit come in here; a body that brought its own
    // id starts differently or has "<own@x>".
    if (c.expected.rfind("Message-ID: <id>", 0) == 0) {
      const size_t line = message_id_line_length(body.data(), body.size());
      ASSERT_GT(line, 0u);
      // "Message-ID: " takes 12 characters and the line length includes the final LF, so 13 are
      // taken off. For "Message-ID: <a@b>\n" the length is 18, which leaves the five characters
      // "<a@b>".
      const std::string id = body.substr(12, line - 13);
      // <time.pid.random@host>
      EXPECT_NE(id.find('@'), std::string::npos) << id;
      EXPECT_TRUE(ids.insert(id).second) << id;
    }
    // The next case expects exactly one file in the folder, so this mail must go first.
    fs::remove(root_ / "spool" / names[0]);
  }
  // Four of the seven cases get a written id: no header lines, an id after the empty line, the
  // "Message-IDs" field, and the attachment. Four entries in the set mean that no id was given
  // twice.
  EXPECT_EQ(ids.size(), 4u);
}

// The length counts the line end, be it LF or CR LF, and 0 means no match. Both good lines come to
// 18: 11 + 1 + 5 + 1 with the space and LF, 11 + 5 + 2 without the space but with CR LF.
TEST(MessageIdLine, OnlyAWholeLineOfOneIdInBrackets) {
  struct Case {
    std::string bytes;
    size_t length;
  } cases[] = {
      {"Message-ID: <a@b>\nrest", 18},
      {"MESSAGE-id:<a@b>\r\n", 18},
      {"Message-ID: <a@b>", 0},
      {"Message-ID: <a@b> x\n", 0},
      {"Message-ID: <a b>\n", 0},
      {"Message-ID: <>\n", 0},
      {"Message-ID: a@b\n", 0},
      {"Message-IDs: <a@b>\n", 0},
      {"X: 1\nMessage-ID: <a@b>\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(message_id_line_length(c.bytes.data(), c.bytes.size()), c.length) << c.bytes;
}

// A stored length must be checked against the bytes that remain. The first case claims 0xFFFFFF00
// bytes and the second 4, each with only three following; the third ends after three of the six
// lengths. Six zero lengths are a complete header, so an empty body is accepted.
TEST_F(SpoolTest, ReaderRefusesLengthsBeyondTheFile) {
  const std::string zero("\0\0\0\0", 4);
  struct Case {
    const char* what;
    std::string bytes;
    int result;
  } cases[] = {
      {"huge length", std::string("\x00\xFF\xFF\xFF", 4) + "abc", 0},
      {"length one past the end", std::string("\x04\0\0\0", 4) + "abc", 0},
      {"ends inside the counted texts", zero + zero + zero, 0},
      {"empty file", "", 0},
      {"six empty texts and no body", zero + zero + zero + zero + zero + zero, 1},
  };
  for (const Case& c : cases) {
    fs::path path = root_ / "spool" / "mail000009.txt";
    write_bytes(path, c.bytes);
    SpoolReader reader;
    EXPECT_EQ(reader.open(path.c_str()), c.result) << c.what;
  }
  SpoolReader reader;
  EXPECT_EQ(reader.open((root_ / "spool" / "missing.txt").c_str()), 0);
}

// Temporary names and mail numbers are counted apart. The two opens use up tmp799999 and tmp000001
// without touching the mail number, so the first commit still gets 799999 and the second wraps to
// 1.
TEST_F(SpoolTest, CountersWrapFrom799999To1) {
  spool_set_counters(kSpoolMaxNumber, kSpoolMaxNumber);
  char first[kSpoolPathSize] = "";
  char second[kSpoolPathSize] = "";
  ASSERT_EQ(mail_open(first, folders_, "f", "t", "", "s"), 1);
  ASSERT_EQ(mail_open(second, folders_, "f", "t", "", "s"), 1);
  EXPECT_EQ(fs::path(first).filename(), "tmp799999.txt");
  EXPECT_EQ(fs::path(second).filename(), "tmp000001.txt");

  EXPECT_EQ(write_mail("f", "t", "", "s", "", "", "1"), "mail799999.txt");
  EXPECT_EQ(write_mail("f", "t", "", "s", "", "", "2"), "mail000001.txt");
}

TEST_F(SpoolTest, NamesInUseAreSkipped) {
  // A temporary name another file holds, and mail numbers the log and error
  // folders carry, are passed over.
  write_bytes(root_ / "spool" / "tmp000001.txt", "left by an earlier run");
  // A mail number counts as taken if any of the three folders has it. With 1 in log, 2 in error
  // and 3 in spool, the commit must arrive at 4.
  write_bytes(root_ / "log" / "mail000001.txt", "delivered");
  write_bytes(root_ / "error" / "mail000002.txt", "failed");
  write_bytes(root_ / "spool" / "mail000003.txt", "waiting");
  char path[kSpoolPathSize] = "";
  ASSERT_EQ(mail_open(path, folders_, "f", "t", "", "s"), 1);
  EXPECT_EQ(fs::path(path).filename(), "tmp000002.txt");
  ASSERT_EQ(mail_add_attachment(path, ""), 1);
  ASSERT_EQ(mail_add_send_mode(path, ""), 1);
  ASSERT_EQ(mail_commit(path, folders_), 1);
  EXPECT_TRUE(fs::exists(root_ / "spool" / "mail000004.txt"));
  EXPECT_EQ(read_bytes(root_ / "spool" / "mail000003.txt"), "waiting");
  EXPECT_EQ(read_bytes(root_ / "spool" / "tmp000001.txt"), "left by an earlier run");
  EXPECT_EQ(spool_number_in_use(1, folders_.log), 1);
  EXPECT_EQ(spool_number_in_use(2, folders_.log), 0);
  EXPECT_EQ(spool_number_in_use(1, ""), 0);
}

TEST_F(SpoolTest, NoFolderOrAFolderTooLongGivesNoMail) {
  char path[kSpoolPathSize] = "";
  EXPECT_EQ(mail_open(path, SpoolFolders{}, "f", "t", "", "s"), 0);
  EXPECT_STREQ(path, "");
  SpoolFolders long_folders = folders_;
  // The added name alone has the greatest length allowed for a folder, so together with the path
  // before it the limit is surely passed.
  long_folders.spool = folders_.spool + "/" + std::string(kSpoolFolderMaxChars, 'd');
  EXPECT_EQ(mail_open(path, long_folders, "f", "t", "", "s"), 0);
  EXPECT_EQ(mail_append_text(path, "x"), 0);
  EXPECT_EQ(mail_commit(path, folders_), 0);
  EXPECT_TRUE(names_in(root_ / "spool").empty());
}

// Makes every write beyond a few bytes fail for as long as it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error instead, so it has to be set before the limit is lowered.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without special rights.
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(SpoolTest, AFailedStepRemovesTheFileAndEndsTheMail) {
  char path[kSpoolPathSize] = "";
  ASSERT_EQ(mail_open(path, folders_, "f", "t", "", "s"), 1);
  // A copy, because the failing step empties path and the test must still know which file should
  // be gone.
  std::string temp = path;
  {
    // From, to, cc and subject take 5 + 5 + 4 + 5 = 19 bytes, so the 200 characters of the
    // attachment cross 64. The limit ends with this block; the later steps fail because the mail
    // is over, not because writing is barred.
    FileSizeLimit limit(64);
    EXPECT_EQ(mail_add_attachment(path, std::string(200, 'p').c_str()), 0);
  }
  EXPECT_STREQ(path, "");
  EXPECT_FALSE(fs::exists(temp));
  // Every further step of that mail fails and creates nothing.
  EXPECT_EQ(mail_append_text(path, "body"), 0);
  EXPECT_EQ(mail_commit(path, folders_), 0);
  EXPECT_TRUE(names_in(root_ / "spool").empty());

  ASSERT_EQ(mail_open(path, folders_, "f", "t", "", "s"), 1);
  ASSERT_EQ(mail_add_attachment(path, ""), 1);
  ASSERT_EQ(mail_add_send_mode(path, ""), 1);
  temp = path;
  {
    FileSizeLimit limit(64);
    EXPECT_EQ(mail_append_text(path, std::string(5000, 'b').c_str()), 0);
  }
  EXPECT_STREQ(path, "");
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(SpoolTest, AFailedMoveRemovesTheTemporaryFileWithoutWakeUp) {
  char path[kSpoolPathSize] = "";
  ASSERT_EQ(mail_open(path, folders_, "f", "t", "", "s"), 1);
  std::string temp = path;
  SpoolFolders elsewhere = folders_;
  elsewhere.spool = (root_ / "no-such-folder").string();
  // Mails committed by other tests in this process may already have left wake-ups owed, so only
  // the difference counts.
  int owed = delivery_wakeups().owed();
  EXPECT_EQ(mail_commit(path, elsewhere), 0);
  EXPECT_STREQ(path, "");
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(delivery_wakeups().owed(), owed);
}

TEST_F(SpoolTest, CommitWakesTheDeliveryAndHasMailSeesIt) {
  EXPECT_EQ(spool_has_mail(folders_), 0);
  // A temporary file is a mail still being written and must not count as waiting mail.
  write_bytes(root_ / "spool" / "tmp000005.txt", "x");
  EXPECT_EQ(spool_has_mail(folders_), 0);
  int owed = delivery_wakeups().owed();
  ASSERT_FALSE(write_mail("f", "t", "", "s", "", "", "b").empty());
  EXPECT_EQ(delivery_wakeups().owed(), owed + 1);
  EXPECT_EQ(spool_has_mail(folders_), 1);
  EXPECT_EQ(spool_has_mail(SpoolFolders{}), 0);
}

TEST_F(SpoolTest, ConcurrentWritersNeverShareAName) {
  constexpr int kThreads = 8;
  constexpr int kMails = 25;
  std::vector<std::thread> threads;
  // Each thread adds only to its own element, so no lock is needed; the counts are read after the
  // joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMails; ++i) {
        char path[kSpoolPathSize] = "";
        // Every other mail brings its own Message-ID, which commit keeps.
        std::string body = "thread " + std::to_string(t) + " mail " + std::to_string(i);
        if (i % 2 == 1) body = "Message-ID: <" + std::to_string(t) + "." + std::to_string(i) + "@x>\n\n" + body;
        bool ok = mail_open(path, folders_, "f", "t", "", "s") && mail_add_attachment(path, "") &&
                  mail_add_send_mode(path, "") && mail_append_text(path, body.c_str()) &&
                  mail_commit(path, folders_);
        if (!ok) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  std::set<std::string> bodies;
  for (const auto& name : names_in(root_ / "spool")) {
    SpoolReader reader;
    ASSERT_EQ(reader.open((root_ / "spool" / name).c_str()), 1) << name;
    const std::string body = reader.read_rest();
    EXPECT_EQ(count_of_id_lines(body), 1) << body;
    bodies.insert(body);
  }
  // Every body names its thread and mail, so all 200 differ. Had two writers shared a name, one
  // mail would have replaced the other and the set would be smaller.
  EXPECT_EQ(bodies.size(), static_cast<size_t>(kThreads * kMails));
}

// ---- The delivery loop ----

// A pass that blocks until released, counting the passes run.
struct GatedPass {
  std::mutex lock;
  std::condition_variable changed;
  int passes = 0;
  bool started = false;
  bool released = false;

  // Waiting gives up the lock, so wait_started and release can get in meanwhile. released is never
  // reset, so only passes begun before the release block.
  void run() {
    std::unique_lock<std::mutex> hold(lock);
    ++passes;
    started = true;
    changed.notify_all();
    changed.wait(hold, [this] { return released; });
  }
  // started stays true, so this returns at once even if the pass began before the call.
  void wait_started() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return started; });
  }
  void release() {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
  }
};

TEST(DeliveryLoopTest, TwoWakeUpsDuringAPassGiveTwoMorePasses) {
  DeliveryWakeups wakeups;
  GatedPass pass;
  std::thread runner([&] { run_delivery_loop(wakeups, [&] { pass.run(); }); });
  wakeups.wake();
  // Without this the next two wake-ups might come before the first pass had begun, and the test
  // would not show what happens during one.
  pass.wait_started();
  wakeups.wake();
  wakeups.wake();
  pass.release();
  wakeups.stop();  // the loop ends once every owed pass has run
  runner.join();
  // One pass for the first wake-up and two for those sent while it ran. The join makes it sound to
  // read the count without the lock.
  EXPECT_EQ(pass.passes, 3);
  EXPECT_EQ(wakeups.owed(), 0);
}

TEST(DeliveryLoopTest, SleepsWithoutWakeUpAndRunsOncePerWakeUp) {
  DeliveryWakeups wakeups;
  int passes = 0;
  wakeups.stop();
  // The loop runs on the test's own thread, so stop has to come first or the call would not
  // return.
  run_delivery_loop(wakeups, [&] { ++passes; });
  EXPECT_EQ(passes, 0);

  DeliveryWakeups again;
  for (int i = 0; i < 3; ++i) again.wake();
  again.stop();
  run_delivery_loop(again, [&] { ++passes; });
  EXPECT_EQ(passes, 3);
}

}  // namespace
}  // namespace zrn
