// Checks of the database and output tags: zrnDbQuery, zrnDbQueryMore,
// zrnDbInsert, zrnDbUpdate, the zrnDbTransaction body, zrnPrint and zrnMail
// with their bodies, zrnPrintTable with its body and its zrnPrintTableCol
// tags.
#include <cstring>
#include <iterator>

#include "base/text.h"
#include "lang/check_internal.h"

namespace zrn {
namespace {

// A slot is the number of a keyword's bit in its tag's mask of required keywords. The tags here
// have the mask 0, so their rows carry no slot and a head without any of the keywords is not an
// error for that reason.
constexpr int8_t kNoSlot = -1;

// ---- zrnDbQuery ----------------------------------------------------------

#define QUERY_ROW(K, reader, size, test, field, setter_reads)                           \
  {K, false, true, reader, size, test, "%d: Missing = after " K " in zrnQuery\n", \
   "%d: No = after " K " in zrnQuery\n", "%d: Missing " K " parameter after = in zrnQuery\n", \
   "%d: Syntax error with the " K " parameter in zrnQuery\n", kNoSlot, field_of(DbQueryKeyword::field), \
   false, 0, setter_reads}

// The interpreter reads what follows MaxRows itself.
constexpr KeywordRow kQueryRows[] = {
    {"Debug", true, false, ReadAs::kValue, kTokenBufferSize, ValueTest::kNone, nullptr, nullptr,
     nullptr, nullptr, kNoSlot, field_of(DbQueryKeyword::kDebug)},
    QUERY_ROW("Name", ReadAs::kValue, kTokenBufferSize, ValueTest::kExpression, kName, false),
    QUERY_ROW("DataSource", ReadAs::kValue, kTokenBufferSize, ValueTest::kExpression, kDataSource, false),
    QUERY_ROW("Sql", ReadAs::kValue, kSqlValueSize, ValueTest::kNone, kSql, false),
    QUERY_ROW("MaxRows", ReadAs::kSignedValue, kTokenBufferSize, ValueTest::kExpression, kMaxRows, true),
};
#undef QUERY_ROW

// The texts name zrnQuery outright, so the %s in the unknown-symbol text is the symbol and not the
// tag. The row count comes from std::size, so a new row needs no second change here.
constexpr KeywordTag kQueryTag = {
    ReadAs::kValue, ReadAs::kValue, "%d: Missing > in zrnQuery\n",
    OnLess::kEndsTagSaid, "%d: Inproper end of zrnQuery\n",
    OnUnknown::kSay, "%d: Illegal symbol %s in zrnQuery\n",
    kQueryRows, static_cast<int32_t>(std::size(kQueryRows)), 0, nullptr,
};

// ---- zrnDbInsert, zrnDbUpdate ---------------------------------------------

// The interpreter reads every value of these heads into 2,048 characters
// (FormFields may list many columns); the checker reads FormFields as far.
constexpr int32_t kDmlHeadSize = 2048;

// K must be a string literal, since the texts are joined at compile time: "TableName" gives "%d:
// No = after keyword TableName in %s\n". The four texts stand for a missing "=", another symbol in
// its place, a missing value and a value that fails its test. The remaining %s is the tag name, as
// two tags share these rows. size is what the checker reads; the last member is the interpreter's
// size.
#define DML_ROW(K, size, field)                                                         \
  {K, false, true, ReadAs::kValue, size, ValueTest::kExpression,                        \
   "%d: Missing = after keyword " K " in %s\n", "%d: No = after keyword " K " in %s\n", \
   "%d: Missing " K " expression after = in %s\n",                                      \
   "%d: Syntax error with " K " expression in %s\n", kNoSlot, field_of(DmlKeyword::field), false, \
   kDmlHeadSize}

constexpr KeywordRow kDmlRows[] = {
    DML_ROW("DataSource", kTokenBufferSize, kDataSource),
    DML_ROW("TableName", kTokenBufferSize, kTableName),
    DML_ROW("TableOwner", kTokenBufferSize, kTableOwner),
    DML_ROW("TableQualifier", kTokenBufferSize, kTableQualifier),
    DML_ROW("FormFields", kDmlHeadSize, kFormFields),
};
#undef DML_ROW

// A "<" inside the head counts as an unknown symbol here, so it gets the "Illegal symbol" text
// rather than one of its own. In zrnDbQuery and the print tags it ends the tag instead.
constexpr KeywordTag kDmlTag = {
    ReadAs::kValue, ReadAs::kValue, "%d: Inproper end of %s\n",
    OnLess::kUnknown, nullptr,
    OnUnknown::kSayThenReadAsToken, "%d: Illegal symbol %s in %s\n",
    kDmlRows, static_cast<int32_t>(std::size(kDmlRows)), 0, nullptr,
};

// ---- zrnDbQueryMore -------------------------------------------------------

constexpr KeywordRow kQueryMoreRows[] = {
    {"Sql", false, false, ReadAs::kValue, kLongValueSize, ValueTest::kNone, nullptr, nullptr,
     nullptr, nullptr, kNoSlot, field_of(DbQueryMoreKeyword::kSql)},
};

// Without any texts this check reports nothing itself: unknown tokens and "<" are skipped, and a
// missing Sql passes.
constexpr KeywordTag kQueryMoreTag = {
    ReadAs::kToken, ReadAs::kToken, nullptr, OnLess::kUnknown, nullptr, OnUnknown::kSkip, nullptr,
    kQueryMoreRows, static_cast<int32_t>(std::size(kQueryMoreRows)), 0, nullptr,
};

// ---- zrnPrint, zrnMail ----------------------------------------------------

// The interpreter reads every value of these heads into 4,096 characters,
// MaxRows into 1,024.
constexpr int32_t kPrintHeadSize = 4096;

// m2 is a parameter because Group words the case of a wrong symbol after the keyword differently;
// the other rows pass the NO_EQUALS text, which also serves as their first message. size is the
// interpreter's size: MaxRows passes 0, as it is not read into kPrintHeadSize characters.
#define PRINT_ROW(K, reader, m2, field, size)                                           \
  {K, false, true, reader, kTokenBufferSize, ValueTest::kExpression,                     \
   "%d: No = after keyword " K " in %s\n", m2, "%d: No " K " parameter after = in %s\n", \
   "%d: Syntax error with the " K " expression in %s\n", kNoSlot, field_of(PrintKeyword::field), false, size}
#define NO_EQUALS(K) "%d: No = after keyword " K " in %s\n"
// Texts the interpreter takes as they are (paths, a password, words with
// #...# in them): not tested as expressions. any_equals: the interpreter
// does not look at the token in the place of "=".
#define PRINT_TEXT_ROW(K, field, any)                                                             \
  {K, false, true, ReadAs::kValue, kTokenBufferSize, ValueTest::kNone, NO_EQUALS(K), NO_EQUALS(K), \
   "%d: No " K " parameter after = in %s\n", "%d: Syntax error with the " K " expression in %s\n", \
   kNoSlot, field_of(PrintKeyword::field), any, kPrintHeadSize}

// Query is written out because its third text, "No parameter after =", leaves out the keyword,
// which PRINT_ROW would always put in. The other texts follow the macro's pattern.
constexpr KeywordRow kPrintRows[] = {
    {"Query", false, true, ReadAs::kValue, kTokenBufferSize, ValueTest::kExpression,
     NO_EQUALS("Query"), NO_EQUALS("Query"), "%d: No parameter after = in %s\n",
     "%d: Syntax error with the Query expression in %s\n", kNoSlot, field_of(PrintKeyword::kQuery), false,
     kPrintHeadSize},
    PRINT_ROW("MaxRows", ReadAs::kSignedValue, NO_EQUALS("MaxRows"), kMaxRows, 0),
    PRINT_ROW("Group", ReadAs::kValue, "%d: Inproper symbol after keyword Group in %s\n", kGroup, kPrintHeadSize),
    PRINT_ROW("To", ReadAs::kValue, NO_EQUALS("To"), kTo, kPrintHeadSize),
    PRINT_ROW("From", ReadAs::kValue, NO_EQUALS("From"), kFrom, kPrintHeadSize),
    PRINT_ROW("Subject", ReadAs::kValue, NO_EQUALS("Subject"), kSubject, kPrintHeadSize),
    PRINT_ROW("CC", ReadAs::kValue, NO_EQUALS("CC"), kCc, kPrintHeadSize),
    PRINT_ROW("Type", ReadAs::kValue, NO_EQUALS("Type"), kType, kPrintHeadSize),
    PRINT_TEXT_ROW("Attach", kAttach, false),
    PRINT_TEXT_ROW("SendMode", kSendMode, false),
    PRINT_TEXT_ROW("File", kFile, false),
    PRINT_TEXT_ROW("Password", kPassword, true),
    PRINT_TEXT_ROW("PreFormat", kPreFormat, true),
    PRINT_TEXT_ROW("HTMLFormat", kHtmlFormat, true),
};
#undef PRINT_ROW
#undef PRINT_TEXT_ROW
#undef NO_EQUALS

// One table serves both tags, so mail keywords such as To or Subject are accepted in a zrnPrint
// head as well. The messages tell the two apart only by the name handed to run_keyword_loop.
constexpr KeywordTag kPrintTag = {
    ReadAs::kToken, ReadAs::kToken, "%d: Inproper end of %s\n",
    OnLess::kEndsTag, nullptr,
    OnUnknown::kSay, "%d: Unknow symbol %s in %s\n",
    kPrintRows, static_cast<int32_t>(std::size(kPrintRows)), 0, nullptr,
};

// ---- zrnPrintTable, zrnPrintTableCol ---------------------------------------

#define FLAG_ROW(K, field)                                                                            \
  {K, true, false, ReadAs::kToken, kTokenBufferSize, ValueTest::kNone, nullptr, nullptr, nullptr, nullptr, \
   kNoSlot, field_of(PrintTableKeyword::field)}
// Takes the missing-value text as an argument so that HeaderLines can bring its own; TABLE_ROW
// builds that text from K for the others. The tag name is fixed in the texts, so no %s is left to
// fill.
#define TABLE_ROW_M3(K, reader, m3, field)                                                  \
  {K, false, true, reader, kTokenBufferSize, ValueTest::kExpression,                        \
   "%d: Missing = after keyword " K " in ZrnPrintTable\n",                                  \
   "%d: Inproper symbol after keyword " K " in ZrnPrintTable\n", m3,                        \
   "%d: Syntax error with " K " expression in ZrnPrintTable\n", kNoSlot, field_of(PrintTableKeyword::field)}
#define TABLE_ROW(K, reader, field) \
  TABLE_ROW_M3(K, reader, "%d: Missing " K " expression in ZrnPrintTable\n", field)
// Texts the interpreter takes as they are (a path, a password, a
// delimiter): not tested as expressions.
#define TABLE_TEXT_ROW(K, field, any)                                                        \
  {K, false, true, ReadAs::kValue, kTokenBufferSize, ValueTest::kNone,                       \
   "%d: Missing = after keyword " K " in ZrnPrintTable\n",                                  \
   "%d: Inproper symbol after keyword " K " in ZrnPrintTable\n",                            \
   "%d: Missing " K " expression in ZrnPrintTable\n",                                       \
   "%d: Syntax error with " K " expression in ZrnPrintTable\n", kNoSlot, field_of(PrintTableKeyword::field), \
   any}

// The three flag rows stand alone: the keyword is the whole setting, with no "=" or value after
// it, which is why they carry no texts. The other rows need both.
constexpr KeywordRow kTableRows[] = {
    FLAG_ROW("HTMLTable", kHtmlTable),
    FLAG_ROW("Border", kBorder),
    FLAG_ROW("ColHeaders", kColHeaders),
    TABLE_ROW("Query", ReadAs::kValue, kQuery),
    TABLE_ROW("MaxRows", ReadAs::kSignedValue, kMaxRows),
    TABLE_ROW("ColSpacing", ReadAs::kSignedValue, kColSpacing),
    TABLE_ROW_M3("HeaderLines", ReadAs::kSignedValue,
                 "%d: Missing HeaderLInes expression in ZrnPrintTable\n", kHeaderLines),
    TABLE_ROW("WidthStyle", ReadAs::kSignedValue, kWidthStyle),
    TABLE_TEXT_ROW("File", kFile, false),
    TABLE_TEXT_ROW("Password", kPassword, true),
    TABLE_TEXT_ROW("Delimiter", kDelimiter, true),
};
#undef FLAG_ROW
#undef TABLE_ROW
#undef TABLE_ROW_M3
#undef TABLE_TEXT_ROW

constexpr KeywordTag kTableTag = {
    ReadAs::kToken, ReadAs::kToken, "%d: Inproper end of zrnPrintTable\n",
    OnLess::kEndsTag, nullptr,
    OnUnknown::kSay, "%d: Unknow symbol %s\n",
    kTableRows, static_cast<int32_t>(std::size(kTableRows)), 0, nullptr,
};

// test and any vary for the sake of Align: its value may be a bare identifier as well as an
// expression, so Align=Right passes, while a bare word gets no such allowance in the other three
// rows.
#define COL_ROW(K, reader, test, field, any)                                              \
  {K, false, true, reader, kTokenBufferSize, test, "%d: Missing = after keyword " K " in ZrnCol\n", \
   "%d: Inproper symbol after keyword " K " in ZrnCol\n", "%d: Missing " K " expression in ZrnCol\n", \
   "%d: Syntax error with " K " expression in ZrnCol\n", kNoSlot, field_of(PrintTableColKeyword::field), any}

// Align: the interpreter does not look at the token in the place of "=".
constexpr KeywordRow kColumnRows[] = {
    COL_ROW("Width", ReadAs::kSignedValue, ValueTest::kExpression, kWidth, false),
    COL_ROW("Text", ReadAs::kValue, ValueTest::kExpression, kText, false),
    COL_ROW("Header", ReadAs::kValue, ValueTest::kExpression, kHeader, false),
    COL_ROW("Align", ReadAs::kValue, ValueTest::kExpressionOrIdentifier, kAlign, true),
};
#undef COL_ROW

constexpr KeywordTag kColumnTag = {
    ReadAs::kValue, ReadAs::kToken, "%d: Inproper end of ZrnCol\n",
    OnLess::kEndsTag, nullptr,
    OnUnknown::kSay, "%d: Unknow symbol %s\n",
    kColumnRows, static_cast<int32_t>(std::size(kColumnRows)), 0, nullptr,
};

// Both tags count as one kind, so the body check needs a single depth for them: either opening
// name raises it and either closing name lowers it.
bool is_print_or_mail(const char* name) {
  TagId id = find_tag(name);
  return id == TagId::kPrint || id == TagId::kMail;
}

// tmplcheck's extra check of a print or mail body token: the line of a
// #...# that is no expression is echoed, without a message. The body's
// other tokens are page text, printed as they stand: a "(" or a quote in
// "#n# book(s) found" is no expression and no error either.
void check_body_expression(Scan& s, const char* token) {
  if (!s.ck.check_body_expressions || token[0] != '#') return;
  if (!is_valid_expression(s, token)) echo_source_line(s);
}

}  // namespace

// These functions hand out the very rows the checks use, so a keyword added to a table reaches
// both. The pointer leads to static storage: it stays valid for the whole run and must not be
// freed.
KeywordRows db_query_keywords() { return {kQueryRows, static_cast<int32_t>(std::size(kQueryRows))}; }
KeywordRows db_query_more_keywords() {
  return {kQueryMoreRows, static_cast<int32_t>(std::size(kQueryMoreRows))};
}
KeywordRows print_table_keywords() { return {kTableRows, static_cast<int32_t>(std::size(kTableRows))}; }
KeywordRows print_table_col_keywords() { return {kColumnRows, static_cast<int32_t>(std::size(kColumnRows))}; }
KeywordRows print_keywords() { return {kPrintRows, static_cast<int32_t>(std::size(kPrintRows))}; }
KeywordRows dml_keywords() { return {kDmlRows, static_cast<int32_t>(std::size(kDmlRows))}; }

bool check_tag_zrndbquery(Scan& s) { return run_keyword_loop(s, kQueryTag, tag_name(TagId::kDbQuery)); }

// The caller passes the name because the two tags share one table; it fills the %s that tells the
// user which tag was wrong.
bool check_tag_zrndbinsert_zrndbupdate(Scan& s, const char* name) {
  return run_keyword_loop(s, kDmlTag, name);
}

bool check_tag_zrndbquerymore(Scan& s) {
  return run_keyword_loop(s, kQueryMoreTag, tag_name(TagId::kDbQueryMore));
}

bool check_tag_zrnmail_zrnprint(Scan& s, const char* name) {
  return run_keyword_loop(s, kPrintTag, name);
}

bool check_tag_zrnprinttable(Scan& s) { return run_keyword_loop(s, kTableTag, tag_name(TagId::kPrintTable)); }

bool check_tag_zrnprinttablecol(Scan& s) {
  return run_keyword_loop(s, kColumnTag, tag_name(TagId::kPrintTableCol));
}

bool check_tag_zrndbtransaction(Scan& s) {
  char token[kTokenBufferSize];
  if (checker_next_token(s, token) == kTokEnd) {
    report(s, "%d: Missing > in zrnTransaction\n");
    return false;
  }
  // A wrong symbol before ">" is reported but does not stop the check: the body is still scanned,
  // so later errors show up in the same run. Only the end of the text returns early, as there is
  // no body left to look at.
  if (std::strcmp(token, ">") != 0) {
    report(s, "%d: In proper end of zrnTransaction\n");
    is_tag_end(s, token);
  }
  return check_block_zrndbtransaction(s);
}

namespace {

// A nested zrnDbTransaction tag in a transaction body, after its name.
Nested nested_transaction(Scan& s) {
  char token[kTokenBufferSize];
  if (read_body_token(s, token) == kTokEnd) {
    report(s, "%d: Missing > in zrnTransaction\n");
    return Nested::kTextEnded;
  }
  if (std::strcmp(token, ">") != 0) {
    report(s, "%d: Inproper end of zrnTransaction\n");
    // Given back so that the body scan sees it. In "<zrnDbTransaction <zrnPrint" the second "<"
    // would otherwise be lost and the print tag taken for page text.
    unread_token(s, token);
  }
  return Nested::kOpened;
}

// The hook nested_transaction handles the head of an inner transaction. Unlike the outer tag's
// check it does not start a body scan of its own; it only says whether the tag opened or the text
// ended.
constexpr LoopBody kTransactionBody = {
    TagId::kDbTransaction, nested_transaction, "%d: Missing > in /zrnTransaction\n",
    "%d: Inproper ending of /zrnTransaction\n",
    "%d: Unbalanced zrnTransaction and /zrnTransaction\n", true, nullptr,
};

}  // namespace

// The transaction body is page text: read raw, its tags in expression mode.
bool check_block_zrndbtransaction(Scan& s) { return scan_loop_body(s, kTransactionBody); }

// The print and mail bodies keep expression mode: their #...# are
// evaluated for every row.
bool check_block_zrnmail_zrnprint(Scan& s, const char* name) {
  char token[kTokenBufferSize];
  char next[kTokenBufferSize];
  // Set when token already holds the next token to look at, so the loop must not read over it. For
  // "<<zrnPrint" the second "<" is moved into token, and the next round finds the tag behind it.
  bool pending = false;
  // Counts the print and mail tags opened inside this body; the tag whose body this is was opened
  // by the caller and is not counted. With one nested tag the depth goes 0, 1, 0 and then -1 at
  // the body's own closing tag, which ends the check.
  int depth = 0;
  for (;;) {
    if (!pending && checker_next_value(s, token, kTokenBufferSize) == kTokEnd) break;
    pending = false;
    if (std::strcmp(token, "<") != 0) {
      check_body_expression(s, token);
      continue;
    }
    if (checker_next_value(s, next, kTokenBufferSize) == kTokEnd) break;
    if (std::strcmp(next, "/") == 0) {
      if (checker_next_value(s, next, kTokenBufferSize) == kTokEnd) break;
      if (!is_print_or_mail(next)) {
        // The closing name of another tag is no end of this body. Its name takes the place of "<"
        // and is looked at as an ordinary token, so "</b>" goes on with "b".
        text_copy(token, next);
        pending = true;
        continue;
      }
      // Lowered before the ">" is read, so that the test after the loop can tell a text that ended
      // in this body's own closing tag from one that ended in a nested one.
      --depth;
      if (checker_next_value(s, next, kTokenBufferSize) == kTokEnd) {
        report(s, "%d: Missing > in /%s\n", name);
        break;
      }
      if (std::strcmp(next, ">") != 0) {
        report(s, "%d: Inproper end of /%s\n", name);
        unread_token(s, next);
      }
      if (depth < 0) return true;
    } else if (is_print_or_mail(next)) {
      // A nested head that fails ends the whole check at once, without the "Unbalanced" text
      // below. The depth rises only once the head has passed.
      if (!check_tag_zrnmail_zrnprint(s, next)) return false;
      ++depth;
    } else if (has_tag_prefix(next)) {
      // The result is not looked at: whatever another tag's check returns, the search for the
      // closing tag goes on from where it stopped.
      check_tag(s, next);
    } else {
      text_copy(token, next);
      pending = true;
    }
  }
  // "Missing >" has been reported by then, so no second message follows. If the text ends in a
  // nested closing tag instead, the depth is still 0 or more and "Unbalanced" is reported too.
  if (depth < 0) return false;  // the text ended right after a closing name
  report(s, "%d: Unbalanced %s and /%s\n", name, name);
  return false;
}

// The table body holds the column tags; nothing else in it is checked.
bool check_block_zrnprinttable(Scan& s) {
  char token[kTokenBufferSize];
  char next[kTokenBufferSize];
  // An empty body goes straight to the "Unbalanced" report, as does every break in the loop.
  if (checker_next_value(s, token, kTokenBufferSize) != kTokEnd) {
    for (;;) {
      if (std::strcmp(token, "<") != 0) {
        // Page text is passed over with the token reader; the value reader is used after "<" and
        // after a column tag. The choice of reader decides how the text is cut, so the two cannot
        // simply be swapped.
        if (checker_next_token(s, token) == kTokEnd) break;
        continue;
      }
      if (checker_next_value(s, next, kTokenBufferSize) == kTokEnd) break;
      if (find_tag(next) == TagId::kPrintTableCol) {
        if (!check_tag_zrnprinttablecol(s)) return false;
        if (checker_next_value(s, token, kTokenBufferSize) == kTokEnd) break;
        continue;
      }
      if (std::strcmp(next, "/") == 0) {
        if (checker_next_token(s, next) == kTokEnd) break;
        // There is no depth here: the first closing zrnPrintTable ends the body, whether or not
        // another opening one stood inside it.
        if (find_tag(next) == TagId::kPrintTable) {
          if (checker_next_token(s, next) == kTokEnd) {
            report(s, "%d: Missing > in /zrnCol\n");
            return false;
          }
          if (std::strcmp(next, ">") != 0) {
            report(s, "%d: Inproper end of /zrnCol\n");
            unread_token(s, next);
          }
          return true;
        }
      }
      // What followed "<" becomes the current token, so a second "<" directly after the first can
      // still open a column tag. After "</" of another tag, next holds the name read last, and
      // "</b>" goes on with "b".
      text_copy(token, next);
    }
  }
  report(s, "%d: Unbalanced zrnPrintTable and /zrnPrintTable\n");
  return false;
}

}  // namespace zrn
