// tmplcheck: checks the syntax of one template file and prints what is
// wrong with its tags on standard output.
//
//   tmplcheck TEMPLATE
//   tmplcheck --help
//
// Only the first argument is used. The exit status is 1 when the text was
// scanned to its end (whatever tag errors were printed) and when no
// argument is given (the usage then goes to standard error); 0 when the
// file cannot be read, or ends inside an HTML comment or right after "<",
// and after --help (the usage on standard output).
#include <cstdio>
#include <cstring>

#include "lang/checker.h"

namespace {

constexpr const char* kUsage =
    "Usage: tmplcheck TEMPLATE\n"
    "       tmplcheck --help\n"
    "\n"
    "Checks the syntax of the zrn tags of one template file and prints each\n"
    "finding on standard output: the source line, once, then the message with\n"
    "its line number. A template without findings prints nothing. Only the\n"
    "first argument is used.\n"
    "\n"
    "Exit status: 1 when the template was read and scanned to its end, whatever\n"
    "it printed; 0 when it cannot be read (\"Error: Open Template Failed\"), or\n"
    "ends inside an HTML comment or right after a \"<\". Without an argument\n"
    "this text goes to standard error and the exit status is 1.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  zrn::Checker checker;
  zrn::checker_init(checker);
  zrn::checker_use_stream(checker, stdout);
  checker.check_body_expressions = true;
  checker.report_unknown_functions = true;  // with the other messages, on standard output
  std::FILE* file = std::fopen(argv[1], "rb");  // the checker folds CR LF itself
  int result = zrn::check_template_file(checker, file);
  if (file != nullptr) std::fclose(file);
  std::fflush(stdout);
  return result;
}
