// Benchmarks of the template language front end: the tokenizer walking a
// realistic page (a few KiB of HTML with zrn tags and #...# expressions) from
// a text and from a file, and the expression parser turning expressions of
// several shapes into postfix chains.
//
// Every benchmark reports bytes per second of source read; the tokenizer
// benchmarks also report tokens per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "lang/expr.h"
#include "lang/parser.h"

namespace zrn {
namespace {

// One row of a result page, as a template author writes it.
constexpr const char kRowPiece[] =
    "<TR CLASS=\"row\">\n"
    "  <TD>#HTMLEditFormat(form.customer)#</TD>\n"
    "  <zrnIf #line_count gt 10 AND form.show eq \"all\"#>\n"
    "    <TD ALIGN=\"right\">#NumberFormat(total * 1.19)#</TD>\n"
    "  <zrnElse>\n"
    "    <TD>#Left(cookie.city, 12) & \", \" & UCase(form.country)#</TD>\n"
    "  </zrnIf>\n"
    "  <zrnSet line_count = #line_count + 1#>\n"
    "  <!-- the row ends here -->\n"
    "</TR>\n";

std::string page_text() {
  std::string page =
      "<HTML><HEAD><TITLE>Orders of #form.customer#</TITLE></HEAD>\n"
      "<BODY BGCOLOR=\"##FFFFFF\">\n"
      "<zrnSet line_count = 0>\n"
      "<H1>Orders</H1>\n"
      "<zrnFor i = 1 to #form.pages#>\n"
      "<P>Page #i# of #form.pages#</P>\n"
      "</zrnFor>\n"
      "<TABLE BORDER=1>\n";
  while (page.size() < 4096) page += kRowPiece;
  page +=
      "</TABLE>\n"
      "<zrnSelectCase #line_count#>\n"
      "<zrnCase 0>No orders.\n"
      "<zrnCaseElse>#line_count# orders.\n"
      "</zrnSelectCase>\n"
      "</BODY></HTML>\n";
  return page;
}

const std::string& page() {
  static const std::string text = page_text();
  return text;
}

// Reads every token of src; the count of tokens read.
int64_t read_all_tokens(Parser& p, const Source& src) {
  char token[kTokenBufferSize];
  int64_t count = 0;
  while (next_token(p, src, token) != kTokEnd) ++count;
  benchmark::DoNotOptimize(token);
  return count;
}

void report(benchmark::State& state, int64_t bytes, int64_t tokens) {
  state.SetBytesProcessed(state.iterations() * bytes);
  if (tokens > 0) {
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["tokens_per_second"] =
        benchmark::Counter(static_cast<double>(tokens * state.iterations()), benchmark::Counter::kIsRate);
  }
}

// The page from a text. Hash mode -1 reads "#" alone, as the interpreter
// reads a template between its tags; hash mode 0 reads each #...# as one
// token, as the substitution and the checker do.
void BM_TokenizeText(benchmark::State& state) {
  const Source src = Source::of_text(page().c_str());
  int64_t tokens = 0;
  for (auto _ : state) {
    Parser p;
    p.hash_mode = static_cast<HashMode>(state.range(0));
    tokens = read_all_tokens(p, src);
  }
  report(state, static_cast<int64_t>(page().size()), tokens);
}
BENCHMARK(BM_TokenizeText)->ArgName("hash_mode")->Arg(-1)->Arg(0);

// The page from an open file, read a character at a time through the plain
// file operations (as the command-line checker reads templates).
void BM_TokenizeFile(benchmark::State& state) {
  std::string bytes = page();
  FILE* file = fmemopen(bytes.data(), bytes.size(), "r");
  if (!file) {
    state.SkipWithError("fmemopen failed");
    return;
  }
  const Source src = Source::of_file(file, &kPlainFileOps);
  int64_t tokens = 0;
  for (auto _ : state) {
    std::rewind(file);
    Parser p;
    p.hash_mode = static_cast<HashMode>(state.range(0));
    tokens = read_all_tokens(p, src);
  }
  std::fclose(file);
  report(state, static_cast<int64_t>(bytes.size()), tokens);
}
BENCHMARK(BM_TokenizeFile)->ArgName("hash_mode")->Arg(-1)->Arg(0);

struct ExpressionCase {
  const char* name;
  std::string text;  // without the enclosing "#"
};

std::string long_sum(int terms) {
  std::string text = "x0";
  for (int i = 1; i < terms; ++i) text.append(" + x").append(std::to_string(i));
  return text;
}

std::string nested_parentheses(int levels) {
  return std::string(static_cast<size_t>(levels), '(') + "1 + 2" + std::string(static_cast<size_t>(levels), ')');
}

const ExpressionCase kExpressions[] = {
    {"arithmetic", "1 + 2 * 3 - (4 / 5) ^ 2 % 7"},
    {"logic", "count gt 10 AND name eq \"smith\" OR NOT flag && total != 0"},
    {"calls", "Left(form.name, 3) & UCase(Mid(cookie.city, 2, 4)) & Len(\"abc\")"},
    {"ternary", "a implies 1 : b implies 2 : c implies 3 : 4"},
    {"sum_of_64", long_sum(64)},
    {"parentheses_32", nested_parentheses(32)},
};

// One expression parsed into its postfix chain with a fresh parser, as
// every evaluation does.
void BM_ParseExpression(benchmark::State& state, const ExpressionCase* c) {
  const char* text = c->text.c_str();
  int32_t nodes = 0;
  for (auto _ : state) {
    Parser p;
    if (!parse_expression(p, text) || !expr_finish(p)) {
      state.SkipWithError("the expression did not parse");
      return;
    }
    benchmark::DoNotOptimize(p.chain);
    if (nodes == 0)
      for (const ExprNode* n = p.chain; n; n = n->next) ++nodes;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c->text.size()));
  state.counters["nodes"] = nodes;
}

const bool kRegistered = [] {
  for (const ExpressionCase& c : kExpressions)
    benchmark::RegisterBenchmark((std::string("BM_ParseExpression/") + c.name).c_str(), BM_ParseExpression, &c);
  return true;
}();

}  // namespace
}  // namespace zrn
