// tmplcheck: checks the syntax of one template file and prints what is
// wrong with its tags on standard output.
//
//   tmplcheck TEMPLATE
//
// Only the first argument is used. The exit status is 1 when the text was
// scanned to its end (whatever tag errors were printed) and when no
// argument is given; 0 when the file cannot be read, or ends inside an HTML
// comment or right after "<".
#include <cstdio>

#include "lang/checker.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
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
