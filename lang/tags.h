// The tags of the template language: one table of their names and kinds.
//
// Every part of the system that meets a tag name (the checker, the
// interpreter and its block scanners, the print and table levels, the
// query look-ahead) turns it into a TagId with find_tag and switches on
// that; the names are written here only. A name is found whatever its
// ASCII case ("zrnIf", "ZRNIF" and "zrnif" are one tag), by hash.
//
// Kinds:
//   simple     the tag ends at its own ">"
//   block      a head, a body and the closing tag "</name>"
//   block part stands only inside another tag's body (zrnElse, zrnCase,
//              zrnCaseElse divide it, zrnPrintTableCol declares a column);
//              met on its own it is no tag the page runs
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lang/keywords.h"

namespace zrn {

enum class TagId : uint8_t {
  kDbQuery,
  kPrint,
  kPrintTable,
  kDbInsert,
  kDbUpdate,
  kSet,
  kRun,
  kFileOpen,
  kFileGetLine,
  kFileGetChar,
  kFilePutLine,
  kFilePutChar,
  kFileClose,
  kFileDelete,
  kFileCopy,
  kFileRename,
  kDbQueryMore,
  kInclude,
  kMail,
  kLocation,
  kCookie,
  kGetProfile,
  kPutProfile,
  kDbTransaction,
  kDbRollback,
  kAbort,
  kBeep,
  kExitWhile,
  kExitFor,
  kWhile,
  kFor,
  kSelectCase,
  kIf,
  kElseIf,
  kIniRefresh,
  kEval,
  kCheck,
  kVarExistCheck,
  kSocketOpen,
  kSocketClose,
  kSocketSendText,
  kSocketRcvText,
  kElse,
  kCase,
  kCaseElse,
  kPrintTableCol,
  kNone,  // no tag of the language
};

constexpr int32_t kTagCount = static_cast<int32_t>(TagId::kNone);

enum class TagKind : uint8_t { kSimple, kBlock, kBlockPart };

struct TagInfo {
  TagId id;
  const char* name;  // as messages write it
  TagKind kind;
  // The keyword rows its head is read with, by the checker and by the
  // executor alike (zrnPrintTableCol's: the column heads of a zrnPrintTable
  // body); null for a head of words in a fixed order (zrnSet, zrnFor,
  // zrnLocation, ...) or without words.
  KeywordRows (*keywords)() = nullptr;
};

// The tables that give each tag its part (the names below, the checker's
// checks, the engine's executors) are indexed by TagId: by_tag_id places
// rows that name their tag ({TagId::kIf, ...}) at their tag's index, and so
// the table's entry i is always tag i's, whatever order the rows are
// written in. It runs at compile time: a tag with two rows, or (every_tag)
// a tag without a row, stops the build there. A tag without a row gets a
// value-initialized entry with its id.
enum class EveryTag : uint8_t { kRequired, kOptional };

template <typename Row>
using TagTable = std::array<Row, static_cast<size_t>(kTagCount)>;

template <typename Row, size_t N>
consteval TagTable<Row> by_tag_id(const Row (&rows)[N], EveryTag every_tag = EveryTag::kRequired) {
  TagTable<Row> table{};
  std::array<bool, static_cast<size_t>(kTagCount)> given{};
  for (const Row& row : rows) {
    const size_t at = static_cast<size_t>(row.id);
    if (at >= given.size()) throw "a row for no tag of the language (TagId::kNone)";
    if (given[at]) throw "two rows for one tag";
    given[at] = true;
    table[at] = row;
  }
  for (size_t at = 0; at < given.size(); ++at) {
    if (given[at]) continue;
    if (every_tag == EveryTag::kRequired) throw "a tag without its row";
    table[at].id = static_cast<TagId>(at);
  }
  return table;
}

// The tag a name (a token as read) denotes, or TagId::kNone. Never
// allocates; any number of threads may call it at once.
TagId find_tag(const char* name);

// The row of a tag (not kNone).
const TagInfo& tag_info(TagId id);
inline const char* tag_name(TagId id) { return tag_info(id).name; }
// The keyword rows of a tag's head (none: see TagInfo::keywords).
KeywordRows tag_keywords(TagId id);

// Whether a token begins with "zrn" in any case: the tokens after "<" that
// the page treats as tags (an unknown one is copied as text at run time
// and reported by the checker).
bool has_tag_prefix(const char* token);

}  // namespace zrn
