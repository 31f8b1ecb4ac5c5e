/*
 * Cuts a template or cell text into steps and hands them out by start position. step_at tries the
 * remembered step first, then takes the lock and has build or build_cell walk the text, while the
 * helpers at the top write pieces and parser state into a step no other thread can see yet.
 * restore_reading_state puts that parser state back, and FormSlot::keep settles which form stays
 * when several threads offer one.
 */
#include "engine/core/compiled_text.h"

#include <cstring>
#include <new>

#include "lang/raw_token.h"
#include "lang/tags.h"

namespace zrn {
namespace {

void add_piece(CompiledStep& step, const char* text, int32_t from, int32_t to) {
  if (to <= from) return;
  step.piece_starts.push_back(static_cast<int32_t>(step.pieces.size()));
  step.piece_is_expression.push_back(0);
  step.pieces.append(text + from, static_cast<size_t>(to - from));
  step.pieces.push_back('\0');
}

// Text of a cell walk: joined to the text piece before it (the pieces go
// into one bounded buffer, where joined and separate appends are the same).
void add_cell_text(CompiledStep& step, const char* text, size_t length) {
  if (length == 0) return;
  if (step.piece_is_expression.empty() || step.piece_is_expression.back() != 0) {
    step.piece_starts.push_back(static_cast<int32_t>(step.pieces.size()));
    step.piece_is_expression.push_back(0);
  } else {
    // Left in place, this NUL would cut the joined piece short: "ab" and then "c" must be stored
    // as "abc" with one NUL, under one start.
    step.pieces.pop_back();  // the NUL that ended the text piece
  }
  step.pieces.append(text, length);
  step.pieces.push_back('\0');
}

void add_cell_expression(CompiledStep& step, const char* token) {
  step.piece_starts.push_back(static_cast<int32_t>(step.pieces.size()));
  step.piece_is_expression.push_back(1);
  step.pieces.append(token);
  step.pieces.push_back('\0');
  step.expressions.emplace_back();
  bind_expression(token, step.expressions.back());
}

// The step ends at a tag whose name the parser has just read.
void end_at_tag(CompiledStep& step, const Parser& p) {
  step.end = StepEnd::kTag;
  step.white.assign(p.white, static_cast<size_t>(p.white_len));
  step.white_len = p.white_len;
  step.truncated = p.truncated;
  step.white_cut = p.white_cut;
}

}  // namespace

const TagForm* FormSlot::keep(std::unique_ptr<TagForm> form, std::unique_ptr<TagForm>* unkept) const {
  TagForm* expected = nullptr;
  TagForm* offered = form.get();
  // On success the slot owns the form and its destructor frees it. On failure the exchange loads
  // the form kept first into expected, and the offered one is freed on return unless unkept takes
  // it.
  if (form_.compare_exchange_strong(expected, offered, std::memory_order_acq_rel, std::memory_order_acquire)) {
    form.release();
    return offered;
  }
  if (unkept != nullptr) *unkept = std::move(form);
  return expected;
}

// The token walk of run_template_text from pos to the next tag it runs.
std::unique_ptr<CompiledStep> CompiledText::build(int32_t pos) const {
  if (mode_ == WalkMode::kCell) return build_cell(pos);
  auto step = std::make_unique<CompiledStep>();
  step->start = pos;
  Parser p;
  p.pos = pos;
  RawToken t, n, m;
  for (;;) {
    if (read_raw_token(p, text_, t) == kTokEnd) {
      // Blanks before the end go into no piece here; build_cell adds them before it tests for the
      // end.
      step->end = StepEnd::kTextEnd;
      break;
    }
    if (!is_token(t, "<")) {
      add_piece(*step, text_, t.blanks, t.end);
      continue;
    }
    // The blanks before "<" are a piece of their own, while "<" goes with the name after it: "hi
    // <b>" gives "hi", " ", "<b", ">".
    add_piece(*step, text_, t.blanks, t.start);
    if (read_raw_token(p, text_, n) == kTokEnd) {
      step->end = StepEnd::kBroken;
      break;
    }
    if (!has_tag_prefix(n.text)) {
      if (!is_token(n, "/")) {
        add_piece(*step, text_, t.start, n.end);
        continue;
      }
      if (read_raw_token(p, text_, m) == kTokEnd) {
        step->end = StepEnd::kBroken;
        break;
      }
      if (find_tag(m.text) == TagId::kDbQuery) {
        read_raw_token(p, text_, m);  // its ">"
        step->end = StepEnd::kCloseQuery;
        break;
      }
      add_piece(*step, text_, t.start, m.end);
      continue;
    }
    step->tag = find_tag_(n.text);
    // A name with the prefix but no table entry stays page text, and the walk goes on right after
    // it.
    if (step->tag == nullptr) {
      add_piece(*step, text_, t.start, n.end);
      continue;
    }
    end_at_tag(*step, p);
    break;
  }
  step->after = p.pos;
  return step;
}

// The walk of a cell text from pos to the next tag of the subset.
std::unique_ptr<CompiledStep> CompiledText::build_cell(int32_t pos) const {
  auto step = std::make_unique<CompiledStep>();
  step->start = pos;
  Parser p;
  p.pos = pos;
  p.hash_mode = HashMode::kEscaped;
  const Source src = Source::of_text(text_);
  std::string token(static_cast<size_t>(kTokenBufferSize), '\0');
  for (;;) {
    int32_t before = p.pos;
    int kind = next_token(p, src, token.data());
    int32_t start = skip_blank_chars(text_, before);
    add_cell_text(*step, text_ + before, static_cast<size_t>(start - before));
    if (kind == kTokEnd) {
      step->end = StepEnd::kTextEnd;
      break;
    }
    if (kind == kTokExpression) {
      add_cell_expression(*step, token.c_str());
      continue;
    }
    if (std::strcmp(token.c_str(), "<") != 0) {
      if (p.truncated) {
        // A word longer than a token: copied as written.
        add_cell_text(*step, text_ + start, static_cast<size_t>(p.pos - start));
      } else {
        add_cell_text(*step, token.c_str(), std::strlen(token.c_str()));
      }
      continue;
    }
    int32_t after_lt = p.pos;
    // A "<" that ends the text leaves tag null and becomes text, so a cell step never ends as
    // kBroken.
    if (next_token(p, src, token.data()) != kTokEnd) step->tag = find_tag_(token.c_str());
    if (step->tag != nullptr) {
      end_at_tag(*step, p);
      break;
    }
    add_cell_text(*step, "<", 1);
    // Going back lets the token after "<" be read afresh: in "a < #b#" the "#b#" still becomes an
    // expression piece.
    parser_set_pos(p, text_, after_lt);
  }
  step->after = p.pos;
  return step;
}

const CompiledStep* CompiledText::step_at(int32_t pos, const CompiledStep* after) const {
  std::atomic<const CompiledStep*>& remembered = after != nullptr ? after->follow : entry_;
  const CompiledStep* known = remembered.load(std::memory_order_acquire);
  // The remembered step is only a hint: the walk may arrive at another position this time, so its
  // start must match.
  if (known != nullptr && known->start == pos) return known;
  const CompiledStep* found = nullptr;
  try {
    std::lock_guard<std::mutex> hold(mutex_);
    // If build throws, the slot stays null and the next call for this position tries again. The
    // map holds pointers, so a rehash leaves the addresses of steps already handed out valid.
    std::unique_ptr<CompiledStep>& slot = steps_[pos];
    if (slot == nullptr) slot = build(pos);
    found = slot.get();
  } catch (const std::bad_alloc&) {
    // The walk of the request's template runs outside any tag: a null step ends the level.
    return nullptr;
  }
  remembered.store(found, std::memory_order_release);
  return found;
}

void restore_reading_state(Parser& p, const CompiledStep& step) {
  // The extra byte is the closing NUL. The read position is not restored here; step.after holds
  // it.
  std::memcpy(p.white, step.white.c_str(), step.white.size() + 1);
  p.white_len = step.white_len;
  p.truncated = step.truncated;
  p.white_cut = step.white_cut;
}

}  // namespace zrn
