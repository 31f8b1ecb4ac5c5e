#include "lang/functions.h"

#include <vector>

#include "base/name_index.h"

namespace zrn {

// In dispatch order.
const FunctionDef kFunctionTable[] = {
    {"valuelist", 1, 1, true, false},
    {"quotedvaluelist", 1, 1, true, false},
    {"preservesinglequotes", 1, 1, true, false},
    {"URLEncodedFormat", 1, 1, true, false},
    {"DateFormat", 1, 1, true, false},
    {"TimeFormat", 1, 1, true, false},
    {"NumberFormat", 1, 1, true, false},
    {"DecimalFormat", 1, 1, true, false},
    {"CurrentDateTime", 0, 0, true, false},
    {"CurrentTime", 0, 0, true, false},
    {"CurrentDate", 0, 0, true, false},
    {"Rnd", 1, 1, true, false},
    {"DollarFormat", 1, 1, true, false},
    {"YesNoFormat", 1, 1, true, false},
    {"StripCR", 1, 1, true, false},
    {"StrReplace", 3, 4, true, false},
    {"Format", 1, 2, true, false},
    {"ParagraphFormat", 1, 1, true, false},
    {"HTMLCodeFormat", 1, 1, true, false},
    {"HTMLEditFormat", 1, 1, true, false},
    {"ParameterExists", 1, 1, true, false},
    {"IncrementValue", 1, 1, true, false},
    {"DecrementValue", 1, 1, true, false},
    {"DefaultFileName", 0, 0, true, false},
    {"Len", 1, 1, true, false},
    {"StrCat", 1, kAnyArgs, true, false},
    {"Left", 2, 2, true, false},
    {"Right", 2, 2, true, false},
    {"Mid", 2, 3, true, false},
    {"InStr", 2, 4, true, false},
    {"LCase", 1, 1, true, false},
    {"UCase", 1, 1, true, false},
    {"Asc", 1, 1, true, false},
    {"Chr", 1, 1, true, false},
    {"Abs", 1, 1, true, false},
    {"Int", 1, 1, true, false},
    {"IsNumeric", 1, 1, true, false},
    {"IsDate", 1, 1, true, false},
    {"DateDiff", 3, 3, true, false},
    {"WeekDay", 1, 1, false, false},
    {"LTrim", 1, 1, true, false},
    {"RTrim", 1, 1, true, false},
    {"Trim", 1, 1, true, false},
    {"ArrayCount", 1, 1, true, false},
    {"NumSubmittedVars", 0, 0, true, false},
    {"NumSubmittedUrlVars", 0, 0, true, false},
    {"SubmittedName", 1, 1, true, false},
    {"SubmittedValue", 1, 1, true, false},
    {"Escape", 1, 1, false, false},
    {"ZrnIniRefresh", 1, 1, true, true},
    {"ZrnGetConnection", 0, 0, false, false},
    // The settings calls report a missing key, value or password with an
    // error page of their own, so the dispatcher hands them fewer.
    {"ZrnIniGet", 1, 2, true, true},
    {"ZrnIniPut", 1, 4, true, true},
    {"UploadFile", 1, 1, false, false},
    {"ValidateCC", 1, 1, true, true},
    {"DecodeCC", 2, 2, true, true},
    {"GetTempFileName", 0, 0, true, false},
    {"CurrentPath", 0, 0, true, false},
};
const int32_t kFunctionCount = static_cast<int32_t>(sizeof kFunctionTable / sizeof kFunctionTable[0]);

const FunctionDef* find_function(const char* name) {
  static const NameIndex index = [] {
    std::vector<const char*> names;
    for (const FunctionDef& def : kFunctionTable) names.push_back(def.name);
    return NameIndex(names);
  }();
  int32_t at = index.find(name);
  return at < 0 ? nullptr : &kFunctionTable[at];
}

int32_t function_index(const FunctionDef& def) { return static_cast<int32_t>(&def - kFunctionTable); }

}  // namespace zrn
