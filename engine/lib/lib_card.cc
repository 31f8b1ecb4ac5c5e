#include "engine/lib/lib_card.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "engine/core/builtin.h"
#include "engine/core/compute.h"
#include "engine/core/outside_value.h"
#include "engine/core/variables.h"
#include "lang/parser.h"

namespace zrn {

namespace {

// The pairs of the unscramble table, one column each: the 62 digits and
// ASCII letters in order, and the same 62 characters shuffled once. Pair i
// is kSymbols[i] with kSubstitutes[i].
constexpr char kSymbols[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kSubstitutes[] = "4BfLZOyTmbjGv0XreHdUWp7wPatMc5192xVg8lsqQnNSuRJDhEi3F6zAoCkYKI";
constexpr int32_t kPairCount = sizeof kSymbols - 1;

// Every substitute is a symbol, each once: the pairs are a permutation.
constexpr bool substitutes_permute_symbols() {
  if (sizeof kSubstitutes != sizeof kSymbols) return false;
  for (int32_t i = 0; i < kPairCount; ++i) {
    int32_t seen = 0;
    for (int32_t j = 0; j < kPairCount; ++j) seen += kSubstitutes[j] == kSymbols[i];
    if (seen != 1) return false;
  }
  return true;
}
static_assert(substitutes_permute_symbols(), "the unscramble table must pair each symbol once");

const ScrambleTable kTable{kSymbols, kSubstitutes, kPairCount};

// Maps every character through the pairs (substitute to symbol), stopping
// at the first character without a pair.
void unscramble_substitute(char* text) {
  for (; *text; ++text) {
    const char* pair = std::strchr(kSubstitutes, *text);
    if (pair == nullptr) return;
    *text = kSymbols[pair - kSubstitutes];
  }
}

int32_t modulo_pairs(int32_t n) { return ((n % kPairCount) + kPairCount) % kPairCount; }

}  // namespace

int32_t validate_card_number(const char* text) {
  static const char kWeights15[] = "121212121212121";
  static const char kWeights16[] = "2121212121212121";
  const int32_t n = text_len(text);
  if (n != 15 && n != 16) return kCardInvalid;
  for (int32_t i = 0; i < n; ++i) {
    if (!is_digit_char(static_cast<unsigned char>(text[i]))) return kCardInvalid;
  }
  const char* weights = n == 15 ? kWeights15 : kWeights16;
  int32_t sum = 0;
  for (int32_t i = 0; i < n - 1; ++i) {
    int32_t value = (text[i] - '0') * (weights[i] - '0');
    sum += value >= 10 ? value / 10 + value % 10 : value;
  }
  if (text[n - 1] - '0' != (9 * (sum % 10)) % 10) return kCardInvalid;
  if (n == 15 && text[0] == '3') return kCard15StartingWith3;
  if (text[0] == '4') return kCardStartingWith4;
  if (text[0] == '5') return kCardStartingWith5;
  if (std::strncmp(text, "6011", 4) == 0) return kCardStartingWith6011;
  return kCardOther;
}

const ScrambleTable& scramble_table() { return kTable; }

int32_t scramble_alphabet_index(char ch) {
  const char* symbol = ch != '\0' ? std::strchr(kSymbols, ch) : nullptr;
  return symbol ? static_cast<int32_t>(symbol - kSymbols) : 0;
}

int unscramble_text(char* text) {
  const int32_t n = text_len(text);
  if (n < 4) return 0;
  const int32_t shift = scramble_alphabet_index(text[n - 1]);
  for (int32_t i = 0; i < n - 1; ++i) text[i] = kSymbols[modulo_pairs(scramble_alphabet_index(text[i]) - shift)];
  const int32_t check_low = scramble_alphabet_index(text[n - 3]);
  const int32_t check_high = scramble_alphabet_index(text[n - 2]);
  unscramble_substitute(text);
  uint16_t sum = 0;
  for (int32_t i = 0; i < n - 3; ++i) sum = static_cast<uint16_t>(sum + static_cast<unsigned char>(text[i]));
  if (check_low != (sum & 0xff) % kPairCount || check_high != (sum >> 8) % kPairCount) return 0;
  std::memmove(text, text + 1, static_cast<size_t>(n - 4));
  text[n - 4] = '\0';
  return 1;
}

// The built-ins, bound to the routines above.

namespace {

int validate_cc_call(BuiltinCall& call) {
  char code[16];
  std::snprintf(code, sizeof code, "%d", static_cast<int>(validate_card_number(call.arg(0))));
  return call.result(code);
}

// DecodeCC(code, #name#): the code is collected with "#" as a token of its
// own, the name is one #...# token. A code that does not decode gives the
// empty text; the variable tells which, with the marks of the code.
int decode_cc_call(BuiltinCall& call) {
  Parser p;
  p.hash_mode = HashMode::kRaw;
  if (!read_call_head(p, call.text)) return 0;
  std::unique_ptr<char[]> code(new char[kValueBufferSize]);
  struct Wipe {
    char* text;
    ~Wipe() { explicit_bzero(text, kValueBufferSize); }
  } wipe{code.get()};
  OutsideMark outside = kNotOutside;
  {
    OutsideReadScope reads(call.ctx);
    if (collect_function_argument(call.ctx, p, call.text, code.get(), kValueBufferSize, call.row) != kArgMore)
      return 0;
    outside = reads.marks();
  }
  p.hash_mode = HashMode::kExpression;
  char name[kTokenBufferSize];
  if (next_token(p, Source::of_text(call.text), name) != kTokExpression) return 0;
  const int decoded = unscramble_text(code.get());
  call.result(decoded ? code.get() : "");
  assign_variable(call.ctx, name, decoded ? "1" : "0", call.row, outside);
  return 1;
}

const BuiltinRow kRows[] = {
    {.name = "ValidateCC", .fn = validate_cc_call, .hash_mode = HashMode::kRaw},
    {.name = "DecodeCC", .fn = decode_cc_call, .raw = true},
};

}  // namespace

extern const BuiltinLibrary kCardLibrary{kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace zrn
