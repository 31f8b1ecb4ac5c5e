// Template variables through the real zrnxsvr: what pages compute in loops
// and assignments, where a name may also be a form or URL variable, be
// written in another case, be set by an included template or by zrnEval,
// or hold a text that reads as a number. Every page runs twice from the
// template cache (the second run reuses the compiled forms and their name
// slots) and must give the same text both times; one cached page is run by
// many clients at once. Each test runs with the trace written (log level
// 1) and without it (level 3), which take different ways to the values.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {
namespace {

namespace fs = std::filesystem;

#ifndef ZARNEX_VARIABLES_LOAD_PAGES
#define ZARNEX_VARIABLES_LOAD_PAGES 40
#endif

using Form = std::vector<std::pair<std::string, std::string>>;

class VariablesServer : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    const std::string& site = server_->site();
    server_->write_file("config/zrnxsvr.ini",
                        "[Admin]\nAllowedClients=127.0.0.1\n[Template]\nTmpLogicalPath1=/t\nTmpPhysicalPath1=" + site +
                            "/templates\n[Log]\nLogLevel=" + std::to_string(GetParam()) + "\nLogFilePath=" + site +
                            "/log\n");
    server_->write_file("config/zrnx_msg.ini", "[ErrorMsg]\n10810c=undefined #CurVarName__#\n");
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override {
    EXPECT_EQ(server_->stop(SIGTERM), 0);
    if (HasFailure()) std::cerr << "The server's log:\n" << server_->read_log();
  }

  // Writes a template dated back, so that the cache keeps it.
  void write_settled(const std::string& name, const std::string& text) {
    const std::string relative = "templates/" + name + ".zrm";
    server_->write_file(relative, text);
    fs::last_write_time(server_->site() + "/" + relative,
                        fs::file_time_type::clock::now() - std::chrono::seconds(60));
  }

  // The page's text; url variables go in the URL, form ones after them.
  std::string request(const std::string& name, const Form& url = {}, const Form& form = {}) const {
    CgiRequest request = CgiRequest::for_template("/t/" + name);
    for (const auto& [n, v] : url) request.with_variable(n, v);
    request.with_url_variables(static_cast<int>(url.size()) + 1);
    for (const auto& [n, v] : form) request.with_variable(n, v);
    Reply reply = server_->request_tcp(request);
    EXPECT_TRUE(reply.ended) << name << ": " << reply.failure;
    return reply.text;
  }

  std::unique_ptr<ServerProcess> server_;
};

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Case {
  const char* what;
  const char* page;
  Form url;
  Form form;
  const char* expected;  // a part of the page
};

TEST_P(VariablesServer, ComputedValuesAreTheSameOnEveryRun) {
  const std::vector<Case> cases = {
      {"a loop's sum",
       "<zrnSet total = 0><zrnFor i = 1 to 1000><zrnSet total = #total + i#></zrnFor>"
       "<zrnPrint>[#total# #i#]</zrnPrint>",
       {}, {}, "[500500 1001]"},
      {"steps down, literals on either side",
       "<zrnSet t = 100><zrnFor k = 10 to 1 step -3><zrnSet t = #t - k#><zrnSet u = #2 * k#></zrnFor>"
       "<zrnPrint>[#t# #u# #k#]</zrnPrint>",
       {}, {}, "[78 2 -2]"},
      {"a URL variable until the template sets its own",
       "<zrnSet a = #total + 1#><zrnSet total = 100><zrnSet b = #total + 1#>"
       "<zrnPrint>[#a# #b# #url.total#]</zrnPrint>",
       {{"total", "5"}}, {}, "[6 101 5]"},
      {"a form variable read in a loop until a pass creates the variable",
       "<zrnFor i = 1 to 3><zrnIf #i EQ 2#><zrnSet made = 7></zrnIf><zrnSet sum = #made + i#>"
       "<zrnPrint>[#sum#]</zrnPrint></zrnFor>",
       {}, {{"made", "100"}}, "[101][9][10]"},
      {"a variable created inside a loop",
       "<zrnFor i = 1 to 3><zrnSet n = #i * 2#><zrnSet m = #n + 0#></zrnFor><zrnPrint>[#n# #m#]</zrnPrint>",
       {}, {}, "[6 6]"},
      {"one variable in any case",
       "<zrnSet Total = 1><zrnSet TOTAL = #total + 1#><zrnSet total = #ToTaL * 10#>"
       "<zrnFor I = 1 to 2><zrnSet toTAL = #TOTAL + i#></zrnFor><zrnPrint>[#total# #i#]</zrnPrint>",
       {}, {}, "[23 3]"},
      {"32-bit wrap-around",
       "<zrnSet big = 2147483647><zrnSet big = #big + 1#><zrnSet low = #big - 1#><zrnSet twice = #low * 2#>"
       "<zrnSet m = -2147483647><zrnSet m = #m - 1#><zrnPrint>[#big# #low# #twice# #m#]</zrnPrint>",
       {}, {}, "[-2147483648 2147483647 -2 -2147483648]"},
      {"texts that read as numbers keep their text",
       "<zrnSet a = 007><zrnSet b = #a + 0#><zrnSet c = +5><zrnSet d = #c * 1#><zrnSet e = \"-0012\">"
       "<zrnSet f = #e - 0#><zrnSet g = #a#><zrnPrint>[#a# #b# #c# #d# #e# #f# #g#]</zrnPrint>",
       {}, {}, "[007 7 +5 5 -0012 -12 007]"},
      {"decimals, long digit texts and blanks take the general way",
       "<zrnSet d = 1.5><zrnSet d = #d + 1#><zrnSet l = 99999999999999999999><zrnSet l = #l + 1#>"
       "<zrnSet z = 000000000000000000000000000042><zrnSet z = #z + 0#><zrnSet s = \" 4\"><zrnSet s = #s + 1#>"
       "<zrnPrint>[#d# #l# #z# #s#]</zrnPrint>",
       {}, {}, "[2.500000000000 1661992960 42 5.000000000000]"},
      {"a counter and a sum printed inside the loop",
       "<zrnSet t = 0><zrnFor i = 1 to 3><zrnSet t = #t + i#><zrnPrint>(#i#:#t#)</zrnPrint></zrnFor>",
       {}, {}, "(1:1)(2:3)(3:6)"},
      {"an element without element 0 leaves the name to the URL",
       "<zrnSet #v[2]# = 5><zrnSet w = #v + 1#><zrnSet v = 1><zrnSet x = #v + 1#><zrnPrint>[#w# #x# #v[2]#]</zrnPrint>",
       {{"v", "10"}}, {}, "[11 2 5]"},
      {"variables set by zrnEval and by name",
       "<zrnSet n = 1><zrnSet code = \"##n + 40##\"><zrnEval CodeVar=#code# Ret=n><zrnSet n = #n + 1#>"
       "<zrnEval CodeVar=#code# Ret=fresh><zrnSet fresh = #fresh + 1#><zrnSet #q# = 3><zrnSet q = #Q + 1#>"
       "<zrnPrint>[#n# #fresh# #q#]</zrnPrint>",
       {}, {}, "[42 83 4]"},
      {"an included template adds to the includer's variable",
       "<zrnSet x = 1><zrnInclude Template=\"/t/adds\"><zrnSet x = #x + 1#><zrnInclude Template=\"/t/adds\">"
       "<zrnPrint>[#x# #y#]</zrnPrint>",
       {}, {}, "[4 8]"},
  };
  write_settled("adds", "<zrnSet x = #x + 1#><zrnSet y = #x * 2#>");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string name = "case" + std::to_string(i);
    write_settled(name, c.page);
    const std::string first = request(name, c.url, c.form);
    EXPECT_TRUE(holds(first, c.expected)) << c.what << ":\n" << first;
    EXPECT_EQ(request(name, c.url, c.form), first) << c.what;
  }
}

TEST_P(VariablesServer, FailuresStayTheSame) {
  // An undefined name stops the page with its error page, before and after
  // the variable exists; an empty value fails the arithmetic.
  write_settled("undefined", "<zrnSet a = #nosuch + 1#>after");
  write_settled("empty", "<zrnSet e = \"\"><zrnSet f = #e + 1#>after");
  write_settled("quoted", "<zrnSet q = \"\"\"5\"\"\"><zrnSet f = #q + 1#>after");
  for (int run = 0; run < 2; ++run) {
    std::string undefined = request("undefined");
    EXPECT_TRUE(holds(undefined, "undefined nosuch")) << undefined;
    EXPECT_FALSE(holds(undefined, "after")) << undefined;
    std::string given = request("undefined", {{"nosuch", "1"}});
    EXPECT_TRUE(holds(given, "after")) << given;
    std::string empty = request("empty");
    EXPECT_FALSE(holds(empty, "after")) << empty;
    std::string quoted = request("quoted");
    EXPECT_FALSE(holds(quoted, "after")) << quoted;
  }
}

TEST_P(VariablesServer, ManyClientsRunOneCachedPage) {
  // Each client's sum starts from its own URL variable, so a value that
  // crossed from one request to another would show.
  write_settled("sum", "<zrnSet total = #start#><zrnFor i = 1 to 200><zrnSet total = #total + i#></zrnFor>"
                       "<zrnInclude Template=\"/t/part\"><zrnPrint>[#total# #part#]</zrnPrint>");
  write_settled("part", "<zrnSet part = #total - start#><zrnSet total = #total + 0#>");
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      for (int k = 0; k < ZARNEX_VARIABLES_LOAD_PAGES; ++k) {
        const int start = c * 1000 + k;
        const std::string reply = request("sum", {{"start", std::to_string(start)}});
        const std::string expected = "[" + std::to_string(start + 20100) + " 20100]";
        if (!holds(reply, expected)) {
          if (wrong.fetch_add(1) == 0) ADD_FAILURE() << expected << " not in:\n" << reply;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(TracedAndNot, VariablesServer, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "LogLevel" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace zrn::test
