/*
 * Runs receive_request against a scripted peer over a real connection and checks what lands in the
 * Request, or that the receive fails. The helpers packet and request_of build the raw bytes, and a
 * second thread sends them while the test's own thread reads. Each test runs twice, over a local
 * socket pair and over loopback TCP. A failed receive closes the server end, so a test that goes
 * on afterwards must call connect for a new pair and an empty request. The upload tests add a
 * temporary folder and the configuration entry that leads to it.
 */
#include "proto/receive.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/locks.h"
#include "platform/socket.h"
#include "platform/textfile.h"
#include "proto/packet.h"
#include "runtime/config.h"
#include "runtime/preset_list.h"
#include "runtime/tempname.h"
#include "testing/test_sockets.h"

namespace zrn {
namespace {

// The length counts the payload alone, not the header. A payload may hold zero bytes, since its
// size comes from the std::string and not from a terminator.
std::string packet(const std::string& payload) {
  unsigned char h[kPacketHeaderSize];
  encode_packet_length(h, static_cast<int32_t>(payload.size()));
  return std::string(reinterpret_cast<char*>(h), sizeof h) + payload;
}

// A whole request: "__BeginCGI", the given packets, "__EndCGI".
std::string request_of(const std::vector<std::string>& items) {
  std::string bytes = packet("__BeginCGI");
  for (const std::string& item : items) bytes += packet(item);
  return bytes + packet("__EndCGI");
}

// A server end (the request's transport) and a scripted front end, over a
// local socket pair or loopback TCP.
class Receiving : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { connect(); }

  // Tests with several cases call this again before each one, so that nothing received earlier can
  // satisfy a later check.
  void connect() {
    request_free(r_);
    request_init(r_);
    if (GetParam()) {
      ASSERT_EQ(testing_support::tcp_loopback_pair(front_, server_), 1);
    } else {
      ASSERT_EQ(socket_pair(server_, front_), 1);
    }
    // This copies the descriptor's number, so it must be set again for each new pair.
    from_ = RequestSource{server_.fd(), GetParam() ? SocketKind::kTcp : SocketKind::kPipe};
    ASSERT_EQ(socket_set_timeouts(server_.fd(), 5000), 1);  // a stuck test fails, never hangs
  }

  // Sends the bytes from the front end (from a thread, so any size goes),
  // optionally closes it, and receives the request.
  int receive(const std::string& bytes, bool close_after = false) {
    std::thread peer([&] {
      socket_send_all(front_.fd(), bytes.data(), bytes.size(), 0);
      // Ends the stream, so a receiver that still wants bytes sees the end at once instead of
      // waiting out its time-out.
      if (close_after) socket_shutdown_send(front_.fd());
    });
    int result = receive_request(from_, r_);
    // As the worker does: a failed receive closes the connection, so a peer
    // still sending stops.
    if (result == 0) server_.close();
    // The thread uses bytes and front_ by reference, so it must have ended before this returns.
    peer.join();
    return result;
  }

  Socket server_, front_;
  RequestSource from_;
  Request r_;
};

TEST_P(Receiving, ItemsFillTheRequest) {
  // Only the first semicolon splits an item, so item 11 keeps "a=1;b=2" whole. Items 50 and 51 are
  // the name and value of slot 0, 52 and 53 those of slot 1. Of the two variables that 42
  // announces, 41 makes the first a URL variable; the other is found as a form variable.
  ASSERT_EQ(receive(request_of({"15;10.0.0.7", "41;1", "42;2", "50;id", "51;7", "52;name",
                                "53;Smith", "11;a=1;b=2", "3;8080", "35; +4", "40;-12"})),
            1);
  // The buffer carries the name in and the value out.
  char buffer[64] = "id";
  EXPECT_EQ(get_url_variable(r_, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "7");
  text_copy_bounded(buffer, sizeof buffer, "name");
  EXPECT_EQ(get_form_variable(r_, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "Smith");
  EXPECT_STREQ(request_remote_addr(r_), "10.0.0.7");
  EXPECT_STREQ(r_.cgi_text[kItemQueryString].get(), "a=1;b=2");
  EXPECT_EQ(r_.server_port, 8080);
  EXPECT_EQ(r_.number_of_processors, 4);
  EXPECT_EQ(r_.content_length, -12);
}

TEST_P(Receiving, AnyOrderAndLaterItemsReplaceEarlierOnes) {
  // Values come before their names here, and a number may have leading spaces and a plus sign.
  // Value items are numbered 51 + 2 * slot, so 1073 fills slot 511, although item 42 announces one
  // variable only.
  ASSERT_EQ(receive(request_of({"51;x", "42;1", "50;id", "7;GET", "7;POST", "51;y;z", "5001;",
                                "5000;sid", "43;1", "3;eighty", "1073;last", "  +44;0"})),
            1);
  EXPECT_STREQ(r_.variables[0].name.get(), "id");
  EXPECT_STREQ(r_.variables[0].value.get(), "y;z");
  EXPECT_STREQ(r_.cgi_text[kItemRequestMethod].get(), "POST");
  EXPECT_STREQ(r_.cookies[0].name.get(), "sid");
  EXPECT_STREQ(r_.cookies[0].value.get(), "");
  EXPECT_EQ(r_.cookie_count, 1);
  EXPECT_EQ(r_.server_port, 0);  // "eighty" leaves the port alone
  EXPECT_STREQ(r_.variables[kMaxVariables - 1].value.get(), "last");
}

TEST_P(Receiving, TableLimitsAreAccepted) {
  // The highest counts and slots: 1072 is 50 + 2 * 511, 5511 is 5001 + 2 * 255 and 10126 is 10000
  // + 2 * 63.
  ASSERT_EQ(receive(request_of({"41;512", "42;512", "43;256", "44;64", "1072;n", "5511;v",
                                "10126;f", "5;x", "13;y", "34;profile"})),
            1);
  EXPECT_EQ(r_.url_count, 512);
  EXPECT_EQ(r_.upload_count, 64);
  EXPECT_STREQ(r_.variables[511].name.get(), "n");
  EXPECT_STREQ(r_.cookies[255].value.get(), "v");
  EXPECT_STREQ(r_.uploads[63].name.get(), "f");
  EXPECT_STREQ(r_.cgi_text[kItemUserprofile].get(), "profile");
}

TEST_P(Receiving, BadItemsFailTheRequest) {
  // Many of these lie one step past a limit: 41;513 where 512 is accepted, or 1074 where 1073 is
  // the last variable item. 4294967346 is 2^32 + 50, so a number cut to 32 bits would pass as item
  // 50 and fill slot 0.
  const char* bad_items[] = {
      "0;x",     "-1;x",    "36;x",     "39;x",      "45;x",      "49;x",
      "3",       "abc;x",   ";x",       "41;513",    "41;-1",     "42;513",
      "43;257",  "44;65",   "44;-5",    "1074;x",    "5512;x",    "10128;x",
      "10129;v", "4294967346;x", "2147483648;x", "40;2147483648", "3;-2147483649",
      "42;99999999999999999999",
  };
  for (const char* item : bad_items) {
    connect();
    // Whatever follows a failed item (here what would be an upload's data)
    // is never read as items.
    EXPECT_EQ(receive(request_of({"15;10.0.0.1", item, "50;after"})), 0) << item;
    // Item 50 after the bad one would have set this name, so null shows that reading stopped
    // there.
    EXPECT_TRUE(r_.variables[0].name.is_null()) << item;
  }
}

TEST_P(Receiving, WholeIntegersAtTheirLimits) {
  // The neighbours one step further out, 2147483648 and -2147483649, are among the bad items
  // above.
  ASSERT_EQ(receive(request_of({"40;2147483647", "3;-2147483648"})), 1);
  EXPECT_EQ(r_.content_length, INT32_MAX);
  EXPECT_EQ(r_.server_port, INT32_MIN);
}

TEST_P(Receiving, WrongFramingFails) {
  // The markers must match exactly, in case and in length. Without a prefix, the first bytes of
  // the marker's own text are taken as the length. Strings with zero bytes are built with an
  // explicit size, since a plain literal would stop at the first zero.
  const std::string cases[] = {
      packet("__begincgi") + packet("__EndCGI"),
      packet("__BeginCGI ") + packet("__EndCGI"),
      std::string("__BeginCGI"),                                 // no length prefix
      packet("__BeginCGI") + packet("1;a"),                      // peer closes before the end
      packet("__BeginCGI") + packet("1;a").substr(0, 2),         // header stops half-way
      packet("__BeginCGI") + packet("1;abcdef").substr(0, 7),    // payload stops half-way
      packet("__BeginCGI") + "\xff\xff\xff\xff",                 // negative length
      packet("__BeginCGI") + std::string("\0\0\0\x7f", 4),                 // far too long
      packet("__BeginCGI") + packet(std::string("__EndCGI\0", 9)),  // not exactly the marker
  };
  for (const std::string& bytes : cases) {
    connect();
    // The peer closes after sending, so the cases that stop short end with the stream and not with
    // the time-out.
    EXPECT_EQ(receive(bytes, true), 0);
  }
}

TEST_P(Receiving, ItemsPastTheRequestBudgetFailIt) {
  // Replacing one slot again and again still counts: the budget bounds the
  // bytes read, not only the bytes kept.
  const std::string value(1 << 20, 'v');
  std::vector<std::string> items;
  // With <= the loop adds one value more than a budget of whole mebibytes holds: a budget of N MiB
  // gives N + 1 items.
  for (int64_t sent = 0; sent <= kMaxRequestBytes; sent += static_cast<int64_t>(value.size()))
    items.push_back("51;" + value);
  EXPECT_EQ(receive(request_of(items), true), 0);
  connect();
  // Eight of the same items pass, so the failure above came from the total and not from the item's
  // size or from repeating it.
  items.resize(8);
  EXPECT_EQ(receive(request_of(items)), 1);
}

TEST_P(Receiving, PresetVariablesAreAppliedAtTheEnd) {
  // The preset list outlives a single test, so it is emptied before use and again at the end.
  preset_list_clear();
  // The preset is stored under the address that item 15 sends below; it joins the one variable
  // received, which makes the count 2.
  ASSERT_EQ(preset_variable_put("10.0.0.7", "color", "blue"), 1);
  ASSERT_EQ(receive(request_of({"15;10.0.0.7", "42;1", "50;size", "51;L"})), 1);
  EXPECT_EQ(r_.variable_count, 2);
  char buffer[32] = "color";
  EXPECT_EQ(get_form_variable(r_, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "blue");
  preset_list_clear();
}

INSTANTIATE_TEST_SUITE_P(UnixAndTcp, Receiving, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Unix"; });

// Uploads go to files in a test folder, reached through a \temp entry.
class Uploads : public Receiving {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and is read
    // only after the call.
    char folder[] = "/tmp/zrnuploadXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    set_temp_entry(true);
    Receiving::SetUp();
  }

  // rmdir removes only an empty folder, so the files go first.
  void TearDown() override {
    set_temp_entry(false);
    for (const std::string& name : files()) ::unlink((folder_ + "/" + name).c_str());
    ::rmdir(folder_.c_str());
  }

  // Replaces the whole list of file paths, under the configuration lock: afterwards it holds the
  // one entry for folder_, or nothing.
  void set_temp_entry(bool present) {
    LockGuard lock(LockId::kConfig);
    std::vector<FileIoEntry>& paths = configuration().file_paths;
    paths.clear();
    if (!present) return;
    FileIoEntry entry;
    entry.complete = 1;
    entry.write = 1;
    text_assign(entry.logical_path, "\\Temp");
    text_assign(entry.physical_path, folder_.c_str());
    paths.push_back(std::move(entry));
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list. The names come in no fixed order, so
    // callers must not rely on one.
    if (DIR* dir = ::opendir(folder_.c_str())) {
      while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      ::closedir(dir);
    }
    return names;
  }

  std::string file_text(const std::string& name) const {
    std::string text;
    read_text_file((folder_ + "/" + name).c_str(), text, 1 << 20);
    return text;
  }

  // Data packets: each piece with the flag byte 1, then the end flag.
  static std::vector<std::string> data(const std::vector<std::string>& pieces,
                                       const std::string& end = std::string(1, '\0')) {
    // For "abc" and "de" this gives three packets: 01 "abc", 01 "de" and a single zero byte. The
    // default end is built with a count because a literal "\0" would become an empty string.
    std::vector<std::string> packets;
    for (const std::string& p : pieces) packets.push_back("\x01" + p);
    packets.push_back(end);
    return packets;
  }

  std::string folder_;
};

TEST_P(Uploads, DataPacketsBecomeATemporaryFile) {
  std::vector<std::string> items = {"44;2", "10000;attach", "10001;report.txt"};
  for (const std::string& p : data({"abc", "de"})) items.push_back(p);
  items.push_back("10003;blob.bin");
  // The content begins with a zero byte, which must not be mistaken for the end flag since it
  // follows the flag byte. This file ends with an empty packet instead of a zero byte.
  for (const std::string& p : data({std::string("\0\x01\x02", 3), std::string(5000, 'z')}, ""))
    items.push_back(p);
  // The field name of slot 1 may come after that slot's file.
  items.push_back("10002;blob");
  ASSERT_EQ(receive(request_of(items)), 1);
  EXPECT_STREQ(r_.uploads[0].name.get(), "attach");
  EXPECT_STREQ(r_.uploads[0].value.get(), "report.txt");
  std::string logical = r_.uploads[0].temp_name.c_str();
  // rfind from position 0 tests for a prefix. The prefix is 6 characters long, so substr(6) below
  // leaves the bare file name.
  ASSERT_EQ(logical.rfind("\\Temp\\", 0), 0u) << logical;
  EXPECT_EQ(file_text(logical.substr(6)), "abcde");
  std::string second = r_.uploads[1].temp_name.c_str();
  EXPECT_EQ(file_text(second.substr(6)), std::string("\0\x01\x02", 3) + std::string(5000, 'z'));
  // Exactly one file for each upload: nothing else may be left in the folder.
  EXPECT_EQ(files().size(), 2u);
  for (const std::string& name : files()) EXPECT_TRUE(is_upload_file_name(name.c_str())) << name;
  char folder[kTempNameSize];
  ASSERT_EQ(get_temp_folder(folder), 1);  // the \temp entry stays as configured
  EXPECT_EQ(std::string(folder), folder_);
}

TEST_P(Uploads, NoTempEntryFailsTheUpload) {
  // The folder itself stays, so the check below can still look into it.
  set_temp_entry(false);
  std::vector<std::string> items = {"10001;report.txt"};
  for (const std::string& p : data({"abc"})) items.push_back(p);
  EXPECT_EQ(receive(request_of(items)), 0);
  EXPECT_TRUE(files().empty());
}

TEST_P(Uploads, PeerClosingMidFileLeavesNoFile) {
  // The literal is split because "\x01abc" would read a, b and c as further hex digits of the
  // escape.
  std::string bytes = packet("__BeginCGI") + packet("10001;r.txt") + packet("\x01" "abc");
  EXPECT_EQ(receive(bytes, true), 0);
  EXPECT_TRUE(files().empty());
}

TEST_P(Uploads, FailedWriteFailsTheRequestAndRemovesTheFile) {
  // A file size limit makes the write fail as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  // The limit holds for the whole process, so the old one is kept and put back. SIGXFSZ is ignored
  // because its default action ends the process; the write then returns an error instead.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // "abc" fits in 4 bytes, but the 8 bytes of both pieces do not. Only the soft limit changes, so
  // it can be raised again without privileges.
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::vector<std::string> items = {"10001;r.txt"};
  for (const std::string& p : data({"abc", "defgh"})) items.push_back(p);
  int result = receive(request_of(items));
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_DFL);
  // Checked only after the limit is restored, because it would also apply to test output written
  // to a file.
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(files().empty());
}

// A derived fixture is a suite of its own and does not take over the parameters given to
// Receiving.
INSTANTIATE_TEST_SUITE_P(UnixAndTcp, Uploads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Unix"; });

}  // namespace
}  // namespace zrn
