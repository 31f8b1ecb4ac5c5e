// Test support: a configuration folder of its own for a test, with
// zrnxsvr.ini and zrnx_msg.ini written by the test and loaded as the live
// configuration.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "runtime/config.h"

namespace zrn::testing_support {

class TestConfigFolder {
 public:
  TestConfigFolder() {
    char pattern[] = "/tmp/zrnx-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::filesystem::create_directory(root_ / "config");
    set_config_dir_option((root_ / "config").c_str());
  }
  ~TestConfigFolder() {
    set_config_dir_option(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TestConfigFolder(const TestConfigFolder&) = delete;
  TestConfigFolder& operator=(const TestConfigFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path make_folder(const std::string& name) const {
    std::filesystem::create_directories(root_ / name);
    return root_ / name;
  }
  // Writes zrnxsvr.ini and loads it as the live configuration.
  void load_server_ini(const std::string& text) const {
    write(root_ / "config" / kServerIniName, text);
    refresh_configuration();
  }
  void write_message_ini(const std::string& text) const { write(root_ / "config" / kMessageIniName, text); }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace zrn::testing_support
