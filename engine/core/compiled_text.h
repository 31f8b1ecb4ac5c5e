// The compiled form of a template text: what the interpreter's walk does
// between tags, found out once and kept with the text.
//
// The walk over a text in raw mode depends only on the text and the
// position it starts at: from there it copies plain text, token by token,
// until it meets a tag it runs, the closing tag of a query, or the end of
// the text. A CompiledStep holds what one such stretch does: the pieces of
// page text it copies (each sent by an emit of its own, exactly the pieces
// the token walk sends, so the reply's packets stay the same), how it ends
// and, for a tag, the table entry of the tag and where its head begins. The
// step after a tag is the step at the position the tag left the parser at;
// each step remembers the one that followed it last, so a walk that goes
// the same way again (every pass of a loop) finds it without a lookup.
//
// A cell text of a result table (WalkMode::kCell) is walked the way its
// cells read: in hash mode 1, where a #...# token is a piece of its own that
// is evaluated over each row (its white space before it is text), a "<"
// whose next token names no tag of the subset is the text "<" with the walk
// going on right after it, and a word longer than a token is copied as
// written. Such a text is compiled once and walked for every row.
//
// A step keeps a slot for its tag's own compiled form (TagForm): the block
// tags keep their bodies there (each a text of its own with its own
// compiled form), zrnSet and zrnIf the heads they read and the parsed
// expressions bound to them. A tag builds its form the first time it runs
// at that place of the text; a form that does not match the place (the
// head ended elsewhere) is built again for that run only.
//
// Thread safety: a CompiledText is shared by every request running its
// text. Steps and forms never change once published; building a missing
// step takes the text's lock, finding a known one takes none: the step a
// level starts at last is remembered as a step's follower is, so the walk
// that enters a loop body on every pass finds it without a lookup. Memory: at
// most one step per position of the text.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/compute.h"
#include "lang/parser.h"

namespace zrn {

struct TagEntry;

// A tag's compiled form, kept by the step of the tag.
struct TagForm {
  virtual ~TagForm() = default;
};

// Holds at most one TagForm, published once.
class FormSlot {
 public:
  FormSlot() = default;
  ~FormSlot() { delete form_.load(std::memory_order_acquire); }
  FormSlot(const FormSlot&) = delete;
  FormSlot& operator=(const FormSlot&) = delete;

  // The form kept (of the type its tag keeps there), or null.
  template <typename Form>
  const Form* get() const {
    return static_cast<const Form*>(form_.load(std::memory_order_acquire));
  }
  // Keeps form unless a form is kept already; the form kept afterwards.
  // When another form was kept first, form is handed back through *unkept
  // so that the caller may still use it for its own run.
  const TagForm* keep(std::unique_ptr<TagForm> form, std::unique_ptr<TagForm>* unkept) const;

 private:
  mutable std::atomic<TagForm*> form_{nullptr};
};

// How a step ends.
enum class StepEnd : uint8_t {
  kTextEnd,     // the text ended: the level ends with 1
  kBroken,      // the text ended inside a tag: the level fails
  kCloseQuery,  // "</zrnDbQuery" and its ">" were read: the last query may run
  kTag,         // a tag of the dispatch table: it runs from after its name
};

// How a text is walked.
enum class WalkMode : uint8_t {
  kTemplate,  // a template or block body: raw mode, a tag name begins with "zrn"
  kCell,      // a cell text of a result table (see above)
};

struct CompiledStep {
  int32_t start = 0;
  // The pieces of page text, each ended by a NUL, and where each begins;
  // in a cell text, a piece marked in piece_is_expression is a #...# token,
  // and the k-th such piece has its parsed form bound in expressions[k], so
  // that the walk of every row evaluates it without a cache lookup.
  std::string pieces;
  std::vector<int32_t> piece_starts;
  std::vector<uint8_t> piece_is_expression;
  std::vector<BoundExpression> expressions;
  StepEnd end = StepEnd::kTextEnd;
  const TagEntry* tag = nullptr;  // the tag's dispatch entry (kTag)
  int32_t after = 0;          // the read position after the tag name or the closing tag
  // The parser's reading state after the tag name, as the token walk
  // leaves it.
  int32_t white_len = 0;
  uint8_t truncated = 0;
  uint8_t white_cut = 0;
  std::string white;
  FormSlot form;
  // The step that followed this one last time.
  mutable std::atomic<const CompiledStep*> follow{nullptr};
};

// Finds the dispatch entry of a tag name read by the walk (in the template
// walk's table or the cell subset, engine/core/dispatch.h); null when the walk
// copies the tag as text.
using TagFinder = const TagEntry* (*)(const char* name);

class CompiledText {
 public:
  // text outlives the object.
  CompiledText(const char* text, TagFinder find_tag, WalkMode mode = WalkMode::kTemplate)
      : text_(text), find_tag_(find_tag), mode_(mode) {}
  CompiledText(const CompiledText&) = delete;
  CompiledText& operator=(const CompiledText&) = delete;

  const char* text() const { return text_; }
  // The step that starts at pos, found or built. after (when given) is the
  // step the walk comes from. Null only when memory ran out.
  const CompiledStep* step_at(int32_t pos, const CompiledStep* after = nullptr) const;

 private:
  std::unique_ptr<CompiledStep> build(int32_t pos) const;
  std::unique_ptr<CompiledStep> build_cell(int32_t pos) const;

  const char* text_;
  TagFinder find_tag_;
  WalkMode mode_;
  // The step found last without a step to come from.
  mutable std::atomic<const CompiledStep*> entry_{nullptr};
  // The lock and the steps it guards stay off the cache line every walk
  // reads.
  alignas(64) mutable std::mutex mutex_;
  mutable std::unordered_map<int32_t, std::unique_ptr<CompiledStep>> steps_;
};

// The parser's reading state after a step's tag name, as the token walk
// leaves it.
void restore_reading_state(Parser& p, const CompiledStep& step);

}  // namespace zrn
