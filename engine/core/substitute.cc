#include "engine/core/substitute.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/core/builtin.h"
#include "engine/core/context.h"
#include "engine/core/error_page.h"
#include "engine/core/html_text.h"
#include "engine/core/outside_value.h"
#include "engine/core/sql_text.h"
#include "engine/core/value_slot.h"
#include "lang/parser.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// What an error line may show of a text: a text that calls a built-in
// handling a secret is named by that built-in only.
const char* shown(const char* text) {
  const char* secret = secret_builtin_in(text);
  return secret ? secret : text;
}

// The readers of an SQL text, one for each reading of backslashes.
using SqlReaders = std::array<SqlReader, 2>;

// The result being assembled, bounded to kExpandBufferSize - 1 characters.
// An SQL text is read as it grows, so each expression's place in it is
// known. With marks, each character added is marked as an outside value's
// or not.
class Assembly {
 public:
  Assembly(bool cut_allowed, bool sql, std::vector<bool>* marks)
      : cut_allowed_(cut_allowed), sql_(sql), marks_(marks) {}
  // False when the text did not fit and cutting is not allowed.
  bool add(const char* text, size_t length, bool client = false) {
    size_t room = static_cast<size_t>(kExpandBufferSize - 1) - out_.size();
    if (length > room) {
      cut_ = true;
      length = room;
    }
    out_.append(text, length);
    if (marks_ != nullptr) marks_->insert(marks_->end(), length, client);
    if (sql_) {
      for (SqlReader& reader : readers_) reader.read(text, length);
    }
    return cut_allowed_ || !cut_;
  }
  bool add(const char* text, bool client = false) { return add(text, std::strlen(text), client); }
  const std::string& text() const { return out_; }
  const SqlReaders& readers() const { return readers_; }
  SqlReaders& readers() { return readers_; }

 private:
  std::string out_;
  bool cut_allowed_;
  bool sql_;
  bool cut_ = false;
  std::vector<bool>* marks_;
  SqlReaders readers_{SqlReader(false), SqlReader(true)};
};

// A number as an outside value may stand in SQL code: an optional sign,
// digits and at most one point.
bool is_sql_number(const char* value) {
  if (*value == '+' || *value == '-') ++value;
  bool digits = false;
  bool point = false;
  for (; *value != '\0'; ++value) {
    if (is_digit_char(static_cast<unsigned char>(*value))) {
      digits = true;
    } else if (*value == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// True when every character of value stays where the readers stand now
// and leaves nothing undecided: a quoted value cannot end its literal
// (a backslash could, where it escapes a quote), a number cannot open a
// comment ("-" after "-").
bool stays_in_place(const SqlReaders& readers, const char* value) {
  for (const SqlReader& reader : readers) {
    SqlReader after = reader;
    const SqlPlace place = reader.place();
    for (const char* c = value; *c != '\0'; ++c) {
      if (after.read(*c) != place) return false;
    }
    if (!after.settled()) return false;
  }
  return true;
}

// A value list as it may stand in SQL code: items joined by ",", each a
// number or one literal in single quotes (its inner quotes doubled); the
// empty list holds no item. places gets where each character must read:
// in code or in a literal. False for any other value.
bool sql_list_places(const char* value, std::vector<SqlPlace>& places) {
  for (const char* c = value; *c != '\0';) {
    if (*c == '\'') {
      // Up to the quote that is not doubled.
      for (places.push_back(SqlPlace::kLiteral), ++c;; ++c) {
        if (*c == '\0') return false;
        places.push_back(SqlPlace::kLiteral);
        if (*c != '\'') continue;
        if (c[1] != '\'') break;
        places.push_back(SqlPlace::kLiteral);
        ++c;
      }
      ++c;
    } else {
      const char* end = c + std::strcspn(c, ",");
      if (!is_sql_number(std::string(c, end).c_str())) return false;
      places.insert(places.end(), static_cast<size_t>(end - c), SqlPlace::kCode);
      c = end;
    }
    if (*c == '\0') break;
    if (*c != ',' || c[1] == '\0') return false;
    places.push_back(SqlPlace::kCode);
    ++c;
  }
  return true;
}

// True when value is a value list that reads as one where the readers
// stand now, in code with nothing undecided: its literals stay whole and
// its numbers and commas stay code under both readings of backslashes.
bool list_stays_in_place(const SqlReaders& readers, const char* value) {
  std::vector<SqlPlace> places;
  if (!sql_list_places(value, places)) return false;
  for (const SqlReader& reader : readers) {
    if (reader.place() != SqlPlace::kCode || !reader.settled()) return false;
    SqlReader after = reader;
    for (size_t i = 0; i < places.size(); ++i) {
      if (after.read(value[i]) != places[i]) return false;
    }
    if (after.place() != SqlPlace::kCode) return false;
  }
  return true;
}

// An outside value joining an SQL text: inside a quoted literal its quotes
// are doubled; anywhere else it must be a number, or a value list (read
// with nothing else outside) may be the list it is. Either way it must stay
// where it stands. 0 with error page 12100 (or a log line when the escaped
// value does not fit).
int place_outside_value(RequestContext& ctx, const SqlReaders& readers, OutsideMark marks, const char* token,
                        char* value) {
  bool quoted = true;
  for (const SqlReader& reader : readers) quoted = quoted && reader.place() == SqlPlace::kLiteral;
  if (quoted && !escape_single_quotes(value, kEscapeBufferSize)) {
    ctx_log(ctx, kLogError, "Error: Value too long to escape: ", shown(token), "\n");
    return 0;
  }
  if ((quoted || is_sql_number(value)) && stays_in_place(readers, value)) return 1;
  if (!quoted && marks == kOutsideList && list_stays_in_place(readers, value)) return 1;
  const char* why = quoted ? "Error: Outside value would end its quoted SQL text: "
                           : "Error: Outside value in SQL code is no number: ";
  ctx_log(ctx, kLogError, why, shown(token), "\n");
  report_invalid_value(ctx, token);
  return 0;
}

enum class Fit { kCut, kWhole };

// What each expression's value goes through before it joins the result.
enum class ValueEscape { kNone, kSql, kHtml };

// sql_before: in SQL mode, the SQL text that this one continues (read
// first, not part of the result). marks: when given, receives a mark for
// each character of the result (true: from a value that read an outside
// value); only for a result that is never cut.
int expand(RequestContext& ctx, ValueEscape mode, Fit fit, char* text, int32_t capacity,
           const RowContext& row, const char* sql_before = "", std::vector<bool>* marks = nullptr) {
  if (text == nullptr || capacity <= 0) return 0;
  bool sql = mode == ValueEscape::kSql;
  bool cut_allowed = !sql && fit == Fit::kCut;
  if (marks != nullptr) marks->clear();
  // A text without a "#" has nothing to substitute: it is its own result.
  if (marks == nullptr && std::strchr(text, '#') == nullptr) return 1;
  Assembly result(cut_allowed, sql, marks);
  for (SqlReader& reader : result.readers()) reader.read(sql_before, std::strlen(sql_before));
  static_assert(kExpandValueSize == kValueBufferSize);
  ValueSlot value;
  if (value.get() == nullptr) return 0;
  Parser p;
  p.hash_mode = sql ? HashMode::kEscaped : HashMode::kExpression;
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  for (;;) {
    int32_t start = p.pos;
    int kind = next_token(p, src, token);
    int32_t token_start = start;
    while (is_blank_char(text[token_start])) ++token_start;
    if (!result.add(text + start, static_cast<size_t>(token_start - start))) break;
    if (kind == kTokEnd) {
      // A "#" that no other "#" closes ends the text; SQL keeps nothing cut.
      if (text[token_start] != '\0' && !cut_allowed) {
        ctx_log(ctx, kLogError, "Error: Unclosed # in the text: ", shown(text), "\n");
        return 0;
      }
      if (static_cast<int32_t>(result.text().size()) >= capacity && !cut_allowed) break;
      text_copy_bounded(text, capacity, result.text().c_str());
      return 1;
    }
    if (kind != kTokExpression) {
      // SQL mode reads a doubled "#" as one "#".
      bool ok = (sql && std::strcmp(token, "#") == 0)
                    ? result.add("#")
                    : result.add(text + token_start, static_cast<size_t>(p.pos - token_start));
      if (!ok) break;
      continue;
    }
    OutsideMark marks = kNotOutside;
    {
      OutsideReadScope reads(ctx);
      if (compute_exp(ctx, token, value.get(), kExpandValueSize, row) != ComputeResult::kOk) return 0;
      marks = reads.marks();
    }
    if (sql && text_len(value.get()) >= kExpandValueSize - 1) {
      ctx_log(ctx, kLogError, "Error: Value too long for the SQL text: ", shown(token), "\n");
      return 0;
    }
    // PreserveSingleQuotes, as written, is the author's opt-out.
    if (sql && marks != kNotOutside && std::strstr(token, "PreserveSingleQuotes") == nullptr &&
        !place_outside_value(ctx, result.readers(), marks, token, value.get()))
      return 0;
    if (mode == ValueEscape::kHtml) {
      auto escaped = std::make_unique<char[]>(kExpandValueSize * kLongestEntityChars);
      html_escape(value.get(), escaped.get(), kExpandValueSize * kLongestEntityChars, EscapeLayout::kPlain);
      if (!result.add(escaped.get())) break;
      continue;
    }
    if (!result.add(value.get(), marks != kNotOutside)) break;
  }
  ctx_log(ctx, kLogError, "Error: Text too long after substitution: ", shown(text), "\n");
  return 0;
}

}  // namespace

int expand_expressions(RequestContext& ctx, ExpandMode mode, char* text, int32_t capacity,
                       const RowContext& row) {
  return expand(ctx, mode == ExpandMode::kSql ? ValueEscape::kSql : ValueEscape::kNone, Fit::kCut, text, capacity, row);
}

int expand_sql_after(RequestContext& ctx, const char* sql_before, char* text, int32_t capacity,
                     const RowContext& row) {
  return expand(ctx, ValueEscape::kSql, Fit::kWhole, text, capacity, row, sql_before ? sql_before : "");
}

int expand_expressions_html(RequestContext& ctx, char* text, int32_t capacity, const RowContext& row) {
  return expand(ctx, ValueEscape::kHtml, Fit::kCut, text, capacity, row);
}

int expand_expressions_whole(RequestContext& ctx, char* text, int32_t capacity, const RowContext& row) {
  return expand(ctx, ValueEscape::kNone, Fit::kWhole, text, capacity, row);
}

int expand_expressions_whole(RequestContext& ctx, char* text, int32_t capacity, const RowContext& row,
                             OutsideMark& outside) {
  OutsideReadScope reads(ctx);
  const int ok = expand(ctx, ValueEscape::kNone, Fit::kWhole, text, capacity, row);
  outside = reads.marks();
  return ok;
}

int expand_expressions_marked(RequestContext& ctx, char* text, int32_t capacity, std::vector<bool>& client,
                              const RowContext& row) {
  return expand(ctx, ValueEscape::kNone, Fit::kWhole, text, capacity, row, "", &client);
}

int escape_single_quotes(char* text, int32_t capacity) {
  int32_t length = text_len(text);
  int32_t quotes = 0;
  for (int32_t i = 0; i < length; ++i) quotes += text[i] == '\'';
  int32_t limit = capacity < kEscapeBufferSize ? capacity : kEscapeBufferSize;
  if (length + quotes > limit - 1) return 0;
  text[length + quotes] = '\0';
  for (int32_t from = length - 1, to = length + quotes - 1; from >= 0; --from) {
    text[to--] = text[from];
    if (text[from] == '\'') text[to--] = '\'';
  }
  return 1;
}

}  // namespace zrn
