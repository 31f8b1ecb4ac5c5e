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
// zrnIf also runs in the cell texts of result tables (tag_cell_if, from the
// cell subset of the dispatch): its head is read in the cell's hash mode,
// its condition evaluated over the row, and the branch that holds runs as
// a nested level of the cell walk into the same cell (at most
// kMaxExpansionDepth levels deep); the failure of a tag in that branch ends
// the branch only.
//
// The collectors and the compiled forms of block bodies are the
// interpreter's (engine/core/block_forms.h). Each block keeps, in its tag's slot of the compiled text, the body it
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
#include <memory>
#include <string>

#include "engine/core/block_forms.h"
#include "engine/core/compiled_text.h"
#include "engine/core/interpreter.h"
#include "lang/parser.h"

namespace zrn {

struct RequestContext;

// Executors, called by the interpreter with the parser after the tag name.
// output is the running level's output switch.
int tag_if(RequestContext& ctx, Parser& p, const char* text, OutputSwitch output, const FormSlot& form);
int tag_while(RequestContext& ctx, Parser& p, const char* text, OutputSwitch& output, const FormSlot& form);
int tag_for(RequestContext& ctx, Parser& p, const char* text, OutputSwitch& output, const FormSlot& form);
int tag_select_case(RequestContext& ctx, Parser& p, const char* text, OutputSwitch output);
// zrnIf and zrnElseIf in a cell text: kTagGoOn, or kTagStop when its head or
// its branch is not found or its condition fails.
int tag_cell_if(RequestContext& ctx, Parser& p, const char* text, const FormSlot& form, CellOutput& cell);

// The zrnFor head after the tag name, up to and including ">".
struct ForHead {
  char counter[kTokenBufferSize] = {};
  int32_t start = 0;
  int32_t end = 0;
  int32_t step = 1;
  OutputSwitch output = OutputSwitch::kOn;
};
int parse_for_head(RequestContext& ctx, Parser& p, const char* text, ForHead& head);

}  // namespace zrn
