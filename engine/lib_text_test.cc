// The text built-ins through the real evaluator, one table of cases each
// group: what the call gives, or "<fails>".
#include <gtest/gtest.h>

#include <string>

#include "engine/builtin.h"
#include "engine/context.h"
#include "engine/test_support.h"
#include "engine/variables.h"

namespace zrn {
namespace {

using testing_support::add_form_variable;
using testing_support::evaluate;

struct Case {
  const char* expression;
  std::string value;  // "<fails>" when the call fails
};

class TextBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.strict_undefined = 0;
    set_variable(ctx_, "x", "hello", 0);
    // Evaluation removes one pair of quotes, the extra removal one more.
    set_variable(ctx_, "q", "\"\"quoted\"\"", 0);
  }

  std::string value_of(const char* expression) {
    testing_support::Outcome out = evaluate(ctx_, expression);
    return out.rc == 1 ? out.value : "<fails>";
  }

  void check(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(value_of(cases[i].expression), cases[i].value) << cases[i].expression;
  }
  template <size_t N>
  void check(const Case (&cases)[N]) { check(cases, N); }

  RequestContext ctx_;
};

TEST_F(TextBuiltins, CallConventions) {
  const Case cases[] = {
      // A constant argument is taken as written, less one pair of quotes.
      {"#PreserveSingleQuotes(\"it's\")#", "it's"},
      {"#PreserveSingleQuotes(007)#", "007"},
      // A value that still begins and ends with a quote loses one more pair.
      {"#PreserveSingleQuotes(q)#", "quoted"},
      {"#HTMLEditFormat(q)#", "&quot;quoted&quot;"},
      // Extra arguments are never read, so never evaluated.
      {"#HTMLEditFormat(\"<b>\", no_such_name)#", "&lt;b&gt;"},
      {"#HTMLCodeFormat(x)#", "<PRE>hello</PRE>"},
      // The empty argument is the empty name: the call fails.
      {"#HTMLEditFormat()#", "<fails>"},
      {"#PreserveSingleQuotes#", "<fails>"},
  };
  check(cases);
  EXPECT_EQ(ctx_.error_pages_raised, 0);
}

TEST_F(TextBuiltins, ExtraArgumentsRaiseNoPageEvenWithTheStrictCheck) {
  ctx_.strict_undefined = 1;
  EXPECT_EQ(value_of("#PreserveSingleQuotes(x, undefined_name)#"), "hello");
  EXPECT_EQ(ctx_.error_pages_raised, 0);
  EXPECT_EQ(value_of("#PreserveSingleQuotes(undefined_name)#"), "<fails>");
  EXPECT_STREQ(ctx_.last_error_code, "10810");
}

}  // namespace
}  // namespace zrn
