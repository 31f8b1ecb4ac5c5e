// The variable and header tags (zrnSet, zrnCookie, zrnLocation) run in
// templates, and the dates of cookie expiries.
#include "engine/tags/tag_variable.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "testing/template_run.h"

namespace zrn {
namespace {

using namespace testing_support::template_run;

// Each case expects the failure text straight after the header, so no part of the refused value
// reaches the reply. The line feeds are brought in through variables, which shows that the check
// looks at the expanded text and not just at the template's.
TEST_F(TemplateRun, HeaderInjectionFailsTheTag) {
  const Case cases[] = {
      {"line feed in a Location", "<zrnSet u = \"/a\nSet-Cookie:x=1\"><zrnLocation URL=\"#u#\">", kHeader + kFailed},
      {"semicolon in a cookie value", "<zrnCookie name=a value=\"b;domain=x\">", kHeader + kFailed},
      {"equals sign in a cookie name", "<zrnCookie name=\"a=b\" value=c>", kHeader + kFailed},
      {"blank in a cookie name", "<zrnCookie name=\"a b\" value=c>", kHeader + kFailed},
      {"comma in a cookie name", "<zrnCookie name=\"a,b\" value=c>", kHeader + kFailed},
      {"line feed in an expiry", "<zrnSet e = \"x\ny\"><zrnCookie name=a value=c expires=#e#>", kHeader + kFailed},
      {"empty cookie value", "<zrnCookie name=a value=\"\">", kHeader + kFailed},
  };
  run_cases(*this, cases, std::size(cases));
}

TEST_F(TemplateRun, OverlongHeaderTextsFailRatherThanBeingCut) {
  // 1,100 characters exceed the 1,023 that a kAttributeSize buffer holds. The cookie value is read
  // into 2,048 bytes, so its case doubles the text to 2,200.
  const std::string long_text(1100, 'x');
  const std::string cases[] = {
      "a<zrnLocation URL=\"http://h/" + long_text + "\">",
      "a<zrnCookie Name=\"" + long_text + "\" Value=v>",
      "a<zrnCookie Name=n Value=\"" + long_text + long_text + "\">",
      "a<zrnCookie Name=n Value=v Expires=\"" + long_text + "\">",
  };
  for (const std::string& text : cases) {
    std::string reply = run(text);
    EXPECT_EQ(reply.find("Location:"), std::string::npos) << text.substr(0, 30);
    EXPECT_EQ(reply.find("Set-Cookie:"), std::string::npos) << text.substr(0, 30);
    // The two checks above would also pass on an empty reply; this one makes sure that the tag
    // really failed.
    EXPECT_NE(reply.find(kFailed), std::string::npos) << text.substr(0, 30) << ": " << reply.substr(0, 80);
  }
}

// Covers the error paths of zrnSet, the switching of the undefined-name check by word and by
// variable, and then list assignment with its empty and leftover elements.
TEST_F(TemplateRun, VariableTags) {
  const Case cases[] = {
      {"illegal target", "a<zrnSet #x y# = 2>b", kHeader + "aError: Illegal variable: #x y#in ZrnSet<BR>\n" + kFailed},
      {"missing equals sign", "a<zrnSet x 2>b", kHeader + "a" + kFailed},
      {"undefined names allowed", "<zrnVarExistCheck Off><zrnIf #nosuch#>a<zrnElse>b</zrnIf>", kHeader},
      {"check switched back on", "<zrnSet s = ON><zrnVarExistCheck Off><zrnVarExistCheck #s#><zrnIf #nosuch#></zrnIf>",
       kHeader + page("10810", "undefined nosuch")},
  };
  run_cases(*this, cases, std::size(cases));
  // With the check off an undefined name fails the expression without a page.
  EXPECT_EQ(ctx->run.strict_undefined, 1);

  // The list gets a, b, "" and c at 0 to 3; then x+2 is 3, so the last assignment replaces c by "z
  // 1".
  run("<zrnSet #list[]# = \",a,b,,c\"><zrnSet x = 1><zrnSet #list[x+2]# = \"z #x#\">"
      "<zrnSet q = \"\"><zrnSet #e[]# = \"\">");
  // get_variable takes the name from the buffer and writes the value over it, so each call starts
  // with a fresh copy of the name.
  auto element = [&](const char* name, int32_t index) {
    char buffer[1024];
    text_copy_bounded(buffer, sizeof buffer, name);
    return get_variable(*ctx, buffer, index, sizeof buffer) ? std::string(buffer) : std::string("(unset)");
  };
  EXPECT_EQ(element("list", 0), "a");
  EXPECT_EQ(element("list", 1), "b");
  // Two separators in a row give an element that is set but empty, unlike index 4 below, which no
  // piece reached.
  EXPECT_EQ(element("list", 2), "");
  EXPECT_EQ(element("list", 3), "z 1");
  EXPECT_EQ(element("list", 4), "(unset)");
  EXPECT_EQ(element("q", 0), "");
  EXPECT_EQ(element("e", 0), "");
  // The second list has one piece, so it replaces element 0 and leaves b and c from the first.
  run("<zrnSet #l[]# = \",a,b,c\"><zrnSet #l[]# = \",x\">");
  EXPECT_EQ(element("l", 0) + element("l", 1) + element("l", 2), "xbc");
}

TEST_F(TemplateRun, CookiesAreSeenLaterInTheRequest) {
  // K matches the stored k because cookie names are compared without regard to case, so the second
  // tag changes the value to 2 and adds no further cookie.
  run("<zrnCookie name=k value=1><zrnCookie name=K value=2><zrnSet v = #cookie.k#>");
  EXPECT_EQ(var("v"), "2");
  EXPECT_EQ(ctx->request.cookie_count, 1);
  EXPECT_EQ(std::string(ctx->cookie_headers.c_str()), "");  // sent and freed
}

// Passing the time in keeps the expected dates fixed. The cases cover day counts in both
// directions, the two words in other letter cases, and texts that must come back unchanged.
TEST(CookieExpires, ComputedDatesInTheFormBrowsersRead) {
  const time_t now = 1797501600;  // Thu, 17 Dec 2026 10:00:00 GMT
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"0", "Thu, 17 Dec 2026 10:00:00 GMT"},
      {"1", "Fri, 18 Dec 2026 10:00:00 GMT"},
      {"-1", "Wed, 16 Dec 2026 10:00:00 GMT"},
      {"now", "Wed, 16 Dec 2026 10:00:00 GMT"},
      {"NEVER", kCookieNeverDate},
      {"Sat, 01 Jan 2000 00:00:00 GMT", "Sat, 01 Jan 2000 00:00:00 GMT"},
      {"12/31/99", "12/31/99"},
      {"3650000", "3650000"},  // beyond the year 9999: stays as written
  };
  for (const auto& c : cases) {
    // 64 bytes leave ample room for a 29-character date, so an unchanged text here is not due to a
    // lack of space.
    char text[64];
    text_copy_bounded(text, sizeof text, c.in);
    cookie_expires_date_at(text, sizeof text, now);
    EXPECT_STREQ(text, c.out) << c.in;
  }
  char small[8] = "1";
  cookie_expires_date_at(small, sizeof small, now);
  EXPECT_STREQ(small, "1");  // a date that does not fit leaves the text
}

}  // namespace
}  // namespace zrn
