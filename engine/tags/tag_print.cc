/*
 * Reads the zrnPrint, zrnMail and zrnPrintTable tags from page text and starts their output. For a
 * print or mail, print_mail opens the outermost level, reads its head, lets collect_levels split
 * the text into header and footer pieces for the levels, and then calls HandleSQL, or QuerylessOut
 * when no level gave a Query. For a table, print_table reads the head and the column tags, then
 * calls HandleSQL or TablefileOut. Both paths work through the caller's parser and the table
 * settings of the request context, so heads and bodies are read in text order before output
 * starts.
 */
#include "engine/tags/tag_print.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/number.h"
#include "base/text.h"
#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/limits.h"
#include "engine/core/substitute.h"
#include "engine/core/tag_head.h"
#include "engine/core/tag_result.h"
#include "engine/db/db_session.h"
#include "engine/render/print.h"
#include "engine/render/print_level.h"
#include "engine/render/render_state.h"
#include "engine/render/report_rows.h"
#include "engine/render/table.h"
#include "lang/tags.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// ---- the heads' values

// A value written as #...# is replaced by its value (cut to size); other
// values stay. 0 when the evaluation fails.
int evaluated_value(RequestContext& ctx, char* value, int32_t size) {
  // The first character alone decides: #n# is evaluated, while a#n# is kept as written.
  if (value[0] != '#') return 1;
  // The result goes to its own buffer because value still holds the expression while it is
  // evaluated.
  std::vector<char> out(static_cast<size_t>(kValueBufferSize));
  if (compute_exp(ctx, value, out.data(), kValueBufferSize, kNoRow) != ComputeResult::kOk) return 0;
  text_copy_bounded(value, size, out.data());
  return 1;
}

// A signed decimal head value (kTokenBufferSize bytes), evaluated when
// #...#, into setting (which keeps its value when the text holds no
// number). 1, or 0 when the evaluation fails.
int integer_setting(RequestContext& ctx, char* value, int32_t* setting) {
  if (!evaluated_value(ctx, value, kTokenBufferSize)) return 0;
  // A text without a number is no failure: the result of the read is not looked at, so MaxRows=abc
  // leaves the earlier maximum and the head goes on.
  read_int_prefix(value, setting);
  return 1;
}

// The Query keyword: value (at most 99 characters) with its #...#
// substituted becomes current_query_name. 1, or 0 when the name does not
// fit or its substitution fails.
int set_current_query_name(RequestContext& ctx, const char* value) {
  char name[kQueryNameSize];
  // The length is measured before substitution, so a long expression is refused even when its
  // value would be short. The test also keeps the copy below inside name.
  if (text_len(value) >= kQueryNameSize) {
    ctx_log(ctx, kLogError, "Error: query name too long: ", value, "\n");
    return 0;
  }
  text_copy(name, value);
  if (!expand_expressions_whole(ctx, name, sizeof name, kNoRow)) return 0;
  // Stored after the substitution has succeeded, so a failing head leaves the earlier query name
  // in place.
  text_copy(db_session(ctx).current_query_name, name);
  return 1;
}

// ---- zrnPrint and zrnMail

// Whether a Group value is a name or scope.name (nothing that evaluates).
bool is_group_reference(const char* text) {
  std::string name(text);
  size_t dot = name.find('.');
  // The split is at the first dot: q.dept gives q and dept, and a.b.c gives a and b.c, which is
  // refused because of its remaining dot.
  if (dot == std::string::npos) return is_identifier(name.c_str());
  std::string scope = name.substr(0, dot);
  std::string member = name.substr(dot + 1);
  return is_identifier(scope.c_str()) && is_identifier(member.c_str());
}

// One state is shared by the outermost level and its nested ones, so a Query in an inner head also
// makes print_mail run HandleSQL.
struct PrintTagState {
  bool has_query = false;
};

// value substituted (plain mode, never cut) into slot.
int store_substituted(RequestContext& ctx, HeapText& slot, const char* value) {
  char work[kSubstituteBufferSize];
  // Keeps the copy inside work. A text of exactly kSubstituteBufferSize characters is refused too,
  // since its end mark needs a byte.
  if (text_len(value) >= kSubstituteBufferSize) return 0;
  text_copy(work, value);
  if (!expand_expressions_whole(ctx, work, sizeof work, kNoRow)) return 0;
  return text_assign(slot, work);
}

// Substitutes first and checks afterwards, so the text that is judged is the one the level keeps:
// Group="#g#" passes with q.dept in g and fails with x+1 in it.
int read_group(RequestContext& ctx, PrintLevel& level, const char* value) {
  if (!store_substituted(ctx, level.group_expression, value)) return 0;
  if (!is_group_reference(level.group_expression.c_str())) {
    ctx_log(ctx, kLogError, "Error: Group must name a column: ", level.group_expression.c_str(), "\n");
    report_invalid_value(ctx, level.group_expression.c_str());
    return 0;
  }
  ctx_log(ctx, kLogTrace, "Group Field=", level.group_expression.c_str(), "\n");
  return 1;
}

// The mail header field a keyword names, or null.
HeapText* mail_field(MailHeader& header, PrintKeyword keyword) {
  // The caller dereferences the result for its six header keywords, so a keyword added to that
  // group needs a case here as well.
  switch (keyword) {
    case PrintKeyword::kTo: return &header.to;
    case PrintKeyword::kFrom: return &header.from;
    case PrintKeyword::kSubject: return &header.subject;
    case PrintKeyword::kCc: return &header.cc;
    case PrintKeyword::kAttach: return &header.attach;
    case PrintKeyword::kSendMode: return &header.send_mode;
    default: return nullptr;  // no header field
  }
}

// One keyword of a level's head. 1, or 0 on failure.
int set_level_keyword(RequestContext& ctx, PrintLevel& level, PrintTagState& state, PrintKeyword keyword,
                      char* value) {
  switch (keyword) {
    case PrintKeyword::kQuery:
      state.has_query = true;
      return set_current_query_name(ctx, value);
    case PrintKeyword::kMaxRows: return integer_setting(ctx, value, &db_session(ctx).max_rows);
    case PrintKeyword::kGroup: return read_group(ctx, level, value);
    case PrintKeyword::kType: {
      // Substituted into a local first, so a bad expression fails the head even on a level that
      // has no mail header to store the type in.
      HeapText type;
      if (!store_substituted(ctx, type, value)) return 0;
      if (level.mail_header) level.mail_header->type = type;
      return 1;
    }
    // Kept as written: #...# in a file name is not expanded here, unlike in the three values
    // below.
    case PrintKeyword::kFile: return text_assign(level.file, value);
    case PrintKeyword::kPassword: return store_substituted(ctx, level.password, value);
    case PrintKeyword::kPreFormat: return store_substituted(ctx, level.preformat, value);
    case PrintKeyword::kHtmlFormat: return store_substituted(ctx, level.htmlformat, value);
    case PrintKeyword::kTo:
    case PrintKeyword::kFrom:
    case PrintKeyword::kSubject:
    case PrintKeyword::kCc:
    case PrintKeyword::kAttach:
    case PrintKeyword::kSendMode:
      // On a level without a mail header these keywords are accepted and dropped. With one, the
      // text is stored unexpanded, so line breaks that come in through #...# have to be dealt with
      // when the header is rendered.
      return !level.mail_header || text_assign(*mail_field(*level.mail_header, keyword), value);
  }
  return 1;
}

// The head of a level up to ">". 1, or 0 on failure.
int read_level_head(RequestContext& ctx, Parser& p, const Source& src, PrintLevel& level, PrintTagState& state) {
  // The callback may write back into this buffer: MaxRows puts its evaluated text there with a
  // bound of kTokenBufferSize, so kPrintValueSize must not be smaller than that.
  std::vector<char> value(static_cast<size_t>(kPrintValueSize));
  if (!read_keyword_head<PrintKeyword>(p, src, print_keywords(), value.data(), kPrintValueSize,
                                       [&](PrintKeyword keyword, char* given) {
                                         return set_level_keyword(ctx, level, state, keyword, given);
                                       })) {
    return 0;
  }
  ctx_log(ctx, kLogTrace, "Handled zrnPrint HEAD\n");
  return 1;
}

// A nested level's tag: checks the mail rules, appends it, reads its head.
int open_nested_level(RequestContext& ctx, Parser& p, const Source& src, LevelKind kind, PrintTagState& state) {
  const bool mail = kind == LevelKind::kMail;
  // print_mail tests the permission for the outermost tag; a zrnMail nested in a zrnPrint is
  // tested here, before a level is made for it.
  if (mail && !ctx.perms.perm_mail) {
    return fail_with_error_page(ctx, kErrMailDisabled, "Error: ZrnMail Operation is disabled\n");
  }
  // The new level is not appended yet, so size - 1 is the innermost open level: with two levels
  // open it is 1. A zrnPrint between the two mails does not hide the outer one.
  if (mail && group_output_goes_to_mail(ctx, static_cast<int32_t>(table_settings(ctx).print_levels.size()) - 1)) {
    // One mail is open at a time: an inner mail would abandon the outer one.
    return fail_with_error_page(ctx, kErrPageIncomplete, "Error: zrnMail inside another zrnMail\n");
  }
  PrintLevel* level = nullptr;
  if (!new_print_group(ctx, kind, &level)) return 0;
  return read_level_head(ctx, p, src, *level, state);
}

// Collects the levels' texts up to the closing tag of the outermost level.
int collect_levels(RequestContext& ctx, Parser& p, const char* text, PrintTagState& state) {
  Source src = Source::of_text(text);
  std::string collected;
  char token[kTokenBufferSize];
  // The index in print_levels of the level whose text is being collected: 0 for the outermost, one
  // more at a nested tag, and below 0 once the outermost has closed.
  int32_t depth = 0;
  bool in_run = false;
  auto fits = [&ctx, &collected] {
    if (collected.size() <= static_cast<size_t>(kLevelTextSize - 1)) return true;
    ctx_log(ctx, kLogError, "Error: zrnPrint text longer than 16383 characters\n");
    return false;
  };
  for (;;) {
    if (!fits()) return 0;
    // Text is copied from the source between before and p.pos rather than from token, so blanks
    // around the tokens reach the output unchanged.
    int32_t before = p.pos;
    int kind = next_token(p, src, token);
    if (kind == kTokEnd) return 0;
    if (std::strcmp(token, "\"") == 0) {
      collected.append(text + before, static_cast<size_t>(p.pos - before));
      // In "a ""b" the first quote opens a run. The first quote of the pair is appended and the
      // second stepped over, which leaves "a "b with the run still open until a quote that is not
      // doubled.
      if (in_run && text[p.pos] == '"') {
        ++p.pos;  // a doubled quote inside a run is kept once
      } else {
        in_run = !in_run;
      }
      continue;
    }
    if (std::strcmp(token, "<") != 0) {
      collected.append(text + before, static_cast<size_t>(p.pos - before));
      continue;
    }
    // Remembered so that the look ahead at the tag name can be undone at the end of the loop.
    int32_t after_lt = p.pos;
    next_token(p, src, token);
    TagId tag = find_tag(token);
    if (tag == TagId::kMail || tag == TagId::kPrint) {
      int32_t current = static_cast<int32_t>(table_settings(ctx).print_levels.size()) - 1;
      // Levels stay in print_levels after they close. After x<zrnPrint>y</zrnPrint> there are two,
      // so current is 1 while depth is back at 0, and a second nested tag at that depth is
      // refused.
      if (current != depth) {
        ctx_log(ctx, kLogError, "Error: a print level holds two nested levels\n");
        return 0;
      }
      // What came before the nested tag is the header of the level around it, and what follows the
      // nested closing tag becomes its footer. An innermost level has no nested tag, so its whole
      // text is stored as the footer.
      if (!fits() || !set_group_text(ctx, LevelText::kHeader, depth, collected.c_str())) return 0;
      collected.clear();
      ++depth;
      if (!open_nested_level(ctx, p, src, tag == TagId::kMail ? LevelKind::kMail : LevelKind::kPrint, state)) return 0;
      continue;
    }
    if (std::strcmp(token, "/") == 0) {
      next_token(p, src, token);
      tag = find_tag(token);
      // Either closing name ends the innermost open level, whichever kind opened it.
      if (tag == TagId::kPrint || tag == TagId::kMail) {
        if (next_token(p, src, token) == kTokEnd || std::strcmp(token, ">") != 0) return 0;
        if (!fits() || !set_group_text(ctx, LevelText::kFooter, depth, collected.c_str())) return 0;
        collected.clear();
        // Below 0 the outermost level is closed, and the parser stands just after its ">", where
        // the page goes on.
        if (--depth < 0) return 1;
        continue;
      }
    }
    // Not a print tag: just the text up to "<" is kept and the parser goes back to right after it,
    // so the name is read again as ordinary text. For <b> the next turns append b and then >.
    collected.append(text + before, static_cast<size_t>(after_lt - before));
    parser_set_pos(p, text, after_lt);
  }
}

// zrnPrint | zrnMail [keyword [= value]]... > text [zrnPrint level]... </zrnPrint | /zrnMail>
int print_mail(RequestContext& ctx, Parser& p, LevelKind kind, const char* text) {
  if (kind == LevelKind::kMail && !ctx.perms.perm_mail) {
    return fail_with_error_page(ctx, kErrMailDisabled, "Error: ZrnMail Operation is disabled\n");
  }
  // Set again for this tag, because a zrnPrintTable puts 0 here and a failed tag leaves the table
  // settings as they were.
  table_settings(ctx).rows_to_print_levels = 1;
  // A tag that failed halfway returns without freeing its levels. collect_levels needs the
  // outermost level at index 0, so the list has to start empty.
  free_group(ctx);
  PrintLevel* outer = nullptr;
  if (!new_print_group(ctx, kind, &outer)) return kTagStop;
  PrintTagState state;
  Source src = Source::of_text(text);
  if (!read_level_head(ctx, p, src, *outer, state)) return kTagStop;
  if (!collect_levels(ctx, p, text, state)) return kTagStop;
  ctx_log(ctx, kLogTrace, "OUT OF ALL zrnPrint\n");
  if (!state.has_query) {
    ctx_log(ctx, kLogTrace, "A Pure zrnPrint, Call QuerylessOut\n");
    QuerylessOut(ctx);
  } else if (!HandleSQL(ctx)) {
    // A failed run can stop with a mail begun; it is dropped here so that it does not stay open
    // for a later tag.
    discard_open_mail(ctx);
    return kTagStop;
  }
  free_group(ctx);
  ctx_log(ctx, kLogTrace, "End free_group\n");
  return kTagGoOn;
}

// ---- zrnPrintTable

// The number of columns the running zrnPrintTable declared.
int32_t column_count(RequestContext& ctx) { return static_cast<int32_t>(table_settings(ctx).columns.size()); }

// A value substituted whole (never cut) that must fit keep bytes; outside,
// when given, gets the outside marks it read.
int substituted_value(RequestContext& ctx, const char* raw, char* out, int32_t keep, const char* what,
                      OutsideMark* outside = nullptr) {
  char work[kSubstituteBufferSize];
  text_copy_bounded(work, sizeof work, raw);
  OutsideMark marks = kNotOutside;
  if (!expand_expressions_whole(ctx, work, sizeof work, kNoRow, marks)) return 0;
  if (outside != nullptr) *outside = marks;
  // keep includes the end mark, so keep - 1 characters is the longest value that fits. The copy
  // below relies on this test.
  if (text_len(work) >= keep) {
    ctx_log(ctx, kLogError, "Error: ", what, " too long in zrnPrintTable\n");
    return 0;
  }
  text_copy(out, work);
  return 1;
}

// Gathers the values that TablefileOut takes, plus the two flags that choose the output. The query
// name, the row maximum and the layout options go straight to the session and the table settings
// instead.
struct TableHead {
  bool query = false;
  bool file = false;
  char file_name[kTableFileSize] = {};
  OutsideMark file_outside = kNotOutside;
  char password[kTableFileSize] = {};
  char delimiter[kDelimiterSize] = {};
};

// One keyword of the zrnPrintTable head. 1, or 0 on failure.
int set_table_keyword(RequestContext& ctx, TableHead& head, PrintTableKeyword keyword, char* value) {
  TableSettings& settings = table_settings(ctx);
  switch (keyword) {
    case PrintTableKeyword::kQuery:
      head.query = true;
      return set_current_query_name(ctx, value);
    case PrintTableKeyword::kMaxRows: return integer_setting(ctx, value, &db_session(ctx).max_rows);
    case PrintTableKeyword::kColSpacing: return integer_setting(ctx, value, &settings.col_spacing);
    case PrintTableKeyword::kHeaderLines: return integer_setting(ctx, value, &settings.header_lines);
    // HTMLTable, Border and ColHeaders are switches: naming them is enough, and value is not read.
    case PrintTableKeyword::kHtmlTable: settings.table_style = TableStyle::kHtmlTable; return 1;
    case PrintTableKeyword::kBorder: settings.border = 1; return 1;
    case PrintTableKeyword::kColHeaders: settings.col_headers = 1; return 1;
    case PrintTableKeyword::kWidthStyle:
      if (!evaluated_value(ctx, value, kTokenBufferSize)) return 0;
      // Case does not matter: pixel and PIXEL give 1, and any other text, even a misspelt one,
      // gives 0.
      settings.width_style = text_compare_nocase(value, "pixel") == 0 ? 1 : 0;
      return 1;
    case PrintTableKeyword::kFile:
      head.file = true;
      return substituted_value(ctx, value, head.file_name, kTableFileSize, "File", &head.file_outside);
    case PrintTableKeyword::kPassword:
      return substituted_value(ctx, value, head.password, kTableFileSize, "Password");
    case PrintTableKeyword::kDelimiter:
      return substituted_value(ctx, value, head.delimiter, kDelimiterSize, "Delimiter");
  }
  return 1;
}

// The zrnPrintTable head, up to ">". 1, or 0 on failure.
int read_table_head(RequestContext& ctx, Parser& p, const Source& src, TableHead& head) {
  // kTokenBufferSize bytes, because evaluated_value may write its result back into this buffer up
  // to that size.
  char value[kTokenBufferSize];
  return read_keyword_head<PrintTableKeyword>(p, src, print_table_keywords(), value, sizeof value,
                                              [&](PrintTableKeyword keyword, char* given) {
                                                return set_table_keyword(ctx, head, keyword, given);
                                              });
}

// One keyword of a zrnPrintTableCol head. 1, or 0 on failure.
int set_column_keyword(RequestContext& ctx, int32_t column, bool& aligned, PrintTableColKeyword keyword,
                       char* value) {
  switch (keyword) {
    case PrintTableColKeyword::kWidth: {
      // A Width without a number stores 0, since integer_setting leaves this start value alone and
      // still succeeds.
      int32_t width = 0;
      if (!integer_setting(ctx, value, &width)) return 0;
      table_settings(ctx).columns[column].width = width;
      return 1;
    }
    // Text and Header are stored as written, with any #...# still unexpanded.
    case PrintTableColKeyword::kText: return text_assign(table_settings(ctx).columns[column].text, value);
    case PrintTableColKeyword::kHeader: return text_assign(table_settings(ctx).columns[column].header, value);
    case PrintTableColKeyword::kAlign:
      table_settings(ctx).columns[column].align = text_compare_nocase(value, "left") == 0    ? -1
                                  : text_compare_nocase(value, "right") == 0 ? 1
                                                                             : 0;
      // Needed because 0 is also a value that Align can give: read_column_head could not tell
      // Align=center from no Align by the number.
      aligned = true;
      return 1;
  }
  return 1;
}

// The head of one zrnPrintTableCol up to ">": declares the next column.
int read_column_head(RequestContext& ctx, Parser& p, const Source& src) {
  std::vector<TableColumn>& columns = table_settings(ctx).columns;
  if (column_count(ctx) >= kMaxTableColumns) {
    ctx_log(ctx, kLogError, "Error: more than 512 zrnPrintTableCol in one zrnPrintTable\n");
    return 0;
  }
  // Taken before the append, so it is the index of the new last column: with two columns declared
  // it is 2.
  int32_t column = column_count(ctx);
  columns.emplace_back();
  char value[kTokenBufferSize];
  bool aligned = false;
  if (!read_keyword_head<PrintTableColKeyword>(p, src, print_table_col_keywords(), value, sizeof value,
                                               [&](PrintTableColKeyword keyword, char* given) {
                                                 return set_column_keyword(ctx, column, aligned, keyword, given);
                                               })) {
    columns.pop_back();  // not declared
    return 0;
  }
  // Without an Align keyword the column gets -1, the same as left.
  if (!aligned) columns[static_cast<size_t>(column)].align = -1;
  return 1;
}

// The body up to and including "</zrnPrintTable>": declares the columns.
int read_table_body(RequestContext& ctx, Parser& p, const Source& src) {
  // Moves from "<" to "<": plain text and tags other than zrnPrintTableCol are read past and leave
  // no trace. A body that ends before its closing tag fails.
  char token[kTokenBufferSize];
  for (;;) {
    if (next_token(p, src, token) == kTokEnd) return 0;
    if (std::strcmp(token, "<") != 0) continue;
    if (next_token(p, src, token) == kTokEnd) return 0;
    if (find_tag(token) == TagId::kPrintTableCol) {
      if (!read_column_head(ctx, p, src)) return 0;
      continue;
    }
    if (std::strcmp(token, "/") != 0) continue;
    if (next_token(p, src, token) == kTokEnd) return 0;
    if (find_tag(token) != TagId::kPrintTable) continue;
    return next_token(p, src, token) != kTokEnd && std::strcmp(token, ">") == 0;
  }
}

// zrnPrintTable [keyword [= value]]... > [zrnPrintTableCol [keyword = value]... >]... </zrnPrintTable>
int print_table(RequestContext& ctx, Parser& p, const char* text) {
  table_settings(ctx).rows_to_print_levels = 0;
  Source src = Source::of_text(text);
  TableHead head;
  if (!read_table_head(ctx, p, src, head)) return kTagStop;
  if (!read_table_body(ctx, p, src)) return kTagStop;
  // Tested before File, so a tag that has both prints the query and its file values stay unused.
  if (head.query) return HandleSQL(ctx);
  if (head.file) {
    ctx_log(ctx, kLogTrace, "A File zrnPrintTable, Call TablefileOut\n");
    return TablefileOut(ctx, head.file_name, head.file_outside, head.password, head.delimiter);
  }
  // With neither Query nor File there is nothing to print. The parser goes to the end of the text,
  // so a caller reading on from it finds no more.
  parser_set_pos(p, text, text_len(text));
  return kTagStop;
}

}  // namespace

// The kind has to be set first because the output runs inside print_mail, and the reset has to
// wait until that output is done.
int tag_print(RequestContext& ctx, Parser& p, const char* text) {
  table_settings(ctx).print_kind = PrintKind::kPrint;
  int r = print_mail(ctx, p, LevelKind::kPrint, text);
  if (r != kTagStop) reset_table_settings(ctx);
  return r;
}

// Uses the same print kind as zrnPrint; the level kind is what makes it a mail. With no reset
// here, a following print tag relies on setting print_kind and rows_to_print_levels itself.
int tag_mail(RequestContext& ctx, Parser& p, const char* text) {
  table_settings(ctx).print_kind = PrintKind::kPrint;
  return print_mail(ctx, p, LevelKind::kMail, text);
}

// The result can come straight from HandleSQL or TablefileOut, so the reset tests for kTagStop
// rather than for one success value.
int tag_print_table(RequestContext& ctx, Parser& p, const char* text) {
  table_settings(ctx).print_kind = PrintKind::kPrintTable;
  int r = print_table(ctx, p, text);
  if (r != kTagStop) reset_table_settings(ctx);
  return r;
}

}  // namespace zrn
