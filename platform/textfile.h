// Files as the system sees them.
//
// Files opened in text mode (a mode without "b") read with CR LF folded into
// LF; a lone CR stays and Ctrl-Z is an ordinary byte. Text is written as it
// is given (LF line ends). Binary mode reads and writes bytes unchanged.
// Every descriptor is close-on-exec.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace zrn {

// fopen with the text-mode rule above. Modes are those of fopen.
FILE* open_file(const char* path, const char* mode);

// Owns a stream: closes it when it goes.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// rename that fails when the target exists (0 success, -1 failure).
int rename_no_replace(const char* old_path, const char* new_path);

// Reads a whole file as text (CR LF folded) into out. Fails (returns 0) when
// the file cannot be read or is larger than max_bytes; 1 on success.
int read_text_file(const char* path, std::string& out, size_t max_bytes);

}  // namespace zrn
