#include "lang/tags.h"

#include <iterator>
#include <vector>

#include "base/name_index.h"
#include "base/text.h"

namespace zrn {
namespace {

constexpr TagKind kSimple = TagKind::kSimple;
constexpr TagKind kBlock = TagKind::kBlock;
constexpr TagKind kPart = TagKind::kBlockPart;

// In TagId order.
constexpr TagInfo kTags[] = {
    {TagId::kDbQuery, "zrnDbQuery", kSimple},
    {TagId::kPrint, "zrnPrint", kBlock},
    {TagId::kPrintTable, "zrnPrintTable", kBlock},
    {TagId::kDbInsert, "zrnDbInsert", kSimple},
    {TagId::kDbUpdate, "zrnDbUpdate", kSimple},
    {TagId::kSet, "zrnSet", kSimple},
    {TagId::kRun, "zrnRun", kSimple},
    {TagId::kFileOpen, "zrnFileOpen", kSimple},
    {TagId::kFileGetLine, "zrnFileGetLine", kSimple},
    {TagId::kFileGetChar, "zrnFileGetChar", kSimple},
    {TagId::kFilePutLine, "zrnFilePutLine", kSimple},
    {TagId::kFilePutChar, "zrnFilePutChar", kSimple},
    {TagId::kFileClose, "zrnFileClose", kSimple},
    {TagId::kFileDelete, "zrnFileDelete", kSimple},
    {TagId::kFileCopy, "zrnFileCopy", kSimple},
    {TagId::kFileRename, "zrnFileRename", kSimple},
    {TagId::kDbQueryMore, "zrnDbQueryMore", kSimple},
    {TagId::kInclude, "zrnInclude", kSimple},
    {TagId::kMail, "zrnMail", kBlock},
    {TagId::kLocation, "zrnLocation", kSimple},
    {TagId::kCookie, "zrnCookie", kSimple},
    {TagId::kGetProfile, "zrnGetProfile", kSimple},
    {TagId::kPutProfile, "zrnPutProfile", kSimple},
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
    {TagId::kIniRefresh, "zrnIniRefresh", kSimple},
    {TagId::kEval, "zrnEval", kSimple},
    {TagId::kCheck, "zrnCheck", kSimple},
    {TagId::kVarExistCheck, "zrnVarExistCheck", kSimple},
    {TagId::kSocketOpen, "zrnSocketOpen", kSimple},
    {TagId::kSocketClose, "zrnSocketClose", kSimple},
    {TagId::kSocketSendText, "zrnSocketSendText", kSimple},
    {TagId::kSocketRcvText, "zrnSocketRcvText", kSimple},
    {TagId::kElse, "zrnElse", kPart},
    {TagId::kCase, "zrnCase", kPart},
    {TagId::kCaseElse, "zrnCaseElse", kPart},
    {TagId::kPrintTableCol, "zrnPrintTableCol", kPart},
};
static_assert(std::size(kTags) == static_cast<size_t>(kTagCount));

constexpr bool rows_in_order() {
  for (size_t i = 0; i < std::size(kTags); ++i) {
    if (static_cast<size_t>(kTags[i].id) != i) return false;
  }
  return true;
}
static_assert(rows_in_order());

const NameIndex& tag_index() {
  static const NameIndex index = [] {
    std::vector<const char*> names;
    for (const TagInfo& t : kTags) names.push_back(t.name);
    return NameIndex(names);
  }();
  return index;
}

}  // namespace

bool has_tag_prefix(const char* token) {
  return to_lower_ascii(static_cast<unsigned char>(token[0])) == 'z' &&
         to_lower_ascii(static_cast<unsigned char>(token[1])) == 'r' &&
         to_lower_ascii(static_cast<unsigned char>(token[2])) == 'n';
}

TagId find_tag(const char* name) {
  if (name == nullptr || !has_tag_prefix(name)) return TagId::kNone;
  int32_t at = tag_index().find(name);
  return at < 0 ? TagId::kNone : static_cast<TagId>(at);
}

const TagInfo& tag_info(TagId id) { return kTags[static_cast<size_t>(id)]; }

}  // namespace zrn
