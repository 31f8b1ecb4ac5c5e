// Checks of the variable, header, program and include tags: zrnSet,
// zrnLocation, zrnVarExistCheck (fixed token sequences), zrnCookie, zrnRun
// (reported keywords), zrnEval, zrnCheck and zrnInclude (silent).
#include <iterator>

#include "lang/check_internal.h"

namespace zrn {
namespace {

constexpr int8_t kNoSlot = -1;

constexpr SequenceStep kSetSteps[] = {
    {StepKind::kPart, ReadAs::kValue, StepTest::kVariable, nullptr,
     "%d: Missing variable in zrnSet\n", "%d: Syntax error with the variable in zrnSet\n"},
    {StepKind::kPart, ReadAs::kValue, StepTest::kEquals, nullptr,
     "%d: Missing keyword = in zrnSet\n", "%d: No = in zrnSet\n"},
    {StepKind::kPart, ReadAs::kSignedValue, StepTest::kExpression, nullptr,
     "%d: Missing expression after = in zrnSet\n",
     "%d: Syntax error with the expression after = in zrnSet\n"},
    {StepKind::kCloseQuietLess, ReadAs::kToken, StepTest::kNone, nullptr,
     "%d: Missing > in zrnSet\n", "%d: No > in zrnSet\n"},
};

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

constexpr SequenceStep kVarExistSteps[] = {
    {StepKind::kPart, ReadAs::kValue, StepTest::kNone, nullptr,
     "%d: Missing parameter in zrnVarExistCheck\n", nullptr},
    {StepKind::kCloseQuietLess, ReadAs::kValue, StepTest::kNone, nullptr,
     "%d: Missing > in zrnVarExistCheck\n", "%d: No > in zrnVarExistCheck\n"},
};

// ---- zrnCookie ------------------------------------------------------------

#define COOKIE_ROW(K, slot)                                                                   \
  {K, false, true, ReadAs::kValue, kTokenBufferSize, ValueTest::kExpression,                  \
   "%d: Missing = after keyword " K " in ZrnCookie\n", "%d: No = after keyword " K " in ZrnCookie\n", \
   "%d: Missing " K " expression after = in ZrnCookie\n",                                     \
   "%d: Syntax error with " K " expression in ZrnCookie\n", slot}

constexpr KeywordRow kCookieRows[] = {
    {"Secure", true, false, ReadAs::kToken, kTokenBufferSize, ValueTest::kNone, nullptr, nullptr,
     nullptr, nullptr, kNoSlot},
    COOKIE_ROW("Name", 0),
    COOKIE_ROW("Value", 1),
    COOKIE_ROW("Expires", 2),
};
#undef COOKIE_ROW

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

constexpr KeywordTag kRunTag = {
    ReadAs::kToken, ReadAs::kToken, "%d: Inproper end of zrnRun\n",
    OnLess::kEndsTag, nullptr,
    OnUnknown::kSay, "%d: Illegal symbol %s in zrnRun\n",
    kRunRows, static_cast<int32_t>(std::size(kRunRows)), 0, nullptr,
};

// ---- zrnEval, zrnCheck --------------------------------------------------------

#define SILENT_ROW(K) \
  {K, false, false, ReadAs::kValue, kTokenBufferSize, ValueTest::kNone, nullptr, nullptr, nullptr, nullptr, kNoSlot}

constexpr KeywordRow kEvalRows[] = {
    SILENT_ROW("CodeVar"),
    SILENT_ROW("CodeFile"),
    SILENT_ROW("Ret"),
};
#undef SILENT_ROW

constexpr KeywordTag kEvalTag = {
    ReadAs::kToken, ReadAs::kToken, nullptr, OnLess::kUnknown, nullptr, OnUnknown::kSkip, nullptr,
    kEvalRows, static_cast<int32_t>(std::size(kEvalRows)), 0, nullptr,
};

}  // namespace

bool check_tag_zrnset(Scan& s) { return run_sequence(s, kSetSteps, std::size(kSetSteps)); }

bool check_tag_zrnlocation(Scan& s) {
  return run_sequence(s, kLocationSteps, std::size(kLocationSteps));
}

bool check_tag_zrnvarexistcheck(Scan& s) {
  return run_sequence(s, kVarExistSteps, std::size(kVarExistSteps));
}

bool check_tag_zrncookie(Scan& s) { return run_keyword_loop(s, kCookieTag, tag_name(TagId::kCookie)); }

KeywordRows run_keywords() { return {kRunRows, static_cast<int32_t>(std::size(kRunRows))}; }

bool check_tag_zrnrun(Scan& s) { return run_keyword_loop(s, kRunTag, tag_name(TagId::kRun)); }

bool check_tag_zrneval_zrncheck(Scan& s) { return run_keyword_loop(s, kEvalTag, tag_name(TagId::kEval)); }

bool check_tag_zrninclude(Scan& s) {
  char token[kTokenBufferSize];
  checker_next_token(s, token);
  if (!same_word(token, "Template")) return false;
  checker_next_token(s, token);  // the "="
  checker_next_value(s, token, kTokenBufferSize);
  return checker_next_token(s, token) != kTokEnd;
}

}  // namespace zrn
