#include "lang/expr.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "lang/functions.h"

namespace zrn {
namespace {

// Operator precedences of the builder.
constexpr int32_t kPrecTernary = 2;
constexpr int32_t kPrecOr = 4;
constexpr int32_t kPrecAnd = 6;
constexpr int32_t kPrecNot = 8;
constexpr int32_t kPrecComparison = 10;
constexpr int32_t kPrecAdditive = 12;
constexpr int32_t kPrecMultiplicative = 14;
constexpr int32_t kPrecSign = 16;
constexpr int32_t kPrecPower = 18;
constexpr int32_t kPrecParen = 100;

// ---- Nodes and groups ----------------------------------------------------

void expr_node_free(ExprNode* node) { std::unique_ptr<ExprNode> owned(node); }

bool is_value(const ExprNode* node) {
  return node && (node->kind == kExprOperand || node->kind == kExprGroup);
}

bool is_operator(const ExprNode* node) {
  return node && (node->kind == kExprPrefix || node->kind == kExprInfix ||
                  node->kind == kExprTernary);
}

// Appends one node to a group's sequence (the group's next is the first
// node, its prev the last).
void expr_node_append(ExprNode* group, ExprNode* node) {
  node->next = nullptr;
  node->prev = group->prev;
  if (group->prev) group->prev->next = node;
  else group->next = node;
  group->prev = node;
}

// Moves the whole sequence of group `from` to the end of `group`; the
// header of `from` is freed.
void expr_node_splice(ExprNode* group, ExprNode* from) {
  if (from->next) {
    from->next->prev = group->prev;
    if (group->prev) group->prev->next = from->next;
    else group->next = from->next;
    group->prev = from->prev;
  }
  from->next = from->prev = nullptr;
  expr_node_free(from);
}

// Appends a stack entry to a group: the node itself, or a group's sequence.
void expr_chain_take_group(ExprNode* group, ExprNode* entry) {
  if (entry->kind == kExprGroup) expr_node_splice(group, entry);
  else expr_node_append(group, entry);
}

// Appends a stack entry (node or group) to the end of p.chain.
void expr_chain_append(Parser& p, ExprNode* entry) {
  ExprNode* first = entry;
  ExprNode* last = entry;
  if (entry->kind == kExprGroup) {
    first = entry->next;
    last = entry->prev;
    entry->next = entry->prev = nullptr;
    expr_node_free(entry);
    if (!first) return;
  } else {
    entry->next = entry->prev = nullptr;
  }
  ExprNode* tail = p.chain;
  while (tail && tail->next) tail = tail->next;
  first->prev = tail;
  if (tail) tail->next = first;
  else p.chain = first;
  last->next = nullptr;
}

std::unique_ptr<ExprNode> node_new(int32_t kind, int32_t precedence, OperandValue value,
                                   const char* op, const char* operand) {
  std::unique_ptr<ExprNode> node(new (std::nothrow) ExprNode);
  if (!node) return nullptr;
  node->kind = kind;
  node->precedence = precedence;
  node->not_constant = value == OperandValue::kLookedUp ? 1 : 0;
  if (!text_assign(node->op, op ? op : "") || !text_assign(node->operand, operand ? operand : "")) {
    return nullptr;
  }
  return node;
}

// ---- The builder's stack -------------------------------------------------

void stack_remove(Parser& p, int32_t at) {
  for (int32_t i = at; i + 1 < p.depth; ++i) p.stack[i] = p.stack[i + 1];
  p.stack[--p.depth] = nullptr;
}

// Reduces the operator at stack index i into a group that takes the place
// of its first entry. A prefix operator takes the entry above it; an infix
// one the entries below and above; the ternary ":" the two below and the
// one above. 0 when a left operand is missing.
int reduce_at(Parser& p, int32_t i) {
  ExprNode* op = p.stack[i];
  int32_t left = op->kind == kExprTernary ? 2 : op->kind == kExprInfix ? 1 : 0;
  if (i < left) return 0;
  for (int32_t k = i - left; k < i; ++k) {
    if (!is_value(p.stack[k])) return 0;
  }
  bool has_right = i + 1 < p.depth && is_value(p.stack[i + 1]);
  std::unique_ptr<ExprNode> group = node_new(kExprGroup, -1, OperandValue::kLookedUp, "", "");
  if (!group) {
    p.out_of_memory = 1;
    return 0;
  }
  for (int32_t k = i - left; k < i; ++k) expr_chain_take_group(group.get(), p.stack[k]);
  if (has_right) expr_chain_take_group(group.get(), p.stack[i + 1]);
  expr_node_append(group.get(), op);
  int32_t first = i - left;
  int32_t taken = left + 1 + (has_right ? 1 : 0);
  p.stack[first] = group.release();
  for (int32_t n = 1; n < taken; ++n) stack_remove(p, first + 1);
  return 1;
}

// The topmost operator above the nearest "(" (or the bottom), or -1.
int32_t top_operator(const Parser& p, int32_t* paren) {
  for (int32_t i = p.depth - 1; i >= 0; --i) {
    if (p.stack[i]->kind == kExprOpenParen) {
      if (paren) *paren = i;
      return -1;
    }
    if (is_operator(p.stack[i])) return i;
  }
  if (paren) *paren = -1;
  return -1;
}

// Before an infix or ternary operator of the given precedence: reduces the
// stacked operators of at least that precedence, from the top down to the
// first one of lower precedence or the nearest "(".
int reduce_for(Parser& p, int32_t precedence) {
  for (;;) {
    int32_t i = top_operator(p, nullptr);
    if (i < 0 || p.stack[i]->precedence < precedence) return 1;
    if (!reduce_at(p, i)) return 0;
  }
}

// ")": reduces everything above the nearest "(" and puts the one entry
// left in the place of the "(".
int close_paren(Parser& p) {
  int32_t paren = -1;
  for (int32_t i; (i = top_operator(p, &paren)) >= 0;) {
    if (!reduce_at(p, i)) return 0;
  }
  if (paren < 0 || p.depth != paren + 2 || !is_value(p.stack[paren + 1])) return 0;
  expr_node_free(p.stack[paren]);
  p.stack[paren] = p.stack[paren + 1];
  p.stack[--p.depth] = nullptr;
  return 1;
}

// ---- The grammar ---------------------------------------------------------

bool token_is(const char* tok, const char* text) { return std::strcmp(tok, text) == 0; }

// Reads the next token as the current one; 0 when it lost characters.
int read_token(Parser& p, const char* text, int& kind, char* tok) {
  kind = next_value(p, Source::of_text(text), true, tok, kTokenBufferSize);
  return p.truncated ? 0 : 1;
}

int push_operator(Parser& p, int32_t kind, const char* op, int32_t precedence) {
  return expr_push(p, "", OperandValue::kConstant, kind, op, precedence) != nullptr;
}

int push_paren(Parser& p, int32_t kind) {
  return expr_push(p, "", OperandValue::kConstant, kind, kind == kExprOpenParen ? "(" : ")", kPrecParen) != nullptr;
}

// The precedence of an infix operator that the or-level takes after a
// group, or 0.
int32_t infix_precedence(const char* tok) {
  if (token_is(tok, "+") || token_is(tok, "-") || token_is(tok, "&")) return kPrecAdditive;
  if (token_is(tok, "*") || token_is(tok, "/") || token_is(tok, "%")) return kPrecMultiplicative;
  if (token_is(tok, "^")) return kPrecPower;
  if (comparison_operator_code(tok)) return kPrecComparison;
  return 0;
}

int parse_or(Parser& p, const char* text, int& kind, char* tok);

// Appends the white space before the current token and the token to an
// operand text; 0 when it would not fit.
int operand_add(char* operand, const char* white, const char* tok) {
  int32_t have = text_len(operand);
  if (have + text_len(white) + text_len(tok) > kMaxTokenChars) return 0;
  text_cat(operand, white);
  text_cat(operand, tok);
  return 1;
}

// Appends every token up to the one that closes `open` (nesting counted).
int operand_add_bracketed(Parser& p, const char* text, int& kind, char* tok, char* operand,
                          const char* open, const char* close) {
  int32_t level = 1;
  while (level > 0) {
    if (!read_token(p, text, kind, tok) || kind == kTokEnd) return 0;
    if (!operand_add(operand, p.white, tok)) return 0;
    if (kind == kTokPunct && token_is(tok, open)) ++level;
    if (kind == kTokPunct && token_is(tok, close)) --level;
  }
  return 1;
}

// An operand: the current token, with a call's arguments, a member or an
// index; the operand text goes to `operand`.
int parse_operand(Parser& p, const char* text, int& kind, char* tok, char* operand) {
  text_copy(operand, tok);
  const int32_t after_first = p.pos;
  if (!read_token(p, text, kind, tok)) return 0;
  p.hash_mode = HashMode::kExpression;
  bool is_punct = kind == kTokPunct;
  if (is_punct && token_is(tok, "(")) {
    if (p.check_mode && (!is_identifier(operand) || !is_known_function(p, operand))) return 0;
    const int32_t name_length = text_len(operand);
    if (!operand_add(operand, p.white, tok)) return 0;
    if (!operand_add_bracketed(p, text, kind, tok, operand, "(", ")")) return 0;
    // A call keeps its arguments exactly as written (a doubled quote inside
    // a string too): the built-in reads them itself.
    const int32_t written = p.pos - after_first;
    if (name_length + written > kMaxTokenChars) return 0;
    std::memcpy(operand + name_length, text + after_first, static_cast<size_t>(written));
    operand[name_length + written] = '\0';
  } else if (is_punct && token_is(tok, ".")) {
    if (!operand_add(operand, "", tok)) return 0;
    if (!read_token(p, text, kind, tok) || !operand_add(operand, "", tok)) return 0;
  } else if (is_punct && token_is(tok, "[")) {
    if (p.check_mode && !is_identifier(operand)) return 0;
    if (!operand_add(operand, p.white, tok)) return 0;
    if (!operand_add_bracketed(p, text, kind, tok, operand, "[", "]")) return 0;
  } else {
    return 1;
  }
  return read_token(p, text, kind, tok);
}

// "(" or-level ")", with the parentheses pushed to the builder.
int parse_parenthesised(Parser& p, const char* text, int& kind, char* tok) {
  if (!push_paren(p, kExprOpenParen) || !read_token(p, text, kind, tok)) return 0;
  if (!parse_or(p, text, kind, tok)) return 0;
  if (!(kind == kTokPunct && token_is(tok, ")"))) return 0;
  if (!push_paren(p, kExprCloseParen)) return 0;
  return read_token(p, text, kind, tok);
}

// Parses an operand and pushes it. Kept out of line so that its buffer is
// not on the stack of every nested level.
[[gnu::noinline]] int push_operand(Parser& p, const char* text, int& kind, char* tok) {
  char operand[kTokenBufferSize];
  if (!parse_operand(p, text, kind, tok, operand)) return 0;
  const OperandValue value = is_constant(operand) ? OperandValue::kConstant : OperandValue::kLookedUp;
  return expr_push(p, operand, value, kExprOperand, "", -1) != nullptr;
}

int parse_primary(Parser& p, const char* text, int& kind, char* tok) {
  if (kind == kTokPunct && token_is(tok, "(")) return parse_parenthesised(p, text, kind, tok);
  return push_operand(p, text, kind, tok);
}

int parse_unary(Parser& p, const char* text, int& kind, char* tok) {
  if (kind == kTokPlus || kind == kTokMinus) {
    if (!push_operator(p, kExprPrefix, tok, kPrecSign)) return 0;
    if (!read_token(p, text, kind, tok)) return 0;
  }
  return parse_primary(p, text, kind, tok);
}

int parse_multiplicative(Parser& p, const char* text, int& kind, char* tok) {
  if (!parse_unary(p, text, kind, tok)) return 0;
  for (;;) {
    int32_t prec = token_is(tok, "^") ? kPrecPower : 0;
    if (token_is(tok, "*") || token_is(tok, "/") || token_is(tok, "%")) prec = kPrecMultiplicative;
    if (kind != kTokOperator || prec == 0) return 1;
    if (!push_operator(p, kExprInfix, tok, prec) || !read_token(p, text, kind, tok)) return 0;
    if (!parse_unary(p, text, kind, tok)) return 0;
  }
}

int parse_additive(Parser& p, const char* text, int& kind, char* tok) {
  if (!parse_multiplicative(p, text, kind, tok)) return 0;
  while (token_is(tok, "+") || token_is(tok, "-") || token_is(tok, "&")) {
    if (!push_operator(p, kExprInfix, tok, kPrecAdditive) || !read_token(p, text, kind, tok)) {
      return 0;
    }
    if (!parse_multiplicative(p, text, kind, tok)) return 0;
  }
  return 1;
}

// Pushes the current comparison operator and reads past it.
int push_comparison(Parser& p, const char* text, int& kind, char* tok) {
  if (!push_operator(p, kExprInfix, tok, kPrecComparison)) return 0;
  return read_token(p, text, kind, tok);
}

// An optional comparison operator and the additive level after it.
int parse_comparison(Parser& p, const char* text, int& kind, char* tok) {
  if (kind == kTokEnd || !comparison_operator_code(tok)) return 1;
  if (!push_comparison(p, text, kind, tok)) return 0;
  return parse_additive(p, text, kind, tok);
}

int parse_comparison_level(Parser& p, const char* text, int& kind, char* tok) {
  if (!parse_additive(p, text, kind, tok)) return 0;
  return parse_comparison(p, text, kind, tok);
}

int parse_group(Parser& p, const char* text, int& kind, char* tok) {
  if (kind == kTokPunct && token_is(tok, "(")) return parse_parenthesised(p, text, kind, tok);
  return parse_comparison_level(p, text, kind, tok);
}

int parse_not(Parser& p, const char* text, int& kind, char* tok) {
  if (kind == kTokNot || (kind == kTokPunct && token_is(tok, "!"))) {
    if (!push_operator(p, kExprPrefix, "!", kPrecNot)) return 0;
    if (!read_token(p, text, kind, tok)) return 0;
  }
  return parse_group(p, text, kind, tok);
}

int parse_and(Parser& p, const char* text, int& kind, char* tok) {
  if (!parse_not(p, text, kind, tok)) return 0;
  while (kind == kTokAnd) {
    if (!push_operator(p, kExprInfix, "&&", kPrecAnd) || !read_token(p, text, kind, tok)) return 0;
    if (!parse_not(p, text, kind, tok)) return 0;
  }
  return 1;
}

// One branch of "implies": an or-level kept apart from what stands around
// it, as if it were in parentheses, so that nested ternaries group rightly.
int parse_branch(Parser& p, const char* text, int& kind, char* tok) {
  if (!push_paren(p, kExprOpenParen)) return 0;
  if (!parse_or(p, text, kind, tok)) return 0;
  return push_paren(p, kExprCloseParen);
}

// condition implies then-value : else-value (the condition is parsed).
int parse_implies(Parser& p, const char* text, int& kind, char* tok) {
  if (!read_token(p, text, kind, tok) || !parse_branch(p, text, kind, tok)) return 0;
  if (!(kind == kTokPunct && token_is(tok, ":"))) return 0;  // no else-value
  if (!push_operator(p, kExprTernary, ":", kPrecTernary)) return 0;
  if (!read_token(p, text, kind, tok)) return 0;
  return parse_branch(p, text, kind, tok);
}

// An and-level, then by the current token: "||" or an infix operator (the
// operator after a group) and a further or-level, or "implies". The further
// or-level is taken in the same loop: a long chain (a || b || c ...) nests
// nothing.
int parse_or_level(Parser& p, const char* text, int& kind, char* tok) {
  for (;;) {
    if (!parse_and(p, text, kind, tok)) return 0;
    if (kind == kTokOr) {
      if (!push_operator(p, kExprInfix, "||", kPrecOr) || !read_token(p, text, kind, tok)) return 0;
      continue;
    }
    if (kind == kTokIdentifier && token_is(tok, "implies")) return parse_implies(p, text, kind, tok);
    int32_t prec = kind == kTokEnd ? 0 : infix_precedence(tok);
    if (prec == 0) return 1;
    if (!push_operator(p, kExprInfix, tok, prec) || !read_token(p, text, kind, tok)) return 0;
  }
}

// The or-level, counted against the nesting limit.
int parse_or(Parser& p, const char* text, int& kind, char* tok) {
  if (p.nesting >= kMaxExprNesting) return 0;
  ++p.nesting;
  int ok = parse_or_level(p, text, kind, tok);
  --p.nesting;
  return ok;
}

}  // namespace

int is_known_function(Parser& p, const char* name) {
  if (find_function(name) != nullptr) return 1;
  if (p.messages != nullptr) std::fprintf(p.messages, "Illegal function name: %s\n", name ? name : "");
  return 0;
}

int parse_expression(Parser& p, const char* text) {
  if (text == nullptr) return 0;
  p.hash_mode = HashMode::kExpression;
  char tok[kTokenBufferSize];
  int kind = kTokEnd;
  if (!read_token(p, text, kind, tok)) return 0;
  if (!parse_or(p, text, kind, tok)) return 0;
  return kind == kTokEnd || (kind == kTokPunct && token_is(tok, "#"));
}

ExprNode* expr_push(Parser& p, const char* operand, OperandValue value, int32_t kind,
                    const char* op, int32_t precedence) {
  if (kind == kExprCloseParen) {
    if (!close_paren(p)) return nullptr;
    return p.stack[p.depth - 1];
  }
  if (kind == kExprInfix || kind == kExprTernary) {
    if (!reduce_for(p, precedence)) return nullptr;
  }
  if (p.depth >= kOperatorStackSize) return nullptr;
  std::unique_ptr<ExprNode> node = node_new(kind, precedence, value, op, operand);
  if (!node) {
    p.out_of_memory = 1;
    return nullptr;
  }
  p.stack[p.depth++] = node.get();
  return node.release();
}

int expr_finish(Parser& p) {
  int whole = 1;
  for (int32_t i; (i = top_operator(p, nullptr)) >= 0 || p.depth > 0;) {
    if (i < 0) {
      // A "(" left by a failed parse: the entries above it stand alone.
      int32_t paren = -1;
      top_operator(p, &paren);
      if (paren < 0) break;
      expr_node_free(p.stack[paren]);
      stack_remove(p, paren);
      whole = 0;
      continue;
    }
    if (!reduce_at(p, i)) {
      expr_node_free(p.stack[i]);
      stack_remove(p, i);
      whole = 0;
    }
  }
  if (p.depth != 1) whole = 0;
  for (int32_t i = p.depth - 1; i >= 0; --i) {
    expr_chain_append(p, p.stack[i]);
    p.stack[i] = nullptr;
  }
  p.depth = 0;
  return whole;
}

void expr_chain_free(ExprNode*& first) {
  ExprNode* node = first;
  first = nullptr;
  while (node) {
    ExprNode* next = node->next;
    if (node->kind == kExprGroup) {
      // A group on the builder's stack: its sequence hangs off next.
      ExprNode* inner = node->next;
      node->next = nullptr;
      expr_chain_free(inner);
      next = nullptr;
    }
    expr_node_free(node);
    node = next;
  }
}

void expr_chain_text(const ExprNode* first, char* out, int32_t size) {
  if (size <= 0) return;
  out[0] = '\0';
  for (const ExprNode* node = first; node; node = node->next) {
    if (node != first) text_cat_bounded(out, size, " ");
    text_cat_bounded(out, size, node->kind == kExprOperand ? node->operand.c_str() : node->op.c_str());
  }
}

}  // namespace zrn
