// libFuzzer target over the tokenizer, the value readers and the expression
// parser. The first input byte picks the modes, the rest is the source.
//
// Besides "no crash, no leak, no overrun" it checks what must always hold:
// a text and a file holding the same bytes give the same tokens, the line
// counter counts the line feeds read, and every expression that parses
// gives a postfix chain that evaluates to exactly one value.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lang/expr.h"
#include "lang/parser.h"

namespace zrn {
namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Modes {
  HashMode hash_mode;
  uint8_t quote_flag;
  uint8_t check_mode;
  int reader;  // 0 next_token, 1 next_value, 2 next_value without quotes, 3 next_signed_value
};

Modes modes_of(uint8_t byte) {
  static const HashMode kHash[] = {HashMode::kRaw, HashMode::kExpression, HashMode::kEscaped, HashMode::kExpression};
  return Modes{kHash[byte & 3], static_cast<uint8_t>((byte >> 2) & 1),
               static_cast<uint8_t>((byte >> 3) & 1), (byte >> 4) & 3};
}

int read_one(Parser& p, const Source& src, int reader, char* out, int32_t size) {
  switch (reader) {
    case 0: return next_token(p, src, out);
    case 1: return next_value(p, src, true, out, size);
    case 2: return next_value(p, src, false, out, size);
    default: return next_signed_value(p, src, true, out, size);
  }
}

// Every token of the source as kind, white space and text.
std::vector<std::string> read_tokens(const Source& src, const Modes& m, const char* text) {
  Parser p;
  p.hash_mode = m.hash_mode;
  p.quote_flag = m.quote_flag;
  p.check_mode = m.check_mode;
  std::vector<std::string> out;
  std::vector<char> buf(2 * kTokenBufferSize);
  for (;;) {
    int kind = read_one(p, src, m.reader, buf.data(), static_cast<int32_t>(buf.size()));
    check(std::strlen(buf.data()) < buf.size());
    check(p.white_len == static_cast<int32_t>(std::strlen(p.white)) && p.white_len <= kMaxWhiteChars);
    if (text) {
      int32_t lines = 0;
      for (int32_t i = 0; i < p.pos; ++i) lines += text[i] == '\n';
      check(lines == p.line);
    }
    out.push_back(std::to_string(kind) + "|" + p.white + "|" + buf.data());
    if (kind == kTokEnd) break;
    check(out.size() < 100000);
  }
  return out;
}

// Stack effect of the chain: every operator finds its operands, one value is left.
void check_chain(const ExprNode* first) {
  int values = 0;
  const ExprNode* prev = nullptr;
  for (const ExprNode* n = first; n; n = n->next) {
    check(n->prev == prev);
    prev = n;
    switch (n->kind) {
      case kExprOperand: ++values; break;
      case kExprPrefix: check(values >= 1); break;
      case kExprInfix: check(values >= 2); --values; break;
      case kExprTernary: check(values >= 3); values -= 2; break;
      default: check(false);
    }
  }
  check(values == 1);
}

void fuzz_tokens(const uint8_t* data, size_t size, const Modes& m, const std::string& text) {
  std::vector<std::string> from_text = read_tokens(Source::of_text(text.c_str()), m, text.c_str());
  if (size == 0) return;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!file) return;
  std::vector<std::string> from_file = read_tokens(Source::of_file(file, &kPlainFileOps), m, nullptr);
  std::fclose(file);
  check(from_text == from_file);
}

void fuzz_expression(const Modes& m, const std::string& text) {
  Parser p;
  p.quote_flag = m.quote_flag;
  p.check_mode = m.check_mode;
  int parsed = parse_expression(p, text.c_str());
  check(p.nesting == 0);
  int whole = expr_finish(p);
  check(p.depth == 0);
  if (parsed) {
    check(whole == 1);
    check_chain(p.chain);
  }
  char out[256];
  expr_chain_text(p.chain, out, sizeof out);
}

void fuzz_positions(const uint8_t* data, size_t size, const std::string& text) {
  int32_t a = 0, b = 0;
  if (size >= 9) {
    std::memcpy(&a, data + 1, 4);
    std::memcpy(&b, data + 5, 4);
  }
  Parser p;
  p.token_start_pos = a;
  char line[16];
  extract_source_line(p, Source::of_text(text.c_str()), line, 1 + (b & 15));
  parser_set_pos(p, text.c_str(), b);
  check(p.pos >= 0 && static_cast<size_t>(p.pos) <= text.size());
  unread_text(p, Source::of_text(text.c_str()), text.c_str());
  check(p.pos == 0);
}

}  // namespace
}  // namespace zrn

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  zrn::Modes modes = zrn::modes_of(data[0]);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // a text ends at its first NUL
  zrn::fuzz_tokens(data + 1, size - 1, modes, text);
  zrn::fuzz_expression(modes, text);
  zrn::fuzz_positions(data, size, text);
  return 0;
}
