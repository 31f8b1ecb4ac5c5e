/*
 * Finds the part of an if, loop or case block that should run, by walking raw tokens from just
 * after the block's head. A depth counter starts at 0 there, so the closing tag that takes it to
 * -1 is the block's own. The case collector also evaluates expressions on the way, while the
 * others only look at tags. if_branch passes its collectors to block_body, which can keep the
 * result so that a later run at the same position skips the walk.
 */
#include "engine/core/block_forms.h"

#include <cstring>

#include "base/number.h"
#include "engine/core/compiled_text.h"
#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/limits.h"
#include "lang/raw_token.h"
#include "lang/tags.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// One tag met while walking a block: "<" name or "<" "/" name.
enum class TagRead { kTextEnd, kNotTag, kOpen, kClose };

// Reads the next token and, when it is "<", the tag name after it.
// lt receives the "<" (or the token that was no "<").
TagRead read_tag(Parser& p, const char* text, RawToken& lt, RawToken& name) {
  // A text that ends inside a tag counts as ended, so the walkers never see half a tag. When the
  // result is kNotTag, name is not filled in.
  if (read_raw_token(p, text, lt) == kTokEnd) return TagRead::kTextEnd;
  if (!is_token(lt, "<")) return TagRead::kNotTag;
  if (read_raw_token(p, text, name) == kTokEnd) return TagRead::kTextEnd;
  if (!is_token(name, "/")) return TagRead::kOpen;
  if (read_raw_token(p, text, name) == kTokEnd) return TagRead::kTextEnd;
  return TagRead::kClose;
}

// body := text[from, to), when it fits a body buffer.
int take_body(RequestContext& ctx, const char* text, int32_t from, int32_t to, std::string& body) {
  // A range that ends before it starts is treated as empty. A body of exactly kMaxBodyChars still
  // passes.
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
  // Only tags of the given kind move depth. For an outer loop holding one inner loop, depth goes
  // 1, 0, -1, and the body reaches up to the outer closing tag.
  int32_t from = p.pos;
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
    // With extra_token, one token may stand between the name and the ">", as in /zrnFor i >.
    // Without this second read, resume would point at the ">" and not after it.
    if (extra_token && after.kind != kTokEnd && !is_token(after, ">")) read_raw_token(p, text, after);
    resume = p.pos;
    if (lt.start - from > kMaxBodyChars) return 0;
    body.assign(text + from, static_cast<size_t>(lt.start - from));
    return 1;
  }
}

// The walk both zrnIf branch collectors share: the tags from the parser's
// position up to the "/zrnIf" that closes the block, nested zrnIf blocks
// matched by depth. at_else(id, lt) sees each zrnElse and zrnElseIf opened
// at depth 0. 1 with lt at the closing tag's "<" and the parser past the
// token after its name; 0 when the text ends first (logged), depth then
// counting the zrnIf blocks still open inside the walked one.
template <typename AtElse>
int walk_if_block(RequestContext& ctx, Parser& p, const char* text, RawToken& lt, int& depth, AtElse at_else) {
  depth = 0;
  RawToken name, after;
  for (;;) {
    TagRead r = read_tag(p, text, lt, name);
    if (r == TagRead::kTextEnd) {
      log_unbalanced_if(ctx);
      return 0;
    }
    if (r == TagRead::kNotTag) continue;
    TagId id = find_tag(name.text);
    // Else tags inside nested zrnIf blocks are skipped because depth is above 0 there.
    if (r == TagRead::kOpen && depth == 0 && (id == TagId::kElse || id == TagId::kElseIf)) {
      at_else(id, lt);
      continue;
    }
    if (id != TagId::kIf) continue;
    if (r == TagRead::kOpen) {
      ++depth;
      continue;
    }
    if (--depth >= 0) continue;
    read_raw_token(p, text, after);
    return 1;
  }
}

}  // namespace

void log_unbalanced_if(RequestContext& ctx) {
  ctx_log(ctx, kLogError, "Error: zrnIFs and /zrnIFs are not balanced\n");
}

// Text that is neither an integer nor a decimal number counts as false, whatever it says.
bool is_true_value(const char* text) {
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

// An operator other than "is" never matches. Both values must be integers for the integer
// comparison; if just one is a number, both are read as doubles, so 5 matches 5.0 while 5 against
// abc fails.
bool case_is_match(const char* select_value, const char* op, const char* case_value) {
  if (text_compare_nocase(op, "is") != 0) return false;
  if (is_integer(select_value) && is_integer(case_value)) {
    int32_t a = 0, b = 0;
    read_int_prefix(select_value, &a);
    read_int_prefix(case_value, &b);
    return a == b;
  }
  if (is_number(select_value) || is_number(case_value)) {
    double a = 0, b = 0;
    if (!read_real_prefix(select_value, &a) || !read_real_prefix(case_value, &b)) return false;
    return a == b;
  }
  return text_compare_nocase(select_value, case_value) == 0;
}

int extract_if_true_branch(RequestContext& ctx, Parser& p, const char* text, std::string& body,
                           int32_t& resume) {
  int32_t from = p.pos;
  int32_t to = -1;
  RawToken lt;
  int depth = 0;
  // Only the first else tag ends the true branch; later ones belong to the false side. With text
  // A, zrnElse, text B, the body is A.
  auto at_else = [&](TagId, const RawToken& at) {
    if (to < 0) to = at.start;
  };
  if (!walk_if_block(ctx, p, text, lt, depth, at_else)) return 0;
  if (to < 0) to = lt.start;
  resume = p.pos;
  return take_body(ctx, text, from, to, body);
}

int extract_if_false_branch(RequestContext& ctx, Parser& p, const char* text, std::string& body,
                            int32_t& resume, bool* unbalanced) {
  enum class Part { kSeeking, kElse, kElseIf } part = Part::kSeeking;
  int32_t from = -1;
  RawToken lt;
  int depth = 0;
  // The first else tag at depth 0 decides the part, and later ones are ignored. For zrnElse the
  // token after the name is read first, so the body starts behind it.
  auto at_else = [&](TagId id, const RawToken& at) {
    if (part != Part::kSeeking) return;
    if (id == TagId::kElse) {
      RawToken after;
      read_raw_token(p, text, after);
      from = p.pos;
      part = Part::kElse;
    } else {
      // The body starts at the zrnElseIf tag itself and, below, runs through the closing tag. It
      // thus stays a whole block with its own condition and any further branches.
      from = at.blanks;
      part = Part::kElseIf;
    }
  };
  if (!walk_if_block(ctx, p, text, lt, depth, at_else)) {
    // The zrnElse part runs to the end of the text.
    if (part != Part::kElse || depth != 0) return 0;
    // block_body keeps this flag with the body, so that a run which reuses the body and skips the
    // walk still logs the imbalance.
    if (unbalanced != nullptr) *unbalanced = true;
    resume = p.pos;
    return take_body(ctx, text, from, text_len(text), body);
  }
  resume = p.pos;
  switch (part) {
    case Part::kSeeking:
      // A false condition without an else part is a success that runs nothing.
      body.clear();
      return 1;
    case Part::kElse:
      return take_body(ctx, text, from, lt.start, body);
    case Part::kElseIf:
      return take_body(ctx, text, from, p.pos, body);
  }
  return 0;
}

int collect_while_body(Parser& p, const char* text, std::string& body, int32_t& resume) {
  return collect_loop_body(p, text, TagId::kWhile, false, body, resume);
}

int collect_for_body(Parser& p, const char* text, std::string& body, int32_t& resume) {
  return collect_loop_body(p, text, TagId::kFor, true, body, resume);
}

// from is set once, by the first case that matches or by a zrnCaseElse reached before any match;
// to is the start of the next case tag. For the value 2 and cases 1, 2, 3, the third only ends the
// body and its expression is not evaluated. The walk still goes on to the closing tag, which gives
// resume.
int collect_case_body(RequestContext& ctx, Parser& p, const char* text, const char* select_value,
                      std::string& body, int32_t& resume) {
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
      // The chosen case was the last one, so the closing tag ends its body.
      if (from >= 0 && to < 0) to = lt.start;
      read_raw_token(p, text, after);
      resume = p.pos;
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
    if (!is_case) {
      read_raw_token(p, text, after);
      from = p.pos;
      continue;
    }
    // The case value is read in a different hash mode from the tag walk, so the mode must be set
    // back to kRaw before walking on.
    p.hash_mode = HashMode::kEscaped;
    Source src = Source::of_text(text);
    next_signed_value(p, src, true, expression, sizeof expression);
    // Taken before next_token moves the parser on, so it speaks of the expression alone.
    bool whole = !p.truncated;
    next_token(p, src, after.text);
    p.hash_mode = HashMode::kRaw;
    if (!whole) {
      ctx_log(ctx, kLogError, "Error: zrnCase value too long\n");
      return 0;
    }
    // A case value that fails to evaluate fails the whole block; it is not passed over as a
    // mismatch.
    if (compute_exp(ctx, expression, value, sizeof value, kNoRow) != ComputeResult::kOk) return 0;
    if (case_is_match(select_value, "is", value)) from = p.pos;
  }
}

// Each truth value has its own slot in the head, so both branches can be kept side by side. When
// the form could not go into its slot, owned holds it and must outlive the use of the returned
// pointer.
const BodyForm* if_branch(RequestContext& ctx, Parser& p, const char* text, const IfForm& head, bool truth,
                          std::unique_ptr<TagForm>& owned, std::unique_ptr<CompiledText> (*compile)(const char* text)) {
  return block_body(
      ctx, p, truth ? head.true_branch : head.false_branch, owned,
      [&](std::string& found, int32_t& resume, bool* unbalanced) {
        return truth ? extract_if_true_branch(ctx, p, text, found, resume)
                     : extract_if_false_branch(ctx, p, text, found, resume, unbalanced);
      },
      compile);
}

// zrnIf condition > body [zrnElseIf condition > body]... [zrnElse > body] </zrnIf>

}  // namespace zrn
