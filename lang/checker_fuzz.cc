// libFuzzer target over the syntax checker. The first input byte picks the
// checker's setting (the print body expression check on or off), the rest
// is the template.
//
// Besides "no crash, no hang, no overrun" it checks what must always hold:
// the result is 1 or 0, and a template without comments ("!"), NUL bytes or
// CR LF pairs gives the same messages and result read as a file as checked
// in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lang/checker.h"

namespace zrn {
namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Runs one check and returns its messages.
std::string run(const std::string& text, bool body_expressions, bool as_file, int* result) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  {
    Checker ck;
    checker_init(ck);
    checker_use_stream(ck, out);
    ck.check_body_expressions = body_expressions;
    ck.report_unknown_functions = true;
    if (as_file) {
      // The file is the fuzz input, from memory.
      FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
      *result = check_template_file(ck, file);
      if (file != nullptr) std::fclose(file);
    } else {
      *result = check_template_text(ck, text.c_str());
    }
  }
  std::fclose(out);
  std::string messages(buffer, size);
  std::free(buffer);
  return messages;
}

}  // namespace
}  // namespace zrn

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool body_expressions = data[0] & 1;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.size() > zrn::kMaxTemplateFileBytes) return 0;

  int file_result = -1;
  std::string from_file = zrn::run(text, body_expressions, true, &file_result);
  zrn::check(file_result == 0 || file_result == 1);

  if (text.empty() || text.find('!') != std::string::npos || text.find('\0') != std::string::npos ||
      text.find("\r\n") != std::string::npos) {
    return 0;
  }
  int text_result = -1;
  std::string from_text = zrn::run(text, body_expressions, false, &text_result);
  zrn::check(text_result == file_result);
  zrn::check(from_text == from_file);
  return 0;
}
