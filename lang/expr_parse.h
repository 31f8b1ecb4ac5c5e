// The expression parser's entry points, for the parser object and its
// tokenizer (lang/parser.h) as for every other reader of expressions.
//
// The tokenizer splits a #...# text with "##" inside where its first part
// parses as an expression, and a Parser frees the expression nodes it still
// holds when it is reset or destroyed. The expression parser
// (lang/expr.cc, its nodes and builder in lang/expr.h) defines these and
// reads its tokens through the tokenizer in turn; this header includes
// neither, so that the tokenizer includes it without including the
// expression parser.
#pragma once

namespace zrn {

struct Parser;
struct ExprNode;

// Parses text from p.pos (hash mode 0, p's quote flag and check mode).
// 1 parsed, 0 syntax error (also when the operator stack would overflow,
// an operand does not fit kMaxTokenChars, or "implies" has no ":"), or 0
// with p.out_of_memory set when an allocation failed.
int parse_expression(Parser& p, const char* text);

// Frees every node of a chain; the slot becomes null.
void expr_chain_free(ExprNode*& first);

}  // namespace zrn
