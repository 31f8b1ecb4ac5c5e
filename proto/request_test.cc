#include "proto/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/socket.h"
#include "proto/packet.h"
#include "proto/receive.h"

namespace zrn {
namespace {

// A request whose transport is one end of a local socket pair; the test
// reads what the request sent from the other end.
class RequestOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socket_pair(server_, client_), 1);
    r_.pipe = server_.fd();
  }

  // Every packet sent so far (the server end is closed first).
  std::vector<std::string> sent_packets() {
    server_.close();
    std::vector<std::string> packets;
    PacketBlock block;
    for (int32_t n; (n = pipe_recv_packet(client_.fd(), block)) >= 0;)
      packets.emplace_back(block.get(), static_cast<size_t>(n));
    return packets;
  }

  // The body texts of the sent body pairs, checking the pairing.
  std::vector<std::string> sent_bodies() {
    std::vector<std::string> packets = sent_packets(), bodies;
    for (size_t i = 0; i < packets.size(); i += 2) {
      EXPECT_EQ(packets[i], "__Body");
      if (i + 1 < packets.size()) bodies.push_back(packets[i + 1]);
    }
    return bodies;
  }

  std::string buffered() const { return std::string(r_.send_buffer, static_cast<size_t>(r_.send_used)); }

  Socket server_, client_;
  Request r_;
};

TEST_F(RequestOutput, SendBufferBoundaries) {
  struct Case {
    size_t before;                    // characters already in the buffer
    size_t added;                     // length of the emitted text
    std::vector<size_t> sent_bodies;  // lengths of the body pairs sent
    size_t left;                      // characters left in the buffer
  };
  const Case cases[] = {
      {0, 3, {}, 3},
      {1000, 30, {1000}, 30},
      {0, 1500, {0, 1500}, 0},
      {1023, 1, {1023}, 1},
      {1023, 0, {}, 1023},
      {1, 1022, {}, 1023},
      {1, 1023, {1}, 1023},
      {0, 1024, {0, 1024}, 0},
      {500, 1024, {500, 1024}, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    request_init(r_);
    r_.pipe = server_.fd();
    std::string first(c.before, 'a'), second(c.added, 'b');
    if (c.before > 0) {
      ASSERT_EQ(send_buffered(r_, first.c_str()), 1);
    }
    ASSERT_EQ(send_buffered(r_, second.c_str()), 1);
    EXPECT_EQ(r_.send_used, static_cast<int32_t>(c.left));
    std::string whole = first + second;
    EXPECT_EQ(buffered(), whole.substr(whole.size() - c.left));
    std::vector<size_t> lengths;
    std::string sent;
    for (const std::string& body : sent_bodies()) {
      lengths.push_back(body.size());
      sent += body;
    }
    EXPECT_EQ(lengths, c.sent_bodies) << c.before << "+" << c.added;
    EXPECT_EQ(sent + buffered(), whole);
  }
}

TEST_F(RequestOutput, FailedSendKeepsTheBuffer) {
  ASSERT_EQ(send_buffered(r_, std::string(1000, 'k').c_str()), 1);
  client_.close();
  EXPECT_EQ(send_buffered(r_, std::string(100, 'n').c_str()), 0);
  EXPECT_EQ(buffered(), std::string(1000, 'k'));
  emit_text(r_, std::string(100, 'n').c_str());  // ignored, tried again
  EXPECT_EQ(r_.send_used, 1000);
}

TEST_F(RequestOutput, HeldTextFillsChunksOf1023) {
  r_.buffering = 1;
  emit_text(r_, std::string(2500, 'h').c_str());
  std::vector<int32_t> used;
  for (const OutputChunk* c = r_.chunks.head(); c; c = c->next.get()) {
    used.push_back(c->used);
    EXPECT_EQ(std::string(c->text), std::string(static_cast<size_t>(c->used), 'h'));
  }
  EXPECT_EQ(used, (std::vector<int32_t>{1023, 1023, 454}));
  emit_text(r_, std::string(600, 'i').c_str());
  used.clear();
  for (const OutputChunk* c = r_.chunks.head(); c; c = c->next.get()) used.push_back(c->used);
  EXPECT_EQ(used, (std::vector<int32_t>{1023, 1023, 1023, 31}));
  EXPECT_EQ(r_.send_used, 0);
  EXPECT_TRUE(sent_packets().empty());
}

TEST_F(RequestOutput, FlushSendsHeldTextOnceInOrder) {
  r_.buffering = 1;
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
  emit_text(r_, text.c_str());
  r_.buffering = 0;
  emit_text(r_, "Content-type: text/html\n\n");
  chunk_flush(r_);
  chunk_flush(r_);  // nothing left to send
  EXPECT_TRUE(r_.chunks.empty());
  end_reply(r_);
  std::vector<std::string> packets = sent_packets();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back(), "__EndReply");
  packets.pop_back();
  std::string all;
  for (size_t i = 1; i < packets.size(); i += 2) all += packets[i];
  EXPECT_EQ(all, "Content-type: text/html\n\n" + text);
}

TEST_F(RequestOutput, FlushWhileStillHoldingKeepsTheTextHeld) {
  r_.buffering = 1;
  emit_text(r_, std::string(3000, 'x').c_str());
  chunk_flush(r_);  // buffering still on: the text is held again, not looped over
  int32_t total = 0;
  for (const OutputChunk* c = r_.chunks.head(); c; c = c->next.get()) total += c->used;
  EXPECT_EQ(total, 3000);
  EXPECT_TRUE(sent_packets().empty());
}

TEST_F(RequestOutput, HeaderAndFooter) {
  write_content_type_header(r_, 0);
  write_content_type_header(r_, 1);
  write_html_footer(r_);
  EXPECT_EQ(buffered(), "Content-type: text/html\nContent-type: text/html\n\n</HTML>");
}

// A request carrying a few fields, variables, cookies and uploads.
void fill_request(Request& r) {
  text_assign(r.cgi_text[1], "Srv/1.0");
  text_assign(r.cgi_text[12], "http://ref/");
  text_assign(r.cgi_text[15], "10.0.0.7");
  text_assign(r.cgi_text[21], "<agent & \"x\">");
  r.server_port = 8080;
  r.content_length = -5;
  const char* names[] = {"id", "ID", "name", "id", nullptr, "last"};
  const char* values[] = {"7", "8", "Smith", "form-id", "orphan", "<b>"};
  for (int i = 0; i < 6; ++i) {
    if (names[i]) text_assign(r.variables[i].name, names[i]);
    text_assign(r.variables[i].value, values[i]);
  }
  r.url_count = 2;
  r.variable_count = 6;
  text_assign(r.cookies[0].name, "session");
  text_assign(r.cookies[0].value, "a&b");
  r.cookie_count = 1;
  text_assign(r.uploads[0].name, "attach");
  text_assign(r.uploads[0].value, "report.txt");
  text_assign(r.uploads[0].temp_name, "\\Temp\\zrnxAbc");
  text_assign(r.uploads[1].name, "name");
  text_assign(r.uploads[1].value, "upload-shadowed");
  r.upload_count = 2;
}

TEST(RequestLookup, Lookups) {
  Request r;
  fill_request(r);
  using Lookup = int (*)(const Request&, char*, int32_t);
  struct Case {
    Lookup lookup;
    const char* name;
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
    text_copy_bounded(buffer, sizeof buffer, c.name);
    EXPECT_EQ(c.lookup(r, buffer, c.size), c.result) << c.name;
    EXPECT_STREQ(buffer, c.value) << c.name;
  }
  char count[8];
  EXPECT_EQ(num_submitted_vars(r, count, sizeof count), 1);
  EXPECT_STREQ(count, "6");
  EXPECT_EQ(num_submitted_url_vars(r, count, sizeof count), 1);
  EXPECT_STREQ(count, "2");
}

TEST(RequestLookup, CountsBeyondTheFilledSlotsFindNothing) {
  Request r;
  text_assign(r.variables[0].name, "a");
  text_assign(r.variables[0].value, "1");
  r.url_count = 0;
  r.variable_count = kMaxVariables;
  char buffer[16] = "b";
  EXPECT_EQ(get_form_variable(r, buffer, sizeof buffer), 0);
  text_copy_bounded(buffer, sizeof buffer, "A");
  EXPECT_EQ(get_form_variable(r, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "1");
}

TEST(RequestLookup, IsSubmittedVariable) {
  Request r;
  fill_request(r);
  EXPECT_EQ(is_submitted_variable(r, "#name#"), 1);
  EXPECT_EQ(is_submitted_variable(r, "#ID#"), 1);
  EXPECT_EQ(is_submitted_variable(r, "last"), 1);
  EXPECT_EQ(is_submitted_variable(r, "#attach#"), 0);  // uploads do not count
  EXPECT_EQ(is_submitted_variable(r, "#other#"), 0);
  EXPECT_EQ(is_submitted_variable(r, std::string(5000, 'n').c_str()), 0);
}

TEST(RequestLookup, InitAndFreeEmptyEverything) {
  Request r;
  fill_request(r);
  r.buffering = 1;
  emit_text(r, "held");
  request_free(r);
  EXPECT_TRUE(r.cgi_text[1].is_null());
  EXPECT_TRUE(r.variables[5].value.is_null());
  EXPECT_TRUE(r.uploads[0].temp_name.is_null());
  EXPECT_TRUE(r.chunks.empty());
  request_init(r);
  EXPECT_EQ(r.buffering, 0);
  EXPECT_EQ(r.variable_count, 0);
  EXPECT_EQ(r.server_port, 0);
  EXPECT_STREQ(r.send_buffer, "");
}

TEST(RequestDump, DumpsInOrderAndEscapesClientText) {
  Request r;
  fill_request(r);
  r.buffering = 1;
  dump_cgi_variables(r);
  dump_form_variables(r);
  dump_cookie_variables(r);
  std::string out;
  for (const OutputChunk* c = r.chunks.head(); c; c = c->next.get()) out += c->text;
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
  for (int i = 0; i < 400; ++i) value += "a<b";
  text_assign(r.cookies[0].name, "c");
  text_assign(r.cookies[0].value, value.c_str());
  r.cookie_count = 1;
  r.buffering = 1;
  dump_cookie_variables(r);
  std::string out;
  for (const OutputChunk* c = r.chunks.head(); c; c = c->next.get()) out += c->text;
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += "a&lt;b";
  EXPECT_EQ(out, "<BR><B>The Cookie Variables:</B><BR>c=" + expected + "<BR>");
}

}  // namespace
}  // namespace zrn
