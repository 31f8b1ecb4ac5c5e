#include "engine/render/table.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/number.h"
#include "engine/core/compiled_text.h"
#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/file_path.h"
#include "engine/core/html_text.h"
#include "engine/core/interpreter.h"
#include "engine/core/value_slot.h"
#include "engine/render/render_state.h"
#include "platform/textfile.h"
#include "proto/reply.h"
#include "runtime/log.h"

namespace zrn {

// The compiled forms of the cell texts of the running table or print tag,
// by their texts; the last one used by each column is found first. With
// them, the openings of each column's data cells in the HTML table that
// opened last, written once when it opened and copied into every row.
struct CellForms {
  std::unordered_map<std::string, std::unique_ptr<CompiledText>> by_text;
  std::vector<const CompiledText*> by_column;
  std::vector<std::string> openings;
};

namespace {

constexpr int32_t kCellOpenSize = 64;
constexpr int32_t kBlankRun = 256;

// The number of columns the running zrnPrintTable declared.
int32_t column_count(RequestContext& ctx) { return static_cast<int32_t>(table_settings(ctx).columns.size()); }

// The white space of text from pos up to the next token.
std::string white_from(const char* text, int32_t pos) {
  return std::string(text + pos, static_cast<size_t>(skip_blank_chars(text, pos) - pos));
}

// Writes count blanks to the page in runs.
void emit_blanks(RequestContext& ctx, int32_t count) {
  char run[kBlankRun + 1];
  std::memset(run, ' ', kBlankRun);
  while (count > 0) {
    int32_t n = count < kBlankRun ? count : kBlankRun;
    run[n] = '\0';
    emit_text(ctx.reply, run);
    run[n] = ' ';
    count -= n;
  }
}

// The opening of a header (TH) or data (TD) cell of an HTML table.
void cell_opening(RequestContext& ctx, int32_t column, const char* cell, char* out, int32_t size) {
  TableSettings& settings = table_settings(ctx);
  int32_t align = settings.columns[column].align.value_or(-1);
  const char* side = align == -1 ? "LEFT" : align == 1 ? "RIGHT" : "MIDDLE";
  if (settings.columns[column].width.has_value()) {
    std::snprintf(out, static_cast<size_t>(size), "<%s WIDTH=%d%s ALIGN=%s>", cell, *settings.columns[column].width,
                  settings.width_style == 0 ? "%" : "", side);
  } else {
    std::snprintf(out, static_cast<size_t>(size), "<%s ALIGN=%s>", cell, side);
  }
}

// Evaluates one #...# token of a header text over the row into value
// (kValueBufferSize bytes), with its doubled marks collapsed. False when
// the expression failed (it has sent its own error page).
bool evaluate_for_text(RequestContext& ctx, const char* token, const RowContext& row, char* value) {
  if (compute_exp(ctx, token, value, kValueBufferSize, row) != ComputeResult::kOk) return false;
  unescape_doubled_marks(value);
  return true;
}

// A header text expanded: #...# tokens evaluated over the row, the rest as
// written, each token with the white space before it.
void expand_header_text(RequestContext& ctx, const char* text, char* out, int32_t size, const RowContext& row) {
  Parser p;
  p.hash_mode = HashMode::kEscaped;
  Source src = Source::of_text(text);
  std::vector<char> token(static_cast<size_t>(kTokenBufferSize));
  ValueSlot value;
  if (value.get() == nullptr) throw std::bad_alloc();
  for (;;) {
    int32_t before = p.pos;
    int kind = next_token(p, src, token.data());
    if (kind == kTokEnd) return;
    std::string white = white_from(text, before);
    if (kind == kTokExpression) {
      // A failed expression drops the white space before it too.
      if (!evaluate_for_text(ctx, token.data(), row, value.get())) continue;
      text_cat_bounded(out, size, white.c_str());
      text_cat_bounded(out, size, value.get());
    } else {
      text_cat_bounded(out, size, white.c_str());
      text_cat_bounded(out, size, token.data());
    }
  }
}

CellForms& cell_forms(RequestContext& ctx) {
  TableSettings& settings = table_settings(ctx);
  if (settings.cell_forms == nullptr) settings.cell_forms = std::make_shared<CellForms>();
  return *settings.cell_forms;
}

// Writes the openings of the data cells of every column, for the rows of
// the HTML table that opens.
void keep_cell_openings(RequestContext& ctx) {
  std::vector<std::string>& openings = cell_forms(ctx).openings;
  openings.resize(static_cast<size_t>(column_count(ctx)));
  char opening[kCellOpenSize];
  for (int32_t i = 0; i < column_count(ctx); ++i) {
    cell_opening(ctx, i, "TD", opening, sizeof opening);
    openings[static_cast<size_t>(i)] = opening;
  }
}

// The opening of a data cell of column in the table that is printing its
// rows (PrintKind::kPrintTable): kept when it opened. Any other row (a print
// level's) writes its own into scratch (kCellOpenSize bytes).
const char* data_cell_opening(RequestContext& ctx, int32_t column, char* scratch) {
  TableSettings& settings = table_settings(ctx);
  if (settings.print_kind == PrintKind::kPrintTable && settings.cell_forms != nullptr &&
      static_cast<size_t>(column) < settings.cell_forms->openings.size()) {
    return settings.cell_forms->openings[static_cast<size_t>(column)].c_str();
  }
  cell_opening(ctx, column, "TD", scratch, kCellOpenSize);
  return scratch;
}

// The compiled form of text (the cell text of column), compiled at its
// first use in the running tag and walked by the interpreter's cell walk
// (engine/core/interpreter.h) for every row.
const CompiledText& cell_form(RequestContext& ctx, int32_t column, const char* text) {
  CellForms& forms = cell_forms(ctx);
  if (static_cast<size_t>(column) >= forms.by_column.size()) forms.by_column.resize(static_cast<size_t>(column) + 1);
  const CompiledText*& last = forms.by_column[static_cast<size_t>(column)];
  if (last != nullptr && std::strcmp(last->text(), text) == 0) return *last;
  auto [entry, added] = forms.by_text.try_emplace(text);
  if (added) entry->second = compile_cell_text(entry->first.c_str());
  last = entry->second.get();
  return *last;
}

}  // namespace

void reset_table_settings(RequestContext& ctx) {
  TableSettings& settings = table_settings(ctx);
  settings.columns.clear();
  settings.cell_forms.reset();
  settings.table_style = TableStyle::kTextColumns;
  settings.header_lines = 2;
  settings.col_spacing = 2;
  settings.width_style = 0;
  settings.border = 0;
  settings.col_headers = 0;
}

void print_table_open(RequestContext& ctx) {
  TableSettings& settings = table_settings(ctx);
  if (settings.table_style != TableStyle::kHtmlTable) {
    emit_text(ctx.reply, "<PRE><TT>\n");
    return;
  }
  keep_cell_openings(ctx);
  char opening[kCellOpenSize * 2];
  bool any_width = false;
  int32_t total = 0;
  for (int32_t i = 0; i < column_count(ctx); ++i) {
    total = wrap_add(total, settings.col_spacing);
    if (settings.columns[i].width.has_value()) {
      total = wrap_add(total, *settings.columns[i].width);
      any_width = true;
    }
  }
  total = wrap_sub(total, settings.col_spacing);
  if (settings.width_style == 1 && any_width) {
    std::snprintf(opening, sizeof opening, "<TABLE WIDTH=\"%d\" CELLSPACING=\"%d\" ", total, settings.col_spacing);
  } else {
    std::snprintf(opening, sizeof opening, "<TABLE CELLSPACING=\"%d\" ", settings.col_spacing);
  }
  emit_text(ctx.reply, opening);
  if (settings.border == 1) emit_text(ctx.reply, " BORDER");
  emit_text(ctx.reply, ">");
}

void print_table_close(RequestContext& ctx) {
  emit_text(ctx.reply, table_settings(ctx).table_style == TableStyle::kHtmlTable ? "</TABLE>" : "</TT></PRE>");
}

void write_padded_cell(RequestContext& ctx, int32_t column, const char* cell) {
  TableSettings& settings = table_settings(ctx);
  int32_t width = settings.columns[column].width.value_or(kDefaultTextColumnWidth);
  int32_t length = visible_text_length(cell);
  int32_t gap = length < width ? width - length : 0;
  int32_t align = settings.columns[column].align.value_or(-1);
  if (align == 1) {
    emit_blanks(ctx, gap);
    emit_text(ctx.reply, cell);
  } else if (align == 0) {
    emit_blanks(ctx, gap / 2);
    emit_text(ctx.reply, cell);
    emit_blanks(ctx, gap / 2);
  } else {
    emit_text(ctx.reply, cell);
    emit_blanks(ctx, gap);
  }
  emit_blanks(ctx, settings.col_spacing);
}

void print_table_header(RequestContext& ctx, const RowContext& row) {
  TableSettings& settings = table_settings(ctx);
  if (settings.print_kind != PrintKind::kPrintTable) return;
  bool any = false;
  for (int32_t i = 0; i < column_count(ctx) && !any; ++i) any = !settings.columns[i].header.is_null();
  if (!any) return;
  std::unique_ptr<char[]> line(new char[kTableHeaderBufferSize]);
  line[0] = '\0';
  if (settings.table_style == TableStyle::kHtmlTable) {
    text_cat_bounded(line.get(), kTableHeaderAppendSize, "<TR>");
    char opening[kCellOpenSize];
    for (int32_t i = 0; i < column_count(ctx); ++i) {
      cell_opening(ctx, i, "TH", opening, sizeof opening);
      text_cat_bounded(line.get(), kTableHeaderAppendSize, opening);
      if (settings.columns[i].header.is_null()) continue;
      expand_header_text(ctx, settings.columns[i].header.get(), line.get(), kTableHeaderAppendSize, row);
      text_cat_bounded(line.get(), kTableHeaderAppendSize, "</TH>");
    }
    text_cat_bounded(line.get(), kTableHeaderAppendSize, "</TR>\n");
    emit_text(ctx.reply, line.get());
    return;
  }
  for (int32_t i = 0; i < column_count(ctx); ++i) {
    if (settings.columns[i].header.is_null()) continue;
    line[0] = '\0';
    expand_header_text(ctx, settings.columns[i].header.get(), line.get(), kTableHeaderAppendSize, row);
    write_padded_cell(ctx, i, line.get());
  }
  for (int32_t k = 0; k < settings.header_lines; ++k) emit_text(ctx.reply, "\n");
}

void replace_field_var(RequestContext& ctx, RowWrite write, const RowContext& row, char* buffer, int32_t size) {
  TableSettings& settings = table_settings(ctx);
  ctx_log(ctx, kLogTrace, "DO replace_field_var\n");
  const bool html = settings.table_style == TableStyle::kHtmlTable;
  const bool table = settings.print_kind == PrintKind::kPrintTable;
  // The row's length so far, kept by the cells (measured again only when a
  // tag in a cell wrote to it).
  int32_t length = 0;
  buffer[0] = '\0';
  if (html) length = text_cat_bounded_at(buffer, size, length, "<TR>");
  char opening[kCellOpenSize];
  for (int32_t i = 0; i < column_count(ctx); ++i) {
    if (html) {
      length = text_cat_bounded_at(buffer, size, length, data_cell_opening(ctx, i, opening));
    } else {
      buffer[0] = '\0';
      length = 0;
    }
    if (settings.columns[i].text.is_null()) continue;
    CellOutput cell{buffer, size, row, 0, length};
    run_cell_text(ctx, cell_form(ctx, i, settings.columns[i].text.get()), cell);
    length = cell.length >= 0 ? cell.length : static_cast<int32_t>(::strnlen(buffer, static_cast<size_t>(size)));
    if (table) {
      if (html) {
        length = text_cat_bounded_at(buffer, size, length, "</TD>");
      } else {
        write_padded_cell(ctx, i, buffer);
      }
    } else if (write == RowWrite::kToPage) {
      emit_text(ctx.reply, buffer);
    }
  }
  if (!table) return;
  if (html) {
    text_cat_bounded_at(buffer, size, length, "</TR>\n");
    emit_text(ctx.reply, buffer);
  } else {
    emit_text(ctx.reply, "\n");
  }
}

int TablefileOut(RequestContext& ctx, const char* file_name, OutsideMark name_outside, const char* password,
                 const char* delimiter) {
  if (text_is_empty(delimiter)) return 0;
  char physical[kFilePathSize];
  if (!resolve_file_path(ctx, file_name, physical, sizeof physical, "r", password, name_outside)) return 0;
  FilePtr file(open_file(physical, "r"));
  if (!file) return fail_with_error_page(ctx, kErrFileNotOpen);
  TextRun run(ctx.reply);  // the rows reach the front end in a few large bodies
  print_table_open(ctx);
  print_table_header(ctx, kNoRow);
  const bool html = table_settings(ctx).table_style == TableStyle::kHtmlTable;
  std::vector<char> line(static_cast<size_t>(kFileTableRowSize));
  char opening[kCellOpenSize];
  bool at_end = false;
  while (!at_end && column_count(ctx) > 0) {
    bool begun = false;
    for (int32_t i = 0; i < column_count(ctx) && !at_end; ++i) {
      HeapText field;
      int r = read_delimited_field(file.get(), field, delimiter);
      at_end = r == kFieldFileEnd;
      if (at_end && field.is_null()) break;
      if (!begun) {
        begun = true;
        line[0] = '\0';
        if (html) text_cat_bounded(line.data(), kFileTableRowSize, "<TR>");
      }
      if (html) {
        text_cat_bounded(line.data(), kFileTableRowSize, data_cell_opening(ctx, i, opening));
        text_cat_bounded(line.data(), kFileTableRowSize, field.c_str());
        text_cat_bounded(line.data(), kFileTableRowSize, "</TD>");
      } else {
        write_padded_cell(ctx, i, field.c_str());
      }
    }
    if (!begun) break;
    if (html) {
      text_cat_bounded(line.data(), kFileTableRowSize, "</TR>\n");
      emit_text(ctx.reply, line.data());
    } else {
      emit_text(ctx.reply, "\n");
    }
  }
  print_table_close(ctx);
  return 1;
}

int read_delimited_field(FILE* file, HeapText& field, const char* delimiter) {
  const std::string sought(delimiter ? delimiter : "");
  std::string piece;
  std::string window;  // the bytes that may still begin the delimiter
  int result = kFieldFileEnd;
  for (;;) {
    int ch = std::fgetc(file);
    if (ch == EOF) break;
    if (ch == '\r') continue;
    if (ch == '\n') {
      result = kFieldLineEnd;
      break;
    }
    window.push_back(static_cast<char>(ch));
    // Bytes that can no longer begin a delimiter belong to the field; a
    // field keeps what a row can show and drops the rest.
    while (!window.empty() && sought.compare(0, window.size(), window) != 0) {
      if (piece.size() < static_cast<size_t>(kFileFieldChars)) piece.push_back(window[0]);
      window.erase(0, 1);
    }
    if (!sought.empty() && window == sought) {
      window.clear();
      result = kFieldDelimiter;
      break;
    }
  }
  piece += window;
  if (piece.size() > static_cast<size_t>(kFileFieldChars)) piece.resize(static_cast<size_t>(kFileFieldChars));
  if (!piece.empty()) text_append(field, piece.c_str());
  return result;
}

}  // namespace zrn
