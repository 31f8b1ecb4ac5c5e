/*
 * Turns tag names into ids, and ids into a kind and the keyword rows of the tag head. One constant
 * table serves both directions: it is indexed by TagId, and the name index is built from its rows
 * in the same order, so a position found by name is also the id. A caller normally looks the name
 * up first, rules out kNone and then asks for the details.
 */
#include "lang/tags.h"

#include <vector>

#include "base/name_index.h"
#include "base/text.h"

namespace zrn {
namespace {

constexpr TagKind kSimple = TagKind::kSimple;
constexpr TagKind kBlock = TagKind::kBlock;
constexpr TagKind kPart = TagKind::kBlockPart;

// One row per tag: its id, its name, its kind and the keyword rows of its
// head; indexed by TagId.
constexpr TagTable<TagInfo> kTags = by_tag_id<TagInfo>({
    {TagId::kDbQuery, "zrnDbQuery", kSimple, db_query_keywords},
    {TagId::kPrint, "zrnPrint", kBlock, print_keywords},
    {TagId::kPrintTable, "zrnPrintTable", kBlock, print_table_keywords},
    {TagId::kDbInsert, "zrnDbInsert", kSimple, dml_keywords},
    {TagId::kDbUpdate, "zrnDbUpdate", kSimple, dml_keywords},
    {TagId::kSet, "zrnSet", kSimple},
    {TagId::kRun, "zrnRun", kSimple, run_keywords},
    {TagId::kFileOpen, "zrnFileOpen", kSimple, file_open_keywords},
    {TagId::kFileGetLine, "zrnFileGetLine", kSimple, file_get_keywords},
    {TagId::kFileGetChar, "zrnFileGetChar", kSimple, file_get_keywords},
    {TagId::kFilePutLine, "zrnFilePutLine", kSimple, file_put_keywords},
    {TagId::kFilePutChar, "zrnFilePutChar", kSimple, file_put_keywords},
    {TagId::kFileClose, "zrnFileClose", kSimple, file_close_keywords},
    {TagId::kFileDelete, "zrnFileDelete", kSimple, file_delete_keywords},
    {TagId::kFileCopy, "zrnFileCopy", kSimple, file_move_keywords},
    {TagId::kFileRename, "zrnFileRename", kSimple, file_move_keywords},
    {TagId::kDbQueryMore, "zrnDbQueryMore", kSimple, db_query_more_keywords},
    {TagId::kInclude, "zrnInclude", kSimple, include_keywords},
    {TagId::kMail, "zrnMail", kBlock, print_keywords},
    {TagId::kLocation, "zrnLocation", kSimple},
    {TagId::kCookie, "zrnCookie", kSimple, cookie_keywords},
    {TagId::kGetProfile, "zrnGetProfile", kSimple, profile_keywords},
    {TagId::kPutProfile, "zrnPutProfile", kSimple, profile_keywords},
    {TagId::kDbTransaction, "zrnDbTransaction", kBlock},
    {TagId::kDbRollback, "zrnDbRollback", kSimple},
    {TagId::kAbort, "zrnAbort", kSimple},
    {TagId::kBeep, "zrnBeep", kSimple},
    {TagId::kExitWhile, "zrnExitWhile", kSimple},
    {TagId::kExitFor, "zrnExitFor", kSimple},
    {TagId::kWhile, "zrnWhile", kBlock},
    {TagId::kFor, "zrnFor", kBlock},
    {TagId::kSelectCase, "zrnSelectCase", kBlock},
    {TagId::kIf, "zrnIf", kBlock},
    {TagId::kElseIf, "zrnElseIf", kBlock},  // on its own it opens a block like zrnIf
    {TagId::kIniRefresh, "zrnIniRefresh", kSimple, ini_refresh_keywords},
    {TagId::kEval, "zrnEval", kSimple, eval_keywords},
    {TagId::kCheck, "zrnCheck", kSimple, check_keywords},
    {TagId::kVarExistCheck, "zrnVarExistCheck", kSimple},
    {TagId::kSocketOpen, "zrnSocketOpen", kSimple, socket_open_keywords},
    {TagId::kSocketClose, "zrnSocketClose", kSimple, socket_close_keywords},
    {TagId::kSocketSendText, "zrnSocketSendText", kSimple, [] { return socket_text_keywords(false); }},
    {TagId::kSocketRcvText, "zrnSocketRcvText", kSimple, [] { return socket_text_keywords(true); }},
    {TagId::kElse, "zrnElse", kPart},
    {TagId::kCase, "zrnCase", kPart},
    {TagId::kCaseElse, "zrnCaseElse", kPart},
    {TagId::kPrintTableCol, "zrnPrintTableCol", kPart, print_table_col_keywords},
});

// Built on the first call and kept for the rest of the run; initialization of a function static is
// thread-safe. Names must be added in table order, because find_tag casts the position it gets
// back straight to a TagId.
const NameIndex& tag_index() {
  static const NameIndex index = [] {
    std::vector<const char*> names;
    for (const TagInfo& t : kTags) names.push_back(t.name);
    return NameIndex(names);
  }();
  return index;
}

}  // namespace

// Ignores case. The tests run left to right and stop at the first mismatch, so a short text is not
// read past its NUL: for "z" the second test meets the NUL and fails. The token must not be null.
// The casts keep bytes above 0x7f from turning negative.
bool has_tag_prefix(const char* token) {
  return to_lower_ascii(static_cast<unsigned char>(token[0])) == 'z' &&
         to_lower_ascii(static_cast<unsigned char>(token[1])) == 'r' &&
         to_lower_ascii(static_cast<unsigned char>(token[2])) == 'n';
}

// Words without the prefix leave before the index is touched. A name with the prefix but no row,
// such as "zrnFoo", gives a negative position and so kNone.
TagId find_tag(const char* name) {
  if (name == nullptr || !has_tag_prefix(name)) return TagId::kNone;
  int32_t at = tag_index().find(name);
  return at < 0 ? TagId::kNone : static_cast<TagId>(at);
}

// Indexes the table directly, so the id must belong to a row. The kNone that find_tag returns for
// an unknown name has to be handled before calling this.
const TagInfo& tag_info(TagId id) { return kTags[static_cast<size_t>(id)]; }

// The table stores a function per tag, called here on request. Tags without one, such as zrnSet,
// and kNone both give an empty list, so callers can loop over the result without a special case.
// The two socket text tags share one function through small lambdas that fix its flag: false for
// sending, true for receiving.
KeywordRows tag_keywords(TagId id) {
  if (id == TagId::kNone) return {nullptr, 0};
  auto rows = kTags[static_cast<size_t>(id)].keywords;
  return rows == nullptr ? KeywordRows{nullptr, 0} : rows();
}

}  // namespace zrn
