// Reading SQL texts: where each character stands (code, a quoted literal,
// a quoted name, a comment, a dollar-quoted string), the statement
// keywords a text holds, and whether it holds more than one statement.
//
// SqlReader reads a text one character at a time, so a text can be read
// while it is being assembled. It knows single-quoted literals (a doubled
// quote stays inside), double-quoted names, "--" comments to the line end,
// "/* */" comments (not nested) and dollar quotes ($$...$$, $tag$...$tag$;
// "$1" and a "$" inside a name open none). Databases differ in whether a
// backslash inside quotes escapes the next character (E'...' strings and
// some servers' plain strings do): a reader is made for one of the two
// readings, and the checks below hold a text to both.
#pragma once

#include <cstdint>
#include <string>

namespace zrn {

// Where a character of an SQL text stands.
enum class SqlPlace : uint8_t { kCode, kLiteral, kName, kComment, kDollarQuote };

class SqlReader {
 public:
  explicit SqlReader(bool backslash_escapes) : backslash_escapes_(backslash_escapes) {}
  // Reads one character; the place it stands in. A quote that ends a
  // literal or name belongs to it; a "-" or "/" that opens a comment is
  // told as code (the next character decides).
  SqlPlace read(char c);
  void read(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) read(text[i]);
  }
  // Where an ordinary character read now would stand: right after a quote
  // that may end a literal, that is code.
  SqlPlace place() const;
  // False while the last character read waits for the next one to decide
  // what it is (a quote that may be doubled, a backslash, a "-" or "/"
  // that may open a comment, a "$" that may open a dollar quote).
  bool settled() const;
  // True when the last character read was a "-" or "/" that the next
  // character may turn into the start of a comment.
  bool may_open_comment() const { return state_ == State::kCodeDash || state_ == State::kCodeSlash; }
  // True when the text read so far leaves a literal, name, block comment or
  // dollar quote open.
  bool open() const;

 private:
  enum class State : uint8_t {
    kCode, kCodeDash, kCodeSlash, kCodeDollar,
    kLiteral, kLiteralEscape, kLiteralQuote,
    kName, kNameEscape, kNameQuote,
    kLineComment, kBlockComment, kBlockStar,
    kDollarBody,
  };
  SqlPlace read_code(char c);

  bool backslash_escapes_;
  State state_ = State::kCode;
  char previous_ = '\0';
  std::string tag_;   // the dollar quote's tag, "$" to "$"
  size_t matched_ = 0;  // characters of the closing tag met so far
};

// Statement keywords, as bits.
constexpr unsigned kSqlSelectWord = 1u << 0;
constexpr unsigned kSqlInsertWord = 1u << 1;
constexpr unsigned kSqlUpdateWord = 1u << 2;
constexpr unsigned kSqlDeleteWord = 1u << 3;

// The keywords select, insert, update and delete that the text holds as
// whole words (ignoring case) in code: not inside literals, names,
// comments or dollar quotes under either reading of backslashes.
unsigned sql_statement_words(const char* sql);
// Whether the text holds a ";" in code with more than blanks, ";" and
// comments after it, or leaves a literal, name, block comment or dollar
// quote open (such a text cannot be read safely), under either reading.
bool sql_has_several_statements(const char* sql);
// Whether the text's first word, past blanks, "(" and comments, is the word
// (given in lower case; compared ignoring case).
bool sql_begins_with(const char* sql, const char* word);
// Whether "'" + body + "'" reads as one whole literal under both readings of
// backslashes: the body (its single quotes already doubled) can neither end
// the literal early nor keep it open past its closing quote.
bool sql_literal_stays_whole(const char* body);

}  // namespace zrn
