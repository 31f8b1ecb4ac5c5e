/*
 * Prints nested header and footer texts around the rows of a query, to the page or into a spooled
 * mail. For each row Group_Out asks same_value about the levels from the outermost inwards, keeps
 * the answers in the levels, then closes and reopens those that changed. Footers take their values
 * from the query's cached columns, so Group_Out has to run while these still hold the previous
 * row, and clear_group_out has to follow the last row. The levels live in the request's table
 * settings, and the mail being written is known by the spool path in its mail state.
 */
#include "engine/render/print.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/file_path.h"
#include "engine/core/html_text.h"
#include "engine/core/outside_value.h"
#include "engine/core/substitute.h"
#include "engine/core/value_slot.h"
#include "engine/render/render_state.h"
#include "engine/render/table.h"
#include "lang/parser.h"
#include "platform/locks.h"
#include "platform/textfile.h"
#include "runtime/log.h"
#include "runtime/spool.h"

namespace zrn {

namespace {

// The columns and values of the row a query delivered last (its cached
// values), for the footers.
struct CachedRow {
  // The vectors hold borrowed pointers into the query's columns, and row points into the vectors.
  // Use row only while this object lives and the cached values stay unchanged; a copy's row would
  // still point at the first object's arrays.
  std::vector<const char*> names;
  std::vector<const char*> values;
  RowContext row;

  explicit CachedRow(const QueryRecord* query) {
    // Without a query or columns, row keeps its default state, which is what footers of a
    // queryless print are rendered with.
    if (query == nullptr || !query->columns) return;
    for (int16_t i = 0; i < query->column_count; ++i) {
      names.push_back(query->columns[i].name);
      values.push_back(query->columns[i].value ? query->columns[i].value.get() : "");
    }
    // Set after the loop, because push_back may move the arrays while they grow.
    row = RowContext{names.data(), values.data(), query->column_count};
  }
};

// The index is not checked here, so callers keep it within print_levels. The reference is to the
// level object, not to the vector's element, so it survives growth of the vector but not
// free_group.
PrintLevel& level_at(RequestContext& ctx, int32_t index) { return *table_settings(ctx).print_levels[static_cast<size_t>(index)]; }

// Renders text for the row as the one cell of the row renderer, into out.
void render_text(RequestContext& ctx, const char* text, const RowContext& row, RowWrite write, char* out,
                 int32_t size) {
  // Rendering borrows the request's shared column list: it becomes one column holding the text and
  // is left empty afterwards. The print kind is restored, the columns are not, so nothing may rely
  // on columns set before this call.
  TableSettings& settings = table_settings(ctx);
  const PrintKind saved_kind = settings.print_kind;
  settings.columns.resize(1);
  settings.print_kind = PrintKind::kPrint;
  text_assign(settings.columns[0].text, text);
  replace_field_var(ctx, write, row, out, size);
  settings.columns.clear();
  settings.print_kind = saved_kind;
}

// Sends text to the open mail; a failure writes error page 10230.
void append_to_mail(RequestContext& ctx, const char* text) {
  if (!mail_append_text(mail_state(ctx).spool_path, text)) raise_error_page(ctx, kErrMailSpool);
}

// Writes a level's text (header or footer) for the row, to the page or to
// the mail.
void render_level_text(RequestContext& ctx, int32_t level, const HeapText& text, const RowContext& row) {
  if (text.is_null()) return;
  // An inner print level has no mail of its own but still writes into the mail of the level around
  // it, so the whole chain is asked.
  const bool to_mail = group_output_goes_to_mail(ctx, level);
  LevelTextSlot out;
  if (out.get() == nullptr) throw std::bad_alloc();
  out.get()[0] = '\0';
  // With kToPage the renderer writes the page itself, which is why the buffer is sent on only in
  // the mail case.
  render_text(ctx, text.get(), row, to_mail ? RowWrite::kBufferOnly : RowWrite::kToPage, out.get(), kLevelRenderSize);
  if (to_mail) append_to_mail(ctx, out.get());
}

// Writes text to the page or, for a level routed to a mail, to the mail.
void put_text(RequestContext& ctx, bool to_mail, const char* text) {
  if (to_mail) {
    append_to_mail(ctx, text);
  } else {
    emit_text(ctx.reply, text);
  }
}

// Closes an open level: its footer with the previous row, then its mail.
void close_level(RequestContext& ctx, int32_t index, const RowContext& previous) {
  PrintLevel& level = level_at(ctx, index);
  // The footer goes first, since it may belong in the mail that is committed below. Only the level
  // owning the mail header commits; a print level inside it must leave the mail open for its outer
  // level.
  render_level_text(ctx, index, level.footer_text, previous);
  level.open = 0;
  if (level.mail_header) mail_commit(mail_state(ctx).spool_path, configured_spool_folders(ctx.config));
}

// Opens a level for the row: its mail, its file, its header.
void open_level(RequestContext& ctx, int32_t index, const RowContext& row) {
  PrintLevel& level = level_at(ctx, index);
  // The mail has to be started first, because the file and the header text may be appended to it.
  // A file that fails does not stop the level: the result is ignored, the header is still written
  // and the level counts as open, so its footer will follow.
  if (level.mail_header) email_header(ctx, index, row);
  if (!level.file.is_null()) group_file_out(ctx, group_output_goes_to_mail(ctx, index), index, row);
  render_level_text(ctx, index, level.header_text, row);
  level.open = 1;
}

}  // namespace

void blank_line_breaks(char* text) {
  // Each character is replaced by one blank, so the length stays the same and no size is needed:
  // "a\r\nb" becomes "a", two blanks, "b".
  for (char* c = text; *c; ++c) {
    if (*c == '\r' || *c == '\n') *c = ' ';
  }
}

int new_print_group(RequestContext& ctx, LevelKind kind, PrintLevel** level) {
  // The level joins the list only once its mail header exists too, so a failed allocation leaves
  // neither a half-built level nor a changed *level. The list owns the level; the caller's pointer
  // is borrowed and ends with free_group.
  std::unique_ptr<PrintLevel> added(new (std::nothrow) PrintLevel);
  if (!added) return 0;
  if (kind == LevelKind::kMail) {
    added->mail_header.reset(new (std::nothrow) MailHeader);
    if (!added->mail_header) return 0;
  }
  *level = added.get();
  table_settings(ctx).print_levels.push_back(std::move(added));
  return 1;
}

int set_group_text(RequestContext& ctx, LevelText which, int32_t level, const char* text) {
  if (level < 0 || level >= static_cast<int32_t>(table_settings(ctx).print_levels.size())) return 0;
  PrintLevel& l = level_at(ctx, level);
  // The choice depends on what is stored already, so a header must be set before its footer. A
  // footer that lands in the header slot is written when the level opens, before the nested
  // levels, instead of when it closes.
  HeapText& slot = which == LevelText::kFooter && !l.header_text.is_null() ? l.footer_text : l.header_text;
  return text_assign(slot, text);
}

// Writes no footers and commits no mail, so clear_group_out must come first if the output is to be
// finished.
void free_group(RequestContext& ctx) { table_settings(ctx).print_levels.clear(); }

bool group_output_goes_to_mail(RequestContext& ctx, int32_t level) {
  TableSettings& settings = table_settings(ctx);
  // The level itself is included. With levels print, mail, print, index 0 gives false, and 1 and 2
  // give true.
  for (int32_t i = 0; i <= level && i < static_cast<int32_t>(settings.print_levels.size()); ++i) {
    if (settings.print_levels[static_cast<size_t>(i)]->mail_header) return true;
  }
  return false;
}

bool text_refers_to_columns(const char* text, const QueryRecord* query) {
  if (text_is_empty(text) || query == nullptr || !query->columns) return false;
  Parser p;
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  for (;;) {
    int kind = next_token(p, src, token);
    if (kind == kTokEnd) return false;
    if (kind != kTokExpression) continue;
    int32_t n = text_len(token);
    // Shorter tokens have no room for both delimiters, and cutting them would index outside the
    // text. For "#City#" n is 6: the last character is cut and "City" is compared from the second
    // one, matching a column "city". The whole token must be the name, so "#city eq 1#" does not
    // match.
    if (n < 2) continue;
    token[n - 1] = '\0';
    for (int16_t i = 0; i < query->column_count; ++i) {
      if (text_compare_nocase(token + 1, query->columns[i].name) == 0) return true;
    }
  }
}

bool same_value(RequestContext& ctx, RowPlace place, int32_t index, QueryRecord* query, const RowContext& row) {
  PrintLevel& level = level_at(ctx, index);
  // Relies on the outer level's answer for this same row, so levels must be asked in order from 0.
  // The -1 is a placeholder that is not returned, since index 0 is handled apart below.
  const int previous_same = index == 0 ? -1 : level_at(ctx, index - 1).same;
  if (!level.group_expression.is_null() && query != nullptr) {
    std::string expression = std::string("#") + level.group_expression.c_str() + "#";
    ValueSlot value;
    if (value.get() == nullptr) throw std::bad_alloc();
    // A value that cannot be computed counts as a change, and the remembered value stays as it
    // was.
    if (compute_exp(ctx, expression.c_str(), value.get(), kValueBufferSize, row) != ComputeResult::kOk) return false;
    // Remembering the new value makes this call change state, so ask once per level and row. For
    // "Rome", "Rome", "Oslo" the first row finds nothing stored and breaks, the second matches,
    // the third breaks.
    if (level.last_group_value.is_null() || std::strcmp(level.last_group_value.get(), value.get()) != 0) {
      text_assign(level.last_group_value, value.get());
      return false;
    }
    // An equal value is not enough: if the outer group changed, this level must open again inside
    // the new one.
    return index == 0 ? 1 : previous_same;
  }
  bool refers = text_refers_to_columns(level.header_text.get(), query) ||
                text_refers_to_columns(level.footer_text.get(), query);
  // The mail's own fields count as texts, so without a group a To of "#email#" over a column email
  // starts a new mail for every row.
  if (level.mail_header) {
    const MailHeader& m = *level.mail_header;
    refers = refers || text_refers_to_columns(m.from.get(), query) || text_refers_to_columns(m.to.get(), query) ||
             text_refers_to_columns(m.subject.get(), query) || text_refers_to_columns(m.cc.get(), query) ||
             text_refers_to_columns(m.attach.get(), query);
  }
  if (refers) return false;
  // Fixed text on the outermost level opens with the first row and stays open; the line below lets
  // inner levels follow their outer one.
  if (index == 0) return place == RowPlace::kLater;
  return previous_same;
}

void Group_Out(RequestContext& ctx, RowPlace place, QueryRecord* query, const RowContext& row) {
  ctx_log(ctx, kLogTrace, "In Group_Out\n");
  const int32_t count = static_cast<int32_t>(table_settings(ctx).print_levels.size());
  for (int32_t i = 0; i < count; ++i) {
    ctx_log(ctx, kLogTrace, "CALL SAME_VALUE\n");
    PrintLevel& level = level_at(ctx, i);
    level.same = same_value(ctx, place, i, query, row) ? 1 : 0;
    ctx_log(ctx, kLogTrace, level.same ? "SAME VALUE\n" : "NOT SAME VALUE\n");
  }
  // A level that changes changes every level inside it, so the changed
  // levels are the innermost ones: they close from the innermost outwards
  // (each footer with the previous row, inside its own group and mail) and
  // open again from the outermost inwards.
  CachedRow previous(query);
  for (int32_t i = count - 1; i >= 0; --i) {
    if (!level_at(ctx, i).same && level_at(ctx, i).open) close_level(ctx, i, previous.row);
  }
  // Example with three levels where the middle one changes: same is 1, 0, 0, so 2 and then 1
  // closed above, and now 1 and then 2 open with the new row. On the first row nothing is open
  // yet, so nothing was closed.
  for (int32_t i = 0; i < count; ++i) {
    if (!level_at(ctx, i).same) open_level(ctx, i, row);
  }
}

void clear_group_out(RequestContext& ctx, QueryRecord* query) {
  ctx_log(ctx, kLogTrace, "CLEAR GROUP_OUT\n");
  CachedRow last(query);
  for (int32_t i = static_cast<int32_t>(table_settings(ctx).print_levels.size()) - 1; i >= 0; --i) {
    // close_level resets the open mark, so a second call writes no footer twice.
    if (level_at(ctx, i).open) close_level(ctx, i, last.row);
  }
}

void email_header(RequestContext& ctx, int32_t index, const RowContext& row) {
  MailState& mail_out = mail_state(ctx);
  // The level must be a mail level, as its header is dereferenced unchecked. All fields are
  // rendered to buffers only, so none of them shows on the page.
  MailHeader& m = *level_at(ctx, index).mail_header;
  char from[kMailFieldSize] = "";
  char to[kMailFieldSize] = "";
  char subject[kMailFieldSize] = "";
  std::vector<char> cc(static_cast<size_t>(kMailCcSize));
  char attach[kMailAttachSize] = "";
  char send_mode[kMailSendModeSize] = "";
  render_text(ctx, m.from.get(), row, RowWrite::kBufferOnly, from, sizeof from);
  render_text(ctx, m.to.get(), row, RowWrite::kBufferOnly, to, sizeof to);
  render_text(ctx, m.subject.get(), row, RowWrite::kBufferOnly, subject, sizeof subject);
  render_text(ctx, m.cc.get(), row, RowWrite::kBufferOnly, cc.data(), kMailCcSize);
  // Header texts go into the mail envelope and headers: no line breaks.
  blank_line_breaks(from);
  blank_line_breaks(to);
  blank_line_breaks(subject);
  blank_line_breaks(cc.data());
  flush_before_wait(ctx.reply);  // the mail's spool file is written
  if (!mail_open(mail_out.spool_path, configured_spool_folders(ctx.config), from, to, cc.data(), subject)) {
    // No return here: the error page is written and the remaining steps still run.
    raise_error_page(ctx, kErrMailSpool);
  }
  OutsideMark attach_outside = kNotOutside;
  {
    // The scope spans just this one rendering, so the marks describe the attachment name and not
    // the other fields. They are read before the scope ends and go with the name into
    // resolve_file_path.
    OutsideReadScope reads(ctx);
    render_text(ctx, m.attach.get(), row, RowWrite::kBufferOnly, attach, sizeof attach);
    attach_outside = reads.marks();
  }
  char physical[kFilePathSize] = "";
  if (attach[0] != '\0' && !resolve_file_path(ctx, attach, physical, sizeof physical, "r", nullptr, attach_outside)) {
    // A failed lookup may have left something in the buffer; clearing it keeps that out of the
    // call below, which is made either way.
    physical[0] = '\0';
  }
  if (!mail_add_attachment(mail_out.spool_path, physical)) raise_error_page(ctx, kErrMailSpool);
  render_text(ctx, m.send_mode.get(), row, RowWrite::kBufferOnly, send_mode, sizeof send_mode);
  mail_add_send_mode(mail_out.spool_path, send_mode);
  ctx_log(ctx, kLogTrace, "out email_header\n");
}

int group_file_out(RequestContext& ctx, bool to_mail, int32_t index, const RowContext& row) {
  PrintLevel& level = level_at(ctx, index);
  char name[kSubstituteBufferSize];
  // Expansion works in place, so it gets a copy: the level's own text must keep its expressions
  // for the next time the level opens.
  text_copy_bounded(name, sizeof name, level.file.c_str());
  OutsideMark outside = kNotOutside;
  if (!expand_expressions_whole(ctx, name, sizeof name, row, outside)) return 0;
  char physical[kFilePathSize];
  if (!resolve_file_path(ctx, name, physical, sizeof physical, "r", level.password.get(), outside)) return 0;
  FilePtr file(open_file(physical, "r"));
  if (!file) return fail_with_error_page(ctx, kErrFileNotOpen);
  const bool pre = text_compare_nocase(level.preformat.c_str(), "ON") == 0;
  // Raw copying wins over preformatting: with both set, neither "<PRE>" line is written and the
  // lines pass unescaped.
  const bool raw = text_compare_nocase(level.htmlformat.c_str(), "OFF") == 0;
  char line[kFileLineChars + 1];
  std::vector<char> escaped(static_cast<size_t>(kEscapedLineSize));
  if (!raw && pre) put_text(ctx, to_mail, "<PRE>\n");
  // A line longer than kFileLineChars arrives in several pieces. Only the last piece carries the
  // line feed, so the pieces join up without a break between them.
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    if (raw) {
      put_text(ctx, to_mail, line);
      continue;
    }
    int32_t n = text_len(line);
    bool had_line_feed = n > 0 && line[n - 1] == '\n';
    // Outside "<PRE>" the line feed is taken off and written again after the break mark: "one\n"
    // gives "one<BR>\n". A last line without a line feed gets no break.
    if (!pre && had_line_feed) line[n - 1] = '\0';
    if (!html_escape(line, escaped.data(), kEscapedLineSize, EscapeLayout::kPlain)) return 0;
    put_text(ctx, to_mail, escaped.data());
    if (!pre && had_line_feed) put_text(ctx, to_mail, "<BR>\n");
  }
  if (!raw && pre) put_text(ctx, to_mail, "</PRE>\n");
  return 1;
}

int QuerylessOut(RequestContext& ctx) {
  // With kFirst and no query, same_value is false for level 0 and inner levels follow it, so all
  // levels open; the next call then closes them all.
  Group_Out(ctx, RowPlace::kFirst, nullptr, kNoRow);
  clear_group_out(ctx, nullptr);
  return 1;
}

void discard_open_mail(RequestContext& ctx) {
  MailState& mail_out = mail_state(ctx);
  // An empty path means no mail is open. It is emptied again below, so a repeated call removes
  // nothing.
  if (mail_out.spool_path[0] == '\0') return;
  guarded_remove(mail_out.spool_path);
  mail_out.spool_path[0] = '\0';
}

}  // namespace zrn
