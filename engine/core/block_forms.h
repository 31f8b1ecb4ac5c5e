// The bodies of block tags: collecting them from a text and keeping them
// with their compiled forms.
//
// A block tag (engine/tags/tag_block.h; zrnIf also in the cell texts of result
// tables) reads its head, then its body from the text up to the matching
// closing tag (nested blocks of the same tag matched by depth; at most
// kMaxBodyChars characters, a longer body or a missing closing tag fails).
// The body and where the walk resumes after the block are kept in the tag's
// slot of the compiled text (engine/core/compiled_text.h), so that the next run
// at the same place finds both without reading the text again; zrnIf keeps
// its head and its expression's parsed form as well.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/compiled_text.h"
#include "engine/core/compute.h"
#include "engine/core/limits.h"
#include "lang/parser.h"

namespace zrn {

struct RequestContext;

// The collectors: from the parser's position (after the block's head) to
// the matching closing tag. body receives what runs; resume the position
// after the closing tag. 1, or 0 when the text ends first or the body is
// too long.
int extract_if_true_branch(RequestContext& ctx, Parser& p, const char* text, std::string& body,
                           int32_t& resume);
// *unbalanced (when given) is set when the false branch ran to the end of
// the text (logged as unbalanced, yet found).
int extract_if_false_branch(RequestContext& ctx, Parser& p, const char* text, std::string& body,
                            int32_t& resume, bool* unbalanced = nullptr);
int collect_while_body(Parser& p, const char* text, std::string& body, int32_t& resume);
int collect_for_body(Parser& p, const char* text, std::string& body, int32_t& resume);
// Evaluates the zrnCase values at depth 0 against select_value; the first
// match's body (or an empty one) goes to body.
int collect_case_body(RequestContext& ctx, Parser& p, const char* text, const char* select_value,
                      std::string& body, int32_t& resume);

// Logs that the zrnIf blocks of a text are not balanced.
void log_unbalanced_if(RequestContext& ctx);

// A block's body as found from one read position of a text: its own text
// and compiled form, and the position after the block.
struct BodyForm : TagForm {
  int32_t from = 0;
  int32_t resume = 0;
  bool unbalanced = false;  // found at the end of the text, logged as unbalanced
  std::string body;
  std::unique_ptr<CompiledText> compiled;
};

// The head of zrnIf as read from one position: its expression bound to its
// parsed form, where the head ends, and the two branches found after it.
struct IfForm : TagForm {
  int32_t from = 0;
  int32_t head_end = 0;
  BoundExpression expression;
  FormSlot true_branch;
  FormSlot false_branch;
};

// The zrnIf head from the parser's position: the one kept in the slot when
// it was read from there, else read now (kept when the slot is free; owned
// holds it otherwise). read reads the head up to its ">" with its
// expression into a buffer of kWorkTextSize bytes, false when it fails.
// Null when read failed.
template <typename Read>
const IfForm* kept_if_head(Parser& p, const FormSlot& slot, std::unique_ptr<TagForm>& owned, Read read) {
  const IfForm* kept = slot.get<IfForm>();
  if (kept != nullptr && kept->from == p.pos) {
    p.pos = kept->head_end;
    return kept;
  }
  auto found = std::make_unique<IfForm>();
  found->from = p.pos;
  char expression[kWorkTextSize];
  if (!read(expression)) return nullptr;
  found->head_end = p.pos;
  bind_expression(expression, found->expression);
  const IfForm* used = found.get();
  if (kept == nullptr) {
    slot.keep(std::move(found), &owned);
  } else {
    owned = std::move(found);
  }
  return used;
}

// The body from the parser's position: the one kept in the slot when it was
// found from there, else found now through collect and compiled by compile
// (and kept when the slot is free; owned holds it otherwise). The parser
// stands after the block. Null when collect failed (it logged why).
template <typename Collect>
const BodyForm* block_body(RequestContext& ctx, Parser& p, const FormSlot& slot, std::unique_ptr<TagForm>& owned,
                           Collect collect, std::unique_ptr<CompiledText> (*compile)(const char* text)) {
  p.hash_mode = HashMode::kRaw;
  const BodyForm* kept = slot.get<BodyForm>();
  if (kept != nullptr && kept->from == p.pos) {
    if (kept->unbalanced) log_unbalanced_if(ctx);
    p.pos = kept->resume;
    return kept;
  }
  auto found = std::make_unique<BodyForm>();
  found->from = p.pos;
  if (!collect(found->body, found->resume, &found->unbalanced)) return nullptr;
  found->compiled = compile(found->body.c_str());
  const BodyForm* used = found.get();
  if (kept == nullptr) {
    slot.keep(std::move(found), &owned);  // in the slot, or else in owned
  } else {
    owned = std::move(found);
  }
  p.pos = used->resume;
  return used;
}

// The branch of a zrnIf block for its condition's truth, with the parser
// after the head, as block_body finds it in the head's slots (the body
// compiled by compile). Null when it is not found (logged).
const BodyForm* if_branch(RequestContext& ctx, Parser& p, const char* text, const IfForm& head, bool truth,
                          std::unique_ptr<TagForm>& owned, std::unique_ptr<CompiledText> (*compile)(const char* text));

// Truth of a condition's value: a non-zero integer or decimal number.
bool is_true_value(const char* text);
// zrnCase matching with the operator "is": integers as integers, else
// decimal numbers as doubles, else texts ignoring case.
bool case_is_match(const char* select_value, const char* op, const char* case_value);

}  // namespace zrn
