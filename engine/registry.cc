// The registry: the one file that names every tag executor and every
// built-in library, and so the one file that includes them all. It fills
// the tables the interpreter's walks (of templates and of cell texts)
// dispatch through (engine/core/dispatch.h) and the list the built-in
// binder reads (engine/core/builtin.h); nothing includes it.
#include <iterator>

#include "engine/core/builtin.h"
#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/dispatch.h"
#include "engine/db/query_scope.h"
#include "engine/tags/tag_query.h"
#include "engine/tags/tag_include.h"
#include "engine/tags/tag_run.h"
#include "engine/tags/tag_socket.h"
#include "engine/tags/tag_block.h"
#include "engine/tags/tag_dml.h"
#include "engine/tags/tag_eval.h"
#include "engine/tags/tag_file.h"
#include "engine/tags/tag_print.h"
#include "engine/tags/tag_variable.h"

namespace zrn {

// ---- built-in libraries, each defined at the end of its file
extern const BuiltinLibrary kTextLibrary;
extern const BuiltinLibrary kRequestLibrary;
extern const BuiltinLibrary kQueryLibrary;
extern const BuiltinLibrary kSettingsLibrary;
extern const BuiltinLibrary kNumberLibrary;
extern const BuiltinLibrary kDateLibrary;
extern const BuiltinLibrary kCardLibrary;

// Each library listed here offers its rows for binding, and the tests add up library.count over
// this array and expect kFunctionCount. A built-in must therefore have its row in exactly one
// listed library: leaving a library out, or listing one twice, makes the sum differ. The array has
// external linkage because builtin.h declares it first; a const at namespace scope would otherwise
// be private to this file.
const BuiltinLibrary* const kBuiltinLibraries[] = {&kQueryLibrary,    &kTextLibrary,   &kRequestLibrary,
                                                   &kSettingsLibrary, &kNumberLibrary, &kDateLibrary,
                                                   &kCardLibrary};
// The count is taken from the array itself, so adding a library changes one place. It is a
// compile-time constant, ready before any dynamic initializer in another file runs.
const size_t kBuiltinLibraryCount = std::size(kBuiltinLibraries);

namespace {

// A kExecutor row of kTagTable holds a function taking the context, the parser and the tag text.
// tag_file_put needs a unit as well, so this wrapper and the next fix that fourth argument and let
// two tags share one executor.
int file_put_line(RequestContext& c, Parser& p, const char* t) { return tag_file_put(c, p, t, FileUnit::kLine); }
int file_put_char(RequestContext& c, Parser& p, const char* t) { return tag_file_put(c, p, t, FileUnit::kChar); }
// Page form of the profile tags: the direction is fixed here, and no row is passed because a
// template's own walk has none to offer through this slot.
int get_profile(RequestContext& c, Parser& p, const char* t) { return tag_profile(c, p, t, ProfileAccess::kGet); }
int put_profile(RequestContext& c, Parser& p, const char* t) { return tag_profile(c, p, t, ProfileAccess::kPut); }
// Cell form, for the slot of kCellTagTable that tag_set also fills. The slot's signature carries a
// form as well, which is left unnamed and dropped, while the row is handed on so that the profile
// tag can use the values of the row being printed.
int get_profile_row(RequestContext& c, Parser& p, const char* t, const FormSlot&, const RowContext& row) {
  return tag_profile_row(c, p, t, ProfileAccess::kGet, row);
}
// Which mode the head is read in is not decided here but by the row's kind in kCellTagTable:
// kRowRaw for this wrapper, kSet for the one above. Changing the kind there changes how the same
// text is read.
int put_profile_row(RequestContext& c, Parser& p, const char* t, const FormSlot&, const RowContext& row) {
  return tag_profile_row(c, p, t, ProfileAccess::kPut, row);
}

// Block tags sit in the second function slot, which also carries the output switch and the form.
// The switch goes by reference, so what run_transaction does to it is seen by the caller; the form
// is not needed and is dropped.
int transaction_body(RequestContext& c, Parser& p, const char* t, OutputSwitch& output, const FormSlot&) {
  return run_transaction(c, p, t, output);
}
// Same adaptation as for the transaction: the switch is passed on, the form is dropped.
int select_case(RequestContext& c, Parser& p, const char* t, OutputSwitch& output, const FormSlot&) {
  return tag_select_case(c, p, t, output);
}
// Unlike the two wrappers above, this one hands the form on as well. kTagTable uses it for both
// kIf and kElseIf; inside cells those two tags go to tag_cell_if instead.
int if_block(RequestContext& c, Parser& p, const char* t, OutputSwitch& output, const FormSlot& form) {
  return tag_if(c, p, t, output, form);
}

}  // namespace

// ---- tags
//
// The parts of a block (zrnElse, zrnCase, zrnCaseElse, zrnPrintTableCol)
// are read by their block's scanner; met on their own they are copied as
// text.
constexpr TagTable<TagEntry> kTagTable = by_tag_id<TagEntry>({
    {TagId::kDbQuery, RunKind::kExecutor, tag_db_query},
    {TagId::kPrint, RunKind::kExecutor, tag_print},
    {TagId::kPrintTable, RunKind::kExecutor, tag_print_table},
    {TagId::kDbInsert, RunKind::kExecutor, tag_db_insert},
    {TagId::kDbUpdate, RunKind::kExecutor, tag_db_update},
    {TagId::kSet, RunKind::kSet, nullptr, nullptr, tag_set},
    {TagId::kRun, RunKind::kExecutor, tag_run},
    {TagId::kFileOpen, RunKind::kExecutor, tag_file_open},
    {TagId::kFileGetLine, RunKind::kExecutor, tag_file_get_line},
    {TagId::kFileGetChar, RunKind::kExecutor, tag_file_get_char},
    {TagId::kFilePutLine, RunKind::kExecutor, file_put_line},
    {TagId::kFilePutChar, RunKind::kExecutor, file_put_char},
    {TagId::kFileClose, RunKind::kExecutor, tag_file_close},
    {TagId::kFileDelete, RunKind::kExecutor, tag_file_delete},
    {TagId::kFileCopy, RunKind::kExecutor, tag_file_copy},
    {TagId::kFileRename, RunKind::kExecutor, tag_file_rename},
    {TagId::kDbQueryMore, RunKind::kExecutor, tag_db_query_more},
    {TagId::kInclude, RunKind::kInclude, tag_include},
    {TagId::kMail, RunKind::kExecutor, tag_mail},
    {TagId::kLocation, RunKind::kLocation, tag_location},
    {TagId::kCookie, RunKind::kExecutor, tag_cookie},
    {TagId::kGetProfile, RunKind::kExecutor, get_profile},
    {TagId::kPutProfile, RunKind::kExecutor, put_profile},
    {TagId::kDbTransaction, RunKind::kTransaction, nullptr, transaction_body},
    {TagId::kDbRollback, RunKind::kRollback, tag_db_rollback},
    {TagId::kAbort, RunKind::kAbort},
    {TagId::kBeep, RunKind::kBeep},
    {TagId::kExitWhile, RunKind::kExit},
    {TagId::kExitFor, RunKind::kExit},
    {TagId::kWhile, RunKind::kLoop, nullptr, tag_while},
    {TagId::kFor, RunKind::kLoop, nullptr, tag_for},
    {TagId::kSelectCase, RunKind::kBranch, nullptr, select_case},
    {TagId::kIf, RunKind::kBranch, nullptr, if_block},
    {TagId::kElseIf, RunKind::kBranch, nullptr, if_block},
    {TagId::kIniRefresh, RunKind::kExecutor, tag_ini_refresh},
    {TagId::kEval, RunKind::kExecutor, tag_eval},
    {TagId::kCheck, RunKind::kExecutor, tag_check},
    {TagId::kVarExistCheck, RunKind::kExecutor, tag_var_exist_check},
    {TagId::kSocketOpen, RunKind::kExecutor, tag_socket_open},
    {TagId::kSocketClose, RunKind::kExecutor, tag_socket_close},
    {TagId::kSocketSendText, RunKind::kExecutor, tag_socket_send_text},
    {TagId::kSocketRcvText, RunKind::kExecutor, tag_socket_rcv_text},
    {TagId::kElse, RunKind::kNone},
    {TagId::kCase, RunKind::kNone},
    {TagId::kCaseElse, RunKind::kNone},
    {TagId::kPrintTableCol, RunKind::kNone},
});

// The cell subset (every other tag is RunKind::kNone there): zrnGetProfile
// reads its head in expression mode, zrnPutProfile in the cell's own.
constexpr TagTable<TagEntry> kCellTagTable = by_tag_id<TagEntry>({
    {TagId::kIf, RunKind::kCellIf, nullptr, nullptr, nullptr, tag_cell_if},
    {TagId::kElseIf, RunKind::kCellIf, nullptr, nullptr, nullptr, tag_cell_if},
    {TagId::kSet, RunKind::kSet, nullptr, nullptr, tag_set},
    {TagId::kGetProfile, RunKind::kSet, nullptr, nullptr, get_profile_row},
    {TagId::kPutProfile, RunKind::kRowRaw, nullptr, nullptr, put_profile_row},
}, EveryTag::kOptional);

// This function and the next stand outside the unnamed namespace, so other files can link to them,
// while the wrappers above are reached through the tables alone. The result of run_last_query is
// returned unchanged.
int run_closing_query_tag(RequestContext& ctx) { return run_last_query(ctx); }

// The value is delivered through buffer, with size as its capacity, so the two must be changed
// together. The status of query_value goes back to the caller as it is.
int query_column_value(RequestContext& ctx, const char* query, char* buffer, int32_t size, const RowContext& row) {
  return query_value(ctx, query, buffer, size, row);
}

}  // namespace zrn
