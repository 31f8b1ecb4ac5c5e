// The template cache through the real zrnxsvr: a template read once is
// served from memory only while its file is unchanged; a file changed on
// disk, a refresh, code files of zrnEval and the templates of an include
// chain are read again when they change, also while many requests run at
// once. Compiled pages give the same page and the same trace lines on
// every run as on the run that compiled them.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {
namespace {

namespace fs = std::filesystem;

// Load per client thread of the concurrent test: fewer where the
// sanitizers slow each request down.
#ifndef ZARNEX_CACHE_LOAD_PAGES
#define ZARNEX_CACHE_LOAD_PAGES 60
#endif

class TemplateCacheServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    const std::string& site = server_->site();
    server_->write_ini({{"File IO", "FileIOLogicalPath1=\\files\nFileIOPhysicalPath1=" + site +
                                        "/files\nFileRead1=1\nFileWrite1=1\n"}});
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override {
    EXPECT_EQ(server_->stop(SIGTERM), 0);
    if (HasFailure()) std::cerr << "The server's log:\n" << server_->read_log();
  }

  // Writes a file and dates it back, so that the cache keeps its text (a
  // file changed within the last seconds is always read anew); the server
  // helper writes a new file and renames it over the old one.
  void write_settled(const std::string& relative, const std::string& text, int seconds_ago = 60) {
    server_->write_file(relative, text);
    fs::last_write_time(server_->site() + "/" + relative,
                        fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
  }
  // Writes over the file in place (the same inode), with the given
  // modification time.
  void overwrite_in_place(const std::string& relative, const std::string& text, fs::file_time_type when) {
    const std::string path = server_->site() + "/" + relative;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(path, when);
  }

  std::string request(const std::string& name) {
    Reply reply = server_->request_tcp(CgiRequest::for_template(name));
    EXPECT_TRUE(reply.ended) << name << ": " << reply.failure;
    return reply.text;
  }

  std::unique_ptr<ServerProcess> server_;
};

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(TemplateCacheServer, ATemplateChangedOnDiskIsReadAgain) {
  write_settled("templates/page.zrm", "<zrnPrint>first #1 + 1#</zrnPrint><!-- gone -->");
  EXPECT_TRUE(holds(request("/t/page"), "first 2"));
  EXPECT_TRUE(holds(request("/t/page"), "first 2"));  // from the cache
  // Written in place with the same size and the same modification time:
  // the change time still tells the change.
  const fs::file_time_type when = fs::last_write_time(server_->site() + "/templates/page.zrm");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  overwrite_in_place("templates/page.zrm", "<zrnPrint>other #2 + 2#</zrnPrint><!-- gone -->", when);
  std::string reply = request("/t/page");
  EXPECT_TRUE(holds(reply, "other 4")) << reply;
  EXPECT_FALSE(holds(reply, "gone"));
  // A template removed is not found, whatever was kept of it.
  fs::remove(server_->site() + "/templates/page.zrm");
  EXPECT_TRUE(holds(request("/t/page"), "10220")) << request("/t/page");
  // A link that comes to point out of the template folder is refused.
  write_settled("files/outside.zrm", "outside text");
  write_settled("templates/inside.zrm", "inside text");
  EXPECT_TRUE(holds(request("/t/linked"), "10220"));
  fs::create_symlink(server_->site() + "/templates/inside.zrm", server_->site() + "/templates/linked.zrm");
  EXPECT_TRUE(holds(request("/t/linked"), "inside text"));
  fs::remove(server_->site() + "/templates/linked.zrm");
  fs::create_symlink(server_->site() + "/files/outside.zrm", server_->site() + "/templates/linked.zrm");
  EXPECT_FALSE(holds(request("/t/linked"), "outside text"));
}

TEST_F(TemplateCacheServer, ARefreshDropsWhatWasKept) {
  const std::string& site = server_->site();
  write_settled("templates/page.zrm", "page in templates");
  fs::create_directories(site + "/others");
  write_settled("others/page.zrm", "page in others");
  EXPECT_TRUE(holds(request("/t/page"), "page in templates"));
  // The refresh maps /t to another folder: the page comes from there.
  server_->write_file("config/zrnxsvr.ini", "[Admin]\nAllowedClients=127.0.0.1\n[Template]\nTmpLogicalPath1=/t\n"
                                          "TmpPhysicalPath1=" + site + "/others\n[Log]\nLogLevel=3\nLogFilePath=" +
                                              site + "/log\n");
  server_->send_signal(SIGHUP);
  std::string reply;
  wait_until([&] { return holds(reply = request("/t/page"), "page in others"); });
  EXPECT_TRUE(holds(reply, "page in others")) << reply;
}

TEST_F(TemplateCacheServer, ZrnEvalCodeFilesFollowTheirFile) {
  write_settled("templates/eval.zrm",
                "<zrnEval CodeFile=\"\\files\\code.txt\" Ret=r><zrnPrint>[#r#]</zrnPrint>");
  write_settled("files/code.txt", "#6 * 7#");
  EXPECT_TRUE(holds(request("/t/eval"), "[42]"));
  EXPECT_TRUE(holds(request("/t/eval"), "[42]"));
  write_settled("files/code.txt", "#6 + 7#");
  std::string reply = request("/t/eval");
  EXPECT_TRUE(holds(reply, "[13]")) << reply;
}

TEST_F(TemplateCacheServer, AnIncludeChainUnderConcurrentLoadSeesWholeVersions) {
  write_settled("templates/a.zrm", "A(<zrnInclude Template=\"/t/b\">)");
  write_settled("templates/b.zrm", "B(<zrnInclude Template=\"/t/c\">)");
  write_settled("templates/c.zrm", "<zrnSet n = 0><zrnFor i = 1 to 10><zrnSet n = #n + i#></zrnFor>"
                                   "<zrnPrint>old #n#</zrnPrint>");
  EXPECT_TRUE(holds(request("/t/a"), "A(B(old 55))"));

  // One thread rewrites the end of the chain between two versions (each
  // settled, so both are kept) while clients request its head.
  const std::string versions[] = {
      "<zrnSet n = 0><zrnFor i = 1 to 10><zrnSet n = #n + i#></zrnFor><zrnPrint>old #n#</zrnPrint>",
      "<zrnSet n = 1><zrnFor i = 1 to 5><zrnSet n = #n * i#></zrnFor><zrnPrint>new #n#</zrnPrint>"};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 1; !done.load(); ++round) {
      write_settled("templates/c.zrm", versions[round % 2], 60 + round);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::atomic<int> bad{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < ZARNEX_CACHE_LOAD_PAGES; ++i) {
        Reply reply = server_->request_tcp(CgiRequest::for_template("/t/a"));
        if (!reply.ended || (!holds(reply.text, "A(B(old 55))") && !holds(reply.text, "A(B(new 120))"))) ++bad;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  done = true;
  writer.join();
  EXPECT_EQ(bad.load(), 0);

  write_settled("templates/c.zrm", versions[1], 30);
  EXPECT_TRUE(holds(request("/t/a"), "A(B(new 120))"));
}

// Blocks of every kind, nested, with branches chosen by the request (url.k):
// each branch and body is compiled when it first runs.
constexpr const char* kBlocksPage =
    "<HTML><zrnSet total = 0><zrnSet #list[]# = \",a,b,c\">\n"
    "<zrnFor i = 1 to 6><zrnIf #i % 2 eq 0#>[e<zrnPrint>#i#</zrnPrint>]<zrnElseIf #i eq url.k#>[K]<zrnElse>[o]"
    "</zrnIf><zrnSet total = #total + i#><zrnIf #i eq 5#><zrnExitFor></zrnIf> </zrnFor>\n"
    "<zrnSet j = 3><zrnWhile #j gt 0#><zrnSet j = #j - 1#><zrnSet #list[j]# = #\"w\" & j#></zrnWhile>"
    "<zrnFor i = 4 to 1 step -2>(#i#) </zrnFor>\n"
    "<zrnSelectCase #url.k#><zrnCase 1>one<zrnCase 3>three<zrnCaseElse>other</zrnSelectCase>\n"
    "<zrnPrint>total=#total# list=#list[0] & list[1] & list[2]#</zrnPrint></HTML>\n";

// The page kBlocksPage gives for url.k = 3.
constexpr const char* kBlocksPageFor3 =
    "<HTML>\n[o][e2][K][e4][o]\n(#i#)(#i#)\nthree\ntotal=15 list=w0w1w2</HTML>";

CgiRequest blocks_request(const std::string& k) {
  return CgiRequest::for_template("/t/blocks").with_variable("k", k).with_url_variables(2);
}

// The lines the template wrote to the log since offset (from its loading to
// the end of the request), without their thread and time prefix.
std::vector<std::string> template_lines_since(const std::string& log, size_t offset) {
  static const std::regex prefix("^TID=[0-9]+, [0-9-]+ [0-9:]+: ");
  std::vector<std::string> lines;
  std::istringstream in(log.substr(offset));
  bool in_template = false;
  for (std::string line; std::getline(in, line);) {
    line = std::regex_replace(line, prefix, "");
    if (line.rfind("CGI ending time=", 0) == 0) break;
    if (in_template && line != "---End All---") lines.push_back(line);
    in_template = in_template || line.rfind("Loaded template file: ", 0) == 0;
  }
  return lines;
}

TEST_F(TemplateCacheServer, CompiledBlocksGiveTheFirstRunsPageAndTraceEveryTime) {
  write_settled("templates/blocks.zrm", kBlocksPage);
  std::map<std::string, std::vector<std::string>> first_trace;
  std::map<std::string, std::string> first_page;
  for (int round = 0; round < 3; ++round) {
    for (const char* k : {"3", "1", "5", "7"}) {
      const size_t before = server_->read_log().size();
      Reply reply = server_->request_tcp(blocks_request(k));
      ASSERT_TRUE(reply.ended) << reply.failure;
      std::vector<std::string> trace = template_lines_since(server_->read_log(), before);
      if (round == 0) {
        first_trace[k] = trace;
        first_page[k] = reply.text;
        continue;
      }
      EXPECT_EQ(reply.text, first_page[k]) << "k=" << k;
      EXPECT_EQ(trace, first_trace[k]) << "k=" << k;
    }
  }
  EXPECT_TRUE(holds(first_page["3"], kBlocksPageFor3)) << first_page["3"];
  EXPECT_TRUE(holds(first_page["1"], "[K][e2][o][e4][o]")) << first_page["1"];
  EXPECT_TRUE(holds(first_page["7"], "[o][e2][o][e4][o]\n(#i#)(#i#)\nother")) << first_page["7"];
  // The trace holds the evaluations of the template's expressions.
  EXPECT_GT(first_trace["3"].size(), 50u);
}

TEST_F(TemplateCacheServer, OneCompiledPageServesManyClientsAtOnce) {
  write_settled("templates/blocks.zrm", kBlocksPage);
  // Sixteen clients ask for the page with branches of their own while it is
  // compiled for the first time.
  std::atomic<int> bad{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&, c] {
      const std::string k = std::to_string(1 + (c % 4) * 2);  // 1, 3, 5, 7
      for (int i = 0; i < ZARNEX_CACHE_LOAD_PAGES; ++i) {
        Reply reply = server_->request_tcp(blocks_request(k));
        bool good = reply.ended && holds(reply.text, "total=15 list=w0w1w2</HTML>");
        if (k == "3") good = good && holds(reply.text, kBlocksPageFor3);
        if (k == "5") good = good && holds(reply.text, "[o][e2][o][e4][K]\n(#i#)(#i#)\nother");
        if (!good) ++bad;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace zrn::test
