/*
 * Checks reading, writing and reloading zrnxsvr.ini, both through the C++ routines and through
 * template expressions evaluated as a page would. A test first calls load, which writes the file
 * and makes it the running configuration; it then evaluates built-ins through call and compares
 * the value or error code, the file text, the log text or the running settings. The file and the
 * running settings are separate states: a put changes the first at once, and only a reload carries
 * it into the second. The request context lives as long as the test, so permissions and variables
 * set on it last from one call to the next.
 */
#include "engine/lib/lib_ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/context.h"
#include "platform/locks.h"
#include "platform/profile.h"
#include "runtime/config.h"
#include "testing/test_config.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::evaluate;
using testing_support::TestConfigFolder;

// The tests compare the error codes and not these texts, so the wording here is free to change.
constexpr const char* kMessages =
    "[ErrorMsg]\n10520c=read denied\n10530c=write denied\n10710c=refresh refused\n"
    "10720c=get refused\n10730c=put arguments\n";

// A configuration folder with zrnxsvr.ini written by the test, a log of
// its own, and a request context with every permission.
class Settings : public ::testing::Test {
 public:
  // Declared first, so it is destroyed last, after the request context.
  TestConfigFolder folder;
  fs::path log_dir;
  RequestContext ctx;

  void SetUp() override {
    log_dir = folder.make_folder("log");
    folder.write_message_ini(kMessages);
    ctx.reply.buffering = 1;
  }

  // Writes zrnxsvr.ini with the given sections and loads it.
  void load(const std::string& sections, int required = 1, const std::string& password = "Secret") {
    std::string admin = "[Admin]\nAdminIniPasswordRequired=" + std::to_string(required) + "\n";
    // An empty password leaves the key out of the file altogether, so "no password stored" is
    // tested as a missing key, not as an empty value.
    if (!password.empty()) admin += "AdminPassword=" + password + "\n";
    // The caller's sections come after Admin and Log, so they must open with a section header of
    // their own; a bare key at their start would land in Log.
    folder.load_server_ini(admin + "[Log]\nLogLevel=1\nLogAppend=1\nLogFilePath=" + log_dir.string() + "\n" + sections);
  }

  fs::path ini_path() const { return folder.root() / "config" / kServerIniName; }
  std::string ini_text() const { return read(ini_path()); }
  std::string log_text() const { return read(log_dir / "zarnex.log"); }
  static std::string read(const fs::path& path) { return testing_support::file_text(path.string()); }

  // Evaluates #call# afresh: its value, or "error CODE" (or "failed" without
  // a page).
  std::string call(const std::string& text) {
    // The context is reused, so a code left by an earlier call would otherwise be taken for this
    // one's.
    ctx.run.last_error_code[0] = '\0';
    auto outcome = evaluate(ctx, ("#" + text + "#").c_str());
    // A call can write an error page and still succeed, as a refused ZrnIniRefresh does: it yields
    // its value here, and the test must look at last_error_code itself before the next call clears
    // it.
    if (outcome.rc >= 0) return outcome.value;
    return ctx.run.last_error_code[0] ? std::string("error ") + ctx.run.last_error_code : "failed";
  }
};

TEST_F(Settings, FixedKeysAreAnsweredWithoutTheFile) {
  load("");
  // With the file gone after loading, an answer cannot have come from it.
  fs::remove(ini_path());
  struct Case {
    const char* key;
    const char* answer;
  } cases[] = {
      {"ZrnxServerVersion", "2.1 Client-Server\n"}, {"zrnxclientversion", "2.1 Client-Server\n"},
      {"ZrnxServerCompileNbr", "151\n"},            {"ZRNXCLIENTCOMPILENBR", "151\n"},
      {"ZrnxServerOS", "Windows NT\n"},             {"ZrnxClientOS", "Windows NT\n"},
  };
  for (const Case& c : cases) {
    // The junk shows that the routine overwrites the buffer.
    char value[kSettingResultSize] = "junk";
    EXPECT_EQ(read_setting(ctx, c.key, value, sizeof value), 1) << c.key;
    EXPECT_STREQ(value, c.answer) << c.key;
  }
}

TEST_F(Settings, KeyIsSearchedAcrossTheSectionsInTheirOrder) {
  // Shared stands under Log before it stands under Main, so getting Main's value proves that the
  // search follows the fixed section order and not the order of the file.
  load("[Log]\nShared=from log\n[Main]\nShared=from main\n[Main]\nEmptyInMain=\n[SMTP]\nEmptyInMain=smtp\n"
       "[ZrnRun]\nLast=zrnrun\n[Other]\nNowhere=x\n[Template]\nLong=" +
       std::string(150, 'v') + "\n");
  // Long is stored with 150 characters and comes back with 99, which together with the terminator
  // fill the 100 bytes of kSettingResultSize.
  struct Case {
    const char* key;
    std::string value;
  } cases[] = {
      {"shared", "from main"},  // Main comes before Log
      {"EmptyInMain", "smtp"},  // an empty value counts as absent
      {"Last", "zrnrun"},
      {"Nowhere", ""},           // a section outside the list is not read
      {"Missing", ""},
      {"Long", std::string(99, 'v')},
  };
  for (const Case& c : cases) {
    char value[kSettingResultSize] = "junk";
    EXPECT_EQ(read_setting(ctx, c.key, value, sizeof value), 1) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
  }
  EXPECT_EQ(call("ZrnIniGet(\"Last\", \"Secret\")"), "zrnrun");
}

TEST_F(Settings, PasswordRuleAsATable) {
  // With a password required but none stored, even an empty password given is refused: two empty
  // texts do not count as a match.
  struct Case {
    int required;
    const char* stored;
    const char* given;
    bool allowed;
  } cases[] = {
      {1, "", "", false},          {1, "", "anything", false},
      {1, "Secret", "Secret", true}, {1, "Secret", "wrong", false},     {1, "Secret", "secret", false},
      {0, "", "", true},           {0, "", "anything", true},
      {0, "Secret", "Secret", true}, {0, "Secret", "wrong", true},      {0, "Secret", "SECRET", true},
  };
  for (const Case& c : cases) {
    // Loading again for each row also drops the Size key that an allowed put of the row before
    // wrote.
    load("[Main]\nColor=blue\n", c.required, c.stored);
    std::string what = std::string("required ") + std::to_string(c.required) + ", stored '" + c.stored +
                       "', given '" + c.given + "'";
    EXPECT_EQ(admin_password_allows(ctx, c.given), c.allowed ? 1 : 0) << what;
    EXPECT_EQ(call(std::string("ZrnIniGet(\"Color\", \"") + c.given + "\")"), c.allowed ? "blue" : "error 10720")
        << what;
    EXPECT_EQ(call(std::string("ZrnIniPut(\"Main\", \"Size\", \"9\", \"") + c.given + "\")"),
              c.allowed ? "1" : "error 10720")
        << what;
    // The value is empty whether the reload ran or was refused, so only the error code checked
    // next tells the two apart.
    EXPECT_EQ(call(std::string("ZrnIniRefresh(\"") + c.given + "\")"), "") << what;
    EXPECT_STREQ(ctx.run.last_error_code, c.allowed ? "" : "10710") << what;
  }
}

TEST_F(Settings, MissingArgumentsAndPermissions) {
  load("[Main]\nColor=blue\n");
  struct Case {
    const char* what;
    const char* call;
    uint8_t read;
    uint8_t write;
    const char* result;
    const char* log;
  } cases[] = {
      {"get without password", "ZrnIniGet(\"Color\")", 1, 1, "error 10720",
       "Error: Misssing Admin Password, ZrnIniGet failed\n"},
      {"put without section", "ZrnIniPut(\"Main\")", 1, 1, "error 10730", "Error: Misssing Section, ZrnIniPut failed\n"},
      {"put without key", "ZrnIniPut(\"Main\", \"Color\")", 1, 1, "error 10730",
       "Error: Misssing key, ZrnIniPut failed\n"},
      {"put without value", "ZrnIniPut(\"Main\", \"Color\", \"crimson\")", 1, 1, "error 10730",
       "Error: Misssing Value, ZrnIniPut failed\n"},
      {"put wrong password", "ZrnIniPut(\"Main\", \"Color\", \"crimson\", \"no\")", 1, 1, "error 10720",
       "Error: Wrong Admin Password, ZrnIniGet failed\n"},
      {"get without read permission", "ZrnIniGet(\"Color\", \"Secret\")", 0, 1, "error 10520",
       "Error: Read permission denied on zrnxsvr.ini\n"},
      {"put without write permission", "ZrnIniPut(\"Main\", \"Color\", \"crimson\", \"Secret\")", 1, 0, "error 10530",
       "Error: Write permission denied on zrnxsvr.ini\n"},
      {"get of a password", "ZrnIniGet(\"AdminPassword\", \"Secret\")", 1, 1, "error 10720",
       "Error: A password is not readable, ZrnIniGet failed\n"},
      {"call without parentheses", "ZrnIniGet", 1, 1, "error 10810", nullptr},
  };
  for (const Case& c : cases) {
    ctx.perms.perm_file_read = c.read;
    ctx.perms.perm_file_write = c.write;
    EXPECT_EQ(call(c.call), c.result) << c.what;
    // The log keeps growing over the cases, so an expected text must stay unique to its case to
    // prove anything.
    if (c.log) {
      EXPECT_NE(log_text().find(c.log), std::string::npos) << c.what;
    }
  }
  // Only the puts carry the word crimson, so its absence shows that none of the refused calls
  // reached the file.
  EXPECT_NE(ini_text().find("Color=blue"), std::string::npos);
  EXPECT_EQ(ini_text().find("crimson"), std::string::npos);
}

TEST_F(Settings, PutThenGetAndEmptyValueDeletes) {
  load("[Main]\nColor=blue\n");
  EXPECT_EQ(call("ZrnIniPut(\"Main\", \"Color\", \"crimson\", \"Secret\")"), "1");
  EXPECT_EQ(call("ZrnIniGet(\"Color\", \"Secret\")"), "crimson");
  // The section does not exist yet and is created by the put; the number is written as text, and
  // the fifth argument has no effect.
  EXPECT_EQ(call("ZrnIniPut(\"NewSection\", \"Size\", 12, \"Secret\", \"ignored\")"), "1");
  EXPECT_EQ(read_profile_int(ini_path().c_str(), "newsection", "size", 0), 12);
  EXPECT_EQ(call("ZrnIniPut(\"Main\", \"Color\", \"\", \"Secret\")"), "1");
  EXPECT_EQ(call("ZrnIniGet(\"Color\", \"Secret\")"), "");
  // Reading an empty value and reading a missing key both give "", so the file text is searched to
  // show that the key itself is gone.
  EXPECT_EQ(ini_text().find("Color"), std::string::npos);
  // The running server keeps its settings until a reload.
  EXPECT_EQ(copy_settings().log_level, 1);
}

TEST_F(Settings, LineEndsAndOverlongNamesAreRefused) {
  load("[Main]\nColor=blue\n");
  const std::string before = ini_text();
  // Written as it is, this value would add an AdminPassword line below Color; the next one would
  // close the Main header and open an Admin section.
  set_variable(ctx, "crlf", "red\r\nAdminPassword=mine", 0);
  set_variable(ctx, "lf", "Main]\n[Admin", 0);
  set_variable(ctx, "cr", "Key\rX", 0);
  // At 1,024 characters this is one more than a section or key argument may have.
  set_variable(ctx, "long", std::string(kSettingNameSize, 'k').c_str(), 0);
  for (const char* bad : {"ZrnIniPut(\"Main\", \"Color\", crlf, \"Secret\")", "ZrnIniPut(lf, \"Color\", \"x\", \"Secret\")",
                          "ZrnIniPut(\"Main\", cr, \"x\", \"Secret\")", "ZrnIniPut(\"Main\", long, \"x\", \"Secret\")",
                          "ZrnIniPut(long, \"Key\", \"x\", \"Secret\")"}) {
    // These refusals are an ordinary result of "0", not an error page as with a wrong password.
    EXPECT_EQ(call(bad), "0") << bad;
  }
  EXPECT_EQ(ini_text(), before);
  EXPECT_NE(log_text().find("Error: Line end in a section, key or value, ZrnIniPut failed\n"), std::string::npos);
  EXPECT_EQ(call("ZrnIniGet(long, \"Secret\")"), "");
}

TEST_F(Settings, ThreadsPuttingDifferentKeysAllLand) {
  load("[Main]\nColor=blue\n");
  constexpr int kThreads = 8;
  constexpr int kKeysEach = 10;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread counts only in its own element, so no lock is
  // needed; the counts are read after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A context belongs to one request, so each thread evaluates with its own and shares only
      // the file and the configuration.
      RequestContext own;
      own.reply.buffering = 1;
      for (int k = 0; k < kKeysEach; ++k) {
        std::string key = "K" + std::to_string(t) + "_" + std::to_string(k);
        // The value repeats the key, as in K3_7=vK3_7, so a value that landed under another
        // thread's key would show. A put rewrites the file, so two overlapping ones could lose a
        // key if they were not serialised.
        std::string expression = "#ZrnIniPut(\"Main\", \"" + key + "\", \"v" + key + "\", \"Secret\")#";
        char out[kValueBufferSize];
        if (compute_exp(own, expression.c_str(), out, sizeof out, kNoRow) != ComputeResult::kOk ||
            std::string(out) != "1")
          ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  ProfileFile file;
  ASSERT_EQ(profile_load(ini_path().c_str(), file), 1);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << t;
    for (int k = 0; k < kKeysEach; ++k) {
      std::string key = "K" + std::to_string(t) + "_" + std::to_string(k);
      const std::string* value = profile_find(file, "Main", key.c_str());
      ASSERT_NE(value, nullptr) << key;
      EXPECT_EQ(*value, "v" + key);
    }
  }
  EXPECT_NE(profile_find(file, "Main", "Color"), nullptr);
}

TEST_F(Settings, RefreshTakesUpTheFileAndNeedsWritePermissionWithoutPassword) {
  load("", 1);
  ASSERT_EQ(copy_settings().echo_cgi, 0);
  EXPECT_EQ(call("ZrnIniPut(\"Log\", \"EchoCGI\", 1, \"Secret\")"), "1");
  // The put has changed the file only; the running setting stays 0 until the reload with the right
  // password below.
  EXPECT_EQ(copy_settings().echo_cgi, 0);
  EXPECT_EQ(call("ZrnIniRefresh(\"wrong\")"), "");
  EXPECT_STREQ(ctx.run.last_error_code, "10710");
  EXPECT_NE(log_text().find("Error: Wrong Admin Password, Function ZrnRefresh failed\n"), std::string::npos);
  EXPECT_EQ(copy_settings().echo_cgi, 0);
  EXPECT_EQ(call("ZrnIniRefresh(\"Secret\")"), "");
  EXPECT_STREQ(ctx.run.last_error_code, "");
  EXPECT_EQ(copy_settings().echo_cgi, 1);

  // No password required: reloading needs the request's write permission.
  load("", 0);
  // With no password required the empty one given passes, and the write permission is still set at
  // this point; it is taken away only for the reload.
  EXPECT_EQ(call("ZrnIniPut(\"Log\", \"EchoCGI\", 1, \"\")"), "1");
  ctx.perms.perm_file_write = 0;
  EXPECT_EQ(call("ZrnIniRefresh(\"\")"), "");
  EXPECT_STREQ(ctx.run.last_error_code, "10530");
  EXPECT_EQ(copy_settings().echo_cgi, 0);
  ctx.perms.perm_file_write = 1;
  EXPECT_EQ(call("ZrnIniRefresh(\"\")"), "");
  EXPECT_EQ(copy_settings().echo_cgi, 1);
}

TEST_F(Settings, NoReloadWhileThisThreadHoldsTheConfiguration) {
  load("", 0);
  {
    // The guard makes this thread the holder, the case in which a reload would free lists still
    // being walked. The inner block releases it before the last call, which then succeeds.
    LockGuard hold(LockId::kConfig);
    const Configuration& walked = configuration();
    const void* lists_before = walked.file_paths.data();
    EXPECT_EQ(refresh_from_template(ctx), 0);
    EXPECT_EQ(walked.file_paths.data(), lists_before);
  }
  EXPECT_NE(log_text().find("Error: The configuration is in use, its reload is refused\n"), std::string::npos);
  EXPECT_EQ(refresh_from_template(ctx), 1);
}

TEST_F(Settings, PasswordsReachNeitherTheLogNorTheValue) {
  load("[Main]\nColor=blue\n", 1, "Hush42");
  // The passwords are passed in variables, so the text of the calls holds only the names pw and
  // bad, and a password found in the log would have come from its value.
  set_variable(ctx, "pw", "Hush42", 0);
  set_variable(ctx, "bad", "Wrong77", 0);
  for (const char* text : {"ZrnIniGet(\"Color\", pw)", "ZrnIniGet(\"Color\", bad)", "ZrnIniPut(\"Main\", \"A\", \"b\", pw)",
                           "ZrnIniRefresh(bad)", "ZrnIniRefresh(pw)", "ZrnIniGet(\"AdminPassword\", pw)"}) {
    std::string value = call(text);
    EXPECT_EQ(value.find("Hush42"), std::string::npos) << text;
  }
  std::string log = log_text();
  EXPECT_NE(log.find("ZrnIniGet"), std::string::npos);  // the calls are traced by name
  EXPECT_EQ(log.find("Hush42"), std::string::npos);
  EXPECT_EQ(log.find("Wrong77"), std::string::npos);
}

}  // namespace
}  // namespace zrn
