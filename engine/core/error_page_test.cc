/*
 * Raises error pages against a messages file written by each test and compares the held output,
 * byte for byte in many cases, with the text expected. The fixture joins a temporary configuration
 * folder, a settings record and a request context, so a test writes the messages file first, then
 * raises the page, then reads the reply chunks or the spool folder. Output piles up in the context
 * across pages, so a test that raises a second page after a written one clears the chunks in
 * between. The last test needs no context and checks the collapsing of doubled marks alone.
 */
#include "engine/core/error_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/variables.h"
#include "engine/render/render_state.h"
#include "runtime/spool.h"
#include "testing/spool_test_text.h"
#include "testing/test_config.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::mask_message_id;
using testing_support::TestConfigFolder;

// These texts repeat the writer's built-in frame and must change together with it. The footer here
// is the writer's two footer pieces joined.
const std::string kHeader =
    "<HR><H2> Zarnex&#153 Encountered Error(s) While Processing Request </H2><TABLE BORDER><TR><TD>\n";
const std::string kMessageHeading = "<h3>Error Message:</h3><p>\n";
const std::string kExplanationHeading = "<h3>Explanation:</h3><p>\n";
const std::string kTroubleHeading = "<h3>Troubleshooting Information:</h3><p>\n";
const std::string kFooter =
    "\n</TD></TR></TABLE> Please inform the <A HREF=\"mailto:webmaster@localhost\">site administrator</A> \n"
    "that this error has occurred (be sure to include the contents of this page in your message to the "
    "administrator). <HR>\n";

// The page text a context holds (its output is held, not sent).
std::string held_text(const Reply& r) {
  std::string text;
  // A chunk's length is its used count, so the text is appended by length and not up to a
  // terminator.
  for (const OutputChunk* c = r.chunks.head(); c != nullptr; c = c->next.get()) text.append(c->text, c->used);
  return text;
}

// Gives full paths, so callers can remove or open the results directly. The order is whatever the
// directory iteration yields, so a test may pick one by position only when it knows how many there
// are.
std::vector<std::string> mail_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().rfind("mail", 0) == 0) names.push_back(e.path().string());
  }
  return names;
}

class ErrorPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spool_ = config_.make_folder("spool");
    // The context points at record_ and holds no copy, so what mail_settings changes later is seen
    // by the next page.
    ctx_.config.record = &record_;  // LogSendEmail=0: no error mail
    text_assign(record_.settings.server_ip, "192.0.2.7");
    ctx_.reply.buffering = 1;
  }

  // Raises one page and returns everything held so far, including output of earlier pages. The
  // sent flag is expected even when the result is 0, because error_page sets it before it tries
  // anything.
  std::string page(const char* code, int expected_result = 1) {
    EXPECT_EQ(error_page(ctx_, code), expected_result) << code;
    EXPECT_EQ(ctx_.run.error_page_sent, 1);
    return held_text(ctx_.reply);
  }

  // MailSpoolPath (in the server form, as a load leaves it), AdminEmail and
  // LogSendEmail of the request's configuration.
  void mail_settings(int send, const std::string& admin_email) {
    std::string spool = spool_.string();
    normalize_path(spool.data());
    text_assign(record_.settings.mail_spool_path, spool.c_str());
    text_assign(record_.settings.admin_email, admin_email.c_str());
    record_.settings.log_send_email = send;
  }

  TestConfigFolder config_;  // holds zrnx_msg.ini
  Configuration record_;  // the request's configuration
  fs::path spool_;
  RequestContext ctx_;
};

TEST_F(ErrorPageTest, MessageAloneGivesTheBuiltInFrame) {
  config_.write_message_ini("[ErrorMsg]\n10220c=File not found\n");
  // The code has no "e" or "t" text here, yet both headings still appear, with nothing under them.
  EXPECT_EQ(page("10220"), kHeader + kMessageHeading + "Error Code = 10220: File not found" +
                               kExplanationHeading + kTroubleHeading + kFooter);
}

TEST_F(ErrorPageTest, FileTextsReplaceTheFrameAndGetEvaluated) {
  config_.write_message_ini(
      "[ErrorMsg]\n"
      "00000header=<H1>#1+1#</H1>\n00000c=[c]\n00000e=[e]\n00000t=[t]\n00000footer=[end ## \"\"q\"\"]\n"
      "10240c=Divide ## by \"\"zero\"\"\n10240e=Explain #2*3#\n10240t=Try ##again\n");
  // Expressions are evaluated before doubled marks collapse: #1+1# becomes 2 and #2*3# becomes 6,
  // while "##" passes through evaluation and ends as a single "#".
  EXPECT_EQ(page("10240"), "<H1>2</H1>[c]Error Code = 10240: Divide # by \"zero\"[e]Explain 6[t]Try #again"
                           "[end # \"q\"]");
}

TEST_F(ErrorPageTest, NoMessageTextGivesNoPage) {
  config_.write_message_ini("[ErrorMsg]\n10220e=only an explanation\n00000header=<H1>\n");
  // The "c" text is read before anything is emitted, so without it even the header given in the
  // file stays unwritten.
  EXPECT_EQ(page("10220", 0), "");
  // No messages file at all: the same.
  fs::remove(config_.root() / "config" / kMessageIniName);
  EXPECT_EQ(page("10220", 0), "");
}

TEST_F(ErrorPageTest, UndefinedNameInATextGivesNoPageAndNoSecondPage) {
  // The strict check is off while the page's texts are evaluated: an
  // undefined name fails the text without page 10810 of its own.
  config_.write_message_ini("[ErrorMsg]\n10220c=Missing [#NoSuchName#]\n10810c=Undefined\n");
  ctx_.run.strict_undefined = 1;
  EXPECT_EQ(page("10220", 0), "");
  // Checked with 1 and then with 0, to show that the earlier value comes back after a failed page
  // and not some fixed one.
  EXPECT_EQ(ctx_.run.strict_undefined, 1);
  ctx_.run.strict_undefined = 0;
  EXPECT_EQ(page("10220", 0), "");
  EXPECT_EQ(ctx_.run.strict_undefined, 0);
}

TEST_F(ErrorPageTest, InvalidValueIsShownThroughCurVarName) {
  config_.write_message_ini("[ErrorMsg]\n12100c=Not a number: #CurVarName__#\n");
  EXPECT_EQ(report_invalid_value(ctx_, "abc+1"), 1);
  EXPECT_NE(held_text(ctx_.reply).find("Error Code = 12100: Not a number: abc+1"), std::string::npos);
  // The same array carries the variable's name in and its value out.
  char value[64] = "CurVarName__";
  ASSERT_EQ(get_variable(ctx_, value, 0, sizeof value), 1);
  EXPECT_STREQ(value, "abc+1");
}

TEST_F(ErrorPageTest, ValuesShownInThePageAreEscapedButItsOwnMarkupIsNot) {
  config_.write_message_ini("[ErrorMsg]\n12100c=<b>Not a number:</b> #CurVarName__#\n");
  EXPECT_EQ(report_invalid_value(ctx_, "<script>x(\"&\")</script>"), 1);
  // Only the value of the expression is escaped, and once: its "&" becomes "&amp;", while the <b>
  // that comes from the messages file goes out as written.
  EXPECT_NE(held_text(ctx_.reply).find("<b>Not a number:</b> &lt;script&gt;x(&quot;&amp;&quot;)&lt;/script&gt;"),
            std::string::npos)
      << held_text(ctx_.reply);
}

TEST_F(ErrorPageTest, APageRaisedByItsOwnTextWritesNothing) {
  // Division by zero raises 10240 and goes on with 0: the outer page is
  // whole, and nothing of the inner one is written.
  config_.write_message_ini("[ErrorMsg]\n10220c=Outer #1/0#\n10240c=Inner\n");
  // Division is done in real numbers even for two integers, which is why the substituted 0 shows
  // twelve decimals.
  EXPECT_EQ(page("10220"), kHeader + kMessageHeading + "Error Code = 10220: Outer 0.000000000000" +
                               kExplanationHeading + kTroubleHeading + kFooter);
  // A syntax error raises 11010 and fails the text: what was written
  // stays, and the page is left unfinished.
  ctx_.reply.chunks.clear();
  config_.write_message_ini("[ErrorMsg]\n10220c=Outer\n10220e=Explain #a > b#\n11010c=Inner\n");
  // The explanation heading goes out before the code's own "e" text is evaluated, so the held
  // output ends right after that heading.
  EXPECT_EQ(page("10220", 0), kHeader + kMessageHeading + "Error Code = 10220: Outer" + kExplanationHeading);
  // The next page works again.
  ctx_.reply.chunks.clear();
  config_.write_message_ini("[ErrorMsg]\n10220c=Again\n");
  // Shows that the thread's running mark is cleared on the failing path too. Were it left set,
  // this page would write nothing.
  EXPECT_NE(page("10220").find("Error Code = 10220: Again"), std::string::npos);
}

TEST_F(ErrorPageTest, MailIsSpooledOnlyWhenAskedFor) {
  config_.write_message_ini("[ErrorMsg]\n10220c=File not found\n10220e=The file is gone\n10220t=Check it\n");
  struct Case {
    int send;
    const char* admin;
    size_t mails;
  } cases[] = {{1, "", 0}, {0, "admin@example.org", 0}, {1, "admin@example.org", 1}};
  for (const Case& c : cases) {
    // Each case starts with an empty spool. The names are collected before the first removal, so
    // the directory is not changed while it is being iterated. The case that leaves a mail must
    // stay last, since the checks below read that mail.
    for (const auto& name : mail_files(spool_)) fs::remove(name);
    mail_settings(c.send, c.admin);
    page("10220");
    EXPECT_EQ(mail_files(spool_).size(), c.mails) << c.send << " " << c.admin;
  }

  std::string ip = copy_settings(ctx_.config).server_ip.c_str();
  SpoolReader reader;
  ASSERT_EQ(reader.open(mail_files(spool_).at(0).c_str()), 1);
  EXPECT_EQ(std::string(reader.header().from.c_str()), "ZarnexServer at IP: " + ip);
  EXPECT_STREQ(reader.header().to.get(), "admin@example.org");
  // The writer passes empty strings for the copy address, attachment and send mode, and they read
  // back as null, not as empty text.
  EXPECT_TRUE(reader.header().cc.is_null());
  EXPECT_EQ(std::string(reader.header().subject.c_str()),
            " Zarnex Auto Notification: Error 10220 occured at Server IP: " + ip);
  EXPECT_TRUE(reader.header().attachment.is_null());
  EXPECT_TRUE(reader.header().send_mode.is_null());
  // The mail carries the code, the explanation and the troubleshooting text, but not the message
  // text "File not found".
  EXPECT_EQ(mask_message_id(reader.read_rest()), "Message-ID: <id>\nThis is an automatic email sent by Zarnex Server at IP " + ip +
                                    ", as\nspecified by your Zarnex Server configuration file (zrnxsvr.ini).\n\n"
                                    "The following Zarnex Error has occurred:\n\n"
                                    "Error Code = 10220\nExplanation = The file is gone\n"
                                    "Troubleshooting Information = Check it");
}

TEST_F(ErrorPageTest, MailLeavesTheTemplatesOpenMailAlone) {
  config_.write_message_ini("[ErrorMsg]\n10220c=File not found\n");
  mail_settings(1, "admin@example.org");
  SpoolFolders folders = configured_spool_folders(ctx_.config);
  ASSERT_EQ(mail_open(mail_state(ctx_).spool_path, folders, "me", "you", "", "open mail"), 1);
  std::string open_mail = mail_state(ctx_).spool_path;
  page("10220");
  EXPECT_EQ(std::string(mail_state(ctx_).spool_path), open_mail);
  EXPECT_TRUE(fs::exists(open_mail));
  // The one file counted is the error mail. The open mail exists but is not counted until
  // mail_commit below brings the number to 2.
  EXPECT_EQ(mail_files(spool_).size(), 1u);
  // The template's mail goes on as if nothing happened.
  ASSERT_EQ(mail_add_attachment(mail_state(ctx_).spool_path, ""), 1);
  ASSERT_EQ(mail_add_send_mode(mail_state(ctx_).spool_path, ""), 1);
  ASSERT_EQ(mail_commit(mail_state(ctx_).spool_path, folders), 1);
  EXPECT_EQ(mail_files(spool_).size(), 2u);
}

TEST(DoubledMarksTest, CollapsesAsTheScanGoes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"##", "#"},
      {"###", "##"},
      {"####", "##"},
      {"a##b##c", "a#b#c"},
      {"\"\"", "\""},
      {"say \"\"hi\"\"", "say \"hi\""},
      // Quotes are collapsed only where no "##" follows the scan position.
      {"\"\"x##", "\"\"x#"},
  };
  for (const Case& c : cases) {
    // Collapsing works in place, so each literal is first copied into a writable array. In "###"
    // the first pair becomes one mark and the scan moves past it, leaving "##" in the result and
    // not "#".
    char text[64];
    text_copy_bounded(text, sizeof text, c.in);
    unescape_doubled_marks(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

}  // namespace
}  // namespace zrn
