// libFuzzer target over expression evaluation and name lookup.
//
// The input is an expression text evaluated with compute_exp against a
// context holding a few template variables, submitted variables, cookies
// and a printed row, with the strict check on or off (the first byte).
// Besides "no crash, no leak, no overrun" it checks that a successful
// evaluation writes a terminated value within the output buffer and that
// the context's trace and nesting counters are back at 0 and the
// ParameterExists flag is as the input set it.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/variables.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void fill(RequestContext& ctx) {
  set_variable(ctx, "x", "5", 0);
  set_variable(ctx, "x", "two", 2);
  set_variable(ctx, "e", "", 0);
  set_variable(ctx, "big", "1e300", 0);
  set_variable(ctx, "q", "\"0\"", 0);
  testing_support::add_url_variable(ctx.request, "u", "12abc");
  testing_support::add_form_variable(ctx.request, "f", "-2147483648");
  testing_support::add_cookie(ctx.request, "c", "3.5");
  testing_support::add_upload(ctx.request, "up", "file.txt", "\\Temp\\zrnxfuzz");
  text_copy(ctx.run.template_dir, "\\site");
}

}  // namespace
}  // namespace zrn

// DefaultFileName makes its files in a folder of the run's own, removed at
// the end.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::string folder = [] {
    char pattern[] = "/tmp/zrn_eval_fuzz_XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/nonexistent");
  }();
  setenv("TEMP", folder.c_str(), 1);
  std::atexit([] { std::filesystem::remove_all(folder); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zrn;
  if (size == 0) return 0;
  RequestContext ctx;
  fill(ctx);
  ctx.run.strict_undefined = data[0] & 1;
  ctx.run.in_parameter_exists = (data[0] >> 1) & 1;
  std::string expression(reinterpret_cast<const char*>(data + 1), size - 1);
  expression = expression.c_str();  // up to the first NUL, as every text
  static const char* names[] = {"col", "t.id"};
  static const char* values[] = {"7", ""};
  RowContext row{names, values, static_cast<int16_t>((data[0] >> 2) & 1 ? 2 : 0)};

  char output[64];
  std::memset(output, 'z', sizeof output);
  const ComputeResult rc = compute_exp(ctx, expression.c_str(), output, sizeof output, row);
  check(rc == ComputeResult::kOk || rc == ComputeResult::kFailed);
  if (rc == ComputeResult::kOk) check(std::memchr(output, '\0', sizeof output) != nullptr);
  check(ctx.run.hidden_trace == 0 && ctx.run.eval_depth == 0);
  check(ctx.run.in_parameter_exists == ((data[0] >> 1) & 1));
  return 0;
}
