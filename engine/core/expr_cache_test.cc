// Running out of memory while parsing: the failed parse is not kept, so the
// same text parses (and evaluates) at the next try. The program replaces the
// nothrow operator new, which the parser allocates with, so that a test can
// make allocations on its own thread fail.
#include "engine/core/expr_cache.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>

#include "engine/core/context.h"
#include "testing/test_support.h"

namespace {
// While positive, every nothrow allocation on this thread fails.
thread_local int failing_allocations = 0;
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failing_allocations > 0) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (failing_allocations > 0) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace zrn {
namespace {

TEST(ExprCacheTest, ParseThatRanOutOfMemoryIsNotKept) {
  const char* text = "17 + 25 * (2 - 1)";
  failing_allocations = 1;
  std::shared_ptr<const ParsedExpression> failed = parsed_expression(text);
  failing_allocations = 0;
  EXPECT_EQ(failed, nullptr);

  std::shared_ptr<const ParsedExpression> parsed = parsed_expression(text);
  ASSERT_NE(parsed, nullptr);
  EXPECT_TRUE(parsed->parsed);
  EXPECT_EQ(parsed_expression(text), parsed);  // kept now

  // Every request evaluates it again.
  RequestContext ctx;
  testing_support::Outcome out = testing_support::evaluate(ctx, "#17 + 25 * (2 - 1)#");
  EXPECT_EQ(out.rc, 1);
  EXPECT_EQ(out.value, "42");
  EXPECT_STREQ(ctx.run.last_error_code, "");
}

TEST(ExprCacheTest, SyntaxErrorIsStillKept) {
  std::shared_ptr<const ParsedExpression> bad = parsed_expression("(1 + 2");
  ASSERT_NE(bad, nullptr);
  EXPECT_FALSE(bad->parsed);
  EXPECT_EQ(parsed_expression("(1 + 2"), bad);
}

}  // namespace
}  // namespace zrn
