/*
 * Runs the conditional, loop and case tags by cutting the body to run out of the template text and
 * running it as a text of its own. In outline a tag reads its head as expression tokens, switches
 * the parser to raw tokens, scans for the matching closing tag, runs the body and moves the parser
 * to the resume position. One Parser is shared by all these steps, so its pos and hash_mode have
 * to be right before each of them. A collector's 0 becomes kTagStop in the tag function that
 * needed the body.
 */
#include "engine/tags_block.h"

#include <cstring>

#include "base/number.h"
#include "engine/compiled_text.h"
#include "engine/context.h"
#include "engine/error_page.h"
#include "engine/eval.h"
#include "engine/interpreter.h"
#include "engine/lookup.h"
#include "engine/tag_result.h"
#include "engine/variables.h"
#include "lang/tags.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// One tag met while walking a block: "<" name or "<" "/" name.
enum class TagRead { kTextEnd, kNotTag, kOpen, kClose };

// Reads the next token and, when it is "<", the tag name after it.
// lt receives the "<" (or the token that was no "<").
TagRead read_tag(Parser& p, const char* text, RawToken& lt, RawToken& name) {
  // kNotTag has used up one token, so a caller moves on by simply calling again. name is not
  // written in that case and must not be read.
  if (read_raw_token(p, text, lt) == kTokEnd) return TagRead::kTextEnd;
  if (!is_token(lt, "<")) return TagRead::kNotTag;
  if (read_raw_token(p, text, name) == kTokEnd) return TagRead::kTextEnd;
  // For "</zrnIf" the first token read into name is "/", and the next one replaces it, so name
  // holds the tag name for kOpen and kClose alike.
  if (!is_token(name, "/")) return TagRead::kOpen;
  if (read_raw_token(p, text, name) == kTokEnd) return TagRead::kTextEnd;
  return TagRead::kClose;
}

// body := text[from, to), when it fits a body buffer.
int take_body(RequestContext& ctx, const char* text, int32_t from, int32_t to, std::string& body) {
  // A start beyond the end gives an empty body instead of a negative length.
  if (to < from) to = from;
  if (to - from > kMaxBodyChars) {
    ctx_log(ctx, kLogError, "Error: Block body too long\n");
    return 0;
  }
  body.assign(text + from, static_cast<size_t>(to - from));
  return 1;
}


// Shared by zrnWhile and zrnFor: the body up to the matching closing tag.
int collect_loop_body(Parser& p, const char* text, TagId tag, bool extra_token, std::string& body,
                      int32_t& resume) {
  int32_t from = p.pos;
  // The caller has already read the opening tag, so depth counts nested openings only. With one
  // nested loop it goes 0, 1, 0 and then -1 at the closing tag that belongs to this block.
  int depth = 0;
  RawToken lt, name, after;
  for (;;) {
    TagRead r = read_tag(p, text, lt, name);
    if (r == TagRead::kTextEnd) return 0;
    if (r == TagRead::kNotTag || find_tag(name.text) != tag) continue;
    if (r == TagRead::kOpen) {
      ++depth;
      continue;
    }
    if (--depth >= 0) continue;
    read_raw_token(p, text, after);
    // With extra_token the closing tag may carry one more token before its ">", so "</zrnFor i>"
    // resumes behind the ">" just as "</zrnFor>" does.
    if (extra_token && after.kind != kTokEnd && !is_token(after, ">")) read_raw_token(p, text, after);
    resume = p.pos;
    if (lt.start - from > kMaxBodyChars) return 0;
    body.assign(text + from, static_cast<size_t>(lt.start - from));
    return 1;
  }
}

// Runs a block's body as a level and sets the parser back after the block.
int run_body(RequestContext& ctx, Parser& p, const BodyForm& body, int output) {
  // The body is a text of its own, so its positions begin at 0, while resume is a position in the
  // surrounding text. It is set back whatever the body's result was.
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
  // Hash mode 0 is still set on return, so callers must switch to raw mode before they scan for a
  // body.
  p.hash_mode = 0;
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
  p.hash_mode = -1;
  return ok && compute_exp(ctx, expression, value, kWorkTextSize, kNoRow) >= 0;
}

// Runs the chosen body of zrnIf or zrnSelectCase: a failure or an exit is
// passed up, anything else goes on.
int run_branch(RequestContext& ctx, Parser& p, const BodyForm& body, int output) {
  int r = run_body(ctx, p, body, output);
  return r == kTagStop || r == kTagExitLoop ? r : kTagGoOn;
}

// The zrnIf head from the parser's position (logged when too long).
const IfForm* if_head(RequestContext& ctx, Parser& p, const char* text, const FormSlot& slot,
                      std::unique_ptr<TagForm>& owned) {
  return kept_if_head(p, slot, owned, [&](char* expression) {
    // Reading this token moves the parser past the end of the condition; its text is not used.
    char after[kTokenBufferSize];
    return read_head(ctx, p, text, false, expression, after) != 0;
  });
}

// Reads, evaluates and scans one integer of a zrnFor head.
int read_for_number(RequestContext& ctx, Parser& p, const char* text, int32_t* number) {
  char expression[kWorkTextSize];
  char value[kWorkTextSize];
  // The parser holds the position, so a Source made anew from text goes on where the caller's last
  // read stopped.
  next_signed_value(p, Source::of_text(text), true, expression, sizeof expression);
  if (!refuse_cut_head(ctx, p)) return 0;
  if (compute_exp(ctx, expression, value, sizeof value, kNoRow) < 0) return 0;
  if (!read_int_prefix(value, number)) {
    report_invalid_value(ctx, expression);
    return 0;
  }
  return 1;
}

}  // namespace

void log_unbalanced_if(RequestContext& ctx) {
  ctx_log(ctx, kLogError, "Error: zrnIFs and /zrnIFs are not balanced\n");
}

bool is_true_value(const char* text) {
  // Integers are tried first, then decimals: "0" and "0.0" are false, "2" and "0.5" are true, and
  // a text such as "yes" is false.
  if (is_integer(text)) {
    int32_t v = 0;
    read_int_prefix(text, &v);
    return v != 0;
  }
  if (is_number(text)) {
    double v = 0;
    read_real_prefix(text, &v);
    return v != 0.0;
  }
  return false;
}

bool case_is_match(const char* select_value, const char* op, const char* case_value) {
  if (text_compare_nocase(op, "is") != 0) return false;
  // Both sides must be integers here; "1" against "1.0" goes on to the comparison as doubles and
  // matches there.
  if (is_integer(select_value) && is_integer(case_value)) {
    int32_t a = 0, b = 0;
    read_int_prefix(select_value, &a);
    read_int_prefix(case_value, &b);
    return a == b;
  }
  if (is_number(select_value) || is_number(case_value)) {
    double a = 0, b = 0;
    // A side without a readable number means no match, with no fallback to comparing texts, so "5"
    // does not match "abc".
    if (!read_real_prefix(select_value, &a) || !read_real_prefix(case_value, &b)) return false;
    return a == b;
  }
  return text_compare_nocase(select_value, case_value) == 0;
}

int extract_if_true_branch(RequestContext& ctx, Parser& p, const char* text, std::string& body,
                           int32_t& resume) {
  int32_t from = p.pos;
  int32_t to = -1;
  int depth = 0;
  RawToken lt, name, after;
  for (;;) {
    TagRead r = read_tag(p, text, lt, name);
    if (r == TagRead::kTextEnd) {
      log_unbalanced_if(ctx);
      return 0;
    }
    if (r == TagRead::kNotTag) continue;
    TagId id = find_tag(name.text);
    // Only the first zrnElse or zrnElseIf at depth 0 ends the true part; one inside a nested zrnIf
    // belongs to that block. The scan goes on afterwards, because resume must lie behind the
    // closing tag of the whole block.
    if (r == TagRead::kOpen && depth == 0 && to < 0 && (id == TagId::kElse || id == TagId::kElseIf)) {
      to = lt.start;
      continue;
    }
    if (id != TagId::kIf) continue;
    if (r == TagRead::kOpen) {
      ++depth;
      continue;
    }
    if (--depth >= 0) continue;
    // No other part was met, so the true part reaches to the closing tag.
    if (to < 0) to = lt.start;
    read_raw_token(p, text, after);
    resume = p.pos;
    return take_body(ctx, text, from, to, body);
  }
}

int extract_if_false_branch(RequestContext& ctx, Parser& p, const char* text, std::string& body,
                            int32_t& resume, bool* unbalanced) {
  // What the scan has met at depth 0 so far. It leaves kSeeking at most once, so parts behind the
  // first zrnElse or zrnElseIf do not change the choice.
  enum class Part { kSeeking, kElse, kElseIf } part = Part::kSeeking;
  int32_t from = -1;
  int depth = 0;
  RawToken lt, name, after;
  for (;;) {
    TagRead r = read_tag(p, text, lt, name);
    if (r == TagRead::kTextEnd) {
      log_unbalanced_if(ctx);
      // The zrnElse part runs to the end of the text.
      if (part != Part::kElse || depth != 0) return 0;
      if (unbalanced != nullptr) *unbalanced = true;
      // The scan has used up the text, so nothing is left to walk after this block.
      resume = p.pos;
      return take_body(ctx, text, from, text_len(text), body);
    }
    if (r == TagRead::kNotTag) continue;
    TagId id = find_tag(name.text);
    if (r == TagRead::kOpen && depth == 0 && part == Part::kSeeking) {
      if (id == TagId::kElse) {
        // Reads the token that ends the tag, so that the body starts behind it.
        read_raw_token(p, text, after);
        from = p.pos;
        part = Part::kElse;
        continue;
      }
      if (id == TagId::kElseIf) {
        from = lt.blanks;
        part = Part::kElseIf;
        continue;
      }
    }
    if (id != TagId::kIf) continue;
    if (r == TagRead::kOpen) {
      ++depth;
      continue;
    }
    if (--depth >= 0) continue;
    read_raw_token(p, text, after);
    resume = p.pos;
    switch (part) {
      case Part::kSeeking:
        // The condition was false and there is no other part: that is a success with nothing to
        // run, not a failure.
        body.clear();
        return 1;
      case Part::kElse:
        return take_body(ctx, text, from, lt.start, body);
      case Part::kElseIf:
        // The zrnElseIf tag and the closing tag both stay in the body. For "a <zrnElseIf c> b
        // <zrnElse> d </zrnIf>" it holds "<zrnElseIf c> b <zrnElse> d </zrnIf>", so the rest of
        // the chain stays whole and c is not evaluated here.
        return take_body(ctx, text, from, p.pos, body);
    }
    return 0;
  }
}

int collect_while_body(Parser& p, const char* text, std::string& body, int32_t& resume) {
  return collect_loop_body(p, text, TagId::kWhile, false, body, resume);
}

int collect_for_body(Parser& p, const char* text, std::string& body, int32_t& resume) {
  return collect_loop_body(p, text, TagId::kFor, true, body, resume);
}

int collect_case_body(RequestContext& ctx, Parser& p, const char* text, const char* select_value,
                      std::string& body, int32_t& resume) {
  // from is the start of the chosen body, -1 while nothing is chosen; to is its end, -1 until the
  // next zrnCase or zrnCaseElse at depth 0. Once from is set, no further case value is evaluated.
  int32_t from = -1;
  int32_t to = -1;
  int depth = 0;
  RawToken lt, name, after;
  char expression[kWorkTextSize];
  char value[kWorkTextSize];
  for (;;) {
    TagRead r = read_tag(p, text, lt, name);
    if (r == TagRead::kTextEnd) return 0;
    if (r == TagRead::kNotTag) continue;
    TagId id = find_tag(name.text);
    if (id == TagId::kSelectCase) {
      if (r == TagRead::kOpen) {
        ++depth;
        continue;
      }
      if (--depth >= 0) continue;
      if (from >= 0 && to < 0) to = lt.start;
      read_raw_token(p, text, after);
      resume = p.pos;
      // No case matched and there was no zrnCaseElse, which is a success with an empty body.
      if (from < 0) {
        body.clear();
        return 1;
      }
      return take_body(ctx, text, from, to, body);
    }
    if (r != TagRead::kOpen || depth != 0) continue;
    bool is_case = id == TagId::kCase;
    if (!is_case && id != TagId::kCaseElse) continue;
    if (from >= 0) {
      if (to < 0) to = lt.start;  // the chosen body ends here
      continue;
    }
    // zrnCaseElse is taken as soon as it is reached with nothing chosen, so a zrnCase behind it is
    // no longer considered.
    if (!is_case) {
      read_raw_token(p, text, after);
      from = p.pos;
      continue;
    }
    // A case value is an expression in the middle of a raw scan. The mode changes just for these
    // two reads and is raw again before any return or the next read_tag.
    p.hash_mode = 1;
    Source src = Source::of_text(text);
    next_signed_value(p, src, true, expression, sizeof expression);
    bool whole = !p.truncated;
    // Reads the token that ends the case head, so that p.pos is the start of the body if the value
    // matches.
    next_token(p, src, after.text);
    p.hash_mode = -1;
    if (!whole) {
      ctx_log(ctx, kLogError, "Error: zrnCase value too long\n");
      return 0;
    }
    if (compute_exp(ctx, expression, value, sizeof value, kNoRow) < 0) return 0;
    if (case_is_match(select_value, "is", value)) from = p.pos;
  }
}

int parse_for_head(RequestContext& ctx, Parser& p, const char* text, ForHead& head) {
  p.hash_mode = 0;
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  next_value(p, src, false, head.counter, sizeof head.counter);
  // The counter has to be a plain variable: i and #i# are classified as 0, while i[n] and i[] give
  // 1 and 2 and are refused.
  if (!refuse_cut_head(ctx, p) || classify_set_target(ctx, head.counter) != 0) return 0;
  if (next_token(p, src, token) == kTokEnd || std::strcmp(token, "=") != 0) return 0;
  if (!read_for_number(ctx, p, text, &head.start)) return 0;
  if (next_token(p, src, token) == kTokEnd || text_compare_nocase(token, "to") != 0) return 0;
  if (!read_for_number(ctx, p, text, &head.end)) return 0;
  // Set here as well as in ForHead, so that a head used again does not keep an earlier step or
  // output.
  head.step = 1;
  head.output = 1;
  // Step and NoOutput may come in either order, and a repeated Step replaces the one before. A
  // step of 0 is accepted here; tag_for then runs no pass.
  for (;;) {
    if (next_token(p, src, token) == kTokEnd) return 0;
    if (std::strcmp(token, ">") == 0) return 1;
    if (text_compare_nocase(token, "step") == 0) {
      if (!read_for_number(ctx, p, text, &head.step)) return 0;
    } else if (text_compare_nocase(token, "NoOutput") == 0) {
      head.output = 0;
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
  // The collectors match raw tokens, and the head before them was read in expression mode.
  p.hash_mode = -1;
  if (collect(p, text, body, resume)) return 1;
  ctx_log(ctx, kLogError, "Error: ", tag_name(tag), " without its closing tag, or its body too long\n");
  return 0;
}

}  // namespace

const BodyForm* if_branch(RequestContext& ctx, Parser& p, const char* text, const IfForm& head, bool truth,
                          std::unique_ptr<TagForm>& owned, std::unique_ptr<CompiledText> (*compile)(const char* text)) {
  // Each outcome has its own slot in the head, so a kept true body is not taken for the false one
  // when the condition changes between runs. A scan starts at the parser's position, which must be
  // just behind the head.
  return block_body(
      ctx, p, truth ? head.true_branch : head.false_branch, owned,
      [&](std::string& found, int32_t& resume, bool* unbalanced) {
        return truth ? extract_if_true_branch(ctx, p, text, found, resume)
                     : extract_if_false_branch(ctx, p, text, found, resume, unbalanced);
      },
      compile);
}

// zrnIf condition > body [zrnElseIf condition > body]... [zrnElse > body] </zrnIf>
int tag_if(RequestContext& ctx, Parser& p, const char* text, int output, const FormSlot& form) {
  std::unique_ptr<TagForm> owned_head;
  const IfForm* head = if_head(ctx, p, text, form, owned_head);
  // Has to come before if_branch, whose extractors match raw tokens.
  p.hash_mode = -1;
  char value[kWorkTextSize];
  if (head == nullptr || compute_bound_exp(ctx, head->expression, value, sizeof value, kNoRow) < 0) return kTagStop;
  const bool truth = is_true_value(value) != 0;
  std::unique_ptr<TagForm> owned_body;
  const BodyForm* body = if_branch(ctx, p, text, *head, truth, owned_body, compile_template_text);
  if (body == nullptr) return kTagStop;
  return run_branch(ctx, p, *body, output);
}

// zrnWhile condition [NoOutput] > body </zrnWhile>
int tag_while(RequestContext& ctx, Parser& p, const char* text, int& output, const FormSlot& form) {
  char condition[kWorkTextSize];
  char after[kTokenBufferSize];
  if (!read_head(ctx, p, text, false, condition, after)) return kTagStop;
  if (text_compare_nocase(after, "NoOutput") == 0) {
    output = 0;
    // With NoOutput one more token is read, so that the body starts behind the ">".
    next_token(p, Source::of_text(text), after);
  }
  std::unique_ptr<TagForm> owned;
  const BodyForm* body = block_body(ctx, p, form, owned, [&](std::string& found, int32_t& resume, bool*) {
    return read_loop_body(ctx, p, text, TagId::kWhile, collect_while_body, found, resume);
  }, compile_template_text);
  if (body == nullptr) return kTagStop;
  BoundExpression bound;
  // The condition is bound once but computed again before each pass.
  bind_expression(condition, bound);
  char value[kWorkTextSize];
  for (;;) {
    if (compute_bound_exp(ctx, bound, value, sizeof value, kNoRow) < 0) return kTagStop;
    if (!is_true_value(value)) break;
    int r = run_body(ctx, p, *body, output);
    if (r == kTagStop) return kTagStop;
    // The exit is used up here: the loop itself answers kTagGoOn, so a loop around it goes on.
    if (r == kTagExitLoop) break;
  }
  // run_body has done this after a pass; a condition that is false at the first test leaves it to
  // this line.
  p.pos = body->resume;
  return kTagGoOn;
}

// zrnFor counter = start To end [Step step] [NoOutput] > body </zrnFor>
int tag_for(RequestContext& ctx, Parser& p, const char* text, int& output, const FormSlot& form) {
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
  // The loop counts in this integer and only copies it to the variable, so a body that assigns the
  // variable does not change the number of passes.
  int32_t counter = head.start;
  char number[kRealTextSize];
  for (;;) {
    format_int(counter, number, sizeof number);
    // The variable is set before the test, so it ends one step past the limit: 1 To 3 runs with 1,
    // 2 and 3 and leaves 4. A step of 0 sets the start value and runs nothing.
    if (!set_named_variable(ctx, counter_name, number, 0)) return kTagStop;
    bool pass = (head.step > 0 && counter <= head.end) || (head.step < 0 && counter >= head.end);
    if (!pass) break;
    int r = run_body(ctx, p, *body, output);
    if (r == kTagStop) return kTagStop;
    if (r == kTagExitLoop) break;
    // The sum is made in 64 bits: 2147483647 with step 1 gives 2147483648, which ends the loop and
    // leaves the variable at 2147483647.
    int64_t next = static_cast<int64_t>(counter) + head.step;
    if (next > INT32_MAX || next < INT32_MIN) break;  // the counter would overflow
    counter = static_cast<int32_t>(next);
  }
  p.pos = body->resume;
  return kTagGoOn;
}

// zrnSelectCase value > [zrnCase value > body]... [zrnCaseElse > body] </zrnSelectCase>
int tag_select_case(RequestContext& ctx, Parser& p, const char* text, int output) {
  char value[kWorkTextSize];
  if (!evaluate_head(ctx, p, text, true, value)) return kTagStop;
  std::string body;
  int32_t resume = 0;
  if (!collect_case_body(ctx, p, text, value, body, resume)) {
    ctx_log(ctx, kLogError, "Error: zrnSelectCase without its closing tag, or its body too long\n");
    return kTagStop;
  }
  // The test spares the search through the body when tracing is off. If secret_builtin_in returns
  // a text, that is logged in place of the body.
  if (log_passes(kLogTrace)) {
    const char* secret = secret_builtin_in(body.c_str());
    ctx_log(ctx, kLogTrace, "Case Part=", secret ? secret : body.c_str(), "\n");
  }
  // The choice depends on the value, so the body is found and compiled on each run and lives only
  // as long as this call.
  BodyForm chosen;
  chosen.resume = resume;
  chosen.body = std::move(body);
  // Compiles from chosen.body, since body has been moved from.
  chosen.compiled = compile_template_text(chosen.body.c_str());
  return run_branch(ctx, p, chosen, output);
}

}  // namespace zrn
