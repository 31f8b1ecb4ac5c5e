#include "engine/lib/lib_card.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/context.h"
#include "engine/core/lookup.h"
#include "engine/core/variables.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

using testing_support::kFails;

// The Luhn check digit of the digits before it.
char check_digit(const std::string& digits) {
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    int value = digits[digits.size() - 1 - i] - '0';
    if (i % 2 == 0) value *= 2;
    sum += value > 9 ? value - 9 : value;
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string with_check_digit(const std::string& digits) { return digits + check_digit(digits); }

TEST(CardBuiltins, ValidateCCTellsTheKindOfAValidNumber) {
  const struct {
    std::string number;
    int32_t type;
  } cases[] = {
      {with_check_digit("411111111111111"), kCardStartingWith4},
      {with_check_digit("37828224631000"), kCard15StartingWith3},
      {with_check_digit("555555555555444"), kCardStartingWith5},
      {with_check_digit("601111111111111"), kCardStartingWith6011},
      {with_check_digit("353011133330000"), kCardOther},  // 16 digits beginning with 3
      {with_check_digit("41111111111111"), kCardStartingWith4},  // 15 digits beginning with 4
      {with_check_digit("60121111111111"), kCardOther},
      {"4111111111111111", kCardStartingWith4},
      {"", kCardInvalid},
      {with_check_digit("4111111111111"), kCardInvalid},     // 14 digits
      {with_check_digit("4111111111111111"), kCardInvalid},  // 17 digits
  };
  for (const auto& c : cases) EXPECT_EQ(validate_card_number(c.number.c_str()), c.type) << c.number;
}

TEST(CardBuiltins, ChangingAnyDigitFailsTheCheck) {
  const std::string valid = with_check_digit("453201511283036");
  ASSERT_EQ(validate_card_number(valid.c_str()), kCardStartingWith4);
  for (size_t i = 0; i < valid.size(); ++i) {
    for (char d = '0'; d <= '9'; ++d) {
      if (d == valid[i]) continue;
      std::string changed = valid;
      changed[i] = d;
      EXPECT_EQ(validate_card_number(changed.c_str()), kCardInvalid) << changed;
    }
  }
}

TEST(CardBuiltins, OnlyDigitsPassTheCheck) {
  // Characters whose codes minus 48 would add up to a passing sum.
  const std::string valid = with_check_digit("411111111111111");
  for (const char* other : {"4111111111111:0", "411111111111111/", "4111 1111 1111 1", "411111111111111\x80"}) {
    EXPECT_EQ(validate_card_number(other), kCardInvalid) << other;
  }
  std::string spaced = valid;
  spaced[5] = ' ';
  EXPECT_EQ(validate_card_number(spaced.c_str()), kCardInvalid);
}

// The encoder that DecodeCC undoes (for the tests only): the pad character
// and the plain text, each as the substitute of its symbol, then the two
// check symbols of the plain bytes' 16-bit sum, every character shifted
// forward by shift positions, and the symbol of the shift at the end.
std::string encode(const std::string& plain, char pad, int32_t shift) {
  const ScrambleTable& t = scramble_table();
  const std::string text = pad + plain;
  uint16_t sum = 0;
  for (char c : text) sum = static_cast<uint16_t>(sum + static_cast<unsigned char>(c));
  std::string shifted;
  for (char c : text) shifted += t.substitutes[scramble_alphabet_index(c)];
  shifted += t.symbols[(sum & 0xff) % t.count];
  shifted += t.symbols[(sum >> 8) % t.count];
  std::string code;
  for (char c : shifted) code += t.symbols[(scramble_alphabet_index(c) + shift) % t.count];
  return code + t.symbols[shift];
}

std::string decode(std::string code, int* valid) {
  *valid = unscramble_text(code.data());
  return code.c_str();
}

TEST(CardBuiltins, TheTableIsAPermutationOfPrintableCharacters) {
  const ScrambleTable& t = scramble_table();
  ASSERT_EQ(static_cast<int32_t>(std::strlen(t.symbols)), t.count);
  ASSERT_EQ(static_cast<int32_t>(std::strlen(t.substitutes)), t.count);
  for (int32_t i = 0; i < t.count; ++i) {
    EXPECT_GT(t.symbols[i], ' ');
    EXPECT_LT(t.symbols[i], 127);
    EXPECT_EQ(scramble_alphabet_index(t.symbols[i]), i);
    EXPECT_NE(std::strchr(t.symbols, t.substitutes[i]), nullptr);
  }
}

TEST(CardBuiltins, DecodeCCUndoesTheEncoding) {
  const ScrambleTable& t = scramble_table();
  for (const std::string plain : {"4111111111111111", "378282246310005", "", "Z", "abcXYZ0189"}) {
    for (int32_t shift : {0, 1, 17, t.count - 1}) {
      for (char pad : {'0', 'q'}) {
        int valid = 0;
        EXPECT_EQ(decode(encode(plain, pad, shift), &valid), plain) << plain << " " << shift;
        EXPECT_EQ(valid, 1) << plain << " " << shift;
      }
    }
  }
}

TEST(CardBuiltins, DecodeCCRefusesEveryBrokenCode) {
  const std::string code = encode("4111111111111111", '7', 23);
  const size_t n = code.size();
  const ScrambleTable& t = scramble_table();
  auto replaced = [&](size_t at) {
    std::string broken = code;
    broken[at] = t.symbols[(scramble_alphabet_index(broken[at]) + 1) % t.count];
    return broken;
  };
  int valid = -1;
  decode(code, &valid);
  ASSERT_EQ(valid, 1);
  // Shorter than four characters; each check symbol wrong; a plain
  // character changed; a character outside the table.
  for (const std::string& broken : {std::string("abc"), std::string(), replaced(n - 3), replaced(n - 2), replaced(5),
                                    code.substr(0, 4) + "-" + code.substr(5)}) {
    valid = -1;
    decode(broken, &valid);
    EXPECT_EQ(valid, 0) << broken;
  }
  // The shift symbol changed shifts every character: the check fails too.
  valid = -1;
  decode(replaced(n - 1), &valid);
  EXPECT_EQ(valid, 0);
}

// The built-ins through the evaluator and the name dispatcher.
class CardCalls : public ::testing::Test {
 protected:
  std::string value_of(const char* expression) { return testing_support::value_or_fails(ctx_, expression); }
  // The operand text of a call as the evaluator hands it to the dispatcher.
  std::string call(const std::string& text) {
    std::string buffer = text;
    buffer.resize(8192);
    int rc = get_value(ctx_, kTokExpression, buffer.data(), 8192, kNoRow);
    return rc == 1 ? buffer.c_str() : kFails;
  }
  std::string variable(const char* name) { return testing_support::variable_value(ctx_, name); }
  RequestContext ctx_;
};

TEST_F(CardCalls, ValidateCCTakesTheNumberWrittenOrEvaluated) {
  set_variable(ctx_, "card", "5555555555554444", 0);
  set_variable(ctx_, "spaced", "5555 5555 5555 4444", 0);
  EXPECT_EQ(value_of("#ValidateCC(4111111111111111)#"), "2");
  EXPECT_EQ(value_of("#ValidateCC(\"4111111111111111\")#"), "2");
  EXPECT_EQ(value_of("#ValidateCC(card)#"), "3");
  EXPECT_EQ(value_of("#ValidateCC(spaced)#"), "0");
  EXPECT_EQ(value_of("#ValidateCC(4111111111111112)#"), "0");
  EXPECT_EQ(value_of("#ValidateCC(\"\")#"), "0");
}

TEST_F(CardCalls, DecodeCCSetsItsVariable) {
  const std::string code = encode("4111111111111111", 'k', 9);
  set_variable(ctx_, "code", code.c_str(), 0);
  set_variable(ctx_, "short", "abc", 0);
  EXPECT_EQ(call("DecodeCC(code, #ok#)"), "4111111111111111");
  EXPECT_EQ(variable("ok"), "1");
  EXPECT_EQ(call("DecodeCC(\"" + code + "\", #ok[2]#)"), "4111111111111111");
  EXPECT_EQ(variable("ok"), "1");
  EXPECT_EQ(testing_support::variable_value(ctx_, "ok", 2), "1");

  EXPECT_EQ(call("DecodeCC(short, #ok#)"), "");
  EXPECT_EQ(variable("ok"), "0");
  // The second argument must be a #...# token: the call fails and the
  // variable keeps its value.
  set_variable(ctx_, "kept", "unchanged", 0);
  EXPECT_EQ(call("DecodeCC(code, kept)"), kFails);
  EXPECT_EQ(variable("kept"), "unchanged");
  EXPECT_EQ(call("DecodeCC(code)"), kFails);
  EXPECT_EQ(call("DecodeCC code, #ok#"), kFails);
}

}  // namespace
}  // namespace zrn
