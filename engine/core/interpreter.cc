#include "engine/core/interpreter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>

#include "base/scoped_value.h"
#include "engine/core/compiled_text.h"
#include "engine/core/context.h"
#include "engine/core/dispatch.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/compute.h"
#include "engine/core/name_slots.h"
#include "engine/core/template_cache.h"
#include "engine/core/value_slot.h"
#include "lang/tags.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/textfile.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// The entry of a tag the walk runs, or null (no tag, or one copied as text).
const TagEntry* find_run_tag(const char* name) {
  TagId id = find_tag(name);
  if (id == TagId::kNone) return nullptr;
  const TagEntry& e = kTagTable[static_cast<size_t>(id)];
  return e.kind == RunKind::kNone ? nullptr : &e;
}

// The entry of a tag a cell text runs (the cell subset), or null (copied as
// text).
const TagEntry* find_cell_tag(const char* name) {
  TagId id = find_tag(name);
  if (id == TagId::kNone) return nullptr;
  const TagEntry& e = kCellTagTable[static_cast<size_t>(id)];
  return e.kind == RunKind::kNone ? nullptr : &e;
}

// Sends the content type that ends the headers, once, unless the headers
// are deferred.
void send_header_once(RequestContext& ctx) {
  if (ctx.reply.buffering || ctx.reply.header_sent) return;
  write_content_type_header(ctx.reply, HeaderPlace::kLast);
  ctx.reply.header_sent = 1;
}

// Counts the nesting of levels for as long as one level runs.
class DepthGuard {
 public:
  explicit DepthGuard(RequestContext& ctx) : ctx_(ctx) { ++ctx_.run.run_depth; }
  ~DepthGuard() { --ctx_.run.run_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool too_deep() const { return ctx_.run.run_depth > kMaxRunDepth; }

 private:
  RequestContext& ctx_;
};

// Reads one raw token and drops it (a tag's ">").
void skip_token(Parser& p, const char* text) {
  RawToken t;
  read_raw_token(p, text, t);
}

// Runs one tag of the table; the parser stands after its name. The result
// for the level: kTagGoOn, kTagStop, kTagExitLoop (the level ends with it)
// or kEndLevel (the level ends with kTagGoOn). cell is the output of a cell
// walk, null in a template's.
int run_tag(RequestContext& ctx, Parser& p, const char* text, const TagEntry& e, OutputSwitch& output,
            const FormSlot& form, CellOutput* cell) {
  int r = kTagGoOn;
  switch (e.kind) {
    case RunKind::kExecutor:
      p.hash_mode = HashMode::kExpression;
      r = e.run(ctx, p, text);
      p.hash_mode = HashMode::kRaw;
      return tag_result(r != kTagStop);
    case RunKind::kInclude:
      r = e.run(ctx, p, text);
      p.hash_mode = HashMode::kRaw;
      return tag_result(r != kTagStop);
    case RunKind::kLocation:
      p.hash_mode = HashMode::kRaw;
      r = e.run(ctx, p, text);
      return r == kTagStop ? kTagStop : kEndLevel;
    case RunKind::kTransaction:
      skip_token(p, text);
      return tag_result(e.block(ctx, p, text, output, form) != kTagStop);
    case RunKind::kRollback:
      e.run(ctx, p, text);
      return kTagGoOn;
    case RunKind::kAbort:
      ctx.run.aborted = 1;
      return kTagStop;
    case RunKind::kBeep:
      skip_token(p, text);
      beep(450, 300);
      return kTagGoOn;
    case RunKind::kExit:
      skip_token(p, text);
      return kTagExitLoop;
    case RunKind::kLoop:
      return tag_result(e.block(ctx, p, text, output, form) != kTagStop);
    case RunKind::kBranch:
      return e.block(ctx, p, text, output, form);
    case RunKind::kSet:
      p.hash_mode = HashMode::kExpression;
      r = e.row(ctx, p, text, form, cell != nullptr ? cell->row : kNoRow);
      p.hash_mode = HashMode::kRaw;
      return tag_result(r != kTagStop);
    case RunKind::kRowRaw:
      if (cell == nullptr) break;
      return tag_result(e.row(ctx, p, text, form, cell->row) != kTagStop);
    case RunKind::kCellIf:
      if (cell == nullptr) break;
      return e.cell(ctx, p, text, form, *cell);
    case RunKind::kNone:
      break;
  }
  return kTagStop;
}

// The boundary of every tag: a tag that runs out of memory fails like any
// failing tag.
int dispatch_tag(RequestContext& ctx, Parser& p, const char* text, const TagEntry& e, OutputSwitch& output,
                 const FormSlot& form) {
  try {
    return run_tag(ctx, p, text, e, output, form, nullptr);
  } catch (const std::bad_alloc&) {
    return kTagStop;
  }
}

// Whether the template may go on at a tag or at the start of a level (so at
// every loop pass). Once a send to the front end has failed, or the front
// end has closed its connection (looked at every few milliseconds), the
// page can no longer arrive: the template ends without a page, as after
// zrnAbort. Past the request's time limit it ends as a failing tag does,
// with a level-2 log line (the limit is read on the coarse clock, which
// costs little at every pass and lags by a timer tick at most). A query or
// program that is running is not interrupted: the template stops at the
// next tag after it.
bool template_may_go_on(RequestContext& ctx) {
  if (front_end_has_left(ctx, LeaveCheck::kWhenDue)) return false;
  if (ctx.run.run_deadline_ms != 0 && now_coarse_ms() >= ctx.run.run_deadline_ms) {
    ctx_log(ctx, kLogWarning, "Error: The template ran past its time limit (ZrnThreadTimeout) and was stopped\n");
    return false;
  }
  return true;
}

// Names a tag that stopped the template and the template file that holds
// it, once: the tags around it (a block, the zrnInclude of its template)
// stop in turn and are not named. zrnAbort and a front end that is gone
// are no failures.
void log_failed_tag(RequestContext& ctx, TagId tag) {
  if (ctx.run.aborted || ctx.run.failed_tag_logged) return;
  ctx.run.failed_tag_logged = 1;
  const char* file = ctx.run.running_template != nullptr ? ctx.run.running_template : "";
  std::string line = std::string("Error: The tag ") + tag_name(tag) + " of " + file + " failed\n";
  ctx_log(ctx, kLogError, line.c_str());
}

bool is_defer_tag(const RawToken& t) {
  TagId id = find_tag(t.text);
  return id == TagId::kInclude || id == TagId::kLocation || id == TagId::kCookie;
}

}  // namespace

int strip_template_comments(RequestContext& ctx, const char* text, std::string& out, int32_t* comments) {
  out.clear();
  if (comments != nullptr) *comments = 0;
  Parser p;
  RawToken t, a, b, c;
  // An empty template (or one of blanks only) is an empty page.
  if (read_raw_token(p, text, t) == kTokEnd) return 1;
  for (;;) {
    if (!is_token(t, "<")) {
      out.append(text + t.blanks, static_cast<size_t>(t.end - t.blanks));
      if (read_raw_token(p, text, t) == kTokEnd) return 1;
      continue;
    }
    if (read_raw_token(p, text, a) == kTokEnd) return 0;
    if (!is_token(a, "!")) {
      out.append(text + t.blanks, static_cast<size_t>(t.end - t.blanks));
      t = a;
      continue;
    }
    if (read_raw_token(p, text, b) == kTokEnd) return 0;
    if (!is_token(b, "-")) {
      out.append(text + t.blanks, static_cast<size_t>(a.end - t.blanks));
      t = b;
      continue;
    }
    if (read_raw_token(p, text, c) == kTokEnd) return 0;
    if (!is_token(c, "-")) {
      out.append(text + t.blanks, static_cast<size_t>(b.end - t.blanks));
      t = c;
      continue;
    }
    // A comment runs to the first ">" right after two or more "-" tokens.
    ctx_log(ctx, kLogTrace, "Meet Comments\n");
    int dashes = 0;
    for (;;) {
      if (read_raw_token(p, text, c) == kTokEnd) return 0;
      if (is_token(c, ">") && dashes >= 2) break;
      dashes = is_token(c, "-") ? dashes + 1 : 0;
    }
    ctx_log(ctx, kLogTrace, "Out Comments\n");
    if (comments != nullptr) ++*comments;
    if (read_raw_token(p, text, t) == kTokEnd) return 1;
  }
}

bool text_defers_headers(const char* text) {
  Parser p;
  RawToken t;
  if (read_raw_token(p, text, t) == kTokEnd) return false;
  for (;;) {
    if (!is_token(t, "<")) {
      if (read_raw_token(p, text, t) == kTokEnd) return false;
      continue;
    }
    if (read_raw_token(p, text, t) == kTokEnd) return false;
    if (is_defer_tag(t)) return true;
  }
}

namespace {

// The template's text without its comments, from the template cache when
// the file is unchanged (its comments are traced as if read again). When
// probe is set, a file that cannot be opened sets *unopened and is not
// read. Null when the file could not be read (logged).
std::shared_ptr<const TemplateText> load_template_text(RequestContext& ctx, const char* path, bool probe,
                                                       bool* unopened) {
  const std::string os = os_path(path);
  bool read_now = false;
  auto read = [&](TemplateText& out) {
    read_now = true;
    flush_before_wait(ctx.reply);  // the cache missed: the file is read from disk
    if (probe) {
      FILE* file = guarded_fopen(os.c_str(), "r");
      if (file == nullptr) {
        *unopened = true;
        return false;
      }
      guarded_fclose(file);
    }
    std::string raw;
    if (!read_text_file(os.c_str(), raw, kMaxTemplateBytes)) {
      ctx_log(ctx, kLogError, "Error: Read template failed: ", path, "\n");
      return false;
    }
    // A NUL byte ends the template text.
    if (!strip_template_comments(ctx, raw.c_str(), out.text, &out.comments)) return false;
    out.defers_headers = text_defers_headers(out.text.c_str());
    out.compiled = compile_template_text(out.text.c_str());
    return true;
  };
  // The stamp the request's template path check took moments ago serves
  // once: a later load of the same file (an include of itself) takes its own.
  TakenStamp& taken = ctx.run.template_stamp;
  const bool use_taken = !taken.os_path.empty() && taken.os_path == os;
  FileStamp stamp = taken.stamp;
  taken.os_path.clear();
  std::shared_ptr<const TemplateText> text = cached_template_text(os, read, use_taken ? &stamp : nullptr);
  if (text != nullptr && !read_now) {
    for (int32_t i = 0; i < text->comments; ++i) {
      ctx_log(ctx, kLogTrace, "Meet Comments\n");
      ctx_log(ctx, kLogTrace, "Out Comments\n");
    }
  }
  return text;
}

}  // namespace

int read_template_file(RequestContext& ctx, const char* path, std::string& out, DeferHeaders defer) {
  bool unopened = false;
  std::shared_ptr<const TemplateText> text = load_template_text(ctx, path, false, &unopened);
  if (text == nullptr) return 0;
  out = text->text;
  if (defer == DeferHeaders::kYes && text->defers_headers) ctx.reply.buffering = 1;
  return 1;
}

int load_and_run_template(RequestContext& ctx, const char* path) {
  ctx_log(ctx, kLogTrace, "Template File is ", path, "\n");
  bool unopened = false;
  std::shared_ptr<const TemplateText> text = load_template_text(ctx, path, true, &unopened);
  if (unopened) {
    ctx_log(ctx, kLogError, "Error: Open Template Failed\n");
    send_header_once(ctx);
    if (!raise_error_page(ctx, kErrTemplateNotFound)) {
      emit_text(ctx.reply, "Error: Open template file: ");
      emit_escaped(ctx.reply, path);
      emit_text(ctx.reply, " Failed<BR>");
      emit_text(ctx.reply, "Try to provide a correct Template file<BR>");
    }
    return kTagStop;
  }
  if (text == nullptr) {
    // Nothing runs; the reply still gets its header.
    send_header_once(ctx);
    return kTagStop;
  }
  if (text->defers_headers) ctx.reply.buffering = 1;
  ctx_log(ctx, kLogTrace, "Loaded template file: ", path, "\n");
  send_header_once(ctx);
  ctx.run.aborted = 0;
  TemplateSlotsScope slots(ctx, &text->names);
  ScopedValue<const char*> running(ctx.run.running_template, path);
  Parser p;
  int result = run_compiled_text(ctx, p, *text->compiled, OutputSwitch::kOn);
  if (result == kTagStop && !ctx.run.aborted && !ctx.run.error_page_sent) raise_error_page(ctx, kErrPageIncomplete);
  return result;
}

int run_request_template(RequestContext& ctx) {
  load_and_run_template(ctx, ctx.run.template_path.c_str());
  Reply& r = ctx.reply;
  if (!r.buffering) return 1;
  r.buffering = 0;
  if (r.held_overflow) {
    // The held page outgrew its bound: it is dropped, and the error page
    // goes alone after the plain content type.
    r.chunks.clear();
    r.held_overflow = 0;
    ctx.location_header.reset();
    ctx.cookie_headers.reset();
    write_content_type_header(r, HeaderPlace::kLast);
    raise_error_page(ctx, kErrPageIncomplete);
    return 1;
  }
  if (!ctx.location_header.is_null()) {
    emit_text(r, ctx.location_header.get());
    ctx.location_header.reset();
  } else if (!ctx.cookie_headers.is_null()) {
    write_content_type_header(r, HeaderPlace::kMoreFollow);
    emit_text(r, ctx.cookie_headers.get());
    ctx.cookie_headers.reset();
    emit_text(r, "\n");
  } else {
    write_content_type_header(r, HeaderPlace::kLast);
  }
  chunk_flush(r);
  return 1;
}

std::unique_ptr<CompiledText> compile_template_text(const char* text) {
  return std::make_unique<CompiledText>(text, find_run_tag);
}

int run_template_text(RequestContext& ctx, Parser& p, const char* text, OutputSwitch output) {
  if (text == nullptr) return run_compiled_text(ctx, p, CompiledText("", find_run_tag), output);
  return run_compiled_text(ctx, p, CompiledText(text, find_run_tag), output);
}

std::unique_ptr<CompiledText> compile_cell_text(const char* text) {
  return std::make_unique<CompiledText>(text, find_cell_tag, WalkMode::kCell);
}

namespace {

// Sends the step's pieces of page text, each as the token walk sends it.
// False when the held page has outgrown its bound (the level fails).
bool emit_pieces(RequestContext& ctx, const CompiledStep& step, OutputSwitch output) {
  if (output == OutputSwitch::kOn) {
    for (int32_t start : step.piece_starts) {
      if (ctx.reply.held_overflow) break;
      emit_text(ctx.reply, step.pieces.data() + start);
    }
  }
  if (!ctx.reply.held_overflow) return true;
  ctx_log(ctx, kLogError, "Error: The page grew beyond what can be held\n");
  return false;
}

// A level of a template or block body: the walk's parser is the one its
// caller gave, page text goes to the reply while output is on, and every
// tag first checks that the template may go on.
class TemplateLevel {
 public:
  static constexpr HashMode kHashMode = HashMode::kRaw;

  TemplateLevel(RequestContext& ctx, Parser& p, OutputSwitch output) : ctx_(ctx), p_(p), output_(output) {}
  Parser& parser() { return p_; }
  bool emit(const CompiledStep& step) { return emit_pieces(ctx_, step, output_); }
  bool may_go_on() { return template_may_go_on(ctx_); }
  int run(const char* text, const CompiledStep& step) {
    int r = dispatch_tag(ctx_, p_, text, *step.tag, output_, step.form);
    if (r == kTagStop) log_failed_tag(ctx_, step.tag->id);
    return r;
  }

 private:
  RequestContext& ctx_;
  Parser& p_;
  OutputSwitch output_;
};

// A level of a cell text: text pieces and the values of its #...# over the
// row are appended to the cell's buffer (a failed expression appends
// nothing; it has sent its own error page). The parser and the value
// buffer are taken at their first use, so a cell of plain text and
// expressions needs no parser.
class CellLevel {
 public:
  static constexpr HashMode kHashMode = HashMode::kEscaped;

  CellLevel(RequestContext& ctx, CellOutput& cell) : ctx_(ctx), cell_(cell) {}
  Parser& parser() {
    if (!reader_) reader_.emplace();
    return *reader_;
  }
  bool emit(const CompiledStep& step) {
    if (step.piece_starts.empty()) return true;
    // The pieces' appends are all that write the cell meanwhile.
    int32_t length = cell_.length >= 0
                         ? cell_.length
                         : static_cast<int32_t>(::strnlen(cell_.out, static_cast<size_t>(std::max(cell_.size, 0))));
    size_t expression = 0;
    for (size_t k = 0; k < step.piece_starts.size(); ++k) {
      const char* piece = step.pieces.data() + step.piece_starts[k];
      if (step.piece_is_expression[k] == 0) {
        length = text_cat_bounded_at(cell_.out, cell_.size, length, piece);
        continue;
      }
      const BoundExpression& bound = step.expressions[expression++];
      // A column of the row, as most cells print, is appended where it
      // stands when it holds no mark to undouble.
      const char* column = bound_row_column(ctx_, bound, cell_.row);
      if (column != nullptr && std::strpbrk(column, "#\"") == nullptr) {
        length = text_cat_bounded_at(cell_.out, cell_.size, length, column);
        continue;
      }
      if (!value_) value_.emplace();
      char* value = value_->get();
      if (value == nullptr) throw std::bad_alloc();
      if (column != nullptr) {
        text_copy_bounded(value, kValueBufferSize, column);
      } else if (compute_bound_exp(ctx_, bound, value, kValueBufferSize, cell_.row) != ComputeResult::kOk) {
        continue;
      }
      unescape_doubled_marks(value);
      length = text_cat_bounded_at(cell_.out, cell_.size, length, value);
    }
    cell_.length = length;
    return true;
  }
  bool may_go_on() { return true; }
  int run(const char* text, const CompiledStep& step) {
    OutputSwitch output = OutputSwitch::kOn;
    cell_.length = -1;  // a tag may write to the cell
    return run_tag(ctx_, *reader_, text, *step.tag, output, step.form, &cell_);
  }

 private:
  RequestContext& ctx_;
  CellOutput& cell_;
  std::optional<Parser> reader_;
  std::optional<ValueSlot> value_;
};

// The walk of one level over the steps of its compiled text from start:
// each step's pieces, then how it ends; a tag runs with the parser after
// its name, in the reading state the token walk leaves there, and the walk
// goes on at the step where the tag left the parser.
template <typename Level>
int walk_level(RequestContext& ctx, const CompiledText& compiled, int32_t start, Level& level) {
  const char* text = compiled.text();
  const CompiledStep* step = compiled.step_at(start);
  for (;;) {
    if (step == nullptr || !level.emit(*step)) return kTagStop;
    if (step->end == StepEnd::kTextEnd || step->end == StepEnd::kBroken) {
      if constexpr (Level::kHashMode == HashMode::kRaw) {
        level.parser().pos = step->after;
        level.parser().hash_mode = Level::kHashMode;
      }
      return step->end == StepEnd::kTextEnd ? kTagGoOn : kTagStop;
    }
    Parser& p = level.parser();
    p.pos = step->after;
    p.hash_mode = Level::kHashMode;
    if (step->end == StepEnd::kCloseQuery) {
      // The closing tag runs the last query when it is due there; the
      // template goes on whatever its result.
      run_closing_query_tag(ctx);
    } else {
      if (!level.may_go_on()) return kTagStop;
      restore_reading_state(p, *step);
      int r = level.run(text, *step);
      p.hash_mode = Level::kHashMode;
      if (r == kTagStop) return kTagStop;
      if (r == kTagExitLoop) return kTagExitLoop;
      if (r == kEndLevel) return kTagGoOn;
    }
    step = compiled.step_at(p.pos, step);
  }
}

}  // namespace

int run_compiled_text(RequestContext& ctx, Parser& p, const CompiledText& compiled, OutputSwitch output) {
  if (!template_may_go_on(ctx)) return kTagStop;
  const char* text = compiled.text();
  if (text[0] == '\0') return kTagGoOn;
  DepthGuard depth(ctx);
  if (depth.too_deep()) {
    ctx_log(ctx, kLogError, "Error: Blocks and includes nested too deeply\n");
    return kTagStop;
  }
  TemplateLevel level(ctx, p, output);
  return walk_level(ctx, compiled, p.pos, level);
}

void run_cell_text(RequestContext& ctx, const CompiledText& compiled, CellOutput& cell) {
  CellLevel level(ctx, cell);
  walk_level(ctx, compiled, 0, level);
}

}  // namespace zrn
