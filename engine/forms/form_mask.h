// Mask patterns of the form validation rule X_mask=PATTERN.
//
// A pattern is matched against the whole value, byte by byte, literal
// characters case-sensitively:
//   0  one decimal digit            ?  zero or more decimal digits
//   A  one ASCII letter or digit    a  zero or more ASCII letters or digits
//   Z  one ASCII letter             z  zero or more ASCII letters
//   C  one printable byte (32 to 126, 128 to 255)
//   c  zero or more printable bytes
//   \  makes the next pattern character a literal (a trailing one is
//      ignored)
//   any other character matches itself.
// "|" separates alternative patterns, always (an escaped "|" only ends its
// alternative with a lone backslash, so it can never be matched); the value
// passes when any alternative matches.
//
// The answer is the one an exhaustive search gives (each zero-or-more class
// tried without a character first, then with one more, backtracking), but
// it is found by walking the value once while keeping the set of pattern
// positions that can be reached: the time grows with the value's length
// times the pattern's, never exponentially.
#pragma once

namespace zrn {

// The class of "C" and "c" (the others are base/text.h's is_digit_char,
// is_alnum_char and is_alpha_char).
bool is_print_char(unsigned char ch);

// True when one of the "|"-separated alternatives matches.
bool mask_match_any(const char* pattern, const char* value);
// True when the rule field's name has no "=", or the value matches the
// pattern after its first "=".
bool mask_from_field_name(const char* rule_name, const char* value);

}  // namespace zrn
