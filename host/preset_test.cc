/*
 * Checks how registrations enter the preset list and how they are merged into a request. Most
 * tests fill the list with preset_variable_put, build a Request by hand and let
 * apply_preset_variables change it; the last two go through a socket pair and read_preset_variable
 * instead. The list is state shared by all the tests, so the fixture empties it around each one.
 */
#include "host/preset.h"

#include <string>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/socket.h"
#include "proto/packet.h"
#include "proto/receive.h"
#include "testing/test_config.h"

namespace zrn {
namespace {

class PresetTest : public ::testing::Test {
 protected:
  void SetUp() override { preset_list_clear(); }
  void TearDown() override { preset_list_clear(); }

  // Stores a submitted variable at index i.
  static void submit(Request& r, int32_t i, const char* name, const char* value) {
    // Only the slot is filled: the caller must set variable_count, and url_count where it matters,
    // before merging.
    text_assign(r.variables.slot(i)->name, name);
    text_assign(r.variables.slot(i)->value, value);
  }
};

TEST_F(PresetTest, SamePairIgnoringCaseReplacesTheValue) {
  EXPECT_EQ(preset_variable_put("10.0.0.7", "color", "red"), 1);
  EXPECT_EQ(preset_variable_put("10.0.0.7", "COLOR", "blue"), 1);
  EXPECT_EQ(preset_variable_count(), 1);

  // The list keeps the spelling registered first and the value registered last, hence "color" with
  // "blue".
  Request r;
  ASSERT_EQ(apply_preset_variables("10.0.0.7", r), 1);
  ASSERT_EQ(r.variable_count, 1);
  EXPECT_STREQ(r.variables[0].name.get(), "color");
  EXPECT_STREQ(r.variables[0].value.get(), "blue");
}

TEST_F(PresetTest, SubmittedVariableTakesThePresetValueInItsPlace) {
  preset_variable_put("10.0.0.7", "color", "blue");
  Request r;
  submit(r, 0, "id", "7");
  submit(r, 1, "Color", "green");
  submit(r, 2, "size", "L");
  // Two URL variables and one form variable: a replacement at index 1 must move neither count.
  r.url_count = 2;
  r.variable_count = 3;
  ASSERT_EQ(apply_preset_variables("10.0.0.7", r), 1);
  EXPECT_EQ(r.variable_count, 3);
  EXPECT_EQ(r.url_count, 2);
  EXPECT_STREQ(r.variables[1].name.get(), "Color");
  EXPECT_STREQ(r.variables[1].value.get(), "blue");
  EXPECT_STREQ(r.variables[2].value.get(), "L");
}

TEST_F(PresetTest, MissingVariableIsAppendedAsLastFormVariable) {
  preset_variable_put("10.0.0.7", "color", "blue");
  preset_variable_put("10.0.0.7", "shape", "round");
  preset_variable_put("10.0.0.8", "other", "x");
  Request r;
  submit(r, 0, "id", "7");
  r.url_count = 1;
  r.variable_count = 1;
  ASSERT_EQ(apply_preset_variables("10.0.0.7", r), 1);
  ASSERT_EQ(r.variable_count, 3);
  EXPECT_EQ(r.url_count, 1);
  EXPECT_STREQ(r.variables[1].name.get(), "color");
  EXPECT_STREQ(r.variables[2].name.get(), "shape");
  EXPECT_STREQ(r.variables[2].value.get(), "round");
}

TEST_F(PresetTest, OtherAddressOrNoAddressReceivesNothing) {
  preset_variable_put("10.0.0.7", "color", "blue");
  // An address without presets, even an empty or null one, is a success that changes nothing;
  // receive_request would reject the request on 0.
  for (const char* address : {"10.0.0.8", "", static_cast<const char*>(nullptr)}) {
    Request r;
    EXPECT_EQ(apply_preset_variables(address, r), 1);
    EXPECT_EQ(r.variable_count, 0);
    EXPECT_TRUE(r.variables[0].name.is_null());
  }
}

TEST_F(PresetTest, AFullVariableTableFailsTheMerge) {
  preset_variable_put("10.0.0.7", "color", "blue");
  Request r;
  // The names v0 to v511 fill every slot and none matches "color", so the preset would have to be
  // appended and there is no room.
  for (int32_t i = 0; i < kMaxVariables; ++i) submit(r, i, ("v" + std::to_string(i)).c_str(), "x");
  r.variable_count = kMaxVariables;
  EXPECT_EQ(apply_preset_variables("10.0.0.7", r), 0);

  // With a variable of that name among the 512 the merge still works.
  submit(r, 300, "COLOR", "green");
  // Replacing a value needs no free slot, so the full table no longer matters.
  EXPECT_EQ(apply_preset_variables("10.0.0.7", r), 1);
  EXPECT_STREQ(r.variables[300].value.get(), "blue");
  EXPECT_EQ(r.variable_count, kMaxVariables);
}

TEST_F(PresetTest, FullListRefusesNewPairsButReplacesKnownOnes) {
  testing_support::TestConfigFolder config;
  std::filesystem::path log = config.make_folder("log");
  // The refusal is checked through its log line, so logging is directed to a folder of this test.
  config.load_server_ini("[Log]\nLogLevel=1\nLogFilePath=" + log.string() + "\n");
  for (int32_t i = 0; i < kMaxPresetVariables; ++i)
    ASSERT_EQ(preset_variable_put("10.0.0.1", ("n" + std::to_string(i)).c_str(), "v"), 1);
  EXPECT_EQ(preset_variable_put("10.0.0.1", "one-too-many", "v"), 0);
  EXPECT_EQ(preset_variable_count(), kMaxPresetVariables);
  // "N5" matches the stored "n5" regardless of case, so its value is replaced without a new entry.
  EXPECT_EQ(preset_variable_put("10.0.0.1", "N5", "new"), 1);
  std::ifstream in(log / "zarnex.log");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Preset variable refused: the list is full\n"), std::string::npos) << text;
}

TEST_F(PresetTest, TextsAtTheirLimitsAreKeptLongerOnesRefused) {
  // The numbers are text lengths; each refused case exceeds just one limit, by one character.
  struct Case {
    int32_t address, name, value;
    int expected;
  } cases[] = {
      {kMaxPresetAddressChars, kMaxPresetNameChars, kMaxPresetValueChars, 1},
      {kMaxPresetAddressChars + 1, 4, 4, 0},
      {8, kMaxPresetNameChars + 1, 4, 0},
      {8, 4, kMaxPresetValueChars + 1, 0},
  };
  for (const Case& c : cases) {
    preset_list_clear();
    std::string address(c.address, 'a'), name(c.name, 'n'), value(c.value, 'v');
    EXPECT_EQ(preset_variable_put(address.c_str(), name.c_str(), value.c_str()), c.expected);
    // The list was emptied for this case, so the expected result, 1 or 0, is also the expected
    // count.
    EXPECT_EQ(preset_variable_count(), c.expected);
  }
}

TEST_F(PresetTest, RegistrationReadFromASocket) {
  Socket peer, server;
  ASSERT_EQ(socket_pair(peer, server), 1);
  // The short packets wait in the socket's buffer, so one thread can send all three before reading
  // any.
  ASSERT_EQ(tcp_send_packet(peer.fd(), "10.0.0.9"), 1);
  ASSERT_EQ(tcp_send_packet(peer.fd(), "lang"), 1);
  ASSERT_EQ(tcp_send_packet(peer.fd(), "de"), 1);
  EXPECT_EQ(read_preset_variable(server.fd()), 1);
  Request r;
  ASSERT_EQ(apply_preset_variables("10.0.0.9", r), 1);
  EXPECT_STREQ(r.variables[0].value.get(), "de");
}

TEST_F(PresetTest, PeerThatClosesAfterTwoPacketsRegistersNothing) {
  Socket peer, server;
  ASSERT_EQ(socket_pair(peer, server), 1);
  ASSERT_EQ(tcp_send_packet(peer.fd(), "10.0.0.9"), 1);
  ASSERT_EQ(tcp_send_packet(peer.fd(), "lang"), 1);
  // Closing makes the third receive fail at once instead of waiting for a value.
  peer.close();
  EXPECT_EQ(read_preset_variable(server.fd()), 0);
  EXPECT_EQ(preset_variable_count(), 0);
}

}  // namespace
}  // namespace zrn
