/*
 * Checks the request lookups, life cycle and dumps against a request filled by hand, so no
 * receiver or connection is involved. fill_request builds the awkward cases on purpose: repeated
 * names, a value without a name, markup in client text, and an upload that shares a form
 * variable's name. The dump tests use a reply without a sink and with buffering on, so the output
 * stays in the reply's chunks, where the tests join it and compare it whole.
 */
#include "proto/request.h"

#include <gtest/gtest.h>

#include <string>

namespace zrn {
namespace {

// A request carrying a few fields, variables, cookies and uploads.
void fill_request(Request& r) {
  // The slots are given as plain item numbers: 1 is server_software, 12 referer, 15 remote_addr
  // and 21 http_user_agent. The tests then reach them by name, which also checks the field table.
  text_assign(r.cgi_text[1], "Srv/1.0");
  text_assign(r.cgi_text[12], "http://ref/");
  text_assign(r.cgi_text[15], "10.0.0.7");
  text_assign(r.cgi_text[21], "<agent & \"x\">");
  r.server_port = 8080;
  // Negative, so that the sign is seen to survive both the lookup and the dump.
  r.content_length = -5;
  // Indexes 0 and 1 become URL variables, 2 to 5 form variables. "id" occurs on both sides of the
  // split, and "ID" differs from its neighbour only in case.
  const char* names[] = {"id", "ID", "name", "id", nullptr, "last"};
  const char* values[] = {"7", "8", "Smith", "form-id", "orphan", "<b>"};
  for (int i = 0; i < 6; ++i) {
    // Index 4 keeps a null name, which is not the same as an empty one: a search for "" must not
    // find "orphan".
    if (names[i]) text_assign(r.variables.slot(i)->name, names[i]);
    text_assign(r.variables.slot(i)->value, values[i]);
  }
  r.url_count = 2;
  r.variable_count = 6;
  text_assign(r.cookies.slot(0)->name, "session");
  text_assign(r.cookies.slot(0)->value, "a&b");
  r.cookie_count = 1;
  text_assign(r.uploads.slot(0)->name, "attach");
  text_assign(r.uploads.slot(0)->value, "report.txt");
  text_assign(r.uploads.slot(0)->temp_name, "\\Temp\\zrnxAbc");
  // Shares its name with the form variable at index 2, so a lookup of "name" must give "Smith" and
  // not this value.
  text_assign(r.uploads.slot(1)->name, "name");
  text_assign(r.uploads.slot(1)->value, "upload-shadowed");
  r.upload_count = 2;
}

TEST(RequestLookup, Lookups) {
  Request r;
  fill_request(r);
  using Lookup = int (*)(const Request&, char*, int32_t);
  struct Case {
    Lookup lookup;
    const char* name;
    // The size told to the lookup, which may be less than the real buffer: 5 leaves room for
    // "10.0" and the terminator.
    int32_t size;
    int result;
    const char* value;
  };
  const Case cases[] = {
      {get_cgi_variable, "SERVER_PORT", 64, 1, "8080"},
      {get_cgi_variable, "server_software", 64, 1, "Srv/1.0"},
      {get_cgi_variable, "Referer", 64, 1, "http://ref/"},
      {get_cgi_variable, "content_length", 64, 1, "-5"},
      {get_cgi_variable, "number_of_processors", 64, 1, "0"},
      {get_cgi_variable, "http_host", 64, 1, ""},           // not carried: empty
      {get_cgi_variable, "remote_addr", 5, 1, "10.0"},      // cut to the buffer
      {get_cgi_variable, "document_root", 64, 0, "document_root"},
      {get_cgi_variable, "unnamed", 64, 0, "unnamed"},
      {get_url_variable, "ID", 64, 1, "7"},                 // first match wins
      {get_url_variable, "name", 64, 0, "name"},            // a form variable
      {get_form_variable, "name", 64, 1, "Smith"},
      {get_form_variable, "id", 64, 1, "form-id"},
      {get_form_variable, "ATTACH", 64, 1, "report.txt"},   // an upload's value
      {get_form_variable, "missing", 64, 0, "missing"},
      {get_form_variable, "", 64, 0, ""},                   // a slot without a name never matches
  };
  for (const Case& c : cases) {
    char buffer[64];
    // Each case needs its name written afresh, since a successful lookup replaces it with the
    // value.
    text_copy_bounded(buffer, sizeof buffer, c.name);
    EXPECT_EQ(c.lookup(r, buffer, c.size), c.result) << c.name;
    // For the cases with result 0 the expected value is the name itself, which proves that a
    // failed lookup leaves the buffer alone.
    EXPECT_STREQ(buffer, c.value) << c.name;
  }
  char count[8];
  EXPECT_EQ(num_submitted_vars(r, count, sizeof count), 1);
  EXPECT_STREQ(count, "6");
  EXPECT_EQ(num_submitted_url_vars(r, count, sizeof count), 1);
  EXPECT_STREQ(count, "2");
}

// Declares 512 variables but stores one. The search for "b" must end without a match instead of
// running through entries that were never stored, and "A" must still find the stored "a".
TEST(RequestLookup, CountsBeyondTheFilledSlotsFindNothing) {
  Request r;
  text_assign(r.variables.slot(0)->name, "a");
  text_assign(r.variables.slot(0)->value, "1");
  r.url_count = 0;
  r.variable_count = kMaxVariables;
  char buffer[16] = "b";
  EXPECT_EQ(get_form_variable(r, buffer, sizeof buffer), 0);
  text_copy_bounded(buffer, sizeof buffer, "A");
  EXPECT_EQ(get_form_variable(r, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "1");
}

// request_free and request_init are checked apart, because only the latter resets the counts and
// integers. The reply is reset by its own reply_init; neither request call touches it.
TEST(RequestLookup, InitAndFreeEmptyEverything) {
  Request r;
  fill_request(r);
  Reply reply;
  reply.buffering = 1;
  emit_text(reply, "held");
  request_free(r);
  EXPECT_TRUE(r.cgi_text[1].is_null());
  // Index 5 was filled before the free; reading it afterwards must give an empty entry, although
  // the table has been cleared.
  EXPECT_TRUE(r.variables[5].value.is_null());
  EXPECT_TRUE(r.uploads[0].temp_name.is_null());
  reply_init(reply);
  EXPECT_TRUE(reply.chunks.empty());
  request_init(r);
  EXPECT_EQ(reply.buffering, 0);
  EXPECT_EQ(r.variable_count, 0);
  EXPECT_EQ(r.server_port, 0);
  EXPECT_STREQ(reply.send_buffer, "");
}

TEST(RequestDump, DumpsInOrderAndEscapesClientText) {
  Request r;
  fill_request(r);
  Reply reply;
  // Without a sink nothing can be sent, so the text has to be held in the chunks to be read back.
  reply.buffering = 1;
  dump_cgi_variables(r, reply);
  dump_form_variables(r, reply);
  dump_cookie_variables(r, reply);
  std::string out;
  for (const OutputChunk* c = reply.chunks.head(); c; c = c->next.get()) out += c->text;
  // Referer was filled but does not appear, as the dump order leaves it out. NUMBER_OF_PROCESSORS
  // appears with 0 although it was never set, while text fields that were not carried have no
  // line.
  EXPECT_EQ(out,
            "<BR><B>The CGI Variables:</B><BR>"
            "SERVER_SOFTWARE=Srv/1.0<BR>"
            "SERVER_PORT=8080<BR>"
            "HTTP_USER_AGENT=&lt;agent &amp; &quot;x&quot;&gt;<BR>"
            "NUMBER_OF_PROCESSORS=0<BR>"
            "REMOTE_ADDR=10.0.0.7<BR>"
            "CONTENT_LENGTH=-5<BR>"
            "<BR><B>The URL and Form Variables:</B><BR>"
            "id=7<BR>ID=8<BR>name=Smith<BR>id=form-id<BR>=orphan<BR>last=&lt;b&gt;<BR>"
            "<BR><B>The Cookie Variables:</B><BR>"
            "session=a&amp;b<BR>");
}

TEST(RequestDump, LongValuesAreEscapedWhole) {
  Request r;
  std::string value;
  // The 1,200 characters grow to 2,400 once each "<" becomes "&lt;". With heading, name and line
  // end the dump is 2,442 characters, which spans three chunks of at most 1,023, so a value cut at
  // a chunk's edge would show up here.
  for (int i = 0; i < 400; ++i) value += "a<b";
  text_assign(r.cookies.slot(0)->name, "c");
  text_assign(r.cookies.slot(0)->value, value.c_str());
  r.cookie_count = 1;
  Reply reply;
  reply.buffering = 1;
  dump_cookie_variables(r, reply);
  std::string out;
  for (const OutputChunk* c = reply.chunks.head(); c; c = c->next.get()) out += c->text;
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += "a&lt;b";
  EXPECT_EQ(out, "<BR><B>The Cookie Variables:</B><BR>c=" + expected + "<BR>");
}

}  // namespace
}  // namespace zrn
