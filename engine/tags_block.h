// The block tags: zrnIf/zrnElseIf/zrnElse, zrnWhile, zrnFor and
// zrnSelectCase/zrnCase/zrnCaseElse.
//
// A block tag reads its head (in expression mode), copies the body it runs
// from the text into a body of its own (at most kMaxBodyChars characters;
// a longer body or a missing closing tag fails the tag), runs it as a new
// level with the parser's position set to 0, and sets the position back
// after the block's closing tag. Nested blocks of the same tag are matched
// by depth. A body result of 0 ends the template; -1 (an exit) ends the
// nearest loop and passes through zrnIf and zrnSelectCase bodies.
//
// Each block keeps, in its tag's slot of the compiled text, the body it
// found (as a text with its own compiled form) and where the walk resumes
// after it, so that its next run at the same place finds both without
// reading the text again; zrnIf keeps its head and its expression's parsed
// form as well.
//
// zrnWhile and zrnFor take NoOutput in their heads, which switches off the
// output of the level that holds the loop for the rest of that level (a
// zrnFor without it switches it back on). zrnFor counts with 32-bit
// integers and stops before its counter would overflow.
#pragma once

#include <cstdint>
#include <string>

#include "lang/parser.h"

namespace zrn {

struct RequestContext;
class FormSlot;

// Executors, called by the interpreter with the parser after the tag name.
// output is the running level's output switch.
int tag_if(RequestContext& ctx, Parser& p, const char* text, int output, const FormSlot& form);
int tag_while(RequestContext& ctx, Parser& p, const char* text, int& output, const FormSlot& form);
int tag_for(RequestContext& ctx, Parser& p, const char* text, int& output, const FormSlot& form);
int tag_select_case(RequestContext& ctx, Parser& p, const char* text, int output);

// The collectors: from the parser's position (after the block's head) to
// the matching closing tag. body receives what runs; resume the position
// after the closing tag. 1, or 0 when the text ends first or the body is
// too long.
int extract_if_true_branch(RequestContext& ctx, Parser& p, const char* text, std::string& body,
                           int32_t& resume);
// *unbalanced (when given) is set when the false branch ran to the end of
// the text (logged as unbalanced, yet found).
int extract_if_false_branch(RequestContext& ctx, Parser& p, const char* text, std::string& body,
                            int32_t& resume, bool* unbalanced = nullptr);
int collect_while_body(Parser& p, const char* text, std::string& body, int32_t& resume);
int collect_for_body(Parser& p, const char* text, std::string& body, int32_t& resume);
// Evaluates the zrnCase values at depth 0 against select_value; the first
// match's body (or an empty one) goes to body.
int collect_case_body(RequestContext& ctx, Parser& p, const char* text, const char* select_value,
                      std::string& body, int32_t& resume);

// The zrnFor head after the tag name, up to and including ">".
struct ForHead {
  char counter[kTokenBufferSize] = {};
  int32_t start = 0;
  int32_t end = 0;
  int32_t step = 1;
  int output = 1;
};
int parse_for_head(RequestContext& ctx, Parser& p, const char* text, ForHead& head);

// Truth of a condition's value: a non-zero integer or decimal number.
bool is_true_value(const char* text);
// zrnCase matching with the operator "is": integers as integers, else
// decimal numbers as doubles, else texts ignoring case.
bool case_is_match(const char* select_value, const char* op, const char* case_value);

}  // namespace zrn
