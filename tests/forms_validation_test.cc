// Form validation through the real zrnxsvr: the rule fields a form submits,
// the page of error 10010 with its exact texts, and the values the template
// sees afterwards.
#include <signal.h>

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// The page text is split where the items go, and this half ends right after "entered: ", so items
// follow with no separator. It stands on its own because RangeWithoutEqualsEndsValidation expects
// a page with this half and not the other.
constexpr const char* kHead =
    "<hr>\n<h3>Zarnex&#153 Error Occurred While Processing Request</h3>\n<table BORDER>\n<tr>\n<td>\n"
    "<h4>Error Message:</h4><p>Error Code = 10010: Form Entries Incomplete or Invalid"
    "<p><b>Explanation:</b></p>\n<P> One or more problems exist with the data you have entered: ";
// The closing "</HTML>" is not part of this text. The tests add it themselves, since a page that
// ends early carries it without this half.
constexpr const char* kFoot =
    "<p><b>Troubleshooting Information:</b></p>\n<P>Please use the Back button on your web browser to return to "
    "the previous page and correct the listed problems and then resubmit your input.</td>\n</tr>\n</table>\n";

// The validation page listing these items.
std::string failure_page(const std::string& items) { return kHead + items + kFoot; }

// Each test gets its own server process, and the submissions within one test share it, so a
// request that damages the server also shows in the ones after it.
class FormValidation : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    // The template shows the values it sees, so a passing form is told
    // from a failing one.
    server_->write_file("templates/v.zrm", "PAGE-RAN<zrnPrint>[#form.qty#]</zrnPrint>\n");
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override {
    // The exit status is checked after each test, so a server that answered well but ends badly
    // still fails it. Stopping comes first so that HasFailure() also counts a bad exit and the log
    // printed below covers the shutdown.
    EXPECT_EQ(server_->stop(SIGTERM), 0);
    if (HasFailure()) std::cerr << "The server's log:\n" << server_->read_log();
  }

  // The page text after the headers.
  std::string submit(const Vars& vars) {
    CgiRequest request = CgiRequest::for_template("/t/v");
    // Variables go out in the order listed. Vars is a vector and not a map so that a case decides
    // this order itself.
    for (const auto& [name, value] : vars) request.with_variable(name, value);
    Reply reply = server_->request_local(request);
    // This is EXPECT and not ASSERT because an ASSERT can only return from a void function.
    EXPECT_TRUE(reply.ended) << reply.failure;
    // The first empty line ends the headers, and at + 2 skips its two newlines. A reply without
    // one is returned whole, so the failing comparison prints everything that arrived.
    size_t at = reply.text.find("\n\n");
    return at == std::string::npos ? reply.text : reply.text.substr(at + 2);
  }

  std::unique_ptr<ServerProcess> server_;
};

TEST_F(FormValidation, EachRuleWithItsItem) {
  struct Case {
    const char* what;
    Vars vars;
    const char* items;  // null: the form passes and the template runs
  } cases[] = {
      {"required and missing", {{"name_required", "Please enter your name"}}, "<li>Please enter your name"},
      {"required and empty", {{"name", ""}, {"name_required", "Please enter your name"}},
       "<li>Please enter your name"},
      {"required, blanks count", {{"name", " "}, {"name_required", "Please enter your name"}}, nullptr},
      {"range below", {{"age", "17"}, {"age_range", "Min = 18 Max = 65"}},
       "<li>The value entered for the age field must be between 18 and 65 (your entry was 17)."},
      {"range above", {{"age", "66"}, {"age_range", "MAX=65 min=18"}},
       "<li>The value entered for the age field must be between 18 and 65 (your entry was 66)."},
      {"range bound", {{"age", "18"}, {"age_range", "Min = 18 Max = 65"}}, nullptr},
      {"range empty value", {{"age", ""}, {"age_range", "Min = 18 Max = 65"}}, nullptr},
      {"range max only", {{"n", "11"}, {"n_range", "Max = 10"}},
       "<li>The value entered for the n field must be between  and 10 (your entry was 11)."},
      {"range negative bound", {{"n", "-6"}, {"n_range", "Min = -5"}},
       "<li>The value entered for the n field must be between -5 and  (your entry was -6)."},
      {"range no bound", {{"n", "11"}, {"n_range", "any text"}}, nullptr},
      {"range value no number", {{"n", "x5"}, {"n_range", "Min = 1"}},
       "<li>The value entered for the n field must be between 1 and  (your entry was x5)."},
      {"range bound no number", {{"n", "5"}, {"n_range", "Min = low"}},
       "<li>The value entered for the n field must be between low and  (your entry was 5)."},
      {"range leading number", {{"n", "7kg"}, {"n_range", "Max = 10"}}, nullptr},
      {"integer", {{"qty", "12"}, {"qty_integer", "Whole numbers"}}, nullptr},
      {"integer fails", {{"qty", "2x"}, {"qty_integer", "Whole numbers"}},
       "<li>Whole numbers (You entered  '2x')"},
      {"integer beyond 32 bits", {{"qty", "2147483647.5"}, {"qty_integer", "Whole numbers"}},
       "<li>Whole numbers (You entered  '2147483647.5')"},
      {"float", {{"f", "-1.5"}, {"f_float", "A number"}}, nullptr},
      {"float fails", {{"f", "1.5.2"}, {"f_float", "A number"}}, "<li>A number (You entered  '1.5.2')"},
      {"mask", {{"phone", "12-34"}, {"phone_mask=00-00", "Like 12-34"}}, nullptr},
      {"mask fails", {{"phone", "12x34"}, {"phone_mask=00-00", "Like 12-34"}},
       "<li>Like 12-34 (You entered  '12x34')"},
      {"mask alternatives", {{"phone", "1234"}, {"phone_mask=00-00|0000", "Like 12-34"}}, nullptr},
      {"mask zero or more", {{"zip", "123456"}, {"zip_mask=00000?", "Five digits"}}, nullptr},
      {"mask too short", {{"zip", "1234"}, {"zip_mask=00000?", "Five digits"}},
       "<li>Five digits (You entered  '1234')"},
      {"mask escape", {{"id", "A1"}, {"id_mask=\\A0", "A and a digit"}}, nullptr},
      {"mask escape literal", {{"id", "B1"}, {"id_mask=\\A0", "A and a digit"}},
       "<li>A and a digit (You entered  'B1')"},
      {"mask without pattern", {{"id", "anything"}, {"id_mask", "none"}}, nullptr},
      {"date", {{"d", "12/31/96"}, {"d_date", "A date"}}, nullptr},
      {"date dashes", {{"d", "1996-10-03"}, {"d_date", "A date"}}, nullptr},
      {"date two parts", {{"d", "12/96"}, {"d_date", "A date"}}, nullptr},
      {"date mixed", {{"d", "12-31/96"}, {"d_date", "A date"}}, nullptr},
      {"date one part", {{"d", "12"}, {"d_date", "A date"}}, "<li>A date"},
      {"date leading separator", {{"d", "/12/96"}, {"d_date", "A date"}}, "<li>A date"},
      {"date double separator", {{"d", "12//96"}, {"d_date", "A date"}}, "<li>A date"},
      {"two failing rules: the first", {{"n", "x"}, {"n_float", "First"}, {"n_integer", "Second"}},
       "<li>First (You entered  'x')"},
      {"each field its item", {{"a", "x"}, {"b", "y"}, {"a_float", "A"}, {"b_float", "B"}},
       "<li>A (You entered  'x')<li>B (You entered  'y')"},
      {"insert without data source or table", {{"action", "insert"}},
       "<li>You must specify the Datasource<BR><li>You must specify the TableName<BR>"},
      {"update without table", {{"action", "Update"}, {"datasource", "d"}}, "<li>You must specify the TableName<BR>"},
      {"query needs none", {{"action", "query"}}, nullptr},
      {"no rules", {{"x", "1"}}, nullptr},
  };
  for (const Case& c : cases) {
    std::string page = submit(c.vars);
    if (c.items == nullptr) {
      // A passing form is recognised by the template's own output, and the next check makes sure
      // that no error text came along with it.
      EXPECT_NE(page.find("PAGE-RAN"), std::string::npos) << c.what << "\n" << page;
      EXPECT_EQ(page.find("10010"), std::string::npos) << c.what << "\n" << page;
    } else {
      // The whole page is compared, so an extra item, a lost space or a template that ran anyway
      // fails the case.
      EXPECT_EQ(page, failure_page(c.items) + "</HTML>") << c.what;
    }
  }
}

// Halves round away from zero (2.5 gives 3, -2.5 gives -3), and -0.4 gives "0" without a sign.
// -2147483648.4 is accepted because it rounds to the lowest 32-bit value.
TEST_F(FormValidation, IntegerRoundingIsWhatTheTemplateSees) {
  const std::pair<const char*, const char*> cases[] = {
      {"2.5", "3"}, {"-2.5", "-3"}, {"2.4", "2"}, {"-0.4", "0"}, {"7", "7"}, {"+.5", "1"},
      {"-2147483648.4", "-2147483648"},
  };
  for (const auto& [value, seen] : cases) {
    std::string page = submit({{"qty", value}, {"qty_integer", "Whole numbers"}});
    // The opening bracket is part of the search text, so an expected 3 is not found in a page that
    // shows -3.
    EXPECT_NE(page.find(std::string("PAGE-RAN[") + seen + "]"), std::string::npos) << value << "\n" << page;
  }
}

TEST_F(FormValidation, ClientTextsAreEscaped) {
  // Three client texts reach the page here: the value and message of n, and the message of the
  // field m<i>, which is required but empty. Each has to arrive as text and not as markup.
  std::string page = submit({{"n", "<script>alert(1)</script>"},
                             {"n_float", "<b>Bad</b> & \"worse\""},
                             {"m<i>", ""},
                             {"m<i>_required", "<img src=x>"}});
  EXPECT_EQ(page, failure_page("<li>&lt;b&gt;Bad&lt;/b&gt; &amp; &quot;worse&quot; (You entered  "
                               "'&lt;script&gt;alert(1)&lt;/script&gt;')<li>&lt;img src=x&gt;") +
                      "</HTML>");
  // The quotes around the bound are not part of it: the page shows only the escaped <5>. As this
  // bound is not a number, the entry 1 fails, which brings the field name, the bound and the value
  // into one item.
  page = submit({{"<age>", "1"}, {"<age>_range", "Min = \"<5>\" Max = 9"}});
  EXPECT_NE(page.find("<li>The value entered for the &lt;age&gt; field must be between &lt;5&gt; and 9 (your entry "
                      "was 1)."),
            std::string::npos)
      << page;
}

TEST_F(FormValidation, RangeWithoutEqualsEndsValidation) {
  // The page holds what came before; neither later items nor the foot.
  std::string page = submit({{"a", ""}, {"a_required", "A first"}, {"n", "5"}, {"n_range", "Min 3"},
                             {"b", "x"}, {"b_float", "never"}});
  // The item of a is kept, while b_float, which would fail for "x", adds nothing.
  EXPECT_EQ(page, std::string(kHead) + "<li>A first</HTML>");
  // With no item before the broken rule, even the head is absent and the page is only the closing
  // tag.
  EXPECT_EQ(submit({{"n", "5"}, {"n_range", "Max"}}), "</HTML>");
}

TEST_F(FormValidation, LongMaskAnswersAtOnce) {
  // Thirty zero-or-more classes against 5,000 characters: a search that
  // backtracks through every split would not end within the test's time.
  const std::string pattern(30, 'c');
  // The mask ends in a digit and this value has none, so no split of the 5,000 characters can
  // match. That is the worst case for a search that tries them all.
  std::string value(5000, 'x');
  EXPECT_NE(submit({{"v", value}, {"v_mask=" + pattern + "0", "digit at the end"}})
                .find("<li>digit at the end (You entered  '" + value + "')"),
            std::string::npos);
  // The same mask accepts the value once a digit follows. This shows that the quick refusal above
  // comes from matching and not from a limit on length.
  EXPECT_NE(submit({{"v", value + "7"}, {"v_mask=" + pattern + "0", "digit at the end"}}).find("PAGE-RAN"),
            std::string::npos);
}

TEST_F(FormValidation, UrlAndFormVariablesBothCarryRules) {
  CgiRequest request = CgiRequest::for_template("/t/v");
  // The rule is sent ahead of its field here. The value 4.5 becomes 5 only when the integer rule
  // has run, so the check below proves more than that the page was shown.
  request.with_variable("qty_integer", "Whole numbers").with_variable("qty", "4.5").with_url_variables(2);
  Reply reply = server_->request_local(request);
  EXPECT_NE(reply.text.find("PAGE-RAN[5]"), std::string::npos) << reply.text;
}

// A rule's name holds "=": zrnxreq sends it whole when the name writes it
// "\=", and leaves every other backslash of the name (the mask's own
// escape) as it is.
TEST_F(FormValidation, ZrnxreqSendsARuleWhoseNameHoldsEquals) {
  // C++ halves the backslashes first, so the first rule reaches zrnxreq as qty_mask\=00000=Five
  // digits. Its escaped "=" stays in the name and the next one ends it, giving the name
  // qty_mask=00000 and the value "Five digits".
  struct Case {
    std::vector<std::string> args;
    bool passes;
  } cases[] = {
      {{"qty=12345", "qty_mask\\=00000=Five digits"}, true},
      {{"qty=1234", "qty_mask\\=00000=Five digits"}, false},
      {{"-f", "qty=12a45", "-f", "qty_mask\\=00000=Five digits"}, false},
      {{"qty=A1", "qty_mask\\=\\A0=A and a digit"}, true},
      {{"qty=B1", "qty_mask\\=\\A0=A and a digit"}, false},
      // "\\=" in the name is a backslash and an "=": here the mask's
      // literal "=".
      {{"qty==1", "qty_mask\\=\\\\=0=An = and a digit"}, true},
      {{"qty=x1", "qty_mask\\=\\\\=0=An = and a digit"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-T", "/t/v"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    int status = -1;
    std::string page = server_->zrnxreq(true, args, &status);
    // The status is 0 for refused forms too: a validation page is a reply like any other to
    // zrnxreq.
    EXPECT_EQ(status, 0) << c.args.back();
    EXPECT_EQ(page.find("PAGE-RAN") != std::string::npos, c.passes) << c.args[c.args.size() - 2] << "\n" << page;
    // Together with the check above, this demands exactly one of the two outcomes, so a page with
    // some other error fails either kind of case.
    EXPECT_EQ(page.find("Error Code = 10010") != std::string::npos, !c.passes) << page;
  }
}

}  // namespace
}  // namespace zrn::test
