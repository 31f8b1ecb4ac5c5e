// Template paths, expressions and block tags through the real zrnxsvr: a
// client names only templates inside the template folder, and a page that
// computes with submitted values shows its result in a Location header.
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {
namespace {

class TemplateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    const std::string& site = server_->site();
    server_->write_file("config/zrnx_msg.ini",
                        "[ErrorMsg]\n10220c=not found\n10810c=undefined #CurVarName__#\n"
                        "12080c=tag failed\n12100c=invalid #CurVarName__#\n");
    std::filesystem::create_directories(site + "/templatesx");
    server_->write_file("templates/page.zrm", "the page");
    server_->write_file("files/secret.zrm", "secret text");
    server_->write_file("templatesx/page.zrm", "sibling folder");
    std::filesystem::create_symlink(site + "/files/secret.zrm", site + "/templates/link.zrm");
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override {
    EXPECT_EQ(server_->stop(SIGTERM), 0);
    if (HasFailure()) std::cerr << "The server's log:\n" << server_->read_log();
  }

  std::string request(const std::string& name, std::vector<std::pair<std::string, std::string>> form = {}) {
    CgiRequest request = CgiRequest::for_template(name);
    for (auto& [field, value] : form) request.with_variable(field, value);
    Reply reply = server_->request_tcp(request);
    EXPECT_TRUE(reply.ended) << name;
    return reply.text;
  }

  std::unique_ptr<ServerProcess> server_;
};

TEST_F(TemplateServer, ClientNamesStayInsideTheTemplateFolder) {
  EXPECT_NE(request("/t/page").find("the page"), std::string::npos);
  // A parent folder, a link out of the folder and a folder whose name only
  // begins like the logical path are not found.
  for (const char* name : {"/t/../templates/page", "/t/../files/secret", "/t/link", "/tx/page"}) {
    std::string reply = request(name);
    EXPECT_NE(reply.find("Error Code = 10220"), std::string::npos) << name << ": " << reply;
    EXPECT_EQ(reply.find("secret text"), std::string::npos) << name;
    EXPECT_EQ(reply.find("sibling folder"), std::string::npos) << name;
  }
}

TEST_F(TemplateServer, IncludedPathsWithExpressionsStayInsideToo) {
  server_->write_file("templates/inc.zrm", "<zrnSet p = #form.p#>[<zrnInclude template=\"/t/#p#\">]");
  EXPECT_NE(request("/t/inc", {{"p", "page"}}).find("[the page]"), std::string::npos);
  for (const char* p : {"link", "../files/secret"}) {
    std::string reply = request("/t/inc", {{"p", p}});
    EXPECT_NE(reply.find("Error Code = 10220"), std::string::npos) << p << ": " << reply;
    EXPECT_EQ(reply.find("secret text"), std::string::npos) << p;
  }
}

TEST_F(TemplateServer, ExpressionsAndBlocksComputeWithSubmittedValues) {
  server_->write_file("templates/sum.zrm",
                      "<zrnSet s = 0><zrnFor i = 1 to #n#><zrnSet s = #s + i * 2#></zrnFor>"
                      "<zrnSelectCase #s gt 10#><zrnCase 1><zrnLocation URL=\"/big?s=#s#&amp;r=#s / 4#\">"
                      "<zrnCaseElse><zrnLocation URL=\"/small?s=#s#\"></zrnSelectCase>");
  EXPECT_EQ(request("/t/sum", {{"n", "3"}}).find("Location:/big?s=12&amp;r=3.000000000000\n\n"), 0u);
  EXPECT_EQ(request("/t/sum", {{"n", "2"}}).find("Location:/small?s=6\n\n"), 0u);
  // A bound that is no number is error 12100; an undefined name is 10810.
  EXPECT_NE(request("/t/sum", {{"n", "x"}}).find("Error Code = 12100: invalid #n#"), std::string::npos);
  EXPECT_NE(request("/t/sum").find("Error Code = 10810: undefined n"), std::string::npos);
}

}  // namespace
}  // namespace zrn::test
