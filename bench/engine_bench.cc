// Benchmarks of expression evaluation: compute_exp on a request context that
// holds template variables, submitted URL and form variables, cookies and a
// printed query row, over expressions of the kinds templates use (plain
// values, arithmetic, logic, names of every kind, built-in calls, long
// concatenations and sums).
//
// Each case is checked once before it is timed: a case whose value is not
// the expected one is reported as an error instead of a number.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/interpreter.h"
#include "engine/core/variables.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

struct EvalCase {
  const char* name;
  std::string expression;
  std::string value;  // what it must give
};

// "#v0 & v1 & ... #": each template variable vI holds "aa".
std::string long_concatenation(int terms) {
  std::string text = "#v0";
  for (int i = 1; i < terms; ++i) text.append(" & v").append(std::to_string(i));
  return text + "#";
}

std::string long_sum(int terms) {
  std::string text = "#1";
  for (int i = 1; i < terms; ++i) text.append(" + ").append(std::to_string(i + 1));
  return text + "#";
}

constexpr int kLongTerms = 64;

const EvalCase kCases[] = {
    {"plain_value", "\"a plain value\"", "a plain value"},
    {"integer_arithmetic", "#1 + 2 * 3 - 10 % 4#", "5"},
    {"real_arithmetic", "#price * 1.19 / 3#", "4.958333333333"},
    {"logic", "#count gt 10 AND name eq \"smith\" OR NOT count#", "1"},
    {"ternary", "#count lt 5 implies \"few\" : count lt 50 implies \"some\" : \"many\"#", "some"},
    {"template_variables", "#count + count * 2#", "36"},
    {"indexed_variable", "#name[2] & name[3]#", "jonesbrown"},
    {"submitted_variables", "#url.page & form.customer & cookie.city#", "3Ada <Lovelace>London"},
    {"row_columns", "#id + 1 & \":\" & city#", "43:Paris"},
    {"builtin_calls", "#HTMLEditFormat(form.customer) & NumSubmittedVars()#", "Ada &lt;Lovelace&gt;2"},
    {"nested_builtins", "#HTMLEditFormat(HTMLCodeFormat(\"a<b\") & \"&\")#",
     "&lt;PRE&gt;a&amp;lt;b&lt;/PRE&gt;&amp;"},
    {"concatenation_of_64", long_concatenation(kLongTerms), std::string(2 * kLongTerms, 'a')},
    {"sum_of_64", long_sum(kLongTerms), std::to_string(kLongTerms * (kLongTerms + 1) / 2)},
};

// The context of a request for a result page.
void fill(RequestContext& ctx) {
  set_variable(ctx, "count", "12", 0);
  set_variable(ctx, "price", "12.5", 0);
  set_variable(ctx, "name", "smith", 0);
  set_variable(ctx, "name", "jones", 2);
  set_variable(ctx, "name", "brown", 3);
  for (int i = 0; i < kLongTerms; ++i) {
    std::string name = "v";
    name += std::to_string(i);
    set_variable(ctx, name.c_str(), "aa", 0);
  }
  testing_support::add_url_variable(ctx.request, "page", "3");
  testing_support::add_form_variable(ctx.request, "customer", "Ada <Lovelace>");
  testing_support::add_cookie(ctx.request, "city", "London");
}

const char* const kColumnNames[] = {"id", "city"};
const char* const kColumnValues[] = {"42", "Paris"};
const RowContext kRow{kColumnNames, kColumnValues, 2};

void BM_ComputeExp(benchmark::State& state, const EvalCase* c) {
  RequestContext ctx;
  fill(ctx);
  static char out[kValueBufferSize];
  const char* expression = c->expression.c_str();
  out[0] = '\0';
  ComputeResult checked = compute_exp(ctx, expression, out, sizeof out, kRow);
  if (checked != ComputeResult::kOk || c->value != out) {
    std::string message = "gave ";
    if (checked == ComputeResult::kOk)
      message.append("\"").append(out).append("\"");
    else
      message.append("a failure (error page ").append(ctx.run.last_error_code).append(")");
    message.append(" instead of \"").append(c->value).append("\"");
    state.SkipWithError(message.c_str());
    return;
  }
  for (auto _ : state) {
    ComputeResult rc = compute_exp(ctx, expression, out, sizeof out, kRow);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

const bool kRegistered = [] {
  for (const EvalCase& c : kCases)
    benchmark::RegisterBenchmark((std::string("BM_ComputeExp/") + c.name).c_str(), BM_ComputeExp, &c);
  return true;
}();

}  // namespace
}  // namespace zrn

namespace zrn {
namespace {

// Whole template pages run through the interpreter, their text held in the
// request: each iteration is one request's run of the page.
struct PageCase {
  const char* name;
  const char* text;
  const char* expected;  // a text the page must hold
};

const PageCase kPages[] = {
    {"loop_1000", "<HTML><BODY><zrnSet total = 0><zrnFor i = 1 to 1000><zrnSet total = #total + i#></zrnFor>\n"
                  "<zrnPrint><P>total #total#</P></zrnPrint></BODY></HTML>\n",
     "total 500500"},
    {"if_in_loop", "<zrnSet n = 0><zrnFor i = 1 to 200><zrnIf #i % 2 eq 0#><zrnSet n = #n + 1#><zrnElse>"
                   "odd </zrnIf></zrnFor><zrnPrint>n=#n#</zrnPrint>",
     "n=100"},
};

std::string held_text(RequestContext& ctx) {
  std::string text;
  for (const OutputChunk* c = ctx.reply.chunks.head(); c != nullptr; c = c->next.get()) text += c->text;
  return text;
}

void BM_Page(benchmark::State& state, const PageCase* page) {
  char pattern[] = "/tmp/zrnx-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  const std::string path = folder + "/page.zrm";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(page->text, f);
    std::fclose(f);
  }
  auto run = [&path](RequestContext& ctx) {
    ctx.reply.buffering = 1;
    return load_and_run_template(ctx, path.c_str());
  };
  {
    RequestContext ctx;
    run(ctx);
    if (held_text(ctx).find(page->expected) == std::string::npos) {
      state.SkipWithError(("the page gave: " + held_text(ctx)).c_str());
      return;
    }
  }
  for (auto _ : state) {
    RequestContext ctx;
    benchmark::DoNotOptimize(run(ctx));
  }
  state.SetItemsProcessed(state.iterations());
  std::remove(path.c_str());
  ::rmdir(folder.c_str());
}

const bool kPagesRegistered = [] {
  for (const PageCase& page : kPages)
    benchmark::RegisterBenchmark((std::string("BM_Page/") + page.name).c_str(), BM_Page, &page);
  return true;
}();

}  // namespace
}  // namespace zrn
