// The keywords of the tag heads read as "keyword = value ... >": one row per
// keyword, declared once for the checker and the interpreter.
//
// A row names its keyword (compared ignoring case) and says how it is read:
// a flag stands alone; any other keyword is followed by "=" and a value,
// read plain or signed (a lone sign joined to the number after it) into a
// buffer of the row's size. The checker adds its messages and value tests
// to the row; the interpreter reads a head by looping over the rows of its
// tag and hands each keyword found to the tag's setter by its number in the
// tag's keyword enum. The checker accepts every row: a keyword the
// interpreter reads is never an unknown symbol to it. A row without a field
// (-1) is a keyword only the checker knows: the interpreter passes over it
// as over any other word.
#pragma once

#include <cstdint>

namespace zrn {

enum class ReadAs : uint8_t { kToken, kValue, kSignedValue };
enum class ValueTest : uint8_t { kNone, kExpression, kVariable, kExpressionOrIdentifier };

// One keyword of a tag.
struct KeywordRow {
  const char* keyword;
  bool flag;            // stands alone: no "=" and no value
  bool reported;        // "=" and value checked with messages m1..m4;
                        // otherwise "=" must follow exactly or the check fails
  ReadAs value_reader;
  int32_t value_size;
  ValueTest test;
  const char* m1;       // the text ends after the keyword
  const char* m2;       // the token after the keyword is not "="
  const char* m3;       // the text ends where the value belongs
  const char* m4;       // the value fails its test
  int8_t slot;          // value slot (for required keywords), or -1
  // How the interpreter reads it (the checker looks at none of these).
  int8_t field = -1;        // its number in the tag's keyword enum
  bool any_equals = false;  // the token in the place of "=" is not looked at
  int32_t head_size = 0;    // the interpreter's value buffer, when not value_size
  bool setter_reads = false;  // the tag's setter reads what follows the keyword
};

// The rows of one tag.
struct KeywordRows {
  const KeywordRow* rows;
  int32_t count;
};

// The keyword numbers of the heads the interpreter reads through the rows.
enum class DbQueryKeyword : int8_t { kDebug, kName, kDataSource, kSql, kMaxRows };
enum class DbQueryMoreKeyword : int8_t { kSql };
enum class DmlKeyword : int8_t { kDataSource, kTableName, kTableOwner, kTableQualifier, kFormFields };
enum class PrintTableKeyword : int8_t {
  kHtmlTable, kBorder, kColHeaders, kQuery, kMaxRows, kColSpacing, kHeaderLines,
  kWidthStyle, kFile, kPassword, kDelimiter,
};
enum class PrintTableColKeyword : int8_t { kWidth, kText, kHeader, kAlign };
enum class PrintKeyword : int8_t {
  kQuery, kMaxRows, kGroup, kTo, kFrom, kSubject, kCc, kType,
  kAttach, kSendMode, kFile, kPassword, kPreFormat, kHtmlFormat,
};
enum class FileOpenKeyword : int8_t { kName, kMode, kLock, kAs, kPassword, kRet };
enum class FileGetKeyword : int8_t { kFile, kResult };
enum class FilePutKeyword : int8_t { kFile, kValue };
enum class FileCloseKeyword : int8_t { kFile };
enum class FileDeleteKeyword : int8_t { kName, kPassword, kRet };
enum class FileMoveKeyword : int8_t { kFrom, kTo, kFromPassword, kToPassword, kRet };
enum class ProfileKeyword : int8_t { kSection, kKey, kFile, kPassword, kSize, kResult, kValue };
enum class RunKeyword : int8_t { kExe, kType, kInPara, kOutVar, kTimeOut, kPassword };
enum class SocketOpenKeyword : int8_t { kDomainName, kIpAddress, kPortNumber, kHandle, kTimeout, kRetVar };
// zrnSocketClose has no Text.
enum class SocketKeyword : int8_t { kHandle, kRetVar, kText };
enum class CookieKeyword : int8_t { kSecure, kName, kValue, kExpires };
enum class EvalKeyword : int8_t { kCodeVar, kCodeFile, kRet };
enum class CheckKeyword : int8_t { kCodeVar, kCodeFile, kRetFile, kRetVar };
enum class IniRefreshKeyword : int8_t { kPassword };
// zrnInclude's one keyword, in three spellings.
enum class IncludeKeyword : int8_t { kTemplate, kScript, kCode };

// A keyword's number as its row holds it.
template <class Keyword>
constexpr int8_t field_of(Keyword keyword) {
  return static_cast<int8_t>(keyword);
}

KeywordRows db_query_keywords();          // zrnDbQuery
KeywordRows db_query_more_keywords();     // zrnDbQueryMore
KeywordRows dml_keywords();              // zrnDbInsert and zrnDbUpdate
KeywordRows print_table_keywords();      // zrnPrintTable
KeywordRows print_table_col_keywords();  // zrnPrintTableCol
KeywordRows print_keywords();            // zrnPrint and zrnMail
KeywordRows file_open_keywords();        // zrnFileOpen
KeywordRows file_get_keywords();         // zrnFileGetLine and zrnFileGetChar
KeywordRows file_put_keywords();         // zrnFilePutLine and zrnFilePutChar
KeywordRows file_close_keywords();       // zrnFileClose
KeywordRows file_delete_keywords();      // zrnFileDelete
KeywordRows file_move_keywords();        // zrnFileCopy and zrnFileRename
KeywordRows profile_keywords();          // zrnGetProfile and zrnPutProfile
KeywordRows run_keywords();              // zrnRun
KeywordRows socket_open_keywords();      // zrnSocketOpen
KeywordRows socket_close_keywords();     // zrnSocketClose
KeywordRows socket_text_keywords(bool receive);  // zrnSocketSendText, zrnSocketRcvText
KeywordRows cookie_keywords();           // zrnCookie
KeywordRows eval_keywords();             // zrnEval
KeywordRows check_keywords();            // zrnCheck
KeywordRows ini_refresh_keywords();      // zrnIniRefresh
KeywordRows include_keywords();          // zrnInclude

// The row of rows that token names (case ignored), or null.
const KeywordRow* find_keyword_row(const KeywordRows& rows, const char* token);

// The buffer the interpreter reads the row's value into.
inline int32_t head_value_size(const KeywordRow& row) {
  return row.head_size > 0 ? row.head_size : row.value_size;
}

}  // namespace zrn
