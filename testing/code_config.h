// Test support: a server configuration built in code and handed to a
// request context as its store (ctx.config = config.store()), in place of a
// written zrnxsvr.ini made the process's configuration. Paths are
// normalised as the load normalises them; what is not set keeps its
// built-in default. The record outlives every context that reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/text.h"
#include "platform/paths.h"
#include "runtime/config.h"

namespace zrn::testing_support {

class CodeConfig {
 public:
  Configuration record;

  ConfigStore store() { return ConfigStore{&record}; }

  // TmpLogicalPathN and TmpPhysicalPathN.
  CodeConfig& template_path(const std::string& logical, const std::string& physical) {
    text_assign(record.template_logical_paths.emplace_back(), normalized(logical).c_str());
    text_assign(record.template_physical_paths.emplace_back(), normalized(physical).c_str());
    return *this;
  }
  // UntrustedScriptN and UntrustedScriptAllowOnlyN.
  CodeConfig& untrusted_script(const std::string& path, int32_t allow_only) {
    UntrustedScript& entry = record.untrusted_scripts.emplace_back();
    text_assign(entry.path, normalized(path).c_str());
    entry.allow_only = allow_only;
    return *this;
  }
  // The four keys of a file access entry and its passwords ("" for none).
  CodeConfig& file_path(const std::string& logical, const std::string& physical, int32_t read, int32_t write,
                        const std::string& read_password = "", const std::string& write_password = "") {
    FileIoEntry& entry = record.file_paths.emplace_back();
    text_assign(entry.logical_path, normalized(logical).c_str());
    text_assign(entry.physical_path, normalized(physical).c_str());
    entry.read = read;
    entry.write = write;
    if (!read_password.empty()) text_assign(entry.read_password, read_password.c_str());
    if (!write_password.empty()) text_assign(entry.write_password, write_password.c_str());
    entry.complete = 1;
    return *this;
  }

 private:
  static std::string normalized(const std::string& path) {
    char buffer[kSettingValueSize];
    text_copy_bounded(buffer, sizeof buffer, path.c_str());
    normalize_path(buffer);
    return buffer;
  }
};

}  // namespace zrn::testing_support
