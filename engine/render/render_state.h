// The printed output's part of the request context: how zrnPrint, zrnMail
// and zrnPrintTable lay out their rows (the settings of the tag, its
// columns and the print levels being written) and the mail zrnMail writes.
//
// The state lives in the context's render slot (engine/core/role_slot.h),
// made on first use by table_settings or mail_state; end_request ends it
// (the table's columns and cell texts and the print levels are freed).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/text.h"
#include "engine/core/context.h"
#include "engine/core/role_slot.h"
#include "engine/render/print_level.h"
#include "runtime/spool.h"

namespace zrn {

struct CellForms;  // the compiled cell texts of a table (engine/render/table.cc)

// Values of `TableSettings::table_style`: how zrnPrintTable lays out its rows.
enum class TableStyle : int32_t {
  kTextColumns = 2,  // "<PRE><TT>" text in columns
  kHtmlTable = 3,    // an HTML TABLE
};

// Values of `TableSettings::print_kind`: the tag whose rows are laid out.
enum class PrintKind : int32_t {
  kNone = 0,
  kPrint = 1,       // zrnPrint and zrnMail
  kPrintTable = 2,  // zrnPrintTable
};

// One zrnPrintTableCol: what its head set (width and alignment unset, texts
// null when not given).
struct TableColumn {
  std::optional<int32_t> width;
  std::optional<int32_t> align;  // -1 left, 0 center, 1 right
  HeapText header;
  HeapText text;
};

// How zrnPrint, zrnMail and zrnPrintTable lay out their rows: the settings
// of the tag, its columns and the print levels being written. (Their
// MaxRows limits the queries they print: engine/db/db_session.h.)
struct TableSettings {
  int32_t rows_to_print_levels = 1;
  int32_t col_spacing = 2;
  int32_t header_lines = 2;
  TableStyle table_style = TableStyle::kTextColumns;
  PrintKind print_kind = PrintKind::kNone;
  int32_t col_headers = 0;
  int32_t border = 0;
  int32_t width_style = 0;  // 1 pixels, 0 percent
  // The columns the running zrnPrintTable declared, in order (at most
  // kMaxTableColumns).
  std::vector<TableColumn> columns;
  // The compiled cell texts of the running table or print tag (engine/render/table.cc).
  std::shared_ptr<CellForms> cell_forms;
  std::vector<std::unique_ptr<PrintLevel>> print_levels;
};

// The mail being written by zrnMail.
struct MailState {
  char spool_path[kSpoolPathSize] = {};  // mail spool file being written, "" when none
};

struct RenderState : RoleState {
  TableSettings table;
  MailState mail;

  // Frees the table's columns and cell texts and the print levels.
  void end(RequestContext& ctx) override;
};

// The request's table settings and mail, made with their starting values
// on first use.
inline TableSettings& table_settings(RequestContext& ctx) { return ctx.render.get_or_make().table; }
inline MailState& mail_state(RequestContext& ctx) { return ctx.render.get_or_make().mail; }

}  // namespace zrn
