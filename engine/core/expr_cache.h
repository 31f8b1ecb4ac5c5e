// Parsed expressions, shared by every request.
//
// The text of an expression (without its "#" pair) is parsed once into its
// postfix chain; every later evaluation of the same text walks that chain.
// Operands read as plain names are marked in the chain (operand_is_plain_name,
// engine/core/lookup.h) so that evaluation looks them up directly, and infix
// operators carry their codes so that evaluation does not read them again.
// A chain never changes once built, so any number of threads may walk it at
// once; each holder keeps it alive while it walks.
//
// The cache is bounded: texts longer than kMaxCachedExprChars are parsed
// anew each time and never kept, and each of kExprCacheShards shards holds
// at most kExprCacheShardBytes of texts and nodes (a shard that would grow
// beyond that is emptied first).
#pragma once

#include <cstdint>
#include <memory>

#include "lang/expr.h"

namespace zrn {

constexpr int32_t kMaxCachedExprChars = 1024;
constexpr int32_t kExprCacheShards = 16;
constexpr int64_t kExprCacheShardBytes = 256 * 1024;

// One parsed expression: whether it parsed, the depth of its tree (-1 when
// the chain is not one well-formed expression) and the chain's last node,
// where evaluation starts.
struct ParsedExpression {
  bool parsed = false;
  int32_t depth = -1;
  ExprNode* chain = nullptr;
  const ExprNode* last = nullptr;

  ParsedExpression() = default;
  ~ParsedExpression() { expr_chain_free(chain); }
  ParsedExpression(const ParsedExpression&) = delete;
  ParsedExpression& operator=(const ParsedExpression&) = delete;
};

// The parsed form of text, from the cache or parsed now. Null only when
// memory ran out (in the parser too); nothing is then kept, and the next
// call parses the text again.
std::shared_ptr<const ParsedExpression> parsed_expression(const char* text);

}  // namespace zrn
