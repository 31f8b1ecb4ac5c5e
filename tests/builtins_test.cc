// The built-in functions through the real zrnxsvr: in zrnIf conditions,
// zrnSet values and printed page text, with URL and form variables, a real
// upload, the strict undefined-name check, and default file names.
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {
namespace {

// Runs templates through a real server process and checks the replies, with a fresh server and
// site folder for each test. SetUp must point TEMP and TMP at folders of the site and write the
// configuration before it starts the server, because the child process takes its environment at
// the start. A test passes template text to run, which writes the file and hands over to request;
// request sends it through zrnxreq and returns the reply text that the test searches. Calling
// request alone repeats a template already written, on the same server and with the files that
// earlier requests left. TearDown stops the server and puts both variables back.
class BuiltinServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    const std::string& site = server_->site();
    std::filesystem::create_directories(site + "/default");
    std::filesystem::create_directories(site + "/uploads");
    // An empty string stands for a variable that was not set, as a std::string cannot be built
    // from a null pointer; restore unsets the variable in that case.
    saved_temp_ = getenv("TEMP") ? getenv("TEMP") : "";
    saved_tmp_ = getenv("TMP") ? getenv("TMP") : "";
    setenv("TEMP", (site + "/default").c_str(), 1);
    setenv("TMP", (site + "/uploads").c_str(), 1);
    // The logical folder \temp leads to the same uploads folder as TMP, so an uploaded temporary
    // file has a logical name that templates can use.
    server_->write_ini({{"File IO", "FileIOLogicalPath1=\\temp\nFileIOPhysicalPath1=" + site +
                                        "/uploads\nFileRead1=1\nFileWrite1=1\n"}});
    server_->write_file("config/zrnx_msg.ini",
                        "[ErrorMsg]\n10810c=undefined #CurVarName__#\n12080c=tag failed\n");
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override {
    // A failed expectation does not leave the function, so the environment is restored even when
    // the server ends badly.
    EXPECT_EQ(server_->stop(SIGTERM), 0);
    restore("TEMP", saved_temp_);
    restore("TMP", saved_tmp_);
    if (HasFailure()) std::cerr << "The server's log:\n" << server_->read_log();
  }
  static void restore(const char* name, const std::string& value) {
    if (value.empty()) unsetenv(name);
    else setenv(name, value.c_str(), 1);
  }

  // Writes the template and runs it through zrnxreq with its further
  // arguments.
  std::string run(const std::string& name, const std::string& text, std::vector<std::string> args = {}) {
    server_->write_file("templates/" + name + ".zrm", text);
    return request(name, std::move(args));
  }
  std::string request(const std::string& name, std::vector<std::string> args = {}) {
    // The template option goes in front of the caller's arguments; -T /t/text names the file that
    // run wrote as templates/text.zrm.
    args.insert(args.begin(), {"-T", "/t/" + name});
    // Starts at -1 so that a status that was never filled in cannot pass for success.
    int status = -1;
    std::string reply = server_->zrnxreq(false, args, &status);
    EXPECT_EQ(status, 0) << reply;
    return reply;
  }

  std::unique_ptr<ServerProcess> server_;
  std::string saved_temp_;
  std::string saved_tmp_;
};

TEST_F(BuiltinServer, EachTextBuiltInInAConditionAValueAndPageText) {
  // Each call with its value; the template tests it in a zrnIf, stores it
  // with zrnSet and prints both.
  const std::map<std::string, std::string> calls = {
      {"Len(form.word)", "5"},
      {"StrCat(form.word, \"-\", 1)", "hello-1"},
      {"StrReplace(form.word, \"l\", \"L\")", "heLLo"},
      {"InStr(form.word, \"l\")", "3"},
      {"Left(form.word, 2)", "he"},
      {"Right(form.word, 3)", "llo"},
      {"Mid(form.word, 2, 3)", "ell"},
      {"UCase(form.word)", "HELLO"},
      {"LCase(\"ABC\")", "abc"},
      {"Asc(form.word)", "104"},
      {"Chr(72)", "H"},
      {"Trim(\"  t  \")", "t"},
      {"LTrim(\"  t\")", "t"},
      {"RTrim(\"t  \")", "t"},
      {"URLEncodedFormat(\"a b&c\")", "a+b%26c"},
      {"StripCR(form.word)", "hello"},
      {"ParagraphFormat(form.word)", "hello<P>"},
      {"HTMLEditFormat(\"a<b\")", "a&lt;b"},
      {"ArrayCount(list)", "2"},
      {"Escape(a, b)", "a, b"},
      {"PreserveSingleQuotes(form.word)", "hello"},
      {"ParameterExists(form.word)", "1"},
      {"SubmittedValue(2)", "hello"},
      {"NumSubmittedVars", "2"},
  };
  std::string text = "<zrnSet #list[1]# = a><zrnSet #list[2]# = b>";
  // Both loops walk the map in its sorted key order, so a number means the same call in each.
  // ArrayCount(list) sorts first and gets 0: its value 2 must show as [yes 0] and (0:2|2).
  int n = 0;
  for (const auto& [call, value] : calls) {
    std::string v = std::to_string(n++);
    text += "<zrnSet v" + v + " = #" + call + "#><zrnIf #" + call + " eq \"" + value + "\"#>[yes " + v +
            "]<zrnElse>[no " + v + "]</zrnIf><zrnPrint>(" + v + ":#v" + v + "#|#" + call + "#)</zrnPrint>\n";
  }
  // The request's template counts as the first submitted variable and word as the second, hence 2
  // for NumSubmittedVars and hello for SubmittedValue(2).
  std::string reply = run("text", text, {"word=hello"});
  n = 0;
  for (const auto& [call, value] : calls) {
    std::string v = std::to_string(n++);
    EXPECT_NE(reply.find("[yes " + v + "]"), std::string::npos) << call << "\n" << reply;
    EXPECT_NE(reply.find("(" + v + ":" + value + "|" + value + ")"), std::string::npos) << call << "\n" << reply;
  }
  EXPECT_EQ(reply.find("[no]"), std::string::npos) << reply;
}

TEST_F(BuiltinServer, SubmittedNamesAndValuesOfUrlAndFormVariables) {
  std::string reply = run("submitted",
                          "<zrnSet i = 1><zrnWhile #i lte NumSubmittedVars#>"
                          "<zrnPrint>[#SubmittedName(i)#=#SubmittedValue(i)#]</zrnPrint><zrnSet i = #i + 1#>"
                          "</zrnWhile><zrnPrint>url=#NumSubmittedUrlVars#</zrnPrint>",
                          {"-u", "a=1", "-u", "b=it's", "-f", "c=3"});
  // The template name, a and b make up the three URL variables; c is a form variable and is listed
  // after them.
  EXPECT_NE(reply.find("[template=/t/submitted][a=1][b=it's][c=3]url=3"), std::string::npos) << reply;
  // An index beyond the variables fails the call like an undefined name.
  reply = run("beyond", "<zrnSet x = #SubmittedName(5)#>after", {"-f", "c=3"});
  // Only template and c were submitted, so index 5 has no entry, and the text behind the failing
  // zrnSet must not appear.
  EXPECT_EQ(reply.find("after"), std::string::npos) << reply;
}

TEST_F(BuiltinServer, UploadFileNamesTheUploadedTemporaryFile) {
  const std::string source = server_->site() + "/report.txt";
  std::ofstream(source) << "uploaded bytes";
  // The field is sent as Attach and read as attach, so its name has to match without regard to
  // case. No file is sent for other, which must give none.
  std::string reply = run("upload",
                          "<zrnPrint>[#UploadFile(attach)#][#form.attach#]</zrnPrint>"
                          "<zrnIf #ParameterExists(UploadFile(other))#>other<zrnElse>none</zrnIf>",
                          {"-F", "Attach=" + source});
  const std::string marker = "[\\Temp\\";
  size_t at = reply.find(marker);
  // The positions below are computed from this one, so the test cannot go on without it.
  ASSERT_NE(at, std::string::npos) << reply;
  size_t end = reply.find(']', at);
  // Takes what stands between the marker and the closing bracket: with at 10, end 25 and a marker
  // of 7 characters, the name is the 8 characters from 17.
  std::string name = reply.substr(at + marker.size(), end - at - marker.size());
  EXPECT_EQ(name.rfind("zrnx", 0), 0u) << reply;
  EXPECT_NE(reply.find("][report.txt]"), std::string::npos) << reply;
  EXPECT_NE(reply.find("none"), std::string::npos) << reply;
  // The file is opened after the reply has come, so the upload must still be on disk by then.
  std::ifstream in(server_->site() + "/uploads/" + name);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "uploaded bytes");
}

TEST_F(BuiltinServer, ParameterExistsWithTheStrictCheckOn) {
  // The & joins the two results as text: 0 for the undefined phone and 1 for the literal give 01.
  // The plain #phone# stands last because it raises the error.
  std::string reply = run("exists",
                          "<zrnIf #ParameterExists(form.email)#>has email<zrnElse>no email</zrnIf>"
                          "<zrnSet p = #ParameterExists(phone) & ParameterExists(\"x\")#><zrnPrint>[#p#]</zrnPrint>"
                          "<zrnPrint>#phone#</zrnPrint>",
                          {"email=x@example.org"});
  EXPECT_NE(reply.find("has email[01]"), std::string::npos) << reply;
  // Outside ParameterExists the strict check reports the name.
  EXPECT_NE(reply.find("undefined phone"), std::string::npos) << reply;
  reply = request("exists");
  EXPECT_NE(reply.find("no email[01]"), std::string::npos) << reply;
}

TEST_F(BuiltinServer, DefaultFileNameTwiceGivesTwoFiles) {
  std::string reply = run("default", "<zrnSet a = #DefaultFileName#><zrnSet b = #DefaultFileName()#>"
                                     "<zrnPrint>[#a#][#b#]</zrnPrint>");
  const std::string folder = server_->site() + "/default/";
  // The two spaces before the digit belong to the file name.
  EXPECT_NE(reply.find("[" + folder + "file  0.dat][" + folder + "file  1.dat]"), std::string::npos) << reply;
  EXPECT_TRUE(std::filesystem::exists(folder + "file  0.dat"));
  EXPECT_TRUE(std::filesystem::exists(folder + "file  1.dat"));
  // The same server goes on with 2 and 3, as the files of the first request still exist.
  reply = request("default");
  EXPECT_NE(reply.find("[" + folder + "file  2.dat][" + folder + "file  3.dat]"), std::string::npos) << reply;
}

}  // namespace
}  // namespace zrn::test
