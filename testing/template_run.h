// Test support: templates of a template folder run for requests whose
// reply a front end on the other end of a socket reads, with short error
// pages ("[|Error Code = 12080: failed||]"); for the tests of the
// interpreter's walk and of the tags it runs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/context.h"
#include "engine/core/variables.h"
#include "testing/code_config.h"
#include "testing/test_config.h"
#include "testing/test_support.h"

namespace zrn::testing_support::template_run {

namespace fs = std::filesystem;

inline const std::string kHeader = "Content-type: text/html\n\n";

// Short error pages: "[|Error Code = 12080: failed||]".
inline const char* const kMessages =
    "[ErrorMsg]\n00000header=[\n00000c=|\n00000e=|\n00000t=|\n00000footer=]\n"
    "10220c=open\n10810c=undefined #CurVarName__#\n12080c=failed\n12100c=invalid #CurVarName__#\n";
inline std::string page(const char* code, const char* message) {
  return std::string("[|Error Code = ") + code + ": " + message + "||]";
}
inline const std::string kFailed = page("12080", "failed");

// Runs templates of a template folder for requests whose reply a front end
// on the other end of a socket reads.
class TemplateRun : public ::testing::Test {
 public:
  TestConfigFolder folder;  // zrnx_msg.ini
  CodeConfig config;
  fs::path tpl;
  std::unique_ptr<RequestContext> ctx;

  void SetUp() override {
    tpl = folder.make_folder("tpl");
    config.template_path("\\", tpl.string());
    folder.write_message_ini(kMessages);
  }

  void write(const std::string& name, const std::string& text) { TestConfigFolder::write(tpl / name, text); }

  // The reply body of the request's template file `name`.
  std::string run_file(const std::string& name) {
    ctx = std::make_unique<RequestContext>();
    ctx->config = config.store();
    return testing_support::run_template_reply(*ctx, name.empty() ? "" : (tpl / name).string());
  }
  std::string run(const std::string& text) {
    write("t.zrm", text);
    return run_file("t.zrm");
  }

  std::string error() const { return ctx->run.last_error_code; }
  std::string var(const char* name) {
    char buffer[1024];
    text_copy_bounded(buffer, sizeof buffer, name);
    return get_variable(*ctx, buffer, 0, sizeof buffer) ? buffer : "(unset)";
  }
};

struct Case {
  const char* name;
  const char* text;
  std::string reply;
};

inline void run_cases(TemplateRun& t, const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(t.run(c.text), c.reply) << c.name;
  }
}

}  // namespace zrn::testing_support::template_run
