/*
 * Resolves a built-in's name to its row in one static table and a row back to its position. The
 * row order carries meaning: find_function builds its name index from the rows in that order, so
 * an index position is a table position, and function_index gives the same number back from a
 * row's address. Callers therefore deal in pointers into kFunctionTable, which lives as long as
 * the program.
 */
#include "lang/functions.h"

#include <vector>

#include "base/name_index.h"

namespace zrn {

// In dispatch order.
const FunctionDef kFunctionTable[] = {
    {"valuelist", 1, 1, false},
    {"quotedvaluelist", 1, 1, false},
    {"preservesinglequotes", 1, 1, false},
    {"URLEncodedFormat", 1, 1, false},
    {"DateFormat", 1, 1, false},
    {"TimeFormat", 1, 1, false},
    {"NumberFormat", 1, 1, false},
    {"DecimalFormat", 1, 1, false},
    {"CurrentDateTime", 0, 0, false},
    {"CurrentTime", 0, 0, false},
    {"CurrentDate", 0, 0, false},
    {"Rnd", 1, 1, false},
    {"DollarFormat", 1, 1, false},
    {"YesNoFormat", 1, 1, false},
    {"StripCR", 1, 1, false},
    {"StrReplace", 3, 4, false},
    {"Format", 1, 2, false},
    {"ParagraphFormat", 1, 1, false},
    {"HTMLCodeFormat", 1, 1, false},
    {"HTMLEditFormat", 1, 1, false},
    {"ParameterExists", 1, 1, false},
    {"IncrementValue", 1, 1, false},
    {"DecrementValue", 1, 1, false},
    {"DefaultFileName", 0, 0, false},
    {"Len", 1, 1, false},
    {"StrCat", 1, kAnyArgs, false},
    {"Left", 2, 2, false},
    {"Right", 2, 2, false},
    {"Mid", 2, 3, false},
    {"InStr", 2, 4, false},
    {"LCase", 1, 1, false},
    {"UCase", 1, 1, false},
    {"Asc", 1, 1, false},
    {"Chr", 1, 1, false},
    {"Abs", 1, 1, false},
    {"Int", 1, 1, false},
    {"IsNumeric", 1, 1, false},
    {"IsDate", 1, 1, false},
    {"DateDiff", 3, 3, false},
    {"WeekDay", 1, 1, false},
    {"LTrim", 1, 1, false},
    {"RTrim", 1, 1, false},
    {"Trim", 1, 1, false},
    {"ArrayCount", 1, 1, false},
    {"NumSubmittedVars", 0, 0, false},
    {"NumSubmittedUrlVars", 0, 0, false},
    {"SubmittedName", 1, 1, false},
    {"SubmittedValue", 1, 1, false},
    {"Escape", 1, 1, false},
    {"ZrnIniRefresh", 1, 1, true},
    {"ZrnGetConnection", 0, 0, false},
    // The settings calls report a missing key, value or password with an
    // error page of their own, so the dispatcher hands them fewer.
    {"ZrnIniGet", 1, 2, true},
    {"ZrnIniPut", 1, 4, true},
    {"UploadFile", 1, 1, false},
    {"ValidateCC", 1, 1, true},
    {"DecodeCC", 2, 2, true},
    {"GetTempFileName", 0, 0, false},
    {"CurrentPath", 0, 0, false},
};
// Computed from the array, so a row added or removed changes the count with it.
const int32_t kFunctionCount = static_cast<int32_t>(sizeof kFunctionTable / sizeof kFunctionTable[0]);

const FunctionDef* find_function(const char* name) {
  // Built once, by the first call; C++ makes other threads that arrive meanwhile wait for it.
  // Later calls only search it.
  static const NameIndex index = [] {
    std::vector<const char*> names;
    for (const FunctionDef& def : kFunctionTable) names.push_back(def.name);
    return NameIndex(names);
  }();
  // A negative position means the name is no row. Position 0 is a real hit, "valuelist", so the
  // test must be for less than zero.
  int32_t at = index.find(name);
  return at < 0 ? nullptr : &kFunctionTable[at];
}

// Pointer subtraction, so def must be a reference to an element of kFunctionTable itself; a copy
// of a row gives a meaningless number.
int32_t function_index(const FunctionDef& def) { return static_cast<int32_t>(&def - kFunctionTable); }

}  // namespace zrn
