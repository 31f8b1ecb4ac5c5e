/*
 * Checks how expression text becomes a postfix chain in a Parser, and which names the built-in
 * function table accepts. The chain tests go through chain_of, which parses, finishes and prints
 * in that order, because p.chain is filled only by expr_finish; others walk the nodes or drive
 * expr_push by hand to reach limits and failures. The name tests give the parser a memory stream
 * whose text accumulates through a test, so an unchanged text proves that no further message was
 * written.
 */
#include "lang/expr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "lang/functions.h"

namespace zrn {
namespace {

constexpr const char* kSyntaxError = "<syntax error>";

// The postfix chain of an expression as text, or kSyntaxError.
std::string chain_of(const char* expression, int check_mode = 0, FILE* messages = nullptr) {
  Parser p;
  p.check_mode = static_cast<uint8_t>(check_mode);
  p.messages = messages;
  if (!parse_expression(p, expression)) return kSyntaxError;
  // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function returning a
  // string cannot do.
  EXPECT_EQ(expr_finish(p), 1) << expression;
  EXPECT_EQ(p.depth, 0);
  // expr_chain_text cuts its output at this size, so a case must stay below it; the longest, 400
  // times " a ||" after one "a", needs 2,001 characters.
  char out[4096];
  expr_chain_text(p.chain, out, sizeof out);
  return out;
}

// Nodes in chain are joined by one blank each, so an operand with empty text shows up as two
// blanks in a row: "a +" gives "a  +".
struct ChainCase {
  const char* expression;
  const char* chain;
};

// The sign (16) binds tighter than "*" (14) but looser than "^" (18): in "-2 * 3" the "*" reduces
// the stacked sign first, giving "2 - 3 *", while in "-2 ^ 2" the sign waits, giving "2 2 ^ -".
// After a group the or-level takes the operator, so in "(a) * !b + c" the "!" (8) is still stacked
// when "+" (12) arrives, and it applies to b + c.
TEST(ExpressionParser, PostfixChains) {
  const ChainCase cases[] = {
      {"1 + 2 * 3", "1 2 3 * +"},
      {"2 ^ 3 ^ 2", "2 3 ^ 2 ^"},
      {"-2 ^ 2", "2 2 ^ -"},
      {"-2 * 3", "2 - 3 *"},
      {"x = 1 implies 10 : 20", "x 1 = 10 20 :"},
      {"(1 + 2) * 3", "1 2 + 3 *"},
      {"(1 + 2) - 3", "1 2 + 3 -"},
      {"(a) + b && c", "a b + c &&"},
      {"(a) || b && c", "a b c && ||"},
      {"a = b = c", "a b = c ="},
      {"a gt b", "a b gt"},
      {"a ? \"x\"", "a \"x\" ?"},
      {"a !? b", "a b !?"},
      {"a =$ b", "a b =$"},
      {"NOT x", "x !"},
      {"! x", "x !"},
      {"! a && b", "a ! b &&"},
      {"x AND y", "x y &&"},
      {"x or y", "x y ||"},
      {"x || y OR z", "x y || z ||"},
      {"a & \"b c\" & 3", "a \"b c\" & 3 &"},
      {"a % 2 / 3", "a 2 % 3 /"},
      {"Left(name, 3)", "Left(name, 3)"},
      {"Left (name,  \"a b\" )", "Left (name,  \"a b\" )"},
      {"Mid(s, Len(t) - 1, 2) + 1", "Mid(s, Len(t) - 1, 2) 1 +"},
      {"Escape(\"a\"\"b\",   c) & \"x\"\"y\"", "Escape(\"a\"\"b\",   c) \"x\"y\" &"},
      {"q.col", "q.col"},
      {"v[i + 1]", "v[i + 1]"},
      {"v[w[1]] & q.c", "v[w[1]] q.c &"},
      {"#x#", "#x#"},
      {"", ""},
      {"a +", "a  +"},
      {"a#", "a"},
      // A prefix operator after an infix one waits for its operand.
      {"2 ^ -1", "2 1 - ^"},
      {"(a) - !b", "a b ! -"},
      {"(a) * !b + c", "a b c + ! *"},
      {"a - -b", "a b - -"},
      // Nested ternaries.
      {"a implies b implies c : d : e", "a b c d : e :"},
      {"a implies b : c implies d : e", "a b c d e : :"},
      {"(a implies b : c) + 1", "a b c : 1 +"},
      {"a || b implies c : d", "a b || c d :"},
      {"x = 1 implies \"one\" : x = 2 implies \"two\" : \"other\"",
       "x 1 = \"one\" x 2 = \"two\" \"other\" : :"},
  };
  for (const auto& c : cases) EXPECT_EQ(chain_of(c.expression), c.chain) << c.expression;
}

// Trailing tokens fail only at the end: "a b" parses a, then parse_expression finds b where the
// text should stop. In "()" the ")" is itself taken as the operand, so the closing one is missing.
// "implies" is compared with its case, unlike NOT, AND and OR.
TEST(ExpressionParser, SyntaxErrors) {
  const char* cases[] = {
      "a > b",           // ">" is no operator
      "x = 1 IMPLIES 10 : 20",
      "a b",
      "c implies t",     // no else-value
      "c implies t : ",  // parses: the else-value is empty
      "(a",
      "()",
      "(a b)",
      "f(1, 2",
      "v[1",
      "a )",
  };
  for (const char* e : cases) {
    // At the end of the text the operand is empty but still pushed, so the ternary has its three
    // entries and the empty one leaves two blanks before ":".
    if (std::string(e) == "c implies t : ") {
      EXPECT_EQ(chain_of(e), "c t  :");
      continue;
    }
    EXPECT_EQ(chain_of(e), kSyntaxError) << e;
  }
}

// Walks the links themselves, which the printed chain cannot show: prev must mirror next after
// groups have been spliced together, and no group header may remain. Names and calls are marked
// for lookup, numbers and quoted strings are not.
TEST(ExpressionParser, OperandNodes) {
  Parser p;
  ASSERT_EQ(parse_expression(p, "name + 12 - \"s\" + 1.5 + f(x)"), 1);
  ASSERT_EQ(expr_finish(p), 1);
  struct Want { int32_t kind; int not_constant; const char* text; } want[] = {
      {kExprOperand, 1, "name"}, {kExprOperand, 0, "12"}, {kExprInfix, 0, "+"},
      {kExprOperand, 0, "\"s\""}, {kExprInfix, 0, "-"},  {kExprOperand, 0, "1.5"},
      {kExprInfix, 0, "+"},       {kExprOperand, 1, "f(x)"}, {kExprInfix, 0, "+"},
  };
  const ExprNode* node = p.chain;
  const ExprNode* prev = nullptr;
  for (const auto& w : want) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->kind, w.kind);
    EXPECT_EQ(node->prev, prev);
    if (w.kind == kExprOperand) {
      EXPECT_EQ(node->not_constant, w.not_constant) << w.text;
      EXPECT_STREQ(node->operand.c_str(), w.text);
      EXPECT_STREQ(node->op.c_str(), "");
    } else {
      EXPECT_STREQ(node->op.c_str(), w.text);
      // The additive precedence, written as a number because its constant is private to
      // lang/expr.cc.
      EXPECT_EQ(node->precedence, 12);
    }
    prev = node;
    node = node->next;
  }
  EXPECT_EQ(node, nullptr);

  // An empty text is a whole expression: one operand with empty text that counts as looked up.
  Parser empty;
  ASSERT_EQ(parse_expression(empty, ""), 1);
  ASSERT_EQ(expr_finish(empty), 1);
  ASSERT_NE(empty.chain, nullptr);
  EXPECT_EQ(empty.chain->kind, kExprOperand);
  EXPECT_EQ(empty.chain->not_constant, 1);
  EXPECT_STREQ(empty.chain->operand.c_str(), "");
  EXPECT_EQ(empty.chain->next, nullptr);
}

TEST(ExpressionParser, LimitsAreSyntaxErrors) {
  auto nested = [](int levels) {
    return std::string(levels, '(') + "a" + std::string(levels, ')');
  };
  // 100 levels put 100 "(" and the operand on the stack together, so the limit must be at least
  // 101.
  EXPECT_EQ(chain_of(nested(100).c_str()), "a");
  EXPECT_EQ(chain_of(nested(300).c_str()), kSyntaxError);
  // parse_or refuses at the nesting limit, so the recursion stops there however long the text is.
  EXPECT_EQ(chain_of(nested(100000).c_str()), kSyntaxError);
  // Long flat chains nest nothing: they parse, whatever their length.
  std::string sums = "(a)", sums_chain = "a", ors = "a", ors_chain = "a";
  // 400 is beyond the nesting limit, as 300 levels already fail. Each new operator reduces the one
  // before it, so the stack stays short; the parentheses in sums send "+" through the loop of the
  // or-level instead of the additive one.
  for (int i = 0; i < 400; ++i) {
    sums += " + (a)";
    sums_chain += " a +";
    ors += " || a";
    ors_chain += " a ||";
  }
  EXPECT_EQ(chain_of(sums.c_str()), sums_chain);
  EXPECT_EQ(chain_of(ors.c_str()), ors_chain);
  std::string nots;
  // Each "!(" takes two stack entries but one nesting level, so here the stack fills before the
  // nesting limit is reached.
  for (int i = 0; i < 400; ++i) nots += "!(";
  EXPECT_EQ(chain_of((nots + "a" + std::string(400, ')')).c_str()), kSyntaxError);

  // The operand of a call, whole: 1,023 characters fit, 1,024 do not.
  std::string fits = "f(" + std::string(kMaxTokenChars - 3, 'x') + ")";
  EXPECT_EQ(chain_of(fits.c_str()), fits);
  std::string over = "f(" + std::string(kMaxTokenChars - 2, 'x') + ")";
  EXPECT_EQ(chain_of(over.c_str()), kSyntaxError);
  // Each argument fits a token by itself; it is their sum in the operand text that goes over.
  std::string args = "f(" + std::string(600, 'a') + ", " + std::string(600, 'b') + ")";
  EXPECT_EQ(chain_of(args.c_str()), kSyntaxError);
  std::string long_name(1500, 'n');
  EXPECT_EQ(chain_of(long_name.c_str()), kSyntaxError);
  std::string long_string = "\"" + std::string(1500, 's') + "\"";
  EXPECT_EQ(chain_of(long_string.c_str()), kSyntaxError);
}

// A refused push leaves the depth as it was. The "+" finds no operator above the nearest "(", so
// nothing is reduced and it meets the full stack too. expr_finish then drops each "(" and has no
// entry left to chain.
TEST(ExpressionParser, BuilderStackHasABound) {
  Parser p;
  for (int i = 0; i < kOperatorStackSize; ++i) {
    ASSERT_NE(expr_push(p, "", OperandValue::kConstant, kExprOpenParen, "(", 100), nullptr);
  }
  EXPECT_EQ(expr_push(p, "x", OperandValue::kLookedUp, kExprOperand, "", -1), nullptr);
  EXPECT_EQ(p.depth, kOperatorStackSize);
  EXPECT_EQ(expr_push(p, "", OperandValue::kConstant, kExprInfix, "+", 12), nullptr);
  EXPECT_EQ(expr_finish(p), 0);
  EXPECT_EQ(p.chain, nullptr);
  EXPECT_EQ(p.depth, 0);

  Parser q;
  EXPECT_EQ(expr_push(q, "", OperandValue::kConstant, kExprCloseParen, ")", 100), nullptr);  // no "("
}

TEST(ExpressionParser, FailedParseFreesItsNodes) {
  // Runs under the address sanitizer: the nodes left on the stack are freed
  // with the parser, and a finish after a failure builds no broken chain.
  for (const char* e : {"(a + (b", "a + f(", "x implies (y", "1 + 2 )"}) {
    Parser p;
    EXPECT_EQ(parse_expression(p, e), 0) << e;
    // The result is ignored, as only the shape of the chain matters. For "(a + (b" the inner "("
    // is dropped, "+" then reduces a and b, and the outer "(" goes last, which leaves "a b +".
    expr_finish(p);
    for (const ExprNode* n = p.chain; n; n = n->next) {
      // The range shuts out groups (-1) and parentheses (10 and 11), which belong to the builder's
      // stack only.
      EXPECT_TRUE(n->kind >= kExprOperand && n->kind <= kExprTernary) << e;
    }
  }
}

TEST(ExpressionParser, ChainFreeEmptiesTheSlot) {
  Parser p;
  ASSERT_EQ(parse_expression(p, "a + b"), 1);
  expr_finish(p);
  ASSERT_NE(p.chain, nullptr);
  expr_chain_free(p.chain);
  EXPECT_EQ(p.chain, nullptr);
  // The slot has to be null by now, since a reset frees the nodes the Parser still holds.
  parser_init(p);
  EXPECT_EQ(p.depth, 0);
}

// A message stream in memory, read back as a text.
class FunctionNames : public ::testing::Test {
 protected:
  void SetUp() override { stream_ = open_memstream(&buffer_, &size_); }
  // The stream is closed before its buffer is freed, because closing still writes to the buffer;
  // open_memstream leaves freeing it to the caller.
  void TearDown() override {
    std::fclose(stream_);
    std::free(buffer_);
  }
  std::string messages() {
    // buffer_ and size_ are valid only after a flush, and a later write may move the buffer, hence
    // the copy.
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }
  FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
};

// Check mode accepts every built-in the server runs, whatever the case of
// its letters, and no other name.
TEST_F(FunctionNames, CheckModeAcceptsEveryBuiltIn) {
  const char* expected[] = {
      "valuelist", "quotedvaluelist", "preservesinglequotes", "URLEncodedFormat", "DateFormat",
      "TimeFormat", "NumberFormat", "DecimalFormat", "CurrentDateTime", "CurrentTime",
      "CurrentDate", "Rnd", "DollarFormat", "YesNoFormat", "StripCR", "StrReplace", "Format",
      "ParagraphFormat", "HTMLCodeFormat", "HTMLEditFormat", "ParameterExists", "IncrementValue",
      "DecrementValue", "DefaultFileName", "Len", "StrCat", "Left", "Right", "Mid", "InStr",
      "LCase", "UCase", "Asc", "Chr", "Abs", "Int", "DateDiff", "LTrim", "RTrim", "Trim",
      "ArrayCount", "ZrnIniRefresh", "ZrnIniGet", "ZrnIniPut", "GetTempFileName", "CurrentPath",
      "IsDate", "IsNumeric", "NumSubmittedVars", "NumSubmittedUrlVars", "SubmittedName",
      "SubmittedValue", "ValidateCC", "DecodeCC", "WeekDay", "Escape", "UploadFile",
      "ZrnGetConnection"};
  Parser p;
  p.messages = stream_;
  for (const char* name : expected) {
    std::string upper, lower;
    for (const char* c = name; *c; ++c) {
      upper += static_cast<char>(to_upper_ascii(*c));
      lower += static_cast<char>(to_lower_ascii(*c));
    }
    EXPECT_EQ(is_known_function(p, upper.c_str()), 1) << upper;
    EXPECT_EQ(is_known_function(p, lower.c_str()), 1) << lower;
  }
  EXPECT_EQ(messages(), "");
  // With each listed name found, equal counts catch a built-in added to the table but not to this
  // list.
  EXPECT_EQ(std::size(expected), static_cast<size_t>(kFunctionCount));
  // Names match whole: neither a trailing blank nor an extra letter is forgiven. These calls do
  // write messages, so the empty stream is checked before them.
  for (const char* other : {"Foo", "", "Len ", "WeekDays"}) {
    EXPECT_EQ(is_known_function(p, other), 0) << other;
  }
}

TEST(FunctionTable, HoldsEveryBuiltInInDispatchOrder) {
  EXPECT_EQ(kFunctionCount, 58);
  EXPECT_STREQ(kFunctionTable[0].name, "valuelist");
  EXPECT_STREQ(kFunctionTable[kFunctionCount - 1].name, "CurrentPath");
  EXPECT_EQ(find_function("STRCAT"), find_function("strcat"));
  EXPECT_EQ(find_function("StrCat")->max_args, kAnyArgs);
  EXPECT_EQ(function_index(*find_function("WeekDay")) + 1, function_index(*find_function("LTrim")));
  // A repeated name would make find_function return the earlier row, and the address comparison
  // would fail at the later one.
  EXPECT_EQ(find_function("NoSuchFunction"), nullptr);
  // Each name once: the first row of a name is the only one.
  for (int32_t i = 0; i < kFunctionCount; ++i) EXPECT_EQ(find_function(kFunctionTable[i].name), &kFunctionTable[i]);
}

TEST_F(FunctionNames, CheckModeRejectsUnknownCalls) {
  EXPECT_EQ(chain_of("Foo(1)", 1, stream_), kSyntaxError);
  EXPECT_EQ(messages(), "Illegal function name: Foo\n");
  const std::string reported = messages();
  EXPECT_EQ(chain_of("WeekDay(d)", 1, stream_), "WeekDay(d)");
  // Arguments are only copied up to the matching ")", not parsed, so "a b" passes here although it
  // is a syntax error by itself.
  EXPECT_EQ(chain_of("Escape(a b, c)", 1, stream_), "Escape(a b, c)");
  EXPECT_EQ(chain_of("CurrentDate", 1, stream_), "CurrentDate");
  EXPECT_EQ(chain_of("left(a, 1) & TRIM(b)", 1, stream_), "left(a, 1) TRIM(b) &");
  // The identifier test comes before the table lookup, so this fails without a message.
  EXPECT_EQ(chain_of("\"Len\"(1)", 1, stream_), kSyntaxError);  // not an identifier
  EXPECT_EQ(chain_of("1[2]", 1, stream_), kSyntaxError);
  EXPECT_EQ(messages(), reported);
  // Outside check mode no name is looked up.
  EXPECT_EQ(chain_of("Foo(1)", 0, stream_), "Foo(1)");
  EXPECT_EQ(chain_of("1[2]", 0, stream_), "1[2]");
  EXPECT_EQ(messages(), reported);
}

// Without a message stream (the servers) the message goes nowhere, not
// even to the process's standard output.
TEST(FunctionNamesSink, NoStreamDropsTheMessage) {
  // Flushed first, so that text already buffered does not land in the capture file.
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fileno(capture), STDOUT_FILENO), 0);
  Parser p;
  // Results are kept and checked after standard output is restored, because an ASSERT failing in
  // between would return with it still redirected.
  int known = is_known_function(p, "Nope");
  p.check_mode = 1;
  int parsed = parse_expression(p, "Nope(1)");
  // Flushed again before the switch back, so that anything the parser printed reaches the capture
  // file.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(known, 0);
  EXPECT_EQ(parsed, 0);
  // The duplicated descriptor shares its file offset with capture, so a position of 0 means
  // nothing was written.
  EXPECT_EQ(std::ftell(capture), 0);
  std::fclose(capture);
}

}  // namespace
}  // namespace zrn
