// Mail delivery through the real server and a real SMTP server (aiosmtpd on
// 127.0.0.1, tests/smtp/smtp_sink.py): zrnMail levels and error mails leave
// the spool, and each message as it arrived is parsed with Python's email
// package (tests/smtp/read_mail.py).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/mail_folder.h"
#include "testing/server_process.h"
#include "testing/smtp_test_peer.h"

namespace zrn::test {
namespace {

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::read_bytes;

// The path is absolute because execl does not search PATH.
const std::string kPython = "/usr/bin/python3";
const std::string kScripts = ZARNEX_SMTP_SCRIPTS;

// Turns pairs of hex digits into bytes, so "4a6f" gives "Jo". A lone "-" stands for an empty text:
// the fields are separated by blanks, and an empty one would otherwise vanish and shift those
// after it. A last digit without a partner is ignored.
std::string unhex(const std::string& hex) {
  if (hex == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Removes every carriage return, not just those before a newline. It suits text whose line ends
// may change on the way; binary data must be compared without it.
std::string without_cr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// aiosmtpd on a port of its own choice, storing what it accepts in a folder.
class SmtpSink {
 public:
  // Any step that fails returns early and leaves port_ at 0, which the fixture's SetUp reports.
  SmtpSink() {
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/zrnx-sink-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of the sink and of programs started later. A stray
    // copy of the write end of in would stop the sink from seeing its input end. The descriptors
    // made by dup2 do not inherit the flag, so 0 and 1 survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(kPython.c_str(), kPython.c_str(), (kScripts + "/smtp_sink.py").c_str(), folder_.c_str(), nullptr);
      // _exit leaves the forked copy without running the test program's exit handlers or flushing
      // its buffers a second time. The parent then reads the end of the pipe, finds no port and
      // keeps 0.
      _exit(127);
    }
    close(in[0]);
    // While the parent held this end, the read below could never see the end of the pipe if the
    // child died early.
    close(out[1]);
    // Stays open for the sink's whole life, since closing it is the destructor's signal to stop.
    stdin_ = in[1];
    // The first line is the port.
    std::string line;
    char c;
    pollfd ready{out[0], POLLIN, 0};
    while (poll(&ready, 1, 30000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = line.empty() ? 0 : std::atoi(line.c_str());
  }
  // The order matters: closing the input tells the sink to end, waitpid makes sure it has, and
  // only then is its folder removed, so nothing is still being written there. The wait has no
  // limit and relies on the script leaving when its input closes.
  ~SmtpSink() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  // An object owns a process, a descriptor and a folder, and a copy would release each of them
  // twice.
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int port() const { return port_; }
  // The stored messages (NNN.eml), waiting up to kHangLimit for count of them.
  std::vector<std::string> wait_for(size_t count) const {
    std::vector<std::string> found;
    // The folder is listed afresh on each try, hence the clear(). When the time runs out, the
    // messages found so far are returned, so callers check the size themselves; the list may also
    // hold more than count.
    wait_until([&] {
      found.clear();
      for (const auto& name : names_in(folder_)) {
        // The length check keeps the subtraction from wrapping around on short names. The .env
        // files next to the messages are passed over.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".eml") found.push_back(folder_ + "/" + name);
      }
      return found.size() >= count;
    });
    return found;
  }
  // The envelope of a stored message: the sender, then the recipients.
  static std::vector<std::string> envelope(const std::string& message) {
    std::istringstream in(read_bytes(message.substr(0, message.size() - 4) + ".env"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string folder_;
  // Both "not started" and a failed fork leave -1 here. The destructor tests for more than 0,
  // because waitpid(-1) would wait for any child of the test program.
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// A message as Python's email package reads it.
struct ParsedMail {
  // Holds one value for each name, so a repeated header keeps only its last one;
  // message_id_lines() reads the raw message for that reason. Names are matched with their case,
  // and reading a missing one through [] gives an empty text.
  std::map<std::string, std::string> headers;
  std::string body;  // a single-part message's payload
  struct Part {
    std::string type, name, data;
  };
  std::vector<Part> parts;
  // Stays -1 unless the script reports a number, so a script that failed is not mistaken for a
  // message with 0 defects.
  int defects = -1;

  static ParsedMail read(const std::string& path) {
    int status = -1;
    std::istringstream in(run_program({kPython, kScripts + "/read_mail.py", path}, &status));
    ParsedMail mail;
    for (std::string line; std::getline(in, line);) {
      // Each output line is a kind followed by up to three words: a header has its name and hex
      // value, a body its hex text, a part its type, hex name and hex data. Words that are absent
      // stay empty and decode to nothing.
      std::istringstream words(line);
      std::string kind, a, b, c;
      words >> kind >> a >> b >> c;
      if (kind == "header") mail.headers[a] = unhex(b);
      if (kind == "body") mail.body = unhex(a);
      if (kind == "part") mail.parts.push_back({a, unhex(b), unhex(c)});
      if (kind == "defects") mail.defects = std::atoi(a.c_str());
    }
    EXPECT_EQ(status, 0) << path;
    return mail;
  }
};

// The header lines of a message as it arrived (up to its first empty line)
// whose name is Message-ID, the case ignored.
std::vector<std::string> message_id_lines(const std::string& message) {
  std::vector<std::string> found;
  std::istringstream in(read_bytes(message));
  // getline leaves the carriage return in place, so the empty line that ends the headers may read
  // as "\r". Stopping there keeps a Message-ID inside the body or an attached part out of the
  // count.
  for (std::string line; std::getline(in, line) && line != "\r" && !line.empty();) {
    // Eleven characters are the length of "message-id:" with its colon, so a longer header name
    // that merely starts the same way does not match.
    std::string name = line.substr(0, 11);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "message-id:") found.push_back(without_cr(line));
  }
  return found;
}

// The sink runs from the construction of the fixture, while each test calls start() itself to
// choose the server's settings.
class MailDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(sink_.port(), 0) << "aiosmtpd (python3-aiosmtpd) did not start"; }
  void TearDown() override {
    // There is no server when SetUp failed or the test never called start().
    if (server_) {
      EXPECT_EQ(server_->stop(SIGTERM), 0);
    }
  }

  // Starts the server with the mail folders, the sink (or the SMTP server
  // on smtp_port) as its SMTP server and the extra sections.
  void start(std::map<std::string, std::string> extra = {}, bool with_database = false, int smtp_port = 0) {
    server_ = std::make_unique<ServerProcess>();
    site_ = server_->site();
    for (const char* folder : {"spool", "sent", "failed"}) fs::create_directories(site_ + "/" + folder);
    std::map<std::string, std::string> ini = {
        {"SMTP", "MailSpoolPath=" + site_ + "/spool\nMailLogPath=" + site_ + "/sent\nMailErrorPath=" + site_ +
                     "/failed\nSMTP_Server=127.0.0.1\nSMTP_Port=" + std::to_string(smtp_port != 0 ? smtp_port : sink_.port()) + "\n"},
        {"File IO", "FileIOLogicalPath1=\\files\nFileIOPhysicalPath1=" + site_ + "/files\nFileRead1=1\nFileWrite1=0\n"},
    };
    if (with_database) ini["ODBC"] = "SQLDataSource1=zarnex_demo\nSQL_Select1=1\n";
    // Appending lets a test add lines to a section already set above or bring a new one.
    for (auto& [name, lines] : extra) ini[name] += lines;
    server_->write_ini(ini);
    ASSERT_TRUE(with_database ? start_with_demo_database(*server_, ZARNEX_DEMO_DIR) : server_->start());
  }

  std::string page(const std::string& text) {
    server_->write_file("templates/p.zrm", text);
    Reply reply = server_->request_local(CgiRequest::for_template("/t/p"));
    EXPECT_TRUE(reply.ended);
    return reply.text;
  }

  // Waits until the spool folder is empty (the pass moved every file).
  bool spool_emptied() const {
    // A message can reach the sink before the server has moved its file, so the tests wait for
    // this before they look into the sent and failed folders.
    return wait_until([&] { return names_in(site_ + "/spool").empty(); });
  }

  // Declared before server_ and so destroyed after it: the server never outlives the sink it
  // delivers to.
  SmtpSink sink_;
  std::unique_ptr<ServerProcess> server_;
  std::string site_;
};

// Three customers in two cities give two messages, Cork with one name and York with two. The query
// sorts by city, which puts the rows of a group next to each other. The body has a line with a
// single ".", which in SMTP would end the message if it were sent unchanged.
TEST_F(MailDeliveryTest, AMailLevelGroupedByAddressDeliversOneMessagePerGroup) {
  start({}, true);
  page("<zrnDbQuery Name=c DataSource=zarnex_demo Sql=\"select name, city from customers order by city, name\">"
       "<zrnPrint Query=c><zrnMail Group=city From=\"shop@example.org\" To=\"#city#@example.org\" "
       "CC=\"boss@example.org,audit@example.org\" Subject=\"Customers in #city#\">Dear staff in #city#,"
       "<zrnPrint>\n- #name#</zrnPrint>\n.\nBye</zrnMail></zrnPrint>");
  const auto messages = sink_.wait_for(2);
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_TRUE(spool_emptied());
  EXPECT_EQ(names_in(site_ + "/sent"), (std::vector<std::string>{"mail000001.txt", "mail000002.txt"}));
  EXPECT_TRUE(names_in(site_ + "/failed").empty());
  struct Expected {
    const char* city;
    const char* names;
  } expected[] = {{"Cork", "\n- Ada O'Brien"}, {"York", "\n- Bram Smith\n- Cleo Jones"}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].city);
    const std::string city = expected[i].city;
    // One RCPT per address, To first.
    EXPECT_EQ(SmtpSink::envelope(messages[i]),
              (std::vector<std::string>{"<>", city + "@example.org", "boss@example.org", "audit@example.org"}));
    ParsedMail mail = ParsedMail::read(messages[i]);
    EXPECT_EQ(mail.headers["From"], "shop@example.org");
    EXPECT_EQ(mail.headers["To"], city + "@example.org");
    EXPECT_EQ(mail.headers["Cc"], "boss@example.org,audit@example.org");
    EXPECT_EQ(mail.headers["Subject"], "Customers in " + city);
    // The "." line arrives as it was written; the data's last line end is
    // the transport's.
    EXPECT_EQ(without_cr(mail.body), "Dear staff in " + city + "," + expected[i].names + "\n.\nBye\n");
  }
}

TEST_F(MailDeliveryTest, TextAndBinaryAttachmentsArriveByteForByte) {
  start();
  // Lines that begin with dots test the doubling SMTP needs for them, and the missing last newline
  // shows whether one gets added.
  const std::string note = "first line\nsecond line\n.\n..dots\nlast";
  std::string bytes;
  // Every byte value three times, 768 bytes in all, including zero, both line end characters and
  // the values above 127.
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  server_->write_file("files/note.txt", note);
  server_->write_file("files/bytes.bin", bytes);
  page("<zrnMail From=\"a@example.org\" To=\"t@example.org\" Subject=\"Text\" Attach=\"\\files\\note.txt\" "
       "SendMode=\"TEXT\">See the note.\n.</zrnMail>"
       "<zrnMail From=\"a@example.org\" To=\"b@example.org\" Subject=\"Binary\" Attach=\"\\files\\bytes.bin\" "
       "SendMode=\"Binary\">See the bytes.</zrnMail>");
  const auto messages = sink_.wait_for(2);
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_TRUE(spool_emptied());
  EXPECT_EQ(names_in(site_ + "/sent").size(), 2u);

  ParsedMail text = ParsedMail::read(messages[0]);
  EXPECT_EQ(text.headers["Subject"], "Text");
  EXPECT_EQ(text.defects, 0);
  ASSERT_EQ(text.parts.size(), 2u) << read_bytes(messages[0]);
  EXPECT_EQ(text.parts[0].type, "text/plain");
  EXPECT_EQ(without_cr(text.parts[0].data), "See the note.\n.");
  EXPECT_EQ(text.parts[1].type, "text/plain");
  EXPECT_EQ(text.parts[1].name, "note.txt");
  EXPECT_EQ(without_cr(text.parts[1].data), note);

  ParsedMail binary = ParsedMail::read(messages[1]);
  EXPECT_EQ(binary.headers["Subject"], "Binary");
  EXPECT_EQ(binary.defects, 0);
  ASSERT_EQ(binary.parts.size(), 2u);
  EXPECT_EQ(binary.parts[0].data, "See the bytes.");
  EXPECT_EQ(binary.parts[1].type, "application/octet-stream");
  EXPECT_EQ(binary.parts[1].name, "bytes.bin");
  // Compared without without_cr(), as a changed or lost carriage return would be damage here.
  EXPECT_EQ(binary.parts[1].data, bytes);
}

TEST_F(MailDeliveryTest, TheErrorMailOfAnErrorPageIsDelivered) {
  start({{"Admin", "AdminEmail=admin@example.org\n"}, {"Log", "LogSendEmail=1\n"}});
  // No template of this name was written, so the request ends in error 10220, which in turn spools
  // the mail.
  Reply reply = server_->request_local(CgiRequest::for_template("/t/missing"));
  EXPECT_NE(reply.text.find("was not found"), std::string::npos) << reply.text;
  const auto messages = sink_.wait_for(1);
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_TRUE(spool_emptied());
  EXPECT_EQ(names_in(site_ + "/sent"), std::vector<std::string>{"mail000001.txt"});
  EXPECT_EQ(SmtpSink::envelope(messages[0]), (std::vector<std::string>{"<>", "admin@example.org"}));
  ParsedMail mail = ParsedMail::read(messages[0]);
  EXPECT_EQ(mail.headers["To"], "admin@example.org");
  // rfind with position 0 tests only the start of the subject, because the address that follows
  // depends on the machine. "occured" is the server's own spelling and has to stay as it is.
  EXPECT_EQ(mail.headers["Subject"].rfind("Zarnex Auto Notification: Error 10220 occured at Server IP: ", 0), 0u)
      << mail.headers["Subject"];
  EXPECT_NE(mail.body.find("Error Code = 10220"), std::string::npos) << mail.body;
}

TEST_F(MailDeliveryTest, MailsSpooledByConcurrentRequestsAreEachDeliveredOnce) {
  start();
  server_->write_file("templates/two.zrm",
                      "<zrnMail From=\"a@example.org\" To=\"#who#-1@example.org\" Subject=\"one\">x</zrnMail>"
                      "<zrnMail From=\"a@example.org\" To=\"#who#-2@example.org\" Subject=\"two\">y</zrnMail>");
  constexpr int kClients = 8;
  constexpr int kRequests = 6;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // c is captured by value because the loop changes it while the threads run.
    clients.emplace_back([this, c] {
      for (int r = 0; r < kRequests; ++r) {
        CgiRequest request = CgiRequest::for_template("/t/two");
        // Each request has its own name: client 3 in round 5 sends c3r5, so its mails go to c3r5-1
        // and c3r5-2. Over 8 clients and 6 rounds that makes 96 different recipients.
        request.with_variable("who", "c" + std::to_string(c) + "r" + std::to_string(r));
        EXPECT_TRUE(server_->request_local(request).ended);
      }
    });
  }
  for (auto& client : clients) client.join();
  const size_t total = 2 * kClients * kRequests;
  ASSERT_EQ(sink_.wait_for(total).size(), total);
  ASSERT_TRUE(spool_emptied());
  EXPECT_EQ(names_in(site_ + "/sent").size(), total);
  // Give a pass that would send a mail twice the time to do so.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<std::string> recipients;
  std::set<std::string> ids;
  // The folder is read again after the pause, so a mail delivered twice appears as an extra
  // message and breaks the size check below.
  for (const auto& message : sink_.wait_for(total)) {
    recipients.push_back(SmtpSink::envelope(message).at(1));
    for (const std::string& line : message_id_lines(message)) ids.insert(line);
  }
  std::sort(recipients.begin(), recipients.end());
  EXPECT_EQ(recipients.size(), total);
  // adjacent_find sees only equal neighbours, which is why the list is sorted first.
  EXPECT_EQ(std::adjacent_find(recipients.begin(), recipients.end()), recipients.end());
  EXPECT_EQ(ids.size(), total);  // one id each, none twice
}

TEST_F(MailDeliveryTest, EveryMessageCarriesOneMessageIdItsOwnWhenItBringsOne) {
  start();
  server_->write_file("files/note.txt", "a note\n");
  // The second mail's text begins with header lines and an empty line. They become headers of the
  // message, so its id is used and only "Hello" remains as the body.
  page("<zrnMail From=\"a@example.org\" To=\"Ann Lee <ann@example.org>, <bob@example.org>\" Subject=\"one\">"
       "Hello</zrnMail>"
       "<zrnMail From=\"a@example.org\" To=\"c@example.org\" Subject=\"own\">message-id: <own.1@example.org>\n"
       "X-Tag: b\n\nHello</zrnMail>"
       "<zrnMail From=\"a@example.org\" To=\"d@example.org\" Subject=\"attached\" Attach=\"\\files\\note.txt\" "
       "SendMode=\"Text\">See the note.</zrnMail>"
       "<zrnMail From=\"a@example.org\" To=\"e@example.org\" Subject=\"four\">Hello again</zrnMail>");
  const auto messages = sink_.wait_for(4);
  ASSERT_EQ(messages.size(), 4u);
  ASSERT_TRUE(spool_emptied());
  // The envelope takes the addresses out of the brackets of the To text,
  // which the header keeps as written.
  EXPECT_EQ(SmtpSink::envelope(messages[0]), (std::vector<std::string>{"<>", "ann@example.org", "bob@example.org"}));
  EXPECT_EQ(ParsedMail::read(messages[0]).headers["To"], "Ann Lee <ann@example.org>, <bob@example.org>");

  std::vector<std::string> ids;
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    const std::vector<std::string> lines = message_id_lines(message);
    ASSERT_EQ(lines.size(), 1u) << read_bytes(message);
    ids.push_back(lines[0].substr(lines[0].find(':') + 2));
  }
  EXPECT_EQ(ids[1], "<own.1@example.org>");
  EXPECT_EQ(without_cr(ParsedMail::read(messages[1]).body), "Hello\n");
  // With an attachment the id is the message's, not its first part's.
  ParsedMail attached = ParsedMail::read(messages[2]);
  EXPECT_EQ(attached.headers["Message-ID"], ids[2]);
  ASSERT_EQ(attached.parts.size(), 2u);
  EXPECT_EQ(attached.parts[0].data, "See the note.");
  // The server's ids, <time.pid.random@host>, differ; each is kept in the
  // mail's file in the log folder.
  for (size_t i : {0u, 2u, 3u}) {
    EXPECT_EQ(ids[i].front(), '<') << ids[i];
    EXPECT_EQ(ids[i].back(), '>') << ids[i];
    EXPECT_NE(ids[i].find('@'), std::string::npos) << ids[i];
  }
  EXPECT_NE(ids[0], ids[3]);
  EXPECT_NE(ids[0], ids[2]);
  EXPECT_NE(read_bytes(site_ + "/sent/mail000001.txt").find(ids[0]), std::string::npos);
}

TEST_F(MailDeliveryTest, TheEnvelopeIsInBracketsAndABadAddressFailsOnlyItsMailAtOnce) {
  // This peer keeps the command lines as they were sent, so the brackets around the addresses can
  // be checked. The sink of the fixture runs too but gets no mail in this test.
  testing_support::ScriptedSmtpPeer peer;
  start({}, false, peer.port());
  // The second mail has text after the closing bracket, which would become a parameter of the RCPT
  // command if passed on. The third has a blank inside its address.
  page("<zrnMail From=\"a@example.org\" To=\"Ann Lee <ann@example.org>, bob@example.org\" CC=\"<cy@example.org>\" "
       "Subject=\"good\">one</zrnMail>"
       "<zrnMail From=\"a@example.org\" To=\"<eve@example.org> NOTIFY=SUCCESS\" Subject=\"bad\">two</zrnMail>"
       "<zrnMail From=\"a@example.org\" To=\"eve @example.org\" Subject=\"bad\">three</zrnMail>"
       "<zrnMail From=\"a@example.org\" To=\"dan@example.org\" Subject=\"good\">four</zrnMail>");
  // Waiting for the spool is enough here, since refused mails leave it as well. They go to the
  // failed folder while the mails before and after them are sent.
  ASSERT_TRUE(spool_emptied());
  EXPECT_EQ(names_in(site_ + "/sent"), (std::vector<std::string>{"mail000001.txt", "mail000004.txt"}));
  EXPECT_EQ(names_in(site_ + "/failed"), (std::vector<std::string>{"mail000002.txt", "mail000003.txt"}));
  std::vector<std::string> envelope;
  for (const std::string& line : peer.lines()) {
    if (line.rfind("MAIL", 0) == 0 || line.rfind("RCPT", 0) == 0) envelope.push_back(line);
  }
  // Only two MAIL lines are expected: a mail with a bad address is refused before any envelope
  // command for it is sent.
  EXPECT_EQ(envelope, (std::vector<std::string>{"MAIL FROM:<>", "RCPT TO:<ann@example.org>", "RCPT TO:<bob@example.org>",
                                                "RCPT TO:<cy@example.org>", "MAIL FROM:<>", "RCPT TO:<dan@example.org>"}));
  EXPECT_EQ(peer.messages().size(), 2u);
  const std::string log = server_->read_log();
  EXPECT_EQ(count_of(log, "Error: bad recipient address in "), 2u) << log;
}

}  // namespace
}  // namespace zrn::test
