// The operators of the expression language and their codes.
//
// The expression parser (lang/expr.h) reads an infix operator as its text;
// whoever keeps a parsed chain notes each operator's codes on its node once
// (ExprNode::codes_known), and the evaluator acts on the codes. An operator
// has a comparison code or an arithmetic code or neither ("&&", "||" as
// logical operators, "implies"); 0 (kCompareNone, kArithNone) stands for
// none. The codes fit the int8_t fields of ExprNode.
//
// Comparisons are written as a sign or a word (the words compare ignoring
// ASCII case): "="/eq, "=$"/eqs, gt, lt, "!="/ne, "!=$"/nes, gte, lte,
// "?"/contain, "!?"/notcontain. Arithmetic and text operators are signs,
// matched exactly: "+", "-", "*", "/", "&", "%", "^" ("||" is only the logical
// operator).
#pragma once

#include <cstdint>

namespace zrn {

enum ComparisonCode : int8_t {
  kCompareNone = 0,
  kCompareEqual = 1,            // "=", eq
  kCompareGreater = 2,          // gt
  kCompareLess = 3,             // lt
  kCompareNotEqual = 4,         // "!=", ne
  kCompareGreaterEqual = 5,     // gte
  kCompareLessEqual = 6,        // lte
  kCompareContains = 7,         // "?", contain
  kCompareNotContains = 8,      // "!?", notcontain
  kCompareEqualNoCase = 11,     // "=$", eqs: texts ignoring ASCII case
  kCompareNotEqualNoCase = 41,  // "!=$", nes
};

enum ArithmeticCode : int8_t {
  kArithNone = 0,
  kArithAdd = 1,     // "+"
  kArithSub = 2,     // "-"
  kArithMul = 3,     // "*"
  kArithDiv = 4,     // "/"
  kArithConcat = 6,  // "&"
  kArithMod = 8,     // "%"
  kArithPow = 10,    // "^"
};

// The comparison the text names, or kCompareNone (also for null).
ComparisonCode comparison_operator_code(const char* text);
// The arithmetic operator the text is (exact), or kArithNone.
ArithmeticCode arithmetic_operator_code(const char* text);

}  // namespace zrn
