/*
 * Resolves one operand of an expression to its text, in place: the operand arrives in the caller's
 * buffer and the value is written over it. get_value hands the buffer to dispatch, which reads the
 * leading tokens and picks a scoped, indexed, built-in or plain lookup. The request getters take
 * the name in the same buffer they answer in, so the name is copied there before such a call.
 * Failure is handled in get_value_inner, which puts the operand text back, raises the
 * undefined-name page where it is due and writes the error line.
 */
#include "engine/core/lookup.h"

#include <cstring>
#include <new>

#include "engine/core/builtin.h"
#include "engine/core/context.h"
#include "engine/core/dispatch.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/outside_value.h"
#include "engine/core/variables.h"
#include "lang/parser.h"
#include "proto/request.h"
#include "runtime/log.h"

namespace zrn {

// A count rather than a flag, so that scopes can nest: an inner one that ends leaves the lines
// hidden until the outer one ends too.
HiddenTrace::HiddenTrace(RequestContext& ctx, bool active) : ctx_(ctx), active_(active) {
  if (active_) ++ctx_.run.hidden_trace;
}

HiddenTrace::~HiddenTrace() {
  if (active_) --ctx_.run.hidden_trace;
}

namespace {

constexpr const char* kCurVarName = "CurVarName__";

// The row's first column named name or, when given, alternative (in the
// order of the row): its index, or -1.
int32_t scan_row_columns(const RowContext& row, const char* name, const char* alternative) {
  for (int32_t i = 0; i < row.count; ++i) {
    // Columns without a name are skipped but still counted, so the index returned fits the row's
    // values as well.
    const char* column = row.names ? row.names[i] : nullptr;
    if (column == nullptr) continue;
    // Both names are tried at one column before the next is looked at, so position decides. In a
    // row id, orders.id, a search for orders.id with the alternative id returns 0.
    if (text_compare_nocase(column, name) == 0 ||
        (alternative != nullptr && text_compare_nocase(column, alternative) == 0)) {
      return i;
    }
  }
  return -1;
}

// The same through the row's memo.
int32_t remembered_row_column(const RowContext& row, const char* name) {
  // The memo keeps column indexes, not values, so it holds only for rows with the same column
  // names in the same order.
  ColumnMemo& memo = *row.memo;
  for (int32_t k = 0; k < memo.used; ++k) {
    const ColumnMemo::Entry& entry = memo.entries[k];
    // The address is a quick first test. The text must agree too, since a caller's buffer may hold
    // another name by now.
    if (entry.at == name && std::strcmp(entry.text, name) == 0) return entry.index;
  }
  const int32_t index = scan_row_columns(row, name, nullptr);
  const size_t length = ::strnlen(name, ColumnMemo::kNameBytes);
  // A full memo drops nothing; further names are scanned for every time. A name needs room for its
  // terminator, so one of kNameBytes characters or more is not stored. An index of -1 is stored
  // like any other, which spares a second scan for a missing column.
  if (memo.used < ColumnMemo::kNames && length < static_cast<size_t>(ColumnMemo::kNameBytes)) {
    ColumnMemo::Entry& entry = memo.entries[memo.used++];
    entry.at = name;
    std::memcpy(entry.text, name, length + 1);
    entry.index = index;
  }
  return index;
}

int32_t row_column_index(const RowContext& row, const char* name, const char* alternative) {
  // An entry is keyed by one name, while with an alternative the answer depends on two, so those
  // lookups go to the scan.
  if (alternative == nullptr && row.memo != nullptr) return remembered_row_column(row, name);
  return scan_row_columns(row, name, alternative);
}

const char* row_column_at(const RowContext& row, int32_t i) {
  return row.values && row.values[i] ? row.values[i] : "";
}

// A column of the row being printed: an outside value.
int row_column_value(RequestContext& ctx, const RowContext& row, const char* name, const char* alternative,
                     char* buffer, int32_t size) {
  const int32_t i = row_column_index(row, name, alternative);
  // A miss leaves the buffer as it was. scoped_lookup counts on that: the member is still there
  // for query_column_value.
  if (i < 0) return 0;
  text_copy_bounded(buffer, size, row_column_at(row, i));
  note_outside_value(ctx);
  return 1;
}

// A value of the request itself (form, URL, cookie, CGI): 1 when found,
// noted as an outside value.
int client_value(RequestContext& ctx, int found) {
  if (found) note_outside_value(ctx);
  return found;
}

// scope.member: the member's whole value goes into buffer.
int scoped_lookup(RequestContext& ctx, const char* scope, const char* member, char* buffer,
                  int32_t size, const RowContext& row) {
  const Request& request = ctx.request;
  text_copy_bounded(buffer, size, member);
  if (text_compare_nocase(scope, "cgi") == 0) return client_value(ctx, get_cgi_variable(request, buffer, size));
  if (text_compare_nocase(scope, "url") == 0) return client_value(ctx, get_url_variable(request, buffer, size));
  if (text_compare_nocase(scope, "form") == 0) return client_value(ctx, get_form_variable(request, buffer, size));
  if (text_compare_nocase(scope, "variables") == 0) return get_variable(ctx, buffer, -1, size);
  if (text_compare_nocase(scope, "cookie") == 0) return client_value(ctx, get_cookie(buffer, size, request));

  // Room for two full tokens, the dot and the terminator, so the joined name is not cut.
  char whole[2 * kTokenBufferSize + 2];
  text_copy_bounded(whole, sizeof whole, scope);
  text_cat_bounded(whole, sizeof whole, ".");
  text_cat_bounded(whole, sizeof whole, member);
  // The printed row may hold the column under its full name or under the member alone. With a
  // column id, both q.id and other.id find it, whatever the query is called.
  if (row_column_value(ctx, row, whole, member, buffer, size)) return 1;
  return query_column_value(ctx, scope, buffer, size, row);
}

// A plain name: the printed row, the template variable, the form, the URL,
// the cookies and the CGI fields, first found.
int plain_name_lookup(RequestContext& ctx, const char* name, char* buffer, int32_t size,
                      const RowContext& row) {
  const Request& request = ctx.request;
  if (row_column_value(ctx, row, name, nullptr, buffer, size)) return 1;
  if (read_variable(ctx, name, 0, buffer, size)) return 1;
  // The name is written again before every getter, so none depends on what the one before left in
  // the buffer. For this reason name must not point into buffer.
  text_copy_bounded(buffer, size, name);
  if (get_form_variable(request, buffer, size)) return client_value(ctx, 1);
  text_copy_bounded(buffer, size, name);
  if (get_url_variable(request, buffer, size)) return client_value(ctx, 1);
  text_copy_bounded(buffer, size, name);
  if (get_cookie(buffer, size, request)) return client_value(ctx, 1);
  text_copy_bounded(buffer, size, name);
  return client_value(ctx, get_cgi_variable(request, buffer, size));
}

int dispatch(RequestContext& ctx, char* buffer, int32_t size, const RowContext& row) {
  strip_enclosing_char(buffer, '#');
  Parser p;
  Source src = Source::of_text(buffer);
  char first[kTokenBufferSize];
  char second[kTokenBufferSize];
  if (next_token(p, src, first) == kTokEnd) return 0;
  int second_kind = next_token(p, src, second);

  if (second_kind != kTokEnd && std::strcmp(second, ".") == 0) {
    char member[kTokenBufferSize];
    if (next_token(p, src, member) == kTokEnd) return 0;
    return scoped_lookup(ctx, first, member, buffer, size, row);
  }
  if (second_kind != kTokEnd && std::strcmp(second, "[") == 0) {
    int32_t index = 0;
    // The index is evaluated from the whole text in the buffer, so the variable's name may replace
    // that text only afterwards. The index starts at 0, which stands when the expression gives no
    // number.
    if (!eval_array_index(ctx, buffer, &index, row)) return 0;
    text_copy_bounded(buffer, size, first);
    return get_variable(ctx, buffer, index, size);
  }
  // Built-ins come before plain names, so a template variable of the same name is reached through
  // variables. alone. The hidden scope covers the whole call, including the evaluation of its
  // arguments.
  if (const BoundBuiltin* builtin = find_builtin(first)) {
    HiddenTrace hidden(ctx, builtin->def->secret);
    return call_builtin(ctx, *builtin, buffer, size, row);
  }
  // The lookups overwrite the buffer, so the name needs a copy of its own. It is the whole
  // operand, not just the first token.
  HeapText name;
  if (!text_assign(name, buffer)) return 0;
  return plain_name_lookup(ctx, name.c_str(), buffer, size, row);
}

int get_value_inner(RequestContext& ctx, char* buffer, int32_t size, const RowContext& row) {
  // The operand is looked at for secrets only when a line is written.
  const bool shown_lines = ctx.run.hidden_trace == 0;
  const bool trace = shown_lines && log_passes(kLogTrace);
  const char* secret = trace ? secret_builtin_in(buffer) : nullptr;
  if (trace) ctx_log(ctx, kLogTrace, "Get value for: ", secret ? secret : buffer, "\n");

  HeapText operand;
  if (!text_assign(operand, buffer)) return 0;
  // Comparing this count after the failure tells whether a page was raised during this very
  // lookup; error_page_sent may be set from an earlier one.
  const int32_t pages_before = ctx.run.error_pages_raised;
  if (dispatch(ctx, buffer, size, row)) {
    if (trace && !secret) ctx_log(ctx, kLogTrace, "The value is: ", buffer, "\n");
    return 1;
  }
  // The buffer holds the operand text again, without its "#" pair.
  text_copy_bounded(buffer, size, operand.c_str());
  strip_enclosing_char(buffer, '#');
  // ParameterExists asks about names that may be missing, so a failure inside it raises no page
  // and sets no flag. The log line below is still written.
  if (!ctx.run.in_parameter_exists) {
    // A part that failed with an error page of its own (an index
    // expression, a built-in) is reported by that page alone.
    bool reported = ctx.run.error_pages_raised != pages_before;
    if (ctx.run.strict_undefined && !reported && is_plain_name_reference(ctx, buffer)) {
      // Set before the page is raised, so that the variable already holds the name while the page
      // is made.
      set_variable(ctx, kCurVarName, buffer, 0);
      raise_error_page(ctx, kErrUndefinedName);
    }
    ctx.run.error_page_sent = 1;
  }
  if (shown_lines && log_passes(kLogError)) {
    // The search is made afresh on the kept operand, because the earlier one ran only with the
    // trace on.
    secret = secret_builtin_in(operand.c_str());
    ctx_log(ctx, kLogError, "Error: No definition for: ", secret ? secret : buffer, "\n");
  }
  return 0;
}

}  // namespace

int get_value(RequestContext& ctx, int kind, char* buffer, int32_t size, const RowContext& row) {
  if (buffer == nullptr || size <= 0) return 0;
  return get_value_inner(ctx, buffer, size, row);
}

bool operand_is_plain_name(const char* operand) {
  // The reading of dispatch: one token, no member or index after it, no
  // built-in of that name.
  Parser p;
  Source src = Source::of_text(operand);
  char first[kTokenBufferSize];
  char second[kTokenBufferSize];
  if (next_token(p, src, first) == kTokEnd || next_token(p, src, second) != kTokEnd) return false;
  // The token must equal the whole operand, since get_plain_name_value looks the text up as it
  // stands; blanks around the name make this false.
  return std::strcmp(first, operand) == 0 && is_identifier(first) && find_builtin(first) == nullptr;
}

int get_plain_name_value(RequestContext& ctx, const char* name, char* buffer, int32_t size,
                         const RowContext& row) {
  if (buffer == nullptr || size <= 0) return 0;
  if (!(ctx.run.hidden_trace == 0 && log_passes(kLogTrace))) {
    if (plain_name_lookup(ctx, name, buffer, size, row)) return 1;
  }
  // Traced, or not found (a lookup that finds nothing changes nothing): the
  // whole way, with its lines and its failure.
  text_copy_bounded(buffer, size, "#");
  text_cat_bounded(buffer, size, name);
  text_cat_bounded(buffer, size, "#");
  return get_value(ctx, kTokExpression, buffer, size, row);
}

const char* row_column_text(const RowContext& row, const char* name) {
  const int32_t i = row_column_index(row, name, nullptr);
  return i < 0 ? nullptr : row_column_at(row, i);
}

bool is_plain_name_reference(RequestContext& ctx, const char* text) {
  Parser p;
  Source src = Source::of_text(text ? text : "");
  char token[kTokenBufferSize];
  // The first token rules out 12 and the empty text, the second q.col and Foo(1). Nothing after
  // the bracket is read, so x[3] passes whatever its index is.
  if (next_token(p, src, token) == kTokEnd || !is_identifier(token)) return false;
  int kind = next_token(p, src, token);
  return kind == kTokEnd || std::strcmp(token, "[") == 0;
}

}  // namespace zrn
