// What the checker's files share: the scan record, the marked token
// readers, message output with the echo of source lines, the small tests,
// the table-driven engines (keyword loops, fixed token sequences, and the
// scan of a block body up to its closing tag) and the per-tag checks.
// Internal to lang/.
//
// Every read of a check goes through the marked readers, so the parser's
// token start position and line always describe the token read last: the
// echo and the line number of a message come from there.
#pragma once

#include <cstdint>

#include "lang/checker.h"
#include "lang/keywords.h"
#include "lang/parser.h"
#include "lang/tags.h"

namespace zrn {

// One scan: the checker, the parser over the text, and the text.
struct Scan {
  Checker& ck;
  Parser& p;
  const char* text;
  Source src;
};

// Marked readers: record the token start, then read. Values keep their
// quotes. 0 at the end of the text.
int checker_next_token(Scan& s, char* out);
int checker_next_value(Scan& s, char* out, int32_t size);
int checker_next_signed_value(Scan& s, char* out, int32_t size);

// Reads a token of a block body as the interpreter reads page text (raw);
// the body's tags are then checked in expression mode.
int read_body_token(Scan& s, char* out);

// Writes a text as it is (the file driver's messages, without a line).
void checker_write(Checker& ck, const char* text);

// Writes the source line of the token read last, once per line and run.
void echo_source_line(Scan& s);
// Echo, then the message: format has "%d" (the line) and up to two "%s".
void report(Scan& s, const char* format, const char* a = "", const char* b = "");
// The message without echo.
void report_no_echo(Scan& s, const char* format, const char* a = "", const char* b = "");

// Pushes the token read last back, so that it is read again.
void unread_token(Scan& s, const char* token);
// ">" ends the tag; "<" begins the next one and is pushed back.
bool is_tag_end(Scan& s, const char* token);
bool is_valid_expression(const Scan& s, const char* value);
bool is_variable_reference(const char* value);
// A zrnSet target: #name#, or an element #name[index]# (index a valid
// expression) or the whole list #name[]#. The bare forms are not.
bool is_set_target(const Scan& s, const char* value);
bool same_word(const char* a, const char* b);  // ASCII case ignored


// Dispatches a tag name (read last) to its check.
bool check_tag(Scan& s, const char* name);

// ---- Keyword loops -------------------------------------------------------

enum class OnLess : uint8_t {
  kEndsTag,       // pushed back for the caller's scan; the check succeeds
  kEndsTagSaid,   // the same, after a message written without echo
  kUnknown,       // an unknown token like any other
};
enum class OnUnknown : uint8_t {
  kSay,                  // message naming the token; the loop goes on
  kSayThenReadAsToken,   // the same; the next keyword is read as a token
  kSkip,                 // passed over without a message
};

constexpr int kMaxKeywordSlots = 8;

// A tag checked as keywords in any order up to ">".
struct KeywordTag {
  ReadAs keyword_reader;     // kToken, or kValue (1,024)
  ReadAs equals_reader;      // the token in the place of "="
  const char* m0;            // the text ends where a keyword belongs; null: silent
  OnLess on_less;
  const char* less_message;  // for kEndsTagSaid
  OnUnknown on_unknown;
  const char* unknown_message;  // "%s" the token, "%s" the tag name
  const KeywordRow* rows;
  int32_t row_count;
  uint8_t required_slots;    // slots that must hold a value at ">"
  const char* missing_message;  // said at ">" when one is empty (check true);
                                // null: the check fails silently instead
};

// Runs the keyword loop; messages receive tag_name for their "%s".
bool run_keyword_loop(Scan& s, const KeywordTag& tag, const char* tag_name);

// ---- Fixed token sequences -----------------------------------------------

enum class StepKind : uint8_t {
  kPart,            // a token tested as `test`; a wrong one is said and stands in
  kCloseQuietLess,  // ">" true; "<" pushed back, true; else said, true
  kCloseConsume,    // ">" true; else said (the token is consumed), true
  kCloseSaid,       // ">" true; else said, a "<" pushed back, true
  kCloseOrWord,     // ">" true; `expect` goes on; else as kCloseSaid
};
enum class StepTest : uint8_t { kNone, kVariable, kSetTarget, kEquals, kExpression, kWord };

struct SequenceStep {
  StepKind kind;
  ReadAs reader;       // values read into 1,024 characters
  StepTest test;
  const char* expect;  // the word for kWord and kCloseOrWord
  const char* end_message;    // the text ends here: the check fails
  const char* wrong_message;
};

// ended (when given) tells whether a step ended the tag, the last one or
// one before it (a ">" or "<" in a part's place).
bool run_sequence(Scan& s, const SequenceStep* steps, int32_t count, bool* ended = nullptr);

// ---- Block bodies ----------------------------------------------------------

// What a nested opening tag of a body's own kind gave.
enum class Nested : uint8_t {
  kOpened,     // a level more: the depth rises
  kFailed,     // the body fails
  kTextEnded,  // the text ended inside it: the body is unbalanced
};

// A body read as page text up to "<" "/" name ">", counting nested tags of
// its own kind and handing every other zrn tag to check_tag (a failing one
// ends the body). The while, for, select and transaction bodies.
struct LoopBody {
  TagId tag;
  Nested (*nested)(Scan& s);        // a nested tag of this kind, after its name
  const char* close_end_message;    // the text ends after the closing name
  const char* close_wrong_message;  // the closing name is not followed by ">"
  const char* unbalanced_message;
  bool unbalanced_echo;
  // Tags of the body other than its own (zrnCase, zrnCaseElse). Returns 1
  // handled, 0 the body fails, -1 not such a tag.
  int (*own_tag)(Scan& s, const char* name);
};

bool scan_loop_body(Scan& s, const LoopBody& body);

// ---- Per-tag checks ------------------------------------------------------

// Database and output tags.
bool check_tag_zrndbquery(Scan& s);
bool check_tag_zrndbinsert_zrndbupdate(Scan& s, const char* name);
bool check_tag_zrndbquerymore(Scan& s);
bool check_tag_zrndbtransaction(Scan& s);  // the ">" and the body
bool check_block_zrndbtransaction(Scan& s);
bool check_tag_zrnmail_zrnprint(Scan& s, const char* name);
bool check_block_zrnmail_zrnprint(Scan& s, const char* name);
bool check_tag_zrnprinttable(Scan& s);
bool check_block_zrnprinttable(Scan& s);
bool check_tag_zrnprinttablecol(Scan& s);

// Control-flow tags.
bool check_tag_zrnif(Scan& s);
bool check_tag_zrnwhile(Scan& s);
bool check_tag_zrnselectcase(Scan& s);
bool check_tag_zrncase(Scan& s);
bool check_tag_zrnfor(Scan& s);
bool check_block_zrnif(Scan& s);
bool check_block_zrnwhile(Scan& s);
bool check_block_zrnfor(Scan& s);
bool check_block_zrnselectcase(Scan& s);

// Variable, header, program and include tags.
bool check_tag_zrnset(Scan& s);
bool check_tag_zrnlocation(Scan& s);
bool check_tag_zrncookie(Scan& s);
bool check_tag_zrnrun(Scan& s);
bool check_tag_zrneval(Scan& s);
bool check_tag_zrncheck(Scan& s);
bool check_tag_zrninirefresh(Scan& s);
bool check_tag_zrnvarexistcheck(Scan& s);
bool check_tag_zrninclude(Scan& s);

// File, profile and socket tags.
bool check_tag_zrnfileopen(Scan& s);
bool check_tag_zrnfilegetline(Scan& s);
bool check_tag_zrnfilegetchar(Scan& s);
bool check_tag_zrnfileput(Scan& s);
bool check_tag_zrnfileclose(Scan& s);
bool check_tag_zrnfiledelete(Scan& s);
bool check_tag_zrnfilecopy(Scan& s);
bool check_tag_zrnfilerename(Scan& s);
bool check_tag_zrnprofile(Scan& s);
bool check_tag_zrnsocketopen(Scan& s);
bool check_tag_zrnsocketclose(Scan& s);
bool check_tag_zrnsocketsendtext(Scan& s);
bool check_tag_zrnsocketrcvtext(Scan& s);

}  // namespace zrn
