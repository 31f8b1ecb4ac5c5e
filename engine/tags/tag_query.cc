/*
 * Carries out the query and transaction tags on the request's database session. tag_db_query reads
 * a head, looks ahead for a zrnDbQueryMore and has add_query append a record to the session's
 * queries; zrnDbQueryMore lengthens the last record, and run_last_query runs it once its text is
 * whole. A statement that changes data runs at its tag unless more text follows, while a select is
 * just recorded unless a transaction is open. run_transaction sets transaction_state around its
 * body, and that state decides both how selects run and whether the end is a commit or a rollback.
 */
#include "engine/tags/tag_query.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/number.h"
#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/error_page.h"
#include "engine/core/interpreter.h"
#include "engine/core/substitute.h"
#include "engine/core/tag_head.h"
#include "engine/core/tag_result.h"
#include "engine/core/value_slot.h"
#include "engine/db/db_session.h"
#include "engine/db/queries.h"
#include "engine/db/query_record.h"
#include "engine/db/sql_permissions.h"
#include "engine/db/statement.h"
#include "engine/render/report_rows.h"
#include "lang/tags.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// MaxRows: a signed value, evaluated when written as #...#, read as a
// decimal integer.
int read_max_rows(RequestContext& ctx, Parser& p, const Source& src, int32_t* max_rows) {
  char token[kTokenBufferSize];
  char value[kQueryValueSize];
  char result[kValueBufferSize];
  next_token(p, src, token);  // "=", not checked
  // MaxRows reads its own value from the parser so that a sign is taken along with the number.
  next_signed_value(p, src, true, value, sizeof value);
  if (compute_exp(ctx, value, result, sizeof result, kNoRow) != ComputeResult::kOk) return 0;
  // Unlike a MaxRows in a print head, a value without a number fails here. The error page shows
  // the value as written in the tag, not its result.
  if (!read_int_prefix(result, max_rows)) {
    report_invalid_value(ctx, value);
    return 0;
  }
  return 1;
}

// Runs a statement that does not select at its tag: its rows (if any) go
// where the table settings route them.
int run_change_query_here(RequestContext& ctx, QueryRecord& query) {
  ReportRows rows(ctx);
  return run_change_query(ctx, query, rows);
}

// A select inside a transaction runs at its tag, without rows.
int run_select_in_transaction(RequestContext& ctx, QueryRecord& query) {
  if (!prepare_query(ctx, query)) return 0;
  return execute_in_transaction(ctx, query);
}

// The body of a zrnDbTransaction, from the parser's position (after the
// opening tag) to its matching closing tag; resume is after that tag.
int collect_transaction_body(RequestContext& ctx, Parser& p, const char* text, std::string& body, int32_t& resume) {
  const int32_t from = p.pos;
  // Counts transactions nested in the body. With one nested pair, depth goes to 1 at the inner
  // opening tag, to 0 at the inner closing tag and to -1 at the closing tag that matches.
  int depth = 0;
  RawToken lt, name, after;
  for (;;) {
    if (read_raw_token(p, text, lt) == kTokEnd) return 0;
    if (std::strcmp(lt.text, "<") != 0) continue;
    if (read_raw_token(p, text, name) == kTokEnd) return 0;
    bool closing = std::strcmp(name.text, "/") == 0;
    if (closing && read_raw_token(p, text, name) == kTokEnd) return 0;
    if (find_tag(name.text) != TagId::kDbTransaction) continue;
    if (!closing) {
      ++depth;
      continue;
    }
    if (--depth >= 0) continue;
    read_raw_token(p, text, after);  // ">"
    resume = p.pos;
    // The body ends right before the "<" of the matching closing tag, so that tag does not count
    // toward the limit.
    if (lt.start - from > kTransactionBodyChars) {
      ctx_log(ctx, kLogError, "Error: zrnDbTransaction body too long\n");
      return 0;
    }
    body.assign(text + from, static_cast<size_t>(lt.start - from));
    return 1;
  }
}

}  // namespace

// Finds which query, print or transaction tag comes next in the text: true if it is a
// zrnDbQueryMore, false for the others listed or at the end. It scans with a parser of its own, so
// the caller's position does not move.
bool query_more_follows(RequestContext& ctx, const char* text, int32_t pos) {
  Parser p;
  p.hash_mode = HashMode::kRaw;
  parser_set_pos(p, text, pos);
  Source src = Source::of_text(text);
  char value[kQueryValueSize];
  for (;;) {
    if (next_value(p, src, false, value, sizeof value) == kTokEnd) return false;
    if (std::strcmp(value, "<") != 0) continue;
    if (next_value(p, src, false, value, sizeof value) == kTokEnd) return false;
    switch (find_tag(value)) {
      case TagId::kDbQueryMore:
        return true;
      case TagId::kDbQuery:
      case TagId::kPrint:
      case TagId::kPrintTable:
      case TagId::kDbInsert:
      case TagId::kDbUpdate:
      case TagId::kMail:
      case TagId::kDbTransaction:
      case TagId::kDbRollback:
        return false;
      default:
        break;
    }
  }
}

int add_query(RequestContext& ctx, const QueryNames& names, const char* raw_sql, int32_t max_rows, int32_t debug,
              QueryRun run) {
  const bool run_now = run == QueryRun::kNow;
  const char* name = names.name;
  const char* data_source = names.data_source;
  SqlTextSlot sql;
  auto record = std::unique_ptr<QueryRecord>(new (std::nothrow) QueryRecord);
  if (!sql.get() || !record) return 0;
  // Expanded in a scratch slot before the record is filled, so a failing substitution adds no
  // query to the session.
  text_copy_bounded(sql.get(), kSqlTextSize, raw_sql);
  if (!expand_expressions(ctx, ExpandMode::kSql, sql.get(), kSqlTextSize, kNoRow)) return 0;
  if (!text_assign(record->name, name) || !text_assign(record->data_source, data_source) ||
      !text_assign(record->sql, sql.get()))
    return 0;
  record->name_outside = names.name_outside;
  record->data_source_outside = names.data_source_outside;
  record->max_rows = max_rows;
  record->debug = debug;
  db_session(ctx).queries.push_back(std::move(record));
  // The list holds pointers to the records, so this reference stays good if the list grows while
  // the query runs.
  QueryRecord& query = *db_session(ctx).queries.back();

  StatementKind kind = StatementKind::kSelect;
  // True for a statement that does not select. With more text to come it must wait, since the
  // statement is still incomplete.
  if (sql_statement_kind(query.sql.c_str(), &kind)) {
    if (!run_now) return 1;  // runs at </zrnDbQuery>
    return run_change_query_here(ctx, query);
  }
  if (!check_select_permission(ctx, data_source)) return 0;
  // Inside a transaction a complete select runs right away. With more text to come it is left to
  // run_last_query, and outside a transaction it is just recorded.
  if (run_now && db_session(ctx).transaction_state != TransactionState::kNone) return run_select_in_transaction(ctx, query);
  return 1;
}

namespace {

// The head of a zrnDbQuery as read.
struct QueryHead {
  char name[kQueryValueSize] = "";
  char data_source[kQueryValueSize] = "";
  OutsideMark name_outside = kNotOutside;
  OutsideMark data_source_outside = kNotOutside;
  SqlTextSlot sql;
  // -1 stands for a keyword that the head did not give; it is passed on to the record unchanged.
  int32_t max_rows = -1;
  int32_t debug = -1;
};

// One keyword of the zrnDbQuery head. 1, or 0 on failure.
int set_query_keyword(RequestContext& ctx, Parser& p, const Source& src, QueryHead& head, DbQueryKeyword keyword,
                      const char* value) {
  switch (keyword) {
    case DbQueryKeyword::kName:
      text_copy_bounded(head.name, sizeof head.name, value);
      return expand_expressions_whole(ctx, head.name, sizeof head.name, kNoRow, head.name_outside);
    case DbQueryKeyword::kDataSource:
      text_copy_bounded(head.data_source, sizeof head.data_source, value);
      return expand_expressions_whole(ctx, head.data_source, sizeof head.data_source, kNoRow,
                                      head.data_source_outside);
    case DbQueryKeyword::kSql: text_copy_bounded(head.sql.get(), kSqlTextSize, value); return 1;
    // value is not used: read_max_rows takes the "=" and the number from the parser itself.
    case DbQueryKeyword::kMaxRows: return read_max_rows(ctx, p, src, &head.max_rows);
    case DbQueryKeyword::kDebug: head.debug = 1; return 1;
  }
  return 1;
}

}  // namespace

// zrnDbQuery [Debug] [keyword = value]... > (the query runs at </zrnDbQuery> or a print)
int tag_db_query(RequestContext& ctx, Parser& p, const char* text) {
  Source src = Source::of_text(text);
  QueryHead head;
  SqlTextSlot value;
  if (!head.sql.get() || !value.get()) return kTagStop;
  // A head without Sql then passes an empty text on to add_query, not whatever the slot held.
  head.sql.get()[0] = '\0';
  if (!read_keyword_head<DbQueryKeyword>(p, src, db_query_keywords(), value.get(), kSqlTextSize,
                                         [&](DbQueryKeyword keyword, char* given) {
                                           return set_query_keyword(ctx, p, src, head, keyword, given);
                                         },
                                         &ctx)) {
    return kTagStop;
  }
  ctx_log(ctx, kLogTrace, "Call add_query\n");
  // Asked after the head has been read, so the search starts behind the tag's ">" and cannot meet
  // the tag itself.
  int more = query_more_follows(ctx, text, p.pos);
  const QueryNames names{head.name, head.data_source, head.name_outside, head.data_source_outside};
  return add_query(ctx, names, head.sql.get(), head.max_rows, head.debug, more ? QueryRun::kAtClose : QueryRun::kNow);
}

// zrnDbQueryMore [Sql = text] >
int tag_db_query_more(RequestContext& ctx, Parser& p, const char* text) {
  DbSession& session = db_session(ctx);
  Source src = Source::of_text(text);
  char value[kQueryMoreSize] = "";
  bool given = false;
  if (!read_keyword_head<DbQueryMoreKeyword>(p, src, db_query_more_keywords(), value, sizeof value,
                                             [&](DbQueryMoreKeyword, char*) {
                                               // The text is already in value; the flag is what
                                               // tells an empty Sql from a tag without one.
                                               given = true;
                                               return 1;
                                             },
                                             &ctx)) {
    return kTagStop;
  }
  if (given) {
    // The text continues the last query's text: read it as joined.
    std::string before;
    if (!session.queries.empty() && !session.queries.back()->sql.is_null()) {
      before = std::string(session.queries.back()->sql.c_str()) + " ";
    }
    // Just the new piece is expanded, with the earlier text as its context. The earlier text was
    // expanded in add_query, and doing it again would evaluate #...# that came in through values.
    if (!expand_sql_after(ctx, before.c_str(), value, sizeof value, kNoRow)) return kTagStop;
  }
  if (session.queries.empty()) return kTagStop;
  if (!given) return kTagGoOn;
  QueryRecord& query = *session.queries.back();
  // One blank joins the pieces: "select a" and "from t" give "select a from t". The limit below
  // counts that blank too.
  std::string joined = query.sql.is_null() ? std::string(value) : std::string(query.sql.c_str()) + " " + value;
  if (joined.size() > static_cast<size_t>(kQueryMoreSize - 1)) {
    ctx_log(ctx, kLogError, "Error: The SQL text of zrnDbQueryMore is too long\n");
    return kTagStop;
  }
  return text_assign(query.sql, joined.c_str());
}

// Runs the last query once its text is whole, and works out its kind anew from the joined text. It
// keeps no note of whether the query has run, so calling it for one that add_query already ran
// would repeat the statement. A select outside a transaction is left alone and counts as success.
int run_last_query(RequestContext& ctx) {
  DbSession& session = db_session(ctx);
  if (session.queries.empty()) return 0;
  QueryRecord& query = *session.queries.back();
  StatementKind kind = StatementKind::kSelect;
  if (sql_statement_kind(query.sql.c_str(), &kind)) return run_change_query_here(ctx, query);
  if (session.transaction_state != TransactionState::kNone) return run_select_in_transaction(ctx, query);
  return 1;
}

// zrnDbTransaction > body </zrnDbTransaction>
int run_transaction(RequestContext& ctx, Parser& p, const char* text, OutputSwitch output) {
  std::string body;
  int32_t resume = 0;
  if (!collect_transaction_body(ctx, p, text, body, resume)) return kTagStop;
  ctx_log(ctx, kLogTrace, "Begin zrnDbTransaction\n");
  DbSession& session = db_session(ctx);
  // Set before the body runs, because add_query and run_last_query look at it to run selects at
  // once.
  session.transaction_state = TransactionState::kRunning;
  parser_set_pos(p, body.c_str(), 0);
  int result = run_template_text(ctx, p, body.c_str(), output);
  // The parser has been reading body, which goes away with this function, so it must be put back
  // on text before returning, even when the body failed.
  parser_set_pos(p, text, resume);
  // A commit needs both a body that succeeded and no rollback request; either one missing gives a
  // rollback.
  TransactionEnd end = result != 0 && session.transaction_state != TransactionState::kRollbackRequested
                           ? TransactionEnd::kCommit
                           : TransactionEnd::kRollback;
  // The commit writes the body's changes: not for a front end that left.
  if (end == TransactionEnd::kCommit && front_end_has_left(ctx, LeaveCheck::kNow)) {
    end = TransactionEnd::kRollback;
    result = kTagStop;
  }
  int ended = end_transaction(ctx, end);
  // Cleared even when ending the transaction failed, so that later selects are not run as part of
  // it.
  session.transaction_state = TransactionState::kNone;
  if (!ended) return kTagStop;
  return result;
}

int tag_db_rollback(RequestContext& ctx, Parser& p, const char* text) {
  DbSession& session = db_session(ctx);
  // Merely marks the request: the rest of the body still runs, its selects still count as inside
  // the transaction, and run_transaction rolls back at the end. Outside a transaction the tag does
  // nothing and succeeds.
  if (session.transaction_state == TransactionState::kRunning)
    session.transaction_state = TransactionState::kRollbackRequested;
  RawToken closing;  // the tag's ">"
  read_raw_token(p, text, closing);
  return kTagGoOn;
}

}  // namespace zrn
