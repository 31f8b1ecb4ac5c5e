#include "engine/tags/tag_block.h"

#include <cstring>

#include "base/number.h"
#include "engine/core/builtin.h"
#include "engine/core/compiled_text.h"
#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/error_page.h"
#include "engine/core/interpreter.h"
#include "engine/core/name_slots.h"
#include "engine/core/tag_result.h"
#include "engine/core/value_slot.h"
#include "engine/core/variables.h"
#include "lang/tags.h"
#include "runtime/log.h"

namespace zrn {
namespace {
// Runs a block's body as a level and sets the parser back after the block.
int run_body(RequestContext& ctx, Parser& p, const BodyForm& body, OutputSwitch output) {
  p.pos = 0;
  int r = run_compiled_text(ctx, p, *body.compiled, output);
  p.pos = body.resume;
  return r;
}

// A head's text that lost characters to its buffer would mean something
// else: the tag fails instead.
int refuse_cut_head(RequestContext& ctx, const Parser& p) {
  if (!p.truncated) return 1;
  ctx_log(ctx, kLogError, "Error: Block tag head too long\n");
  return 0;
}

// A block head's expression and the token after it, in expression mode.
// 1, or 0 when the expression was too long.
int read_head(RequestContext& ctx, Parser& p, const char* text, bool signed_value, char* value,
              char* after) {
  p.hash_mode = HashMode::kExpression;
  Source src = Source::of_text(text);
  if (signed_value) {
    next_signed_value(p, src, true, value, kWorkTextSize);
  } else {
    next_value(p, src, true, value, kWorkTextSize);
  }
  if (!refuse_cut_head(ctx, p)) return 0;
  next_token(p, src, after);
  return 1;
}

// The head of zrnIf or zrnSelectCase, evaluated into value; the parser is
// left in raw mode. 1, or 0 when the head fails.
int evaluate_head(RequestContext& ctx, Parser& p, const char* text, bool signed_value, char* value) {
  char expression[kWorkTextSize];
  char after[kTokenBufferSize];
  int ok = read_head(ctx, p, text, signed_value, expression, after);
  p.hash_mode = HashMode::kRaw;
  return ok && compute_exp(ctx, expression, value, kWorkTextSize, kNoRow) == ComputeResult::kOk;
}

// Runs the chosen body of zrnIf or zrnSelectCase: a failure or an exit is
// passed up, anything else goes on.
int run_branch(RequestContext& ctx, Parser& p, const BodyForm& body, OutputSwitch output) {
  int r = run_body(ctx, p, body, output);
  return r == kTagStop || r == kTagExitLoop ? r : kTagGoOn;
}

// The zrnIf head from the parser's position (logged when too long).
const IfForm* if_head(RequestContext& ctx, Parser& p, const char* text, const FormSlot& slot,
                      std::unique_ptr<TagForm>& owned) {
  return kept_if_head(p, slot, owned, [&](char* expression) {
    char after[kTokenBufferSize];
    return read_head(ctx, p, text, false, expression, after) != 0;
  });
}

// Reads, evaluates and scans one integer of a zrnFor head.
int read_for_number(RequestContext& ctx, Parser& p, const char* text, int32_t* number) {
  char expression[kWorkTextSize];
  char value[kWorkTextSize];
  next_signed_value(p, Source::of_text(text), true, expression, sizeof expression);
  if (!refuse_cut_head(ctx, p)) return 0;
  if (compute_exp(ctx, expression, value, sizeof value, kNoRow) != ComputeResult::kOk) return 0;
  if (!read_int_prefix(value, number)) {
    report_invalid_value(ctx, expression);
    return 0;
  }
  return 1;
}

}  // namespace

int parse_for_head(RequestContext& ctx, Parser& p, const char* text, ForHead& head) {
  p.hash_mode = HashMode::kExpression;
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  next_value(p, src, false, head.counter, sizeof head.counter);
  if (!refuse_cut_head(ctx, p) || classify_set_target(ctx, head.counter) != 0) return 0;
  if (next_token(p, src, token) == kTokEnd || std::strcmp(token, "=") != 0) return 0;
  if (!read_for_number(ctx, p, text, &head.start)) return 0;
  if (next_token(p, src, token) == kTokEnd || text_compare_nocase(token, "to") != 0) return 0;
  if (!read_for_number(ctx, p, text, &head.end)) return 0;
  head.step = 1;
  head.output = OutputSwitch::kOn;
  for (;;) {
    if (next_token(p, src, token) == kTokEnd) return 0;
    if (std::strcmp(token, ">") == 0) return 1;
    if (text_compare_nocase(token, "step") == 0) {
      if (!read_for_number(ctx, p, text, &head.step)) return 0;
    } else if (text_compare_nocase(token, "NoOutput") == 0) {
      head.output = OutputSwitch::kOff;
    } else {
      return 0;
    }
  }
}

namespace {

// Reads a loop's body in raw mode up to its closing tag. 1, or 0 (logged)
// when the closing tag is missing or the body too long.
int read_loop_body(RequestContext& ctx, Parser& p, const char* text, TagId tag,
                   int (*collect)(Parser&, const char*, std::string&, int32_t&), std::string& body,
                   int32_t& resume) {
  p.hash_mode = HashMode::kRaw;
  if (collect(p, text, body, resume)) return 1;
  ctx_log(ctx, kLogError, "Error: ", tag_name(tag), " without its closing tag, or its body too long\n");
  return 0;
}

}  // namespace

int tag_if(RequestContext& ctx, Parser& p, const char* text, OutputSwitch output, const FormSlot& form) {
  std::unique_ptr<TagForm> owned_head;
  const IfForm* head = if_head(ctx, p, text, form, owned_head);
  p.hash_mode = HashMode::kRaw;
  char value[kWorkTextSize];
  if (head == nullptr || compute_bound_exp(ctx, head->expression, value, sizeof value, kNoRow) != ComputeResult::kOk)
    return kTagStop;
  const bool truth = is_true_value(value) != 0;
  std::unique_ptr<TagForm> owned_body;
  const BodyForm* body = if_branch(ctx, p, text, *head, truth, owned_body, compile_template_text);
  if (body == nullptr) return kTagStop;
  return run_branch(ctx, p, *body, output);
}

// zrnIf condition > body [zrnElseIf condition > body]... [zrnElse > body] </zrnIf>, in a cell text
int tag_cell_if(RequestContext& ctx, Parser& p, const char* text, const FormSlot& form, CellOutput& cell) {
  // The head is read in the cell's hash mode; a condition that does not fit
  // its buffer would test something else.
  std::unique_ptr<TagForm> owned_head;
  const IfForm* head = kept_if_head(p, form, owned_head, [&](char* condition) {
    Source src = Source::of_text(text);
    char token[kTokenBufferSize];
    if (next_value(p, src, true, condition, kWorkTextSize) == kTokEnd || p.truncated) return false;
    next_token(p, src, token);  // ">"
    return true;
  });
  if (head == nullptr) return kTagStop;
  p.hash_mode = HashMode::kRaw;
  ValueSlot value;
  if (value.get() == nullptr) return kTagStop;
  if (compute_bound_exp(ctx, head->expression, value.get(), kValueBufferSize, cell.row) != ComputeResult::kOk)
    return kTagStop;
  std::unique_ptr<TagForm> owned_body;
  const BodyForm* body =
      if_branch(ctx, p, text, *head, is_true_value(value.get()) != 0, owned_body, compile_cell_text);
  if (body == nullptr) return kTagStop;
  if (cell.depth >= kMaxExpansionDepth) {
    ctx_log(ctx, kLogError, "Error: zrnIf blocks nested too deep in a cell text\n");
    return kTagStop;
  }
  CellOutput inner{cell.out, cell.size, cell.row, cell.depth + 1};
  run_cell_text(ctx, *body->compiled, inner);
  parser_set_pos(p, text, body->resume);
  return kTagGoOn;
}

// zrnWhile condition [NoOutput] > body </zrnWhile>
int tag_while(RequestContext& ctx, Parser& p, const char* text, OutputSwitch& output, const FormSlot& form) {
  char condition[kWorkTextSize];
  char after[kTokenBufferSize];
  if (!read_head(ctx, p, text, false, condition, after)) return kTagStop;
  if (text_compare_nocase(after, "NoOutput") == 0) {
    output = OutputSwitch::kOff;
    next_token(p, Source::of_text(text), after);
  }
  std::unique_ptr<TagForm> owned;
  const BodyForm* body = block_body(ctx, p, form, owned, [&](std::string& found, int32_t& resume, bool*) {
    return read_loop_body(ctx, p, text, TagId::kWhile, collect_while_body, found, resume);
  }, compile_template_text);
  if (body == nullptr) return kTagStop;
  BoundExpression bound;
  bind_expression(condition, bound);
  char value[kWorkTextSize];
  for (;;) {
    if (compute_bound_exp(ctx, bound, value, sizeof value, kNoRow) != ComputeResult::kOk) return kTagStop;
    if (!is_true_value(value)) break;
    int r = run_body(ctx, p, *body, output);
    if (r == kTagStop) return kTagStop;
    if (r == kTagExitLoop) break;
  }
  p.pos = body->resume;
  return kTagGoOn;
}

// zrnFor counter = start To end [Step step] [NoOutput] > body </zrnFor>
int tag_for(RequestContext& ctx, Parser& p, const char* text, OutputSwitch& output, const FormSlot& form) {
  ForHead head;
  if (!parse_for_head(ctx, p, text, head)) return kTagStop;
  output = head.output;
  std::unique_ptr<TagForm> owned;
  const BodyForm* body = block_body(ctx, p, form, owned, [&](std::string& found, int32_t& resume, bool*) {
    return read_loop_body(ctx, p, text, TagId::kFor, collect_for_body, found, resume);
  }, compile_template_text);
  if (body == nullptr) return kTagStop;
  char counter_name[kTokenBufferSize];
  target_variable_name(head.counter, counter_name);
  int32_t counter = head.start;
  // The counter's variable, once the first pass has found or created it
  // (a variable stays in place until its request ends).
  TemplateVariable* counter_variable = nullptr;
  for (;;) {
    if (counter_variable != nullptr) {
      set_element_number(counter_variable->elements, 0, counter);
    } else {
      if (!set_slot_number(ctx, NameSlot{}, counter_name, counter)) return kTagStop;
      counter_variable = find_variable(ctx, counter_name);
    }
    bool pass = (head.step > 0 && counter <= head.end) || (head.step < 0 && counter >= head.end);
    if (!pass) break;
    int r = run_body(ctx, p, *body, output);
    if (r == kTagStop) return kTagStop;
    if (r == kTagExitLoop) break;
    int64_t next = static_cast<int64_t>(counter) + head.step;
    if (next > INT32_MAX || next < INT32_MIN) break;  // the counter would overflow
    counter = static_cast<int32_t>(next);
  }
  p.pos = body->resume;
  return kTagGoOn;
}

// zrnSelectCase value > [zrnCase value > body]... [zrnCaseElse > body] </zrnSelectCase>
int tag_select_case(RequestContext& ctx, Parser& p, const char* text, OutputSwitch output) {
  char value[kWorkTextSize];
  if (!evaluate_head(ctx, p, text, true, value)) return kTagStop;
  std::string body;
  int32_t resume = 0;
  if (!collect_case_body(ctx, p, text, value, body, resume)) {
    ctx_log(ctx, kLogError, "Error: zrnSelectCase without its closing tag, or its body too long\n");
    return kTagStop;
  }
  if (log_passes(kLogTrace)) {
    const char* secret = secret_builtin_in(body.c_str());
    ctx_log(ctx, kLogTrace, "Case Part=", secret ? secret : body.c_str(), "\n");
  }
  BodyForm chosen;
  chosen.resume = resume;
  chosen.body = std::move(body);
  chosen.compiled = compile_template_text(chosen.body.c_str());
  return run_branch(ctx, p, chosen, output);
}

}  // namespace zrn
