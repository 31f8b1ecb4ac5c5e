// Checks of the variable, header, program and include tags: zrnSet,
// zrnLocation, zrnVarExistCheck (fixed token sequences), zrnCookie, zrnRun
// (reported keywords), zrnEval, zrnCheck, zrnIniRefresh and zrnInclude
// (silent).
#include <iterator>

#include "lang/check_internal.h"

namespace zrn {
namespace {

// Marks a row whose keyword is not tracked: the keyword loop records values only for slots from 0
// up.
constexpr int8_t kNoSlot = -1;

// For "#a# = 5>" the four steps take "#a#", "=", "5" and ">". If a "<" comes after the 5 instead,
// it is pushed back and the check is true without a message.
constexpr SequenceStep kSetSteps[] = {
    {StepKind::kPart, ReadAs::kValue, StepTest::kSetTarget, nullptr,
     "%d: Missing variable in zrnSet\n", "%d: Syntax error with the variable in zrnSet\n"},
    {StepKind::kPart, ReadAs::kValue, StepTest::kEquals, nullptr,
     "%d: Missing keyword = in zrnSet\n", "%d: No = in zrnSet\n"},
    {StepKind::kPart, ReadAs::kSignedValue, StepTest::kExpression, nullptr,
     "%d: Missing expression after = in zrnSet\n",
     "%d: Syntax error with the expression after = in zrnSet\n"},
    {StepKind::kCloseQuietLess, ReadAs::kToken, StepTest::kNone, nullptr,
     "%d: Missing > in zrnSet\n", "%d: No > in zrnSet\n"},
};

// The third step has no wrong message because kNone accepts what was read, so none can be needed;
// a real test there would need a text. The last step uses up whatever token it reads, even a "<".
constexpr SequenceStep kLocationSteps[] = {
    {StepKind::kPart, ReadAs::kValue, StepTest::kWord, "URL",
     "%d: Missing parameter after ZrnLocation\n", "%d: Keyword error in ZrnLocation\n"},
    {StepKind::kPart, ReadAs::kToken, StepTest::kEquals, nullptr,
     "%d: Missing = after keyword URL in ZrnLocation\n",
     "%d: No = after keyword URL in ZrnLocation\n"},
    {StepKind::kPart, ReadAs::kValue, StepTest::kNone, nullptr,
     "%d: Missing URL parameter afetr = in ZrnLocation\n", nullptr},
    {StepKind::kCloseConsume, ReadAs::kToken, StepTest::kNone, nullptr,
     "%d: Inproper end of ZrnLocation, Missing >\n", "%d: Inproper end of ZrnLocation >\n"},
};

// The parameter is not tested, so its wrong message may be null. The closing token is read as a
// value here, not as a plain token, and is then compared with ">" and "<".
constexpr SequenceStep kVarExistSteps[] = {
    {StepKind::kPart, ReadAs::kValue, StepTest::kNone, nullptr,
     "%d: Missing parameter in zrnVarExistCheck\n", nullptr},
    {StepKind::kCloseQuietLess, ReadAs::kValue, StepTest::kNone, nullptr,
     "%d: Missing > in zrnVarExistCheck\n", "%d: No > in zrnVarExistCheck\n"},
};

// ---- zrnCookie ------------------------------------------------------------

#define COOKIE_ROW(K, slot, field)                                                             \
  {K, false, true, ReadAs::kValue, kTokenBufferSize, ValueTest::kExpression,                  \
   "%d: Missing = after keyword " K " in ZrnCookie\n", "%d: No = after keyword " K " in ZrnCookie\n", \
   "%d: Missing " K " expression after = in ZrnCookie\n",                                     \
   "%d: Syntax error with " K " expression in ZrnCookie\n", slot, field_of(CookieKeyword::field)}

// The slots of Name and Value are the bits 0 and 1 of the mask in kCookieTag, so both must change
// together. Expires has a slot but no bit in the mask, and Secure is a flag that takes no "=" or
// value.
constexpr KeywordRow kCookieRows[] = {
    {"Secure", true, false, ReadAs::kToken, kTokenBufferSize, ValueTest::kNone, nullptr, nullptr,
     nullptr, nullptr, kNoSlot, field_of(CookieKeyword::kSecure)},
    COOKIE_ROW("Name", 0, kName),
    COOKIE_ROW("Value", 1, kValue),
    COOKIE_ROW("Expires", 2, kExpires),
};
#undef COOKIE_ROW

// With Name given and Value left out, ">" finds slot 0 filled and slot 1 empty; the missing
// message is written and the check is still true. Unknown words and "<" are passed over in
// silence, so the loop runs on to a ">" or the end of the text.
constexpr KeywordTag kCookieTag = {
    ReadAs::kToken, ReadAs::kToken, "%d: Inproper end of zrnCookie\n",
    OnLess::kUnknown, nullptr,
    OnUnknown::kSkip, nullptr,
    kCookieRows, static_cast<int32_t>(std::size(kCookieRows)),
    0x3,  // Name and Value
    "%d: Both Name and Value parameters must have values in ZrnCookie\n",
};

// ---- zrnRun -----------------------------------------------------------------

// The messages spell the keyword as `k`, which differs from the keyword.
// `field` is the keyword's number for the interpreter, or kNoField for a
// keyword only the checker knows (the interpreter passes over it).
#define RUN_ROW(K, k, reader, field)                                                      \
  {K, false, true, reader, kTokenBufferSize, ValueTest::kExpression,                      \
   "%d: Missing = after " K " in zrnRun\n", "%d: Without keyword = after " K " in zrnRun\n", \
   "%d: Missing " k " parameter after = in zrnRun\n",                                     \
   "%d: Syntax error with the " k " parameter in zrnRun\n", kNoSlot, field}
// Differs from RUN_ROW only in the two messages about "=", which spell the keyword as k too:
// InPara without its "=" is reported as inPara.
#define RUN_ROW2(K, k, reader, field)                                                     \
  {K, false, true, reader, kTokenBufferSize, ValueTest::kExpression,                      \
   "%d: Missing = after " k " in zrnRun\n", "%d: Without keyword = after " k " in zrnRun\n", \
   "%d: Missing " k " parameter after = in zrnRun\n",                                     \
   "%d: Syntax error with the " k " parameter in zrnRun\n", kNoSlot, field}

constexpr int8_t kNoField = -1;

// OutFile is checked as it always was, though the interpreter names the
// output file after ">" in the command line; OutVar and Password are the
// interpreter's own.
constexpr KeywordRow kRunRows[] = {
    RUN_ROW("Exe", "exe", ReadAs::kValue, field_of(RunKeyword::kExe)),
    RUN_ROW("Type", "type", ReadAs::kValue, field_of(RunKeyword::kType)),
    RUN_ROW2("InPara", "inPara", ReadAs::kValue, field_of(RunKeyword::kInPara)),
    RUN_ROW2("OutFile", "outFile", ReadAs::kValue, kNoField),
    RUN_ROW2("TimeOut", "timeOut", ReadAs::kSignedValue, field_of(RunKeyword::kTimeOut)),
    RUN_ROW2("OutVar", "outVar", ReadAs::kValue, field_of(RunKeyword::kOutVar)),
    RUN_ROW2("Password", "password", ReadAs::kValue, field_of(RunKeyword::kPassword)),
};
#undef RUN_ROW
#undef RUN_ROW2

// The mask of 0 makes no keyword required, so a ">" directly after the name passes and the null
// missing message is not used. A "<" ends the tag quietly. The unknown message has one "%s", which
// takes the token; the tag name passed after it is not printed.
constexpr KeywordTag kRunTag = {
    ReadAs::kToken, ReadAs::kToken, "%d: Inproper end of zrnRun\n",
    OnLess::kEndsTag, nullptr,
    OnUnknown::kSay, "%d: Illegal symbol %s in zrnRun\n",
    kRunRows, static_cast<int32_t>(std::size(kRunRows)), 0, nullptr,
};

// ---- zrnEval, zrnCheck, zrnIniRefresh, zrnInclude ------------------------------

#define SILENT_ROW(K, field)                                                                               \
  {K, false, false, ReadAs::kValue, kTokenBufferSize, ValueTest::kNone, nullptr, nullptr, nullptr, nullptr, \
   kNoSlot, field_of(field)}

constexpr KeywordRow kEvalRows[] = {
    SILENT_ROW("CodeVar", EvalKeyword::kCodeVar),
    SILENT_ROW("CodeFile", EvalKeyword::kCodeFile),
    SILENT_ROW("Ret", EvalKeyword::kRet),
};
constexpr KeywordRow kCheckRows[] = {
    SILENT_ROW("CodeVar", CheckKeyword::kCodeVar),
    SILENT_ROW("CodeFile", CheckKeyword::kCodeFile),
    SILENT_ROW("RetFile", CheckKeyword::kRetFile),
    SILENT_ROW("RetVar", CheckKeyword::kRetVar),
};
constexpr KeywordRow kIniRefreshRows[] = {SILENT_ROW("Password", IniRefreshKeyword::kPassword)};
// Not run through the keyword loop: check_tag_zrninclude only looks its first token up here, and
// include_keywords hands out the same rows.
constexpr KeywordRow kIncludeRows[] = {
    SILENT_ROW("Template", IncludeKeyword::kTemplate),
    SILENT_ROW("Script", IncludeKeyword::kScript),
    SILENT_ROW("Code", IncludeKeyword::kCode),
};
#undef SILENT_ROW

// A silent tag: tokens read one by one, unknown ones and "<" passed over.
#define SILENT_TAG(rows)                                                                          \
  {ReadAs::kToken, ReadAs::kToken, nullptr, OnLess::kUnknown, nullptr, OnUnknown::kSkip, nullptr, \
   rows, static_cast<int32_t>(std::size(rows)), 0, nullptr}

// The null end message makes the check fail without a word when the text ends. It fails in the
// same silent way when a known keyword is not followed by "=", while an unknown word is skipped
// and the loop goes on.
constexpr KeywordTag kEvalTag = SILENT_TAG(kEvalRows);
constexpr KeywordTag kCheckTag = SILENT_TAG(kCheckRows);
constexpr KeywordTag kIniRefreshTag = SILENT_TAG(kIniRefreshRows);
#undef SILENT_TAG

// N comes from the array itself, so the count follows when a row is added. The result points into
// the array and does not own it, so the rows must outlive it, as the constants at namespace scope
// do.
template <size_t N>
constexpr KeywordRows rows_of(const KeywordRow (&rows)[N]) {
  return {rows, static_cast<int32_t>(N)};
}

}  // namespace

// True unless the text ends before the tag does: wrong parts are reported by run_sequence but do
// not fail the check.
bool check_tag_zrnset(Scan& s) { return run_sequence(s, kSetSteps, std::size(kSetSteps)); }

bool check_tag_zrnlocation(Scan& s) {
  return run_sequence(s, kLocationSteps, std::size(kLocationSteps));
}

bool check_tag_zrnvarexistcheck(Scan& s) {
  return run_sequence(s, kVarExistSteps, std::size(kVarExistSteps));
}

bool check_tag_zrncookie(Scan& s) { return run_keyword_loop(s, kCookieTag, tag_name(TagId::kCookie)); }

// This and the functions below hand out the very rows the checks use, so a changed keyword, reader
// or size reaches the callers of these functions as well as the checks.
KeywordRows run_keywords() { return rows_of(kRunRows); }
KeywordRows cookie_keywords() { return rows_of(kCookieRows); }
KeywordRows eval_keywords() { return rows_of(kEvalRows); }
KeywordRows check_keywords() { return rows_of(kCheckRows); }
KeywordRows ini_refresh_keywords() { return rows_of(kIniRefreshRows); }
KeywordRows include_keywords() { return rows_of(kIncludeRows); }

bool check_tag_zrnrun(Scan& s) { return run_keyword_loop(s, kRunTag, tag_name(TagId::kRun)); }

// Uses silent rows: each known keyword must be followed by "=" and a value, but the value is not
// tested as an expression.
bool check_tag_zrneval(Scan& s) { return run_keyword_loop(s, kEvalTag, tag_name(TagId::kEval)); }
bool check_tag_zrncheck(Scan& s) { return run_keyword_loop(s, kCheckTag, tag_name(TagId::kCheck)); }
bool check_tag_zrninirefresh(Scan& s) {
  return run_keyword_loop(s, kIniRefreshTag, tag_name(TagId::kIniRefresh));
}

// Template, or its other spellings Script and Code.
bool check_tag_zrninclude(Scan& s) {
  char token[kTokenBufferSize];
  checker_next_token(s, token);
  // Only the first token is looked up, without regard to case. Another word there fails the check
  // with no message.
  if (find_keyword_row(rows_of(kIncludeRows), token) == nullptr) return false;
  checker_next_token(s, token);  // the "="
  // Token is used again for the value, so the keyword and the "=" are lost; neither is needed
  // after this point.
  checker_next_value(s, token, kTokenBufferSize);
  // One more token after the value is enough for success. It is not compared with ">", and no
  // message is written when the text ends.
  return checker_next_token(s, token) != kTokEnd;
}

}  // namespace zrn
