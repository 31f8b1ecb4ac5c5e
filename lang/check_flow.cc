// Checks of the control-flow tags: the heads of zrnIf (and zrnElseIf),
// zrnWhile, zrnFor, zrnSelectCase and zrnCase, and the scans of their
// bodies up to the closing tags.
//
// A body is page text: it is read raw, as the interpreter reads it, so a
// "#" in plain text (bgcolor="#FFFFFF") stays a character; the tags inside
// are checked in expression mode.
#include <cstring>
#include <iterator>

#include "base/scoped_value.h"
#include "base/text.h"
#include "lang/check_internal.h"

namespace zrn {
namespace {

// ---- Heads -----------------------------------------------------------------

// A head of one expression and ">": messages A to D of the tag.
#define CONDITION_HEAD(a, b, c, d)                                           \
  {{StepKind::kPart, ReadAs::kSignedValue, StepTest::kExpression, nullptr, a, b}, \
   {StepKind::kCloseSaid, ReadAs::kToken, StepTest::kNone, nullptr, c, d}}

// A wrong condition is reported and the close step still runs, so one head can give two messages.
// The check fails only when the text ends.
constexpr SequenceStep kIfHead[] = CONDITION_HEAD(
    "%d: Missing conditional expression in zrnIf\n",
    "%d: Syntax error with the conditional expression in zrnIf\n", "%d: Missing > in zrnIf\n",
    "%d: Inproper end of zrnIf\n");

// The condition, then ">", or NoOutput and ">".
constexpr SequenceStep kWhileHead[] = {
    {StepKind::kPart, ReadAs::kSignedValue, StepTest::kExpression, nullptr,
     "%d: Missing while expression in zrnWhile\n", "%d: Should be an expression after zrnWhile\n"},
    {StepKind::kCloseOrWord, ReadAs::kToken, StepTest::kNone, "NoOutput", "%d: Missing > in zrnWhile\n",
     "%d: Inproper ending of zrnWhile\n"},
    {StepKind::kCloseSaid, ReadAs::kToken, StepTest::kNone, nullptr, "%d: Missing > in zrnWhile\n",
     "%d: Inproper ending of zrnWhile\n"},
};

constexpr SequenceStep kSelectHead[] = CONDITION_HEAD(
    "%d: Missing the select expression in zrnSelect\n",
    "%d: Syntax error with select expression in zrnSelect\n", "%d: Missing > in zrnSelect\n",
    "%d: NO > in zrnSelect\n");

constexpr SequenceStep kCaseHead[] = CONDITION_HEAD(
    "%d: Missing the  case expression in zrnCase\n",
    "%d: Syntax error with case expression in zrnCase\n", "%d: Missing > in zrnCase\n",
    "%d: No > in zrnCase\n");
#undef CONDITION_HEAD

// Up to the to expression; then Step and its expression and NoOutput, in
// any order, up to ">".
constexpr SequenceStep kForHead[] = {
    {StepKind::kPart, ReadAs::kValue, StepTest::kVariable, nullptr,
     "%d: Missing the counter variable in zrnFor\n",
     "%d: The counter should be a variable in zrnFor\n"},
    {StepKind::kPart, ReadAs::kToken, StepTest::kEquals, nullptr,
     "%d: Missing = after the counter variable in zrnFor\n",
     "%d: There should be a = following the counter variable\n"},
    {StepKind::kPart, ReadAs::kSignedValue, StepTest::kExpression, nullptr,
     "%d: Error: Missing from expression in the zrnFor\n",
     "%d: Syntax error with the from expression in zrnFor\n"},
    {StepKind::kPart, ReadAs::kToken, StepTest::kWord, "to", "%d: Missing keyword to in zrnFor\n",
     "%d: Wrong keyword, should be a To following from expression in zrnFor\n"},
    {StepKind::kPart, ReadAs::kSignedValue, StepTest::kExpression, nullptr,
     "%d: Missing to expression in zrnFor\n", "%d: Syntax error with the to expression in zrnFor\n"},
};
// Apart from kForHead because check_tag_zrnfor runs it once for each Step word it meets, while the
// head is run once.
constexpr SequenceStep kForStep[] = {
    {StepKind::kPart, ReadAs::kSignedValue, StepTest::kExpression, nullptr,
     "%d: Missing step expression in zrnFor\n", "%d: Syntax error with step expression in zrnFor\n"},
};

// ---- Loop and select bodies --------------------------------------------------

// The head of a nested zrnWhile or zrnFor: its result does not end the body.
Nested nested_while(Scan& s) {
  // The result is dropped and the level counted even after a bad head, so that the /zrnWhile of
  // this loop is not taken for that of the outer one.
  check_tag_zrnwhile(s);
  return Nested::kOpened;
}

Nested nested_for(Scan& s) {
  check_tag_zrnfor(s);
  return Nested::kOpened;
}

// The head of a nested zrnSelectCase: a failing one ends the body.
Nested nested_select(Scan& s) {
  return check_tag_zrnselectcase(s) ? Nested::kOpened : Nested::kFailed;
}

int select_case_tag(Scan& s, const char* name) {
  TagId id = find_tag(name);
  if (id == TagId::kCase) {
    s.p.hash_mode = HashMode::kExpression;
    return check_tag_zrncase(s) ? 1 : 0;
  }
  if (id != TagId::kCaseElse) return -1;
  char token[kTokenBufferSize];
  if (read_body_token(s, token) == kTokEnd) {
    report(s, "%d: Missing > in zrnCaseElse\n");
    return 0;
  }
  // A wrong token is reported and pushed back, yet the tag counts as handled. When that token is
  // the "<" of a following zrnCase, the scan reads it again and checks the case.
  if (std::strcmp(token, ">") != 0) {
    report(s, "%d: Inproper end of zrnCaseElse\n");
    unread_token(s, token);
  }
  return 1;
}

// With own_tag null, a name other than zrnWhile goes straight to the prefix test. The unbalanced
// message is written without its source line, unlike those of the for and select bodies.
constexpr LoopBody kWhileBody = {
    TagId::kWhile, nested_while, "%d: /zrnWhile not ending with >\n",
    "%d: /zrnWhile not ending with >\n", "%d: zrnWhile and /zrnWhile are unbalanced\n", false,
    nullptr,
};

constexpr LoopBody kForBody = {
    TagId::kFor, nested_for, "%d: Missing > in /zrnFor\n",
    "%d: Inproper end of /zrnFor\n", "%d: zrnFor and /zrnFor are unbalanced\n", true,
    nullptr,
};

constexpr LoopBody kSelectBody = {
    TagId::kSelectCase, nested_select, "%d: Missing > in /zrnSelectCase\n",
    "%d: In proper end of /zrnSelectCase\n", "%d: zrnSelect and /zrnSelect are unbalanced\n", true,
    select_case_tag,
};

}  // namespace

// The opening tag of the body itself is not counted: depth starts at 0 and holds the nested tags
// still open. The result is true only at the closing tag that takes depth below 0.
bool scan_loop_body(Scan& s, const LoopBody& body) {
  ScopedValue<HashMode> raw(s.p.hash_mode, HashMode::kRaw);
  char token[kTokenBufferSize];
  char next[kTokenBufferSize];
  bool pending = false;  // token holds a token to look at again
  int depth = 0;
  for (;;) {
    if (!pending && read_body_token(s, token) == kTokEnd) break;
    pending = false;
    if (std::strcmp(token, "<") != 0) continue;
    if (read_body_token(s, next) == kTokEnd) break;
    if (std::strcmp(next, "/") == 0) {
      if (read_body_token(s, next) == kTokEnd) break;
      // A closing tag of another kind leaves depth alone. Its name is looked at again as a token,
      // which matters when it is itself a "<": in "</<zrnFor" that "<" still opens a tag.
      if (find_tag(next) != body.tag) {
        text_copy(token, next);
        pending = true;
        continue;
      }
      if (read_body_token(s, next) == kTokEnd) {
        report(s, body.close_end_message);
        return false;
      }
      // A closing tag without its ">" is reported but still closes its level. The token goes back
      // because it may be the "<" of the next tag.
      if (std::strcmp(next, ">") != 0) {
        report(s, body.close_wrong_message);
        unread_token(s, next);
      }
      // With one nested loop, depth goes from 0 to 1 at the nested head, back to 0 at the first
      // closing tag and to -1 at the second, which ends the body.
      if (--depth < 0) return true;
      continue;
    }
    if (find_tag(next) == body.tag) {
      s.p.hash_mode = HashMode::kExpression;
      Nested nested = body.nested(s);
      if (nested == Nested::kFailed) return false;
      if (nested == Nested::kTextEnded) break;
      ++depth;
      continue;
    }
    // Asked before the prefix test, so that zrnCase and zrnCaseElse in a select body do not reach
    // check_tag. A body without the callback acts as if it had answered -1.
    int own = body.own_tag ? body.own_tag(s, next) : -1;
    if (own == 0) return false;
    if (own == 1) continue;
    if (has_tag_prefix(next)) {
      s.p.hash_mode = HashMode::kExpression;
      if (!check_tag(s, next)) return false;
      continue;
    }
    // No tag begins here, so the token after "<" is looked at again: in "<<zrnFor" the second "<"
    // opens the tag.
    text_copy(token, next);
    pending = true;
  }
  if (body.unbalanced_echo) {
    report(s, body.unbalanced_message);
  } else {
    report_no_echo(s, body.unbalanced_message);
  }
  return false;
}

bool check_tag_zrnif(Scan& s) { return run_sequence(s, kIfHead, std::size(kIfHead)); }
bool check_tag_zrnwhile(Scan& s) { return run_sequence(s, kWhileHead, std::size(kWhileHead)); }
bool check_tag_zrnselectcase(Scan& s) {
  return run_sequence(s, kSelectHead, std::size(kSelectHead));
}
bool check_tag_zrncase(Scan& s) { return run_sequence(s, kCaseHead, std::size(kCaseHead)); }
// Runs the fixed part through kForHead, then takes the options one by one. False is returned only
// when the text ends too early; wrong tokens are reported and leave the result true.
bool check_tag_zrnfor(Scan& s) {
  bool ended = false;
  if (!run_sequence(s, kForHead, std::size(kForHead), &ended)) return false;
  // A ">" or "<" in the place of a head part has already been reported and has ended the tag;
  // reading on would take page text for options.
  if (ended) return true;
  // Holds only for the first read, directly after the to expression. Once a token has come, the
  // loop puts the general ending message in its place.
  const char* end_message = "%d: Missing > or Step in zrnFor\n";
  char token[kTokenBufferSize];
  for (;;) {
    if (checker_next_token(s, token) == kTokEnd) {
      report(s, end_message);
      return false;
    }
    end_message = "%d: Inproper ending of zrnFor\n";
    if (std::strcmp(token, ">") == 0) return true;
    // Step may come more than once, each time with its own expression. A ">" that fails as that
    // expression has closed the tag, hence the test of ended after the run.
    if (same_word(token, "step")) {
      if (!run_sequence(s, kForStep, std::size(kForStep), &ended)) return false;
      if (ended) return true;
      continue;
    }
    if (same_word(token, "NoOutput")) continue;
    report(s, "%d: Inproper ending of zrnFor\n");
    // Called for its effect, not its result: a "<" goes back for the next read, while another
    // token stays consumed.
    is_tag_end(s, token);
    return true;
  }
}

bool check_block_zrnwhile(Scan& s) { return scan_loop_body(s, kWhileBody); }
bool check_block_zrnfor(Scan& s) { return scan_loop_body(s, kForBody); }
bool check_block_zrnselectcase(Scan& s) { return scan_loop_body(s, kSelectBody); }

// The zrnIf body passes over what it does not know (nothing is looked at
// again) and does not let a nested check end it.
bool check_block_zrnif(Scan& s) {
  ScopedValue<HashMode> raw(s.p.hash_mode, HashMode::kRaw);
  char token[kTokenBufferSize];
  char next[kTokenBufferSize];
  int depth = 0;
  for (;;) {
    if (read_body_token(s, token) == kTokEnd) break;
    if (std::strcmp(token, "<") != 0) continue;
    if (read_body_token(s, next) == kTokEnd) break;
    if (std::strcmp(next, "/") == 0) {
      if (read_body_token(s, next) == kTokEnd) break;
      if (find_tag(next) != TagId::kIf) continue;
      if (read_body_token(s, next) == kTokEnd) break;  // its ">", not tested
      if (--depth < 0) return true;
    } else if (TagId id = find_tag(next); id == TagId::kIf) {
      // The level is counted whether or not the head passes, so that its /zrnIf does not close the
      // outer body.
      s.p.hash_mode = HashMode::kExpression;
      check_tag_zrnif(s);
      ++depth;
    } else if (id == TagId::kElse || id == TagId::kElseIf) {
      s.p.hash_mode = HashMode::kExpression;
      // Reads one token after the name without comparing it; the scan passes over the rest. It
      // goes into token, because next must keep the tag name for the message.
      if (checker_next_token(s, token) == kTokEnd) {
        report(s, "%d: Abnormal ending of %s\n", next);
        return false;
      }
    } else if (has_tag_prefix(next)) {
      s.p.hash_mode = HashMode::kExpression;
      check_tag(s, next);
    }
  }
  // Reached by each break, that is when the text ends in the body, also when it ends between the
  // closing name and the token after it.
  report_no_echo(s, "%d: zrnIf and /zrnIf are unbalanced\n");
  return false;
}

}  // namespace zrn
