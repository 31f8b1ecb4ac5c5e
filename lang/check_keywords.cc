// The two table-driven engines of the tag checks: the keyword loop (keywords
// with "=" and a value, in any order, up to ">") and the fixed token
// sequence (a head whose tokens come in one order).
#include <cstring>
#include <vector>

#include "lang/check_internal.h"

namespace zrn {
namespace {

// A value buffer of the size a keyword asks for: on the stack for the
// ordinary 1,024 characters, on the heap for the long SQL and text values.
class ValueBuffer {
 public:
  // The heap is used only above kTokenBufferSize, and an empty heap_ is how data() knows to give
  // the stack array. A smaller size still gets the whole array.
  explicit ValueBuffer(int32_t size) : size_(size) {
    if (size > kTokenBufferSize) heap_.resize(static_cast<size_t>(size));
  }
  char* data() { return heap_.empty() ? small_ : heap_.data(); }
  int32_t size() const { return size_ > kTokenBufferSize ? size_ : kTokenBufferSize; }

 private:
  int32_t size_;
  char small_[kTokenBufferSize];
  std::vector<char> heap_;
};

// The token reader is not told the size, so out must hold kTokenBufferSize characters even when
// size is smaller.
int read_as(Scan& s, ReadAs reader, char* out, int32_t size) {
  switch (reader) {
    case ReadAs::kToken: return checker_next_token(s, out);
    case ReadAs::kValue: return checker_next_value(s, out, size);
    case ReadAs::kSignedValue: return checker_next_signed_value(s, out, size);
  }
  return kTokEnd;
}

bool passes(const Scan& s, ValueTest test, const char* value) {
  switch (test) {
    case ValueTest::kNone: return true;
    case ValueTest::kExpression: return is_valid_expression(s, value);
    case ValueTest::kVariable: return is_variable_reference(value);
    case ValueTest::kExpressionOrIdentifier:
      return is_valid_expression(s, value) || is_identifier(value) == 1;
  }
  return true;
}

const KeywordRow* find_keyword(const KeywordTag& tag, const char* token) {
  return find_keyword_row({tag.rows, tag.row_count}, token);
}

// What a keyword does to the whole check: kTrue and kFalse end it with that result, kGoOn returns
// to the loop for the next keyword.
enum class Step { kGoOn, kTrue, kFalse };

// A keyword that must be followed by exactly "=" and a value; says nothing.
Step silent_keyword(Scan& s, const KeywordRow& row, char* value, bool& filled) {
  char equals[kTokenBufferSize];
  checker_next_token(s, equals);
  if (std::strcmp(equals, "=") != 0) return Step::kFalse;
  if (read_as(s, row.value_reader, value, row.value_size) == kTokEnd) return Step::kFalse;
  filled = value[0] != '\0';
  return Step::kGoOn;
}

// The keyword step: "=" and a value, each reported when missing or wrong.
Step reported_keyword(Scan& s, const KeywordTag& tag, const KeywordRow& row, const char* name,
                      char* value, bool& filled) {
  char equals[kTokenBufferSize];
  if (read_as(s, tag.equals_reader, equals, kTokenBufferSize) == kTokEnd) {
    report(s, row.m1, name);
    return Step::kFalse;
  }
  // A wrong token in the place of "=" is reported and used up, and the value is read after it. If
  // it ends the tag, the check is true at once, without the test for required keywords.
  if (std::strcmp(equals, "=") != 0) {
    report(s, row.m2, name);
    if (is_tag_end(s, equals)) return Step::kTrue;
  }
  if (read_as(s, row.value_reader, value, row.value_size) == kTokEnd) {
    report(s, row.m3, name);
    return Step::kFalse;
  }
  // Set before the value is tested, so a wrong value still counts as given. Values keep their
  // quotes, so a quoted empty string counts as given too.
  filled = value[0] != '\0';
  if (passes(s, row.test, value)) return Step::kGoOn;
  report(s, row.m4, name);
  return is_tag_end(s, value) ? Step::kTrue : Step::kGoOn;
}

// At ">": true unless a required keyword was not given with a value.
bool tag_complete(Scan& s, const KeywordTag& tag, const bool* filled) {
  // Bit n of required_slots stands for slot n. With 0x3 and only slot 0 filled, slot 0 passes,
  // slot 1 gives 0x3 & 0x2 = 2 and is reported. Only the first empty slot is named, since the
  // function returns there.
  for (int slot = 0; slot < kMaxKeywordSlots; ++slot) {
    if ((tag.required_slots & (1u << slot)) == 0 || filled[slot]) continue;
    if (tag.missing_message == nullptr) return false;
    report(s, tag.missing_message);
    return true;
  }
  return true;
}

}  // namespace

const KeywordRow* find_keyword_row(const KeywordRows& rows, const char* token) {
  for (int32_t i = 0; i < rows.count; ++i) {
    if (same_word(token, rows.rows[i].keyword)) return &rows.rows[i];
  }
  return nullptr;
}

bool run_keyword_loop(Scan& s, const KeywordTag& tag, const char* tag_name) {
  char token[kTokenBufferSize];
  bool filled[kMaxKeywordSlots] = {};
  ReadAs keyword_reader = tag.keyword_reader;
  for (;;) {
    int kind = read_as(s, keyword_reader, token, kTokenBufferSize);
    // Set back after each read, so the switch to the token reader after an unknown token lasts for
    // one keyword only.
    keyword_reader = tag.keyword_reader;
    if (kind == kTokEnd) {
      if (tag.m0 != nullptr) report(s, tag.m0, tag_name);
      return false;
    }
    if (const KeywordRow* row = find_keyword(tag, token)) {
      if (row->flag) continue;
      ValueBuffer value(row->value_size);
      bool given = false;
      Step step = row->reported ? reported_keyword(s, tag, *row, tag_name, value.data(), given)
                                : silent_keyword(s, *row, value.data(), given);
      if (step == Step::kTrue) return true;
      if (step == Step::kFalse) return false;
      // A repeated keyword overwrites the earlier state, so the last one decides whether the slot
      // is filled. A slot of -1 is not tracked; the upper bound keeps the index inside the array.
      if (row->slot >= 0 && row->slot < kMaxKeywordSlots) filled[row->slot] = given;
      continue;
    }
    if (std::strcmp(token, ">") == 0) return tag_complete(s, tag, filled);
    // A "<" taken as the end of the tag returns before tag_complete, so required keywords are not
    // tested on this path.
    if (std::strcmp(token, "<") == 0 && tag.on_less != OnLess::kUnknown) {
      unread_token(s, token);
      if (tag.on_less == OnLess::kEndsTagSaid) report_no_echo(s, tag.less_message);
      return true;
    }
    if (tag.on_unknown == OnUnknown::kSkip) continue;
    report(s, tag.unknown_message, token, tag_name);
    if (tag.on_unknown == OnUnknown::kSayThenReadAsToken) keyword_reader = ReadAs::kToken;
  }
}

namespace {

bool step_passes(const Scan& s, const SequenceStep& step, const char* token) {
  switch (step.test) {
    case StepTest::kNone: return true;
    case StepTest::kVariable: return is_variable_reference(token);
    case StepTest::kSetTarget: return is_set_target(s, token);
    case StepTest::kEquals: return std::strcmp(token, "=") == 0;
    case StepTest::kExpression: return is_valid_expression(s, token);
    case StepTest::kWord: return same_word(token, step.expect);
  }
  return true;
}

}  // namespace

// Reads one token per step and stops at the first step that ends the tag. Only the end of the text
// makes the result false; a wrong token is reported and the result stays true.
bool run_sequence(Scan& s, const SequenceStep* steps, int32_t count, bool* ended) {
  char token[kTokenBufferSize];
  bool ends_tag = false;
  bool result = true;
  for (int32_t i = 0; i < count && !ends_tag && result; ++i) {
    const SequenceStep& step = steps[i];
    if (read_as(s, step.reader, token, kTokenBufferSize) == kTokEnd) {
      report(s, step.end_message);
      result = false;
      break;
    }
    bool closes = std::strcmp(token, ">") == 0;
    switch (step.kind) {
      case StepKind::kPart:
        // A wrong part stands in for the right one: with ":" where "=" belongs, the message is
        // written and the next step reads the token after the ":".
        if (step_passes(s, step, token)) break;
        report(s, step.wrong_message);
        ends_tag = is_tag_end(s, token);
        break;
      case StepKind::kCloseQuietLess:
        ends_tag = true;
        if (closes) break;
        if (std::strcmp(token, "<") == 0) {
          unread_token(s, token);
          break;
        }
        report(s, step.wrong_message);
        break;
      case StepKind::kCloseConsume:
        ends_tag = true;
        if (!closes) report(s, step.wrong_message);
        break;
      case StepKind::kCloseOrWord:
        // The optional word leads on to the next step, so a step that accepts the real ">" must
        // follow, as in kWhileHead after NoOutput.
        if (!closes && same_word(token, step.expect)) break;
        [[fallthrough]];
      case StepKind::kCloseSaid:
        ends_tag = true;
        if (closes) break;
        report(s, step.wrong_message);
        is_tag_end(s, token);
        break;
    }
  }
  // Written on failure as well, where it is false, because the text ended before that step could
  // end the tag.
  if (ended != nullptr) *ended = ends_tag;
  return result;
}

}  // namespace zrn
