// The expression parser.
//
// parse_expression turns the text of one #...# expression (without its
// enclosing "#") into expression nodes that an operator-precedence builder
// in the Parser groups; expr_finish moves the result, in postfix order, into
// p.chain, which the evaluator walks backwards from its last node.
//
// Grammar (loosest first): implies ... : ... (ternary), || / OR, && / AND,
// ! / NOT, comparisons, + - & (concatenation), * / %, prefix + -, ^.
// Operators of equal precedence group from the left; the ternary groups from
// the right (a implies b : c implies d : e is a ? b : (c ? d : e)). A prefix
// operator is pushed without reducing what is stacked, so "2 ^ -1" is
// 2 ^ (-1), and an infix operator reduces only while the stacked
// precedence is at least its own, down to the nearest "(".
//
// Limits: kOperatorStackSize stack entries, kMaxExprNesting nested levels,
// an operand (a whole call or index) of at most kMaxTokenChars characters;
// beyond them the expression is a syntax error.
//
// In check mode a name before "(" must be a built-in of the function table
// (lang/functions.h), and the "Illegal function name: %s\n" message goes to
// the parser's message stream (tmplcheck prints it, the servers give none
// and so drop it).
#pragma once

#include <cstdint>

#include "base/text.h"
#include "lang/expr_parse.h"
#include "lang/operators.h"
#include "lang/parser.h"

namespace zrn {

enum ExprKind : int32_t {
  kExprOperand = 0,
  kExprPrefix = 1,
  kExprInfix = 2,
  kExprTernary = 3,
  kExprOpenParen = 10,
  kExprCloseParen = 11,
  kExprGroup = -1,
};

// One node of a parsed expression.
struct ExprNode {
  int32_t kind = kExprOperand;
  int32_t precedence = -1;
  uint8_t not_constant = 0;  // operand must be looked up at evaluation
  uint8_t plain_name = 0;    // operand read as a plain name (marked by whoever keeps the chain)
  // The operator's codes, when whoever keeps the chain has noted them
  // (codes_known): comparison_operator_code and arithmetic_operator_code
  // (lang/operators.h).
  uint8_t codes_known = 0;
  ComparisonCode comparison_code = kCompareNone;
  ArithmeticCode arithmetic_code = kArithNone;
  HeapText op;               // operator text ("" for operands)
  HeapText operand;          // operand text exactly as read ("" for operators)
  ExprNode* next = nullptr;
  ExprNode* prev = nullptr;
};

constexpr int kMaxExprNesting = kOperatorStackSize;

// parse_expression and expr_chain_free: lang/expr_parse.h.

// Final reduction: groups what is left on the stack and appends it to
// p.chain; the stack is empty afterwards. 1 when the stack held one whole
// expression (always so after a successful parse_expression), else 0.
int expr_finish(Parser& p);
// Whether a pushed operand is a constant or must be looked up at
// evaluation (operators and parentheses are constants).
enum class OperandValue : uint8_t { kConstant, kLookedUp };
// The builder: pushes an operand, operator or parenthesis. Null when the
// stack is full, memory runs out (p.out_of_memory is then set), or the
// entries do not form an expression (a ")" without "(", an operator without
// its left operand).
ExprNode* expr_push(Parser& p, const char* operand, OperandValue value, int32_t kind,
                    const char* op, int32_t precedence);
// 1 when name is a built-in of the function table (ASCII case ignored); else
// writes the message to p.messages (when there is one) and returns 0.
int is_known_function(Parser& p, const char* name);

// Writes the chain's node texts separated by blanks (operands as written,
// operators by their text): for tests and traces.
void expr_chain_text(const ExprNode* first, char* out, int32_t size);

}  // namespace zrn
