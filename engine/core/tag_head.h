// Tag heads of the form "keyword = value ... >", read by looping over the
// keyword rows of lang/keywords.h: the reader of the file, profile, program
// and socket tags, and the loop that reads the print, mail and table heads.
//
// Keywords come in any order and are compared ignoring case; every keyword
// must be followed by the token "=" and a value (a double-quoted value keeps
// its blanks); tokens that are no keyword are passed over; ">" ends the
// head. A keyword given twice keeps its later value. A head that ends
// before ">", a keyword without "=", or a value too long for its buffer
// fails the head (a cut value could name another file or program).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/compute.h"
#include "engine/core/variables.h"
#include "lang/keywords.h"
#include "lang/parser.h"

namespace zrn {

struct RequestContext;

// One keyword of a tag head and the buffer its value goes to.
struct TagKeyword {
  const char* name;  // as the log lines write it
  char* value;
  int32_t size;
  bool signed_value = false;  // a lone sign is joined to the value after it
  bool given = false;
  int32_t given_at = 0;  // its place among the keywords given (from 1)
  OutsideMark outside = kNotOutside;  // what expand_keyword read (engine/core/outside_value.h)
};

// Reads the head from the parser's position in text: each keyword of the
// tag's rows goes to keys[its field] (keys in the order of the tag's
// keyword enum), read plain or signed and bounded as that key says. 1 at
// ">", 0 on failure (logged).
int read_tag_head(RequestContext& ctx, Parser& p, const char* text, const KeywordRows& rows, TagKeyword* keys,
                  size_t count);

// What next_head_keyword found.
enum class HeadStep : uint8_t { kKeyword, kEnd, kFailed, kCut };

// Reads on to the next keyword that rows name (tokens that are none are
// passed over) and its value: nothing for a flag or a row whose setter
// reads on itself; otherwise "=" (any token where the row says so) and the
// value, plain or signed as the row says, into value (the row's
// head_value_size, at most size bytes). kEnd at ">"; kFailed when the text
// ends first or the "=" is missing; kCut when the value did not fit (a cut
// value would mean something else). Logs nothing.
HeadStep next_head_keyword(Parser& p, const Source& src, const KeywordRows& rows, const KeywordRow** row,
                           char* value, int32_t size);

// Logs "Error: The value of <keyword> is too long".
void log_cut_value(RequestContext& ctx, const KeywordRow& row);

// Reads a head up to ">", handing each keyword with its value to
// set(Keyword, char* value), which returns 1 or 0 (the head fails). 1 at
// ">", 0 on failure; a value that did not fit is logged when cut_log is
// given.
template <class Keyword, class Setter>
int read_keyword_head(Parser& p, const Source& src, const KeywordRows& rows, char* value, int32_t size,
                      Setter&& set, RequestContext* cut_log = nullptr) {
  for (;;) {
    const KeywordRow* row = nullptr;
    HeadStep step = next_head_keyword(p, src, rows, &row, value, size);
    if (step == HeadStep::kCut && cut_log != nullptr) log_cut_value(*cut_log, *row);
    if (step != HeadStep::kKeyword) return step == HeadStep::kEnd ? 1 : 0;
    if (!set(static_cast<Keyword>(row->field), value)) return 0;
  }
}

// Expands the #...# expressions of a given value in place; a result that
// would not fit fails (0) rather than being cut. The evaluation of a
// keyword whose name holds "password" leaves no trace in the log. 1 when
// the keyword was not given. key.outside gets the outside marks the
// expressions read.
int expand_keyword(RequestContext& ctx, TagKeyword& key, const RowContext& row = kNoRow);

// Evaluates the value of a given keyword as an expression that must give a
// whole number of 32 bits: 1 with it in *number, 0 when the value is some
// other text, -1 when the evaluation failed (its error page stands).
int evaluate_whole_keyword(RequestContext& ctx, const TagKeyword& key, int32_t* number);

// Stores value into the variable a result keyword names, when it names one,
// with the outside mark given (engine/core/outside_value.h).
void set_result_variable(RequestContext& ctx, const TagKeyword& key, const char* value,
                         OutsideMark outside = kNotOutside);

}  // namespace zrn
