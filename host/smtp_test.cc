// The delivery pass against a scripted SMTP peer on 127.0.0.1: the replies
// a real server does not give on demand (retry codes, replies split across
// packets, a connection dropped in DATA, a wrong greeting, silence), the
// message data as it goes over the wire, and the moves out of the spool.
#include "host/smtp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/smtp_dialogue.h"
#include "runtime/spool.h"
#include "testing/mail_folder.h"
#include "testing/smtp_test_peer.h"
#include "testing/test_config.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::read_bytes;
using testing_support::ScriptedSmtpPeer;
using Clock = std::chrono::steady_clock;

// Short enough to keep the retry cases quick and still measurable: three attempts with a pause
// after each must take at least 450 ms.
constexpr int32_t kPauseMs = 150;

// rfind with start position 0 can match at the very beginning and nowhere else, so a line that
// merely contains the prefix further on is not counted.
size_t count_lines(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Answers every line that starts with prefix with the reply (others as usual).
ScriptedSmtpPeer::Rule answer(const std::string& prefix, const std::string& reply) {
  // Captures by copy, because the rule outlives the call: prefix and reply usually refer to
  // temporaries built from literals at the call site. An empty vector leaves the line to the
  // peer's usual answer.
  return [=](const std::string& line) -> std::vector<std::string> {
    if (line.rfind(prefix, 0) == 0) return {reply};
    return {};
  };
}

// Gives each test its own spool, log, error and trace folders and a known file numbering, so
// results can be read off the file names. A test calls configure() with the peer's port, fills the
// folder with spool(), runs mail_delivery_pass() and then looks at the folders and at what the
// peer recorded. configure() has to come before spool(), which takes its folders from the loaded
// configuration.
class SmtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spool_ = config_.make_folder("spool");
    log_ = config_.make_folder("maillog");
    error_ = config_.make_folder("mailerror");
    trace_ = config_.make_folder("log");
    // Restarts the numbering, so that the first mail spooled is mail000001.txt, the name the tests
    // expect.
    spool_set_counters(1, 1);
    smtp_set_timing({5000, kPauseMs});
  }
  // The timing is set outside the fixture object, so it is put back here; otherwise the short
  // pause would carry over into later tests of the same process.
  void TearDown() override { smtp_set_timing({}); }

  // Loads a configuration naming the peer's port (or the given SMTP lines).
  void configure(int port, int retrials = 1, const std::string& extra = "", bool folders = true) {
    std::string smtp = "[SMTP]\nMailSpoolPath=" + spool_.string() + "\nNbrRetrial=" + std::to_string(retrials) +
                       "\nSMTP_Server=127.0.0.1\nSMTP_Port=" + std::to_string(port) + "\n";
    // With folders false both keys are left out altogether, which is how a test gets a
    // configuration with no place for delivered and failed mails.
    if (folders) smtp += "MailLogPath=" + log_.string() + "\nMailErrorPath=" + error_.string() + "\n";
    // extra stands before the [Log] header so that its lines still belong to the [SMTP] section.
    config_.load_server_ini(smtp + extra + "[Log]\nLogLevel=1\nLogFilePath=" + trace_.string() + "\n");
  }

  // Spools a mail through the writer.
  void spool(const char* to, const char* body, const char* cc = "", const char* subject = "s") {
    const SpoolFolders folders = configured_spool_folders();
    char path[kSpoolPathSize] = "";
    // The && chain stops at the first step that fails, so a mail that could not be written whole
    // is not committed. A failed ASSERT_TRUE returns from this helper alone; the calling test runs
    // on and then fails on its own expectations too.
    ASSERT_TRUE(mail_open(path, folders, "me@x", to, cc, subject) && mail_add_attachment(path, "") &&
                mail_add_send_mode(path, "") && mail_append_text(path, body) && mail_commit(path, folders));
  }

  std::string trace() const { return read_bytes(trace_ / "zarnex.log"); }

  testing_support::TestConfigFolder config_;
  fs::path spool_, log_, error_, trace_;
};

using Names = std::vector<std::string>;

// One mail is refused the same way on every attempt, so it always ends in the error folder; what
// differs is the number of attempts. 450, 452 and 552 use up NbrRetrial, while 550 and 451 stop
// after one attempt even with NbrRetrial 3. In the case that quotes 250, the text contains the
// expected code but the reply's own code is 550.
TEST_F(SmtpTest, RetryCodesAreTriedAgainAfterThePauseAndOtherRefusalsAreNot) {
  struct Case {
    const char* name;
    int retrials;
    const char* refused;   // the command that is refused
    const char* reply;
    size_t attempts;
    bool pauses;  // each attempt is followed by the pause
  } cases[] = {
      {"452 on RCPT, three attempts", 3, "RCPT", "452 too many\r\n", 3, true},
      {"450 on MAIL, two attempts", 2, "MAIL", "450 busy\r\n", 2, true},
      {"552 at the end of data", 2, "<data>", "552 too big\r\n", 2, true},
      {"NbrRetrial 0 makes one attempt", 0, "RCPT", "452 too many\r\n", 1, true},
      {"550 moves the file at once", 3, "RCPT", "550 no such user\r\n", 1, false},
      {"a refusal that quotes 250 is a refusal", 3, "RCPT", "550 5.1.1 not 250 ok\r\n", 1, false},
      {"451 is no retry code", 3, "DATA", "451 local error\r\n", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives for the whole test, so files of the previous case are still there. They
    // are removed and the numbering restarted, which lets each case expect mail000001.txt again.
    for (const fs::path& folder : {spool_, log_, error_}) {
      for (const auto& name : names_in(folder)) fs::remove(folder / name);
    }
    spool_set_counters(1, 1);
    ScriptedSmtpPeer peer(answer(c.refused, c.reply));
    configure(peer.port(), c.retrials);
    spool("a@x", "body");
    const Clock::time_point start = Clock::now();
    mail_delivery_pass();
    const auto took = Clock::now() - start;
    EXPECT_EQ(names_in(spool_), Names{});
    EXPECT_EQ(names_in(error_), Names{"mail000001.txt"});
    const Names lines = peer.lines();
    // Every attempt opens with its own MAIL FROM, so these lines count the attempts; the equal
    // number of RSET lines shows that each refused transaction was reset before the next step.
    EXPECT_EQ(count_lines(lines, "MAIL FROM"), c.attempts);
    EXPECT_EQ(count_lines(lines, "RSET"), c.attempts);
    EXPECT_EQ(lines.back(), "QUIT");
    if (c.pauses) {
      // The pause follows every attempt, the last one included.
      const auto times = peer.times();
      std::vector<Clock::time_point> mails;
      for (size_t i = 0; i < lines.size(); ++i) {
        // times runs parallel to lines: times[i] belongs to lines[i].
        if (lines[i].rfind("MAIL FROM", 0) == 0) mails.push_back(times[i]);
      }
      for (size_t i = 1; i < mails.size(); ++i) EXPECT_GE(mails[i] - mails[i - 1], std::chrono::milliseconds(kPauseMs));
      // The gaps between MAIL lines cannot show the pause after the last attempt: three attempts
      // have two gaps, and the single attempt of NbrRetrial 0 has none. The length of the whole
      // pass covers it, with at least 450 ms and 150 ms for these two.
      EXPECT_GE(took, std::chrono::milliseconds(kPauseMs * c.attempts));
    }
  }
}

TEST_F(SmtpTest, AMailRefusedOnceIsDeliveredOnItsSecondAttempt) {
  // Declared before the peer, whose rule holds a reference to it, so that it is destroyed after
  // the peer.
  int refusals = 0;
  ScriptedSmtpPeer peer([&](const std::string& line) -> std::vector<std::string> {
    // The && leaves the counter alone for other lines, so the first RCPT sees 0 and is refused,
    // and the second sees 1 and gets the usual answer.
    if (line.rfind("RCPT", 0) == 0 && refusals++ == 0) return {"452 later\r\n"};
    return {};
  });
  configure(peer.port(), 3);
  spool("a@x", "body");
  mail_delivery_pass();
  EXPECT_EQ(names_in(log_), Names{"mail000001.txt"});
  // One message although three attempts were allowed: the refused attempt never reached its data,
  // and success ends the retrying.
  EXPECT_EQ(peer.messages().size(), 1u);
}

TEST_F(SmtpTest, WholeRepliesAreReadAcrossPackets) {
  // A multi-line EHLO reply cut inside its lines, and a greeting in two pieces.
  ScriptedSmtpPeer peer([](const std::string& line) -> std::vector<std::string> {
    // Each string is a piece of its own on the wire. "220-" announces further lines and "220 " is
    // the last one, so a reader that stopped at the first line would take the rest for the answer
    // to its next command.
    if (line == "<greeting>") return {"220-peer", " says\r\n220-more\r\n", "220 ready\r\n"};
    if (line.rfind("HELO", 0) == 0) return {"250-peer\r\n250-SIZE 100", "0\r\n250-8BIT", "MIME\r\n", "250 HELP\r\n"};
    // Here even the three-digit code is cut, so it cannot be judged until all three pieces are in.
    if (line.rfind("MAIL", 0) == 0) return {"2", "5", "0 ok\r\n"};
    return {};
  });
  configure(peer.port());
  spool("a@x", "one");
  spool("b@x", "two");
  mail_delivery_pass();
  EXPECT_EQ(names_in(log_), (Names{"mail000001.txt", "mail000002.txt"}));
  // Each answer was taken for its own command: both mails went whole.
  EXPECT_EQ(count_lines(peer.lines(), "RCPT TO"), 2u);
  EXPECT_EQ(peer.messages().size(), 2u);
}

// In each case the first mail goes through and the connection becomes unusable during the second.
// The second and third must stay in the spool, not move to the error folder, since a broken
// connection says nothing about the mails themselves. A second pass against a peer that behaves
// normally must then deliver both.
TEST_F(SmtpTest, ABrokenConnectionLeavesTheRestForTheNextPass) {
  struct Case {
    const char* name;
    ScriptedSmtpPeer::Rule rule;
  } cases[] = {
      {"dropped in the data of the second mail",
       [n = 0](const std::string& line) mutable -> std::vector<std::string> {
         // n counts the DATA commands, so data lines of the first mail (n is 1) pass and the first
         // data line of the second mail drops the connection.
         if (line == "DATA") ++n;
         if (line == "<data line>" && n == 2) return {ScriptedSmtpPeer::kDrop};
         return {};
       }},
      {"dropped after the second RCPT", [n = 0](const std::string& line) mutable -> std::vector<std::string> {
         // The && makes n count RCPT lines alone. Each mail here has one recipient, so the second
         // RCPT belongs to the second mail.
         if (line.rfind("RCPT", 0) == 0 && ++n == 2) return {ScriptedSmtpPeer::kDrop};
         return {};
       }},
      {"421 for the second mail", [n = 0](const std::string& line) mutable -> std::vector<std::string> {
         if (line.rfind("MAIL", 0) == 0 && ++n == 2) return {"421 closing down\r\n", ScriptedSmtpPeer::kDrop};
         return {};
       }},
      {"a reply line without a code", [n = 0](const std::string& line) mutable -> std::vector<std::string> {
         if (line.rfind("MAIL", 0) == 0 && ++n == 2) return {"hello there\r\n"};
         return {};
       }},
      {"a reply that never ends", [n = 0](const std::string& line) mutable -> std::vector<std::string> {
         // 16,394 bytes without a line end, ten more than a whole reply may have, so it is the
         // size limit that ends the reading.
         if (line.rfind("MAIL", 0) == 0 && ++n == 2) return {std::string(kSmtpReplyMax + 10, 'x')};
         return {};
       }},
      {"no reply to the second DATA", [n = 0](const std::string& line) mutable -> std::vector<std::string> {
         // The connection stays open and nothing arrives, so the time-out has to end the wait.
         if (line == "DATA" && ++n == 2) return {ScriptedSmtpPeer::kSilent};
         return {};
       }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& folder : {spool_, log_, error_}) {
      for (const auto& name : names_in(folder)) fs::remove(folder / name);
    }
    spool_set_counters(1, 1);
    ScriptedSmtpPeer peer(c.rule);
    configure(peer.port());
    spool("a@x", "first");
    spool("b@x", "second");
    spool("c@x", "third");
    mail_delivery_pass();
    EXPECT_EQ(names_in(log_), Names{"mail000001.txt"});
    EXPECT_EQ(names_in(spool_), (Names{"mail000002.txt", "mail000003.txt"}));
    EXPECT_EQ(names_in(error_), Names{});
    // Without a rule the peer gives its usual answers. It keeps its port, so the configuration
    // still holds for the second pass.
    peer.set_rule(nullptr);
    mail_delivery_pass();
    EXPECT_EQ(names_in(log_), (Names{"mail000001.txt", "mail000002.txt", "mail000003.txt"}));
    EXPECT_EQ(names_in(spool_), Names{});
    const auto messages = peer.messages();
    // Exactly three: the attempt that broke off left no message behind, and the first mail was not
    // sent again.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[1].find("second"), std::string::npos);
    EXPECT_NE(messages[2].find("third"), std::string::npos);
  }
}

TEST_F(SmtpTest, AServerThatCannotBeUsedLeavesEverythingInTheSpoolWithOneLogLine) {
  const std::string line = "Error: TCP/IP initialization fail when trying to connect to SMTP server\n";
  struct Case {
    const char* name;
    ScriptedSmtpPeer::Rule rule;
  } cases[] = {
      {"the server is down", nullptr},
      {"a greeting without 220", answer("<greeting>", "554 go away\r\n")},
      {"a greeting that quotes 220", answer("<greeting>", "554 no 220 for you\r\n")},
      {"a server that never answers", answer("<greeting>", ScriptedSmtpPeer::kSilent)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    int port;
    // Declared outside the branch so that the peer is still listening while the pass runs; it
    // stays null when the server is meant to be down.
    std::unique_ptr<ScriptedSmtpPeer> peer;
    if (c.rule) {
      peer = std::make_unique<ScriptedSmtpPeer>(c.rule);
      port = peer->port();
    } else {
      ScriptedSmtpPeer closed;  // its port is free again once it is gone
      port = closed.port();
    }
    configure(port);
    // The mails of the first case are meant to survive its failed pass, so later cases reuse them;
    // spooling again would add mail000003.txt and upset the expected names.
    if (names_in(spool_).empty()) {
      spool("a@x", "one");
      spool("b@x", "two");
    }
    // Leaves the lines of this pass alone in the log, which the count below depends on. In the
    // first case there may be no file yet, and fs::remove accepts that.
    fs::remove(trace_ / "zarnex.log");
    mail_delivery_pass();
    EXPECT_EQ(names_in(spool_), (Names{"mail000001.txt", "mail000002.txt"}));
    const std::string log = trace();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // First and last occurrence at the same place means the line is there once, although two mails
    // were waiting. The check before it is needed because two results of npos would be equal as
    // well.
    EXPECT_EQ(log.find(line), log.rfind(line));
    if (peer) {
      EXPECT_EQ(count_lines(peer->lines(), "HELO"), 0u);
    }
  }
}

TEST_F(SmtpTest, MessageDataGoesWithCrLfAndDotStuffingAcrossPieces) {
  ScriptedSmtpPeer peer;
  configure(peer.port());
  const std::string body = "line\n.\n..two\n.";
  // A line end as the last byte of the first 1,024-byte piece of the body
  // (which opens with the mail's own Message-ID line), and a "." opening
  // the next piece.
  const std::string own_id = "Message-ID: <edge@x>\n";
  // The Message-ID line takes 21 bytes, so 1,002 letters follow and the LF is byte 1,024, the last
  // of its piece. The "." is then the first byte of the next piece and is doubled only if the
  // writer remembers the line end across the cut.
  const std::string piece_edge = own_id + std::string(1023 - own_id.size(), 'b') + "\n.edge\nend\n";
  spool("a@x", body.c_str());
  spool("b@x", piece_edge.c_str());
  mail_delivery_pass();
  const auto messages = peer.messages();
  ASSERT_EQ(messages.size(), 2u);
  // Builds the expected wire form separately from the writer. For example "line\n.\n..two\n."
  // becomes "line\r\n..\r\n...two\r\n..": one more dot on each line that begins with one.
  auto on_wire = [](std::string text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
      if (c == '\n') out += '\r';
      if (c == '.' && line_start) out += '.';
      out += c;
      line_start = c == '\n';
    }
    return out;
  };
  // The Message-ID line comes first, then the headers, then the body.
  const size_t id_line = message_id_line_length(messages[0].data(), messages[0].size());
  ASSERT_GT(id_line, 0u) << messages[0];
  const std::string head1 = "From: me@x\r\nTo: a@x\r\nSubject: s\r\n";
  // The body ends in "." without a line end, so a CR LF is expected after it; the dot that ends
  // the data must stand on a line of its own.
  EXPECT_EQ(messages[0].substr(id_line), head1 + on_wire(body) + "\r\n");
  const std::string head2 = "Message-ID: <edge@x>\r\nFrom: me@x\r\nTo: b@x\r\nSubject: s\r\n";
  // A body that ends with a line end gets no empty line more.
  EXPECT_EQ(messages[1], head2 + std::string(1023 - own_id.size(), 'b') + "\r\n..edge\r\nend\r\n");
}

// An empty last piece is dropped, as in "a@x,b@x,", but one in the middle, as in "a@x,,b@x", fails
// the whole mail. So does a list that yields no address at all, such as "" or " ". Text after the
// closing bracket is refused as well, which keeps additions like NOTIFY=NEVER out of the RCPT
// command.
TEST_F(SmtpTest, EnvelopeAddressesGoInBracketsAndABadOneFailsTheMailAtOnce) {
  struct Case {
    const char* to;
    const char* cc;
    Names recipients;  // none: the mail fails before any command of its own
  } cases[] = {
      {"a@x,b@x,", "", {"a@x", "b@x"}},
      {"a@x, b@x", "c@x", {"a@x", "b@x", "c@x"}},
      {"Ann Lee <a@x>,<b@x> ", "\tCy <c@x>, ", {"a@x", "b@x", "c@x"}},
      {"a@x\r\nRSET", "", {}},
      {"", "", {}},
      {" ", "", {}},
      {"d@x", "e@x\nRCPT TO:<f@x>", {}},
      {"a b@x", "", {}},
      {"a@x SIZE=100", "", {}},
      {"<a@x> NOTIFY=NEVER", "", {}},
      {"<a@x>d@x", "", {}},
      {"Ann <a@x> <b@x>", "", {}},
      {"a@x>", "", {}},
      {"<a@x", "", {}},
      {"<>", "", {}},
      {"a@x,,b@x", "", {}},
      {"a@x", "\x01@x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to) + " / " + c.cc);
    for (const fs::path& folder : {spool_, log_, error_}) {
      for (const auto& name : names_in(folder)) fs::remove(folder / name);
    }
    spool_set_counters(1, 1);
    ScriptedSmtpPeer peer;
    configure(peer.port());
    spool(c.to, "body", c.cc);
    mail_delivery_pass();
    if (c.recipients.empty()) {
      EXPECT_EQ(names_in(error_), Names{"mail000001.txt"});
      // The comparison is exact, so not even a HELO may appear: the addresses are checked before
      // the transaction's first command, and the failed mail is followed by the usual RSET.
      EXPECT_EQ(peer.lines(), (Names{"RSET", "QUIT"}));  // nothing of the mail itself
      EXPECT_NE(trace().find("Error: bad recipient address in "), std::string::npos);
      continue;
    }
    EXPECT_EQ(names_in(log_), Names{"mail000001.txt"});
    Names expected = {"MAIL FROM:<>"};
    for (const std::string& address : c.recipients) expected.push_back("RCPT TO:<" + address + ">");
    Names envelope;
    for (const auto& line : peer.lines()) {
      // Keeps the order of arrival, so the comparison also proves that To comes before Cc: "a@x,
      // b@x" with Cc "c@x" must give one MAIL line and then a, b and c.
      if (line.rfind("MAIL", 0) == 0 || line.rfind("RCPT", 0) == 0) envelope.push_back(line);
    }
    EXPECT_EQ(envelope, expected);
    // The header lines keep the texts as written.
    ASSERT_EQ(peer.messages().size(), 1u);
    // The leading line break ties "To: " to the start of a header line. What follows is the text
    // unparsed, with its names, blanks and trailing comma.
    EXPECT_NE(peer.messages()[0].find(std::string("\r\nTo: ") + c.to + "\r\n"), std::string::npos);
  }
}

TEST_F(SmtpTest, AMailSentAgainAfterABreakCarriesTheSameMessageId) {
  // The server took the message but the connection broke before its reply:
  // the mail stays in the spool and goes again, under the same id.
  ScriptedSmtpPeer peer(answer("<data>", ScriptedSmtpPeer::kDrop));
  configure(peer.port());
  spool("a@x", "once");
  mail_delivery_pass();
  EXPECT_EQ(names_in(spool_), Names{"mail000001.txt"});
  peer.set_rule(nullptr);
  mail_delivery_pass();
  EXPECT_EQ(names_in(log_), Names{"mail000001.txt"});
  const auto messages = peer.messages();
  ASSERT_EQ(messages.size(), 2u);
  const size_t id_line = message_id_line_length(messages[0].data(), messages[0].size());
  // Must come before the comparison, since two messages without any id would be equal too.
  ASSERT_GT(id_line, 0u) << messages[0];
  // Compares all bytes: an id made up at sending time would differ between the two passes.
  EXPECT_EQ(messages[1], messages[0]);
}

TEST_F(SmtpTest, WithoutItsFolderADeliveredMailIsRemovedAndAFailedOneSetAside) {
  ScriptedSmtpPeer peer(answer("RCPT TO:<bad", "550 no\r\n"));
  configure(peer.port(), 1, "", false);
  spool("good@x", "one");
  spool("bad@x", "two");
  mail_delivery_pass();
  // The failed mail keeps its number but gets a name the next pass does not pick up.
  EXPECT_EQ(names_in(spool_), Names{"failed000002.txt"});
  const std::string log = trace();
  EXPECT_NE(log.find("mail000001.txt delivered and removed"), std::string::npos) << log;
  EXPECT_NE(log.find("mail000002.txt failed: MailErrorPath is not set"), std::string::npos) << log;
  // The next pass does not send it again; a later failure of the same number
  // does not replace it.
  spool_set_counters(2, 2);
  spool("bad@x", "three");
  mail_delivery_pass();
  // The suffixed name is listed first because "-" sorts before ".".
  EXPECT_EQ(names_in(spool_), (Names{"failed000002-2.txt", "failed000002.txt"}));
  EXPECT_EQ(peer.messages().size(), 1u);
  // One MAIL for each of the three mails spooled; a fourth would mean that the file set aside had
  // been sent again.
  EXPECT_EQ(count_lines(peer.lines(), "MAIL"), 3u);
}

// A missing key, an empty value and a port without leading digits all give the defaults. "587x"
// counts as 587 because its leading digits are used, and 65561, beyond the highest port 65535,
// gives 25.
TEST_F(SmtpTest, TheServerAndPortComeFromTheConfigurationFile) {
  struct Case {
    const char* lines;
    const char* host;
    int32_t port;
  } cases[] = {
      {"", "localhost", 25},
      {"SMTP_Server=\nSMTP_Port=\n", "localhost", 25},
      {"SMTP_Server=mail.example.org\nSMTP_Port=2525\n", "mail.example.org", 2525},
      {"SMTP_Port=abc\n", "localhost", 25},
      {"SMTP_Port=587x\n", "localhost", 587},
      {"SMTP_Port=65561\n", "localhost", 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    config_.load_server_ini(std::string("[SMTP]\n") + c.lines);
    const SmtpServer server = configured_smtp_server();
    EXPECT_EQ(server.host, c.host);
    EXPECT_EQ(server.port, c.port);
  }
}

TEST(SmtpBase64, EncodesEveryTailLength) {
  // The last two bytes are outside ASCII text on purpose: 0xFF must be taken as unsigned and 0x00
  // must not end the input.
  const unsigned char bytes[] = {'M', 'a', 'n', 0xFF, 0x00};
  EXPECT_EQ(base64_encode(bytes, 0), "");
  EXPECT_EQ(base64_encode(bytes, 1), "TQ==");
  EXPECT_EQ(base64_encode(bytes, 2), "TWE=");
  EXPECT_EQ(base64_encode(bytes, 3), "TWFu");
  // A full group and a tail of two: "Man" gives "TWFu", and the bits of 0xFF 0x00 split into 63,
  // 48 and 0, which are "/", "w" and "A", with one "=" to fill up.
  EXPECT_EQ(base64_encode(bytes, 5), "TWFu/wA=");
}

}  // namespace
}  // namespace zrn
