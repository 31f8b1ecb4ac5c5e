// Temporary files through the real zrnxsvr: uploads land in the \temp
// entry's folder and leave the entry as configured, old uploads and
// unfinished spool files are removed, and without a \temp entry the
// server's temporary names live in a private folder of its own.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}


// Sets a file's times to age seconds ago.
void age_file(const std::string& path, std::time_t age) {
  std::time_t then = std::time(nullptr) - age;
  timeval times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// Waits (up to kHangLimit) for the log to hold text.
bool log_shows(ServerProcess& server, const std::string& text) {
  return wait_until([&] { return server.read_log().find(text) != std::string::npos; });
}

class TempFiles : public ::testing::Test {
 protected:
  // A server whose \temp entry maps to the site's uploads folder (or none).
  void start(bool temp_entry, const std::string& mail = "") {
    const std::string& site = server_.site();
    uploads_ = site + "/uploads";
    fs::create_directories(uploads_);
    std::map<std::string, std::string> ini;
    if (temp_entry)
      ini["File IO"] = "FileIOLogicalPath1=\\temp\nFileIOPhysicalPath1=" + uploads_ + "\nFileRead1=1\nFileWrite1=1\n";
    if (!mail.empty()) ini["SMTP"] = mail;
    server_.write_ini(ini);
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override {
    if (server_.pid() > 0) {
      EXPECT_EQ(server_.stop(SIGTERM), 0);
    }
    if (HasFailure()) std::cerr << "The server's log:\n" << server_.read_log();
  }

  // Uploads text as form field f through zrnxreq; the reply.
  std::string upload(const std::string& text) {
    std::string source = server_.site() + "/source.txt";
    write_text(source, text);
    server_.write_file("templates/up.zrm", "<zrnPrint>got #form.f#</zrnPrint>");
    int status = -1;
    std::string reply = server_.zrnxreq(true, {"-T", "/t/up", "-F", "f=" + source}, &status);
    EXPECT_EQ(status, 0);
    return reply;
  }

  // What a template reads from the first line of a logical file ("closed"
  // when it cannot be opened).
  std::string read_through_template(const std::string& logical) {
    server_.write_file("templates/read.zrm",
                       "<zrnFileOpen name=\"" + logical + "\" as=h ret=ok><zrnIf #ok#>"
                       "<zrnFileGetLine file=h result=line><zrnPrint>[#line#]</zrnPrint>"
                       "<zrnElse>closed</zrnIf>");
    Reply reply = server_.request_tcp(CgiRequest::for_template("/t/read"));
    EXPECT_TRUE(reply.ended);
    size_t body = reply.text.find("\n\n");
    return body == std::string::npos ? reply.text : reply.text.substr(body + 2);
  }

  ServerProcess server_;
  std::string uploads_;
};

TEST_F(TempFiles, UploadsLandInTheTempFolderWhichStaysAsConfigured) {
  start(true);
  // A file of another program in the system's temporary folder.
  write_text(server_.site() + "/tmp/secret.txt", "not for templates\n");
  EXPECT_NE(upload("uploaded data\n").find("got source.txt"), std::string::npos);
  std::set<std::string> files = names_in(uploads_);
  ASSERT_EQ(files.size(), 1u);
  const std::string name = *files.begin();
  EXPECT_EQ(name.rfind("zrnxup", 0), 0u) << name;
  struct stat st;
  ASSERT_EQ(::stat((uploads_ + "/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // After the upload \temp still reaches its own folder, and only it.
  EXPECT_EQ(read_through_template("/temp/" + name), "[uploaded data]");
  EXPECT_EQ(read_through_template("/temp/secret.txt"), "closed");
}

TEST_F(TempFiles, HousekeepingRemovesUploadsOlderThanAnHour) {
  start(true);
  upload("first\n");
  upload("second\n");
  std::set<std::string> uploaded = names_in(uploads_);
  ASSERT_EQ(uploaded.size(), 2u);
  ASSERT_EQ(server_.stop(SIGTERM), 0);

  // One upload is two hours old, the other fresh; beside them lie a
  // GetTempFileName file and a file of the site, both old.
  const std::string old_upload = *uploaded.begin(), fresh_upload = *uploaded.rbegin();
  age_file(uploads_ + "/" + old_upload, 7200);
  write_text(uploads_ + "/zrnxAbCd1234", "a template's temporary file");
  age_file(uploads_ + "/zrnxAbCd1234", 7200);
  write_text(uploads_ + "/notes.txt", "kept");
  age_file(uploads_ + "/notes.txt", 7200);

  ASSERT_TRUE(server_.start());  // the housekeeping thread's first pass runs at once
  ASSERT_TRUE(log_shows(server_, "Removed 1 uploaded files older than an hour\n"));
  EXPECT_EQ(names_in(uploads_), (std::set<std::string>{fresh_upload, "zrnxAbCd1234", "notes.txt"}));
}

TEST_F(TempFiles, WithoutATempEntryUploadsFailWithTheReasonLogged) {
  start(false);
  std::string reply = upload("data\n");
  EXPECT_NE(reply.find("12020"), std::string::npos) << reply;
  EXPECT_NE(server_.read_log().find("Error: Upload not stored: no \\temp file access entry in zrnxsvr.ini\n"),
            std::string::npos);
  EXPECT_TRUE(names_in(uploads_).empty());
}

TEST_F(TempFiles, AnUploadThatCannotBeStoredSaysWhy) {
  start(true);
  fs::remove(uploads_);  // the \temp entry's folder is gone
  std::string reply = upload("data\n");
  EXPECT_NE(reply.find("12020"), std::string::npos) << reply;
  EXPECT_NE(server_.read_log().find("Error: Upload not stored: can't create a file in the folder of the \\temp "
                                    "entry (No such file or directory)\n"),
            std::string::npos);
}

TEST_F(TempFiles, APrivateFolderHoldsTheTemporaryNamesWithoutATempEntry) {
  start(false);
  const std::string tmp = server_.site() + "/tmp";
  std::set<std::string> made = names_in(tmp);
  ASSERT_EQ(made.size(), 1u);
  const std::string folder = tmp + "/" + *made.begin();
  EXPECT_EQ(made.begin()->rfind("zrnxsvr-", 0), 0u) << *made.begin();
  struct stat st;
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(server_.stop(SIGTERM), 0);
  EXPECT_TRUE(names_in(tmp).empty());  // removed at the end
}

TEST_F(TempFiles, TheFoldersOfKilledServersAreRemovedAtStartAndNothingElse) {
  const std::string tmp = server_.site() + "/tmp";
  const std::string outside = server_.site() + "/outside";
  fs::create_directories(outside);
  write_text(outside + "/kept.txt", "not the server's");
  // A running server that shares the temporary folder.
  ServerProcess live;
  live.set_environment({"TMP=" + tmp});
  ASSERT_TRUE(live.start());
  const std::string live_prefix = "zrnxsvr-" + std::to_string(live.pid()) + "-";
  ASSERT_EQ(names_in(tmp).size(), 1u);
  ASSERT_EQ(names_in(tmp).begin()->rfind(live_prefix, 0), 0u);

  // A server killed with its folder holding a file and a link to a file outside.
  start(false);
  const std::string dead = std::to_string(server_.pid());
  std::string killed;
  for (const std::string& name : names_in(tmp))
    if (name.rfind("zrnxsvr-" + dead + "-", 0) == 0) killed = name;
  ASSERT_FALSE(killed.empty());
  write_text(tmp + "/" + killed + "/zrnxAbCd1234", "a temporary file");
  fs::create_symlink(outside + "/kept.txt", tmp + "/" + killed + "/link");
  server_.stop(SIGKILL);
  ASSERT_TRUE(fs::is_directory(tmp + "/" + killed));

  // Names like it that are no private folder of a server: a link to a
  // folder, a file, and folders whose names do not fit.
  const std::string link = "zrnxsvr-" + dead + "-Lk9Lk9", file = "zrnxsvr-" + dead + "-F1le00";
  fs::create_directory_symlink(outside, tmp + "/" + link);
  write_text(tmp + "/" + file, "a file");
  std::set<std::string> others = {link, file};
  for (const std::string& name : std::vector<std::string>{"zrnxsvr-" + dead + "-abc", "zrnxsvr-" + dead + "-ab_cde", "zrnxsvr-abcdef",
                                  "zrnxsvr--abcdef", "zrnxsvr-0" + dead + "-abcdef", "other-" + dead + "-abcdef"}) {
    fs::create_directory(tmp + "/" + name);
    others.insert(name);
  }

  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(log_shows(server_, "Removed 1 temporary folders of ended servers\n"));
  std::set<std::string> left = names_in(tmp);
  EXPECT_EQ(left.count(killed), 0u);
  for (const std::string& name : others) EXPECT_EQ(left.count(name), 1u) << name;
  const std::string own = "zrnxsvr-" + std::to_string(server_.pid()) + "-";
  size_t live_folders = 0, own_folders = 0;
  for (const std::string& name : left) {
    live_folders += name.rfind(live_prefix, 0) == 0;
    own_folders += name.rfind(own, 0) == 0;
  }
  EXPECT_EQ(live_folders, 1u);
  EXPECT_EQ(own_folders, 1u);
  EXPECT_EQ(left.size(), others.size() + 2);
  EXPECT_EQ(names_in(outside), std::set<std::string>{"kept.txt"});
  EXPECT_EQ(live.stop(SIGTERM), 0);
}

// A server killed a moment ago is a zombie until its parent reaps it: it
// runs no more, and a server started meanwhile removes its folder.
TEST_F(TempFiles, TheFolderOfAKilledServerNotYetReapedIsRemovedAtStart) {
  const std::string tmp = server_.site() + "/tmp";
  ServerProcess killed;
  killed.set_environment({"TMP=" + tmp});
  ASSERT_TRUE(killed.start());
  const pid_t pid = killed.pid();
  ASSERT_EQ(names_in(tmp).size(), 1u);
  const std::string folder = *names_in(tmp).begin();
  ASSERT_EQ(folder.rfind("zrnxsvr-" + std::to_string(pid) + "-", 0), 0u) << folder;
  killed.send_signal(SIGKILL);
  // The test is its parent and has not reaped it yet; every thread of it
  // has ended.
  auto zombie = [&] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool state = false, threads = false;
    while (std::getline(status, line)) {
      state = state || line.rfind("State:\tZ", 0) == 0;
      threads = threads || line == "Threads:\t1";
    }
    return state && threads;
  };
  for (int i = 0; i < 3000 && !zombie(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(zombie());

  start(false);
  EXPECT_TRUE(log_shows(server_, "Removed 1 temporary folders of ended servers\n"));
  EXPECT_EQ(names_in(tmp).count(folder), 0u);
  ASSERT_TRUE(zombie());  // it was a zombie all along
  EXPECT_EQ(killed.stop(0), -1);
}

TEST_F(TempFiles, UnfinishedSpoolFilesOfAnEarlierProcessAreRemovedAtStart) {
  const std::string spool = server_.site() + "/spool";
  for (const char* folder : {"spool", "sent", "failed"}) fs::create_directories(server_.site() + "/" + folder);
  // What a process killed while writing mails leaves: two temporary spool
  // files; and a committed mail that waits for delivery.
  write_text(spool + "/tmp000001.txt", "half a mail");
  write_text(spool + "/tmp000002.txt", "");
  write_text(spool + "/mail000003.txt", "a committed mail");
  write_text(spool + "/tmp0003.txt", "not a spool name");
  start(false, "MailSpoolPath=" + spool + "\nMailLogPath=" + server_.site() + "/sent\nMailErrorPath=" +
                   server_.site() + "/failed\n");
  EXPECT_TRUE(log_shows(server_, "Removed 2 unfinished spool files\n"));
  std::set<std::string> left = names_in(spool);
  EXPECT_EQ(left.count("tmp000001.txt") + left.count("tmp000002.txt"), 0u);
  EXPECT_EQ(left.count("tmp0003.txt"), 1u);
  // The committed mail waits in the spool folder or was moved on by a delivery pass.
  std::set<std::string> everywhere = left;
  for (const char* folder : {"sent", "failed"})
    for (const std::string& name : names_in(server_.site() + "/" + folder)) everywhere.insert(name);
  EXPECT_EQ(everywhere.count("mail000003.txt"), 1u);
}

}  // namespace
}  // namespace zrn::test
