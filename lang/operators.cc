/*
 * Turns the text of an operator into its numeric code by walking a small table, once for
 * comparisons and once for arithmetic. The two lookups share no state, and each answers its own
 * "none" code for text that belongs to the other, so a caller can ask both.
 */
#include "lang/operators.h"

#include <cstring>

#include "base/text.h"

namespace zrn {

ComparisonCode comparison_operator_code(const char* text) {
  static const struct {
    const char* sign;
    const char* word;
    ComparisonCode code;
  } kOperators[] = {{"=", "eq", kCompareEqual},
                    {"=$", "eqs", kCompareEqualNoCase},
                    {nullptr, "gt", kCompareGreater},
                    {nullptr, "lt", kCompareLess},
                    {"!=", "ne", kCompareNotEqual},
                    {"!=$", "nes", kCompareNotEqualNoCase},
                    {nullptr, "gte", kCompareGreaterEqual},
                    {nullptr, "lte", kCompareLessEqual},
                    {"?", "contain", kCompareContains},
                    {"!?", "notcontain", kCompareNotContains}};
  if (text == nullptr) return kCompareNone;
  for (const auto& op : kOperators) {
    // Whole texts are compared, so "=" does not match the row of "=$" and the order of the rows
    // does not matter.
    if (op.sign && std::strcmp(text, op.sign) == 0) return op.code;
    if (text_compare_nocase(text, op.word) == 0) return op.code;
  }
  return kCompareNone;
}

// Unlike the comparison lookup, this one needs a non-null text, since strcmp reads it at once.
ArithmeticCode arithmetic_operator_code(const char* text) {
  static const struct {
    const char* op;
    ArithmeticCode code;
  } kCodes[] = {{"+", kArithAdd}, {"-", kArithSub}, {"*", kArithMul}, {"/", kArithDiv},
                {"&", kArithConcat}, {"%", kArithMod}, {"^", kArithPow}};
  for (const auto& entry : kCodes) {
    if (std::strcmp(text, entry.op) == 0) return entry.code;
  }
  return kArithNone;
}

}  // namespace zrn
