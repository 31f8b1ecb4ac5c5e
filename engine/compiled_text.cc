/*
 * Splits a template text into steps, each holding the plain text up to the next tag to run, and
 * caches them by start position. step_at tries the step remembered from last time, then the map
 * under the mutex, and builds a step only when both miss. restore_reading_state gives a parser the
 * white space and flags saved when the step was built.
 */
#include "engine/compiled_text.h"

#include <cstring>
#include <new>

#include "engine/interpreter.h"
#include "lang/tags.h"

namespace zrn {
namespace {

bool is_token(const RawToken& t, const char* text) { return std::strcmp(t.text, text) == 0; }

// Pieces share one buffer, each closed by a NUL: "ab" and "c" give the starts 0 and 3. An empty
// range adds no piece.
void add_piece(CompiledStep& step, const char* text, int32_t from, int32_t to) {
  if (to <= from) return;
  step.piece_starts.push_back(static_cast<int32_t>(step.pieces.size()));
  step.pieces.append(text + from, static_cast<size_t>(to - from));
  step.pieces.push_back('\0');
}

}  // namespace

// The first form offered wins the slot. A later caller gets the winner back, and its own form
// moves to unkept or, without one, is destroyed on return.
const TagForm* FormSlot::keep(std::unique_ptr<TagForm> form, std::unique_ptr<TagForm>* unkept) const {
  TagForm* expected = nullptr;
  TagForm* offered = form.get();
  if (form_.compare_exchange_strong(expected, offered, std::memory_order_acq_rel, std::memory_order_acquire)) {
    form.release();
    return offered;
  }
  if (unkept != nullptr) *unkept = std::move(form);
  return expected;
}

// The token walk of run_template_text from pos to the next tag it runs.
std::unique_ptr<CompiledStep> CompiledText::build(int32_t pos) const {
  auto step = std::make_unique<CompiledStep>();
  step->start = pos;
  Parser p;
  p.pos = pos;
  RawToken t, n, m;
  for (;;) {
    if (read_raw_token(p, text_, t) == kTokEnd) {
      step->end = StepEnd::kTextEnd;
      break;
    }
    if (!is_token(t, "<")) {
      add_piece(*step, text_, t.blanks, t.end);
      continue;
    }
    // Only the blanks are added here, since the "<" may turn out to open a tag.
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
    if (step->tag == nullptr) {
      add_piece(*step, text_, t.start, n.end);
      continue;
    }
    step->end = StepEnd::kTag;
    step->white.assign(p.white, static_cast<size_t>(p.white_len));
    step->white_len = p.white_len;
    step->truncated = p.truncated;
    step->white_cut = p.white_cut;
    break;
  }
  step->after = p.pos;
  return step;
}

const CompiledStep* CompiledText::step_at(int32_t pos, const CompiledStep* after) const {
  // The remembered step is only a guess, as the same step can be followed by different positions;
  // the start is therefore compared before use.
  std::atomic<const CompiledStep*>& remembered = after != nullptr ? after->follow : entry_;
  const CompiledStep* known = remembered.load(std::memory_order_acquire);
  if (known != nullptr && known->start == pos) return known;
  const CompiledStep* found = nullptr;
  try {
    std::lock_guard<std::mutex> hold(mutex_);
    std::unique_ptr<CompiledStep>& slot = steps_[pos];
    // If build throws, the slot stays null and the next call tries again. The map holds steps by
    // unique_ptr, so their addresses can be remembered.
    if (slot == nullptr) slot = build(pos);
    found = slot.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  remembered.store(found, std::memory_order_release);
  return found;
}

void restore_reading_state(Parser& p, const CompiledStep& step) {
  std::memcpy(p.white, step.white.c_str(), step.white.size() + 1);
  p.white_len = step.white_len;
  p.truncated = step.truncated;
  p.white_cut = step.white_cut;
}

}  // namespace zrn
