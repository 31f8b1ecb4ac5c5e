/*
 * Classifies SQL text one character at a time with a small state machine, and builds whole-text
 * checks on it. The reader keeps a pending state where one character is not enough to decide, and
 * the next call either completes the pair or reads its character afresh as code. The checks run
 * the reader once for each reading of backslashes and combine the answers towards the stricter
 * one. Only the test for a text's first word scans by itself, since no quote can have opened
 * before that word.
 */
#include "engine/core/sql_text.h"

#include <cstring>
#include <new>
#include <string>

#include "base/text.h"
#include "lang/parser.h"

namespace zrn {
namespace {

bool is_word_char(char c) { return is_identifier_char(static_cast<unsigned char>(c)) != 0; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The keyword bit of the word of n characters at word, 0 for any other
// word.
unsigned keyword_bit(const char* word, size_t n) {
  static const struct {
    const char* word;
    unsigned bit;
  } kWords[] = {{"select", kSqlSelectWord}, {"insert", kSqlInsertWord}, {"update", kSqlUpdateWord},
                {"delete", kSqlDeleteWord}};
  for (const auto& k : kWords) {
    // Equal lengths are required first, so "selected" does not count as "select" and the
    // comparison stays inside both words.
    if (std::strlen(k.word) != n) continue;
    size_t i = 0;
    while (i < n && to_lower_ascii(static_cast<unsigned char>(word[i])) == k.word[i]) ++i;
    if (i == n) return k.bit;
  }
  return 0;
}

unsigned statement_words(const char* sql, bool backslash_escapes) {
  SqlReader reader(backslash_escapes);
  unsigned words = 0;
  const char* word = nullptr;  // where the word being read began
  for (const char* c = sql;; ++c) {
    // The terminator takes part as a non-word character, so a keyword that ends the text is still
    // counted.
    bool in_word = *c != '\0' && reader.read(*c) == SqlPlace::kCode && is_word_char(*c);
    if (in_word) {
      if (word == nullptr) word = c;
      continue;
    }
    if (word != nullptr) words |= keyword_bit(word, static_cast<size_t>(c - word));
    word = nullptr;
    if (*c == '\0') return words;
  }
}

// Passes over everything up to the first ";" in code, then accepts only blanks, ";" and comments.
// In "a; -- b" the first "-" is deferred and the second, read as comment, clears it; in "a; - b"
// the blank after the "-" finds it still deferred and the answer is 1.
int several_statements(const char* sql, bool backslash_escapes) {
  SqlReader reader(backslash_escapes);
  bool ended = false;     // a ";" was met in code
  bool deferred = false;  // a "-" or "/" after it that may open a comment
  for (const char* c = sql; *c != '\0'; ++c) {
    SqlPlace place = reader.read(*c);
    if (!ended) {
      ended = place == SqlPlace::kCode && *c == ';';
      continue;
    }
    if (place == SqlPlace::kComment) {
      deferred = false;
      continue;
    }
    if (deferred) return 1;
    if (place == SqlPlace::kCode && (is_blank(*c) || *c == ';')) continue;
    if (place == SqlPlace::kCode && reader.may_open_comment()) {
      deferred = true;
      continue;
    }
    return 1;
  }
  // A "-" or "/" left as the last character never became a comment, so it counts as further code.
  return deferred || reader.open() ? 1 : 0;
}

}  // namespace

SqlPlace SqlReader::read_code(char c) {
  // Drops a pending dash, slash, quote or dollar before c is judged, so in "-'" the quote still
  // opens a literal.
  state_ = State::kCode;
  const char before = previous_;
  previous_ = c;
  switch (c) {
    case '\'':
      state_ = State::kLiteral;
      return SqlPlace::kLiteral;
    case '"':
      state_ = State::kName;
      return SqlPlace::kName;
    case '-':
      state_ = State::kCodeDash;
      return SqlPlace::kCode;
    case '/':
      state_ = State::kCodeSlash;
      return SqlPlace::kCode;
    case '$':
      // A "$" inside a name (a$b$) opens no dollar quote.
      if (!is_word_char(before) && before != '$') {
        state_ = State::kCodeDollar;
        tag_ = "$";
      }
      return SqlPlace::kCode;
    default:
      return SqlPlace::kCode;
  }
}

SqlPlace SqlReader::read(char c) {
  switch (state_) {
    case State::kCode:
      return read_code(c);
    case State::kCodeDash:
      if (c != '-') return read_code(c);
      state_ = State::kLineComment;
      return SqlPlace::kComment;
    case State::kCodeSlash:
      if (c != '*') return read_code(c);
      state_ = State::kBlockComment;
      return SqlPlace::kComment;
    case State::kCodeDollar:
      if (c == '$') {
        // For "$tag$" the tag has grown from "$" to "$tag" and now gets its closing "$"; the body
        // ends where these five characters come again.
        tag_ += c;
        state_ = State::kDollarBody;
        matched_ = 0;
        return SqlPlace::kDollarQuote;
      }
      // "$1" is a parameter, not a tag.
      if (is_word_char(c) && !(tag_.size() == 1 && is_digit_char(static_cast<unsigned char>(c)))) {
        tag_ += c;
        previous_ = c;
        return SqlPlace::kCode;
      }
      return read_code(c);
    case State::kLiteral:
    case State::kName: {
      const bool literal = state_ == State::kLiteral;
      if (backslash_escapes_ && c == '\\') {
        state_ = literal ? State::kLiteralEscape : State::kNameEscape;
      } else if (c == (literal ? '\'' : '"')) {
        // The quote may end the literal or be the first of a doubled pair, so the decision waits
        // for the next character.
        state_ = literal ? State::kLiteralQuote : State::kNameQuote;
      }
      return literal ? SqlPlace::kLiteral : SqlPlace::kName;
    }
    case State::kLiteralEscape:
      state_ = State::kLiteral;
      return SqlPlace::kLiteral;
    case State::kNameEscape:
      state_ = State::kName;
      return SqlPlace::kName;
    case State::kLiteralQuote:
      if (c != '\'') return read_code(c);
      state_ = State::kLiteral;  // a doubled quote
      return SqlPlace::kLiteral;
    case State::kNameQuote:
      if (c != '"') return read_code(c);
      state_ = State::kName;
      return SqlPlace::kName;
    case State::kLineComment:
      if (c == '\n') state_ = State::kCode;
      previous_ = c;
      return SqlPlace::kComment;
    case State::kBlockComment:
    case State::kBlockStar:
      if (state_ == State::kBlockStar && c == '/') {
        state_ = State::kCode;
        previous_ = c;
      } else {
        state_ = c == '*' ? State::kBlockStar : State::kBlockComment;
      }
      return SqlPlace::kComment;
    case State::kDollarBody:
      // The tag holds "$" only at its ends, so a mismatch can restart the
      // match only at a "$".
      if (c == tag_[matched_]) {
        if (++matched_ == tag_.size()) {
          state_ = State::kCode;
          // The remembered "$" keeps another "$" right after the closing tag from opening a new
          // quote.
          previous_ = c;
        }
      } else {
        // With the tag "$a$", the body text "$$a$" fails at its second "$", which then counts as
        // the first character of a new match, so the quote still closes.
        matched_ = c == '$' ? 1 : 0;
      }
      return SqlPlace::kDollarQuote;
  }
  return SqlPlace::kCode;
}

SqlPlace SqlReader::place() const {
  switch (state_) {
    case State::kLiteral:
    case State::kLiteralEscape:
      return SqlPlace::kLiteral;
    case State::kName:
    case State::kNameEscape:
      return SqlPlace::kName;
    case State::kLineComment:
    case State::kBlockComment:
    case State::kBlockStar:
      return SqlPlace::kComment;
    case State::kDollarBody:
      return SqlPlace::kDollarQuote;
    // A pending quote is told as code here, though read() gave the same character as part of its
    // literal or name.
    default:
      return SqlPlace::kCode;
  }
}

bool SqlReader::settled() const {
  switch (state_) {
    case State::kCode:
    case State::kLiteral:
    case State::kName:
    case State::kLineComment:
    case State::kBlockComment:
      return true;
    case State::kDollarBody:
      // A partly matched closing tag may still turn out to be body text.
      return matched_ == 0;
    default:
      return false;
  }
}

bool SqlReader::open() const {
  switch (state_) {
    case State::kLiteral:
    case State::kLiteralEscape:
    case State::kName:
    case State::kNameEscape:
    case State::kBlockComment:
    case State::kBlockStar:
    case State::kDollarBody:
      return true;
    // A pending quote counts as closed, since the text may end there, and a line comment needs no
    // closing.
    default:
      return false;
  }
}

unsigned sql_statement_words(const char* sql) {
  // A statement's text is read for its keywords several times on its way
  // (its kind, its permissions, whether it changes the session): the
  // thread keeps its last answer.
  thread_local std::string last_text;
  thread_local unsigned last_words = 0;
  // Compares the characters, not the address, so a reused buffer with new text is read again; sql
  // must not be null.
  if (last_text == sql) return last_words;
  // Keywords found under either reading count: in '\' delete ' the word is code when the backslash
  // is ordinary and literal text when it escapes the quote.
  const unsigned words = statement_words(sql, false) | statement_words(sql, true);
  try {
    last_text = sql;
    // Set only after the copy of the text succeeded, so the kept words belong to the kept text.
    last_words = words;
  } catch (const std::bad_alloc&) {
    // Only the thread's memo of its last answer: forgetting it must not fail the statement.
    last_text.clear();
    last_words = 0;
  }
  return words;
}

bool sql_has_several_statements(const char* sql) {
  return several_statements(sql, false) || several_statements(sql, true) ? 1 : 0;
}

bool sql_begins_with(const char* sql, const char* word) {
  for (;;) {
    while (is_blank(*sql) || *sql == '(') ++sql;
    if (sql[0] == '-' && sql[1] == '-') {
      const char* line_end = std::strchr(sql, '\n');
      if (line_end == nullptr) return false;
      sql = line_end + 1;
    } else if (sql[0] == '/' && sql[1] == '*') {
      const char* close = std::strstr(sql + 2, "*/");
      if (close == nullptr) return false;
      sql = close + 2;
    } else {
      break;
    }
  }
  int i = 0;
  for (; word[i] != '\0'; ++i) {
    if (to_lower_ascii(static_cast<unsigned char>(sql[i])) != word[i]) return false;
  }
  // The word must end here too: "selection" does not begin with "select". A text shorter than the
  // word has already failed at its terminator.
  return is_word_char(sql[i]) ? 0 : 1;
}

bool sql_literal_stays_whole(const char* body) {
  for (bool backslash_escapes : {false, true}) {
    SqlReader reader(backslash_escapes);
    reader.read('\'');
    for (const char* c = body; *c != '\0'; ++c) {
      if (reader.read(*c) != SqlPlace::kLiteral) return false;
    }
    if (reader.read('\'') != SqlPlace::kLiteral || reader.read(' ') != SqlPlace::kCode) return false;
  }
  return true;
}

}  // namespace zrn
