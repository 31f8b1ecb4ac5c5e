/*
 * Decides whether SQL text may run on a data source by comparing the keywords it holds with the
 * permission flags in that source's configuration entry. check_sql_permissions and the two
 * single-kind checks end in check_kind, which reads one flag and writes the refusal page. A text
 * can need several permissions, and the first one refused ends the check.
 */
#include "engine/db/sql_permissions.h"

#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/sql_text.h"
#include "runtime/config.h"

namespace zrn {
namespace {

// Indexed by StatementKind, as is flags in check_kind, so both must stay in the enum's order.
constexpr const char* kPermissionPages[] = {kErrSelectRefused, kErrInsertRefused, kErrUpdateRefused,
                                            kErrDeleteRefused, kErrStatementRefused};
constexpr const char* kKindWords[] = {"select", "insert", "update", "delete"};

int check_kind(RequestContext& ctx, const char* data_source, StatementKind kind) {
  const auto index = static_cast<size_t>(kind);
  // Stays 0 when the data source has no entry, which is then refused like a cleared flag. The page
  // is written after the block, when the configuration read has ended.
  int32_t allowed = 0;
  {
    ConfigRead config(ctx.config);
    if (config->data_sources.empty()) return 0;
    if (DataSource* entry = find_data_source(config->data_sources, data_source)) {
      const int32_t flags[] = {entry->allow_select, entry->allow_insert, entry->allow_update, entry->allow_delete,
                               entry->allow_other};
      allowed = flags[index];
    }
  }
  if (allowed != 0) return 1;
  return fail_with_error_page(ctx, kPermissionPages[index]);
}

}  // namespace

int check_select_permission(RequestContext& ctx, const char* data_source) {
  return check_kind(ctx, data_source, StatementKind::kSelect);
}

int check_modify_permission(RequestContext& ctx, const char* data_source, StatementKind kind) {
  if (kind < StatementKind::kInsert || kind > StatementKind::kOther) return 0;
  return check_kind(ctx, data_source, kind);
}

StatementKind sql_kind_of(const char* sql) {
  const unsigned words = sql_statement_words(sql);
  // Select is tested last because it also appears inside the others: update t set a = (select ...)
  // has to count as an update.
  if (words & kSqlUpdateWord) return StatementKind::kUpdate;
  if (words & kSqlDeleteWord) return StatementKind::kDelete;
  if (words & kSqlInsertWord) return StatementKind::kInsert;
  if (words & kSqlSelectWord) return StatementKind::kSelect;
  return StatementKind::kOther;
}

int check_sql_permissions(RequestContext& ctx, const char* data_source, const char* sql) {
  const unsigned words = sql_statement_words(sql);
  const struct {
    StatementKind kind;
    unsigned word;
  } order[] = {{StatementKind::kUpdate, kSqlUpdateWord},
               {StatementKind::kDelete, kSqlDeleteWord},
               {StatementKind::kInsert, kSqlInsertWord},
               {StatementKind::kSelect, kSqlSelectWord}};
  // The order picks the page: insert into t select ... needs both insert and select, and with both
  // refused the insert page is written.
  for (const auto& k : order) {
    if ((words & k.word) && !check_kind(ctx, data_source, k.kind)) return 0;
  }
  if (is_other_statement(sql)) return check_kind(ctx, data_source, StatementKind::kOther);
  return 1;
}

bool is_other_statement(const char* sql) {
  if (sql_statement_words(sql) == 0) return true;
  // A statement that opens with another word (drop, create, set, a
  // procedure call) is "other" whatever keywords it holds further on.
  bool known_start = sql_begins_with(sql, "with");
  for (const char* word : kKindWords) known_start = known_start || sql_begins_with(sql, word);
  return !known_start || sql_has_several_statements(sql);
}

}  // namespace zrn
