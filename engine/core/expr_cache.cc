/*
 * Parses expression texts into annotated postfix chains and shares them through a hash table split
 * into separately locked shards. parsed_expression looks a text up under its shard's lock, parses
 * it with the lock released when it is missing, then locks again to store it. Readers walk a chain
 * without a lock, so parse_now must finish every mark on the nodes before the chain is handed out.
 */
#include "engine/core/expr_cache.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/lookup.h"
#include "lang/operators.h"
#include "lang/parser.h"

namespace zrn {
namespace {

// The depth of the tree a postfix chain encodes, or -1 when the chain is
// not one well-formed expression.
int32_t chain_depth(const ExprNode* first) {
  // Holds the depths of the subtrees still waiting for an operator. For "1 + 2 * 3", the chain 1 2
  // 3 * + pushes 1, 1, 1; "*" replaces two of them with 2, and "+" leaves 3.
  std::vector<int32_t> stack;
  int32_t deepest = 0;
  for (const ExprNode* node = first; node != nullptr; node = node->next) {
    size_t operands;
    switch (node->kind) {
      case kExprOperand: operands = 0; break;
      case kExprPrefix: operands = 1; break;
      case kExprInfix: operands = 2; break;
      case kExprTernary: operands = 3; break;
      default: return -1;
    }
    if (stack.size() < operands) return -1;
    int32_t depth = 0;
    for (size_t i = 0; i < operands; ++i) {
      depth = std::max(depth, stack.back());
      stack.pop_back();
    }
    stack.push_back(depth + 1);
    deepest = std::max(deepest, depth + 1);
  }
  // An empty chain leaves nothing on the stack and a missing operator leaves several entries; both
  // give -1.
  return stack.size() == 1 ? deepest : -1;
}

std::shared_ptr<const ParsedExpression> parse_now(const char* text, int64_t* bytes) {
  auto parsed = std::make_shared<ParsedExpression>();
  Parser p;
  parsed->parsed = parse_expression(p, text) != 0;
  // A parse that ran out of memory says nothing of the text: it is not kept.
  if (p.out_of_memory) throw std::bad_alloc();
  if (parsed->parsed) {
    expr_finish(p);
    if (p.out_of_memory) throw std::bad_alloc();
    // The chain passes to parsed, whose destructor frees it, so the parser must give up its
    // pointer.
    parsed->chain = p.chain;
    p.chain = nullptr;
    parsed->depth = chain_depth(parsed->chain);
  }
  *bytes = static_cast<int64_t>(sizeof(ParsedExpression));
  for (ExprNode* node = parsed->chain; node != nullptr; node = node->next) {
    parsed->last = node;
    if (node->kind == kExprOperand && node->not_constant) node->plain_name = operand_is_plain_name(node->operand.c_str());
    if (node->kind == kExprInfix) {
      node->comparison_code = comparison_operator_code(node->op.c_str());
      node->arithmetic_code = arithmetic_operator_code(node->op.c_str());
      node->codes_known = 1;
    }
    *bytes += static_cast<int64_t>(sizeof(ExprNode)) + text_len(node->op.c_str()) + text_len(node->operand.c_str());
  }
  return parsed;
}

// Together with std::equal_to<>, is_transparent lets find take a string_view without building a
// std::string.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct Shard {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const ParsedExpression>, KeyHash, std::equal_to<>> entries;
  int64_t bytes = 0;
};

Shard* shards() {
  static Shard all[kExprCacheShards];
  return all;
}

}  // namespace

std::shared_ptr<const ParsedExpression> parsed_expression(const char* text) {
  try {
    int64_t bytes = 0;
    const std::string_view key(text);
    if (key.size() > static_cast<size_t>(kMaxCachedExprChars)) return parse_now(text, &bytes);
    Shard& shard = shards()[KeyHash{}(key) % kExprCacheShards];
    {
      std::lock_guard<std::mutex> hold(shard.mutex);
      auto found = shard.entries.find(key);
      if (found != shard.entries.end()) return found->second;
    }
    std::shared_ptr<const ParsedExpression> parsed = parse_now(text, &bytes);
    bytes += static_cast<int64_t>(key.size());
    std::lock_guard<std::mutex> hold(shard.mutex);
    if (shard.bytes + bytes > kExprCacheShardBytes) {
      // Requests still walking these chains keep them alive through their own shared_ptr.
      shard.entries.clear();
      shard.bytes = 0;
    }
    // Two threads may have parsed the same text at once. The first one's entry stays, and the
    // bytes are counted only if this insertion took place.
    if (shard.entries.emplace(std::string(key), parsed).second) shard.bytes += bytes;
    return parsed;
  } catch (const std::bad_alloc&) {
    // Also reached outside any tag (the page text's #...#): null reads as a text that cannot be parsed.
    return nullptr;
  }
}

}  // namespace zrn
