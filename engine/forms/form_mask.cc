/*
 * Matches a value against mask patterns without backtracking. mask_from_field_name cuts the
 * pattern out of a rule's name, mask_match_any splits it at the bars, compile turns one
 * alternative into steps, and match_steps walks the value once over them. The state of that walk
 * is a set of positions, where position i means that the steps before i have been satisfied by the
 * bytes read so far.
 */
#include "engine/forms/form_mask.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"

namespace zrn {
namespace {

// One step of a pattern: a literal byte or a class, taking exactly one
// byte or (repeats) any number of them.
struct MaskStep {
  enum Kind : unsigned char { kLiteral, kDigit, kAlnum, kAlpha, kPrint } kind = kLiteral;
  unsigned char literal = 0;
  bool repeats = false;
};

bool step_takes(const MaskStep& step, unsigned char ch) {
  switch (step.kind) {
    case MaskStep::kLiteral: return ch == step.literal;
    case MaskStep::kDigit: return is_digit_char(ch);
    case MaskStep::kAlnum: return is_alnum_char(ch) != 0;
    case MaskStep::kAlpha: return is_alpha_char(ch);
    case MaskStep::kPrint: return is_print_char(ch);
  }
  return false;
}

// "?" and the lower-case letters give the repeating form of the class that "0" or the capital
// gives once. Any other character, such as "B" or "9", falls to the default and stands for itself.
MaskStep class_step(char ch) {
  switch (ch) {
    case '0': return {MaskStep::kDigit, 0, false};
    case '?': return {MaskStep::kDigit, 0, true};
    case 'A': return {MaskStep::kAlnum, 0, false};
    case 'a': return {MaskStep::kAlnum, 0, true};
    case 'Z': return {MaskStep::kAlpha, 0, false};
    case 'z': return {MaskStep::kAlpha, 0, true};
    case 'C': return {MaskStep::kPrint, 0, false};
    case 'c': return {MaskStep::kPrint, 0, true};
    default: return {MaskStep::kLiteral, static_cast<unsigned char>(ch), false};
  }
}

// The steps of pattern[0, length).
std::vector<MaskStep> compile(const char* pattern, size_t length) {
  std::vector<MaskStep> steps;
  bool escaped = false;
  for (size_t i = 0; i < length; ++i) {
    // The escape is tested before the backslash itself, so that two backslashes in a row give one
    // literal backslash. The pattern \A0 gives two steps, the literal A and a digit.
    if (escaped) {
      steps.push_back({MaskStep::kLiteral, static_cast<unsigned char>(pattern[i]), false});
      escaped = false;
    } else if (pattern[i] == '\\') {
      escaped = true;
    } else {
      steps.push_back(class_step(pattern[i]));
    }
  }
  return steps;
}

// Adds to the set every position a run of repeating steps lets it skip to.
void skip_repeats(const std::vector<MaskStep>& steps, std::vector<char>& reach) {
  for (size_t i = 0; i < steps.size(); ++i) {
    if (reach[i] && steps[i].repeats) reach[i + 1] = 1;
  }
}

bool match_steps(const std::vector<MaskStep>& steps, const char* value) {
  std::vector<char> reach(steps.size() + 1, 0), next(steps.size() + 1, 0);
  reach[0] = 1;
  // Repeating steps may take nothing, so positions behind leading ones count before the first byte
  // is read. That is how "?" matches an empty value.
  skip_repeats(steps, reach);
  for (const char* v = value; *v != '\0'; ++v) {
    const unsigned char ch = static_cast<unsigned char>(*v);
    bool any = false;
    std::fill(next.begin(), next.end(), 0);
    for (size_t i = 0; i < steps.size(); ++i) {
      if (!reach[i] || !step_takes(steps[i], ch)) continue;
      // A repeating step keeps its position so that it can take further bytes; skip_repeats then
      // adds the position after it. For "a0" and the value "12" the set is {0,1} at the start and
      // {0,1,2} after each byte, so the end position 2 is reached.
      next[steps[i].repeats ? i : i + 1] = 1;
      any = true;
    }
    // With no position left, no later byte can revive the match.
    if (!any) return false;
    skip_repeats(steps, next);
    reach.swap(next);
  }
  // The end position must be reached after the last byte; reaching it earlier is not enough. "00"
  // does not match "123", since no step is left to take the 3.
  return reach[steps.size()] != 0;
}

}  // namespace

bool is_print_char(unsigned char ch) { return (ch >= 32 && ch <= 126) || ch >= 128; }

bool mask_match_any(const char* pattern, const char* value) {
  const char* start = pattern;
  for (;;) {
    const char* bar = std::strchr(start, '|');
    // An alternative of length zero compiles to no steps and matches only the empty value.
    const size_t length = bar != nullptr ? static_cast<size_t>(bar - start) : std::strlen(start);
    if (match_steps(compile(start, length), value)) return true;
    if (bar == nullptr) return false;
    start = bar + 1;
  }
}

bool mask_from_field_name(const char* rule_name, const char* value) {
  const char* equals = std::strchr(rule_name, '=');
  return equals == nullptr || mask_match_any(equals + 1, value);
}

}  // namespace zrn
