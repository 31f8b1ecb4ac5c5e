// The card-number built-ins of the template language: ValidateCC checks a
// card number with the Luhn check digit and tells its kind; DecodeCC
// decodes a card number that was encoded with the system's own character
// substitution and reports through a template variable whether that worked.
//
// The routines below work on texts already collected; the built-ins are
// bound to them by the table at the end of lib_card.cc. Card numbers are
// secrets: the built-ins are traced by name only.
#pragma once

#include <cstdint>

namespace zrn {

// The card-type codes ValidateCC answers with.
enum CardType : int32_t {
  kCardInvalid = 0,
  kCard15StartingWith3 = 1,  // 15 digits beginning with 3
  kCardStartingWith4 = 2,
  kCardStartingWith5 = 3,
  kCardStartingWith6011 = 4,
  kCardOther = 9,  // any other valid number
};

// The card-type code of a text: 15 or 16 digits (nothing else) whose last
// digit is the Luhn check digit of the others, else kCardInvalid.
int32_t validate_card_number(const char* text);

// The unscramble table: count pairs of printable characters. symbols[i]
// and substitutes[i] form pair i; the symbols, in order, are the alphabet
// whose positions the decoding shifts, and each pair maps its substitute
// back to its symbol. The substitutes are the same characters as the
// symbols in another order.
struct ScrambleTable {
  const char* symbols;
  const char* substitutes;
  int32_t count;
};
const ScrambleTable& scramble_table();

// The position of ch among the symbols, 0 when it is none.
int32_t scramble_alphabet_index(char ch);

// Decodes text in place: the last character's position k shifts every other
// one back by k positions; the pairs map the result back to the symbols;
// the third- and second-last positions must be the low and high byte of
// the sum of the characters before them (16 bits), modulo the pair count.
// A valid text keeps its characters from the second to the fourth-last. 1
// when valid, 0 when not (also for texts shorter than 4 characters).
int unscramble_text(char* text);

}  // namespace zrn
