// The parser object and the template tokenizer.
//
// Everything that reads template text reads it through a Parser: the
// interpreter walking a template, each tag reading its keyword parameters,
// the #...# substitution, the expression parser, the built-in functions
// re-reading their call text and the syntax checker. A Parser holds the
// reading state (read position, the white space before the current token,
// the hash mode, quote flag and check mode, the line count) together with
// the expression builder's state (lang/expr.h).
//
// A Parser does not own its source: every reading operation is given a
// Source anew, either a text (read from the parser's read position) or an
// open file (read through the file operations the Source carries; the
// caller opened it and reads it alone, so the plain library calls do).
//
// Limits of the language: a token keeps at most kMaxTokenChars characters
// (the rest of it is read and dropped), the leading white space at most
// kMaxWhiteChars, and the operator stack kOperatorStackSize entries. A read
// that drops characters says so in Parser::truncated, so that a caller to
// whom the cut would change the meaning can fail instead.
//
// A NUL byte ends a text, and also a file: once a file source has given a
// NUL byte, every further read of it gives the end of the source.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/text.h"  // strip_enclosing_char, once declared here

namespace zrn {

constexpr int kTokenBufferSize = 1024;            // every token buffer
constexpr int kMaxTokenChars = kTokenBufferSize - 1;
constexpr int kWhiteBufferSize = 200;             // leading white space buffer
constexpr int kMaxWhiteChars = kWhiteBufferSize - 1;
constexpr int kOperatorStackSize = 256;

// Token kinds returned by next_token and the value readers.
enum TokenKind : int {
  kTokEnd = 0,            // end of the source (or an unfinished #...#)
  kTokSelect = 100,
  kTokFrom = 102,
  kTokWhere = 104,
  kTokAnd = 106,          // "&&" or AND
  kTokOr = 107,           // "||" or OR
  kTokNot = 108,          // NOT
  kTokNotEqual = 110,     // "!=" or "!=$"
  kTokDoubleColon = 112,  // "::"
  kTokOperator = 114,     // % * / ^ = =$ !?
  kTokIdentifier = 116,
  kTokNumber = 118,
  kTokQuoted = 124,       // a double-quoted string (value readers only)
  kTokPunct = 126,
  kTokMinus = 128,
  kTokPlus = 130,
  kTokExpression = 132,   // a #...# text read as one token
  kTokOtherWord = -1,
};

// Character-level file operations a Source reads a file with.
struct FileOps {
  int (*get_char)(FILE* file);            // next byte, or EOF
  int (*unget_char)(int ch, FILE* file);  // push one byte back
};

// The plain library calls. A stream is read by one caller at a time (the
// library's own per-stream lock and buffer serve it).
extern const FileOps kPlainFileOps;

// What a reading operation reads: a text, or an open file.
struct Source {
  const char* text = nullptr;
  FILE* file = nullptr;
  const FileOps* ops = nullptr;
  bool from_file = false;

  static Source of_text(const char* t) { return Source{t, nullptr, nullptr, false}; }
  static Source of_file(FILE* f, const FileOps* o) { return Source{nullptr, f, o, true}; }
};

struct ExprNode;

// How the tokenizer reads "#" (Parser::hash_mode).
enum class HashMode : int8_t {
  kRaw = -1,        // "#" is a token of its own
  kExpression = 0,  // #...# is one expression token; "##" stays "##"
  kEscaped = 1,     // as kExpression, but "##" reads as one "#"
};

// The parser object. Construct, set the modes, read, destroy: the destructor
// frees every expression node the object still holds.
struct Parser {
  int32_t pos = 0;               // next character of a text source
  int32_t white_len = 0;         // characters kept in white
  HashMode hash_mode = HashMode::kExpression;
  uint8_t quote_flag = 0;        // 1 keeps doubled quotes doubled in the value readers
  uint8_t check_mode = 0;        // 1 validates function names (lang/expr.h)
  FILE* messages = nullptr;      // where check mode reports an unknown function; none drops it
  int32_t token_start_line = 0;  // recorded by the checker's marked reads
  int32_t token_start_pos = 0;
  int32_t line = 0;              // line feeds read from a text source
  char white[kWhiteBufferSize] = {};
  ExprNode* stack[kOperatorStackSize] = {};
  ExprNode* chain = nullptr;     // the finished postfix chain
  int32_t depth = 0;             // entries in use on stack
  uint8_t truncated = 0;         // the last token or value read lost characters to a limit
  uint8_t white_cut = 0;         // the last token's leading white space lost characters
  int32_t nesting = 0;           // expression levels being parsed (lang/expr.h)
  uint8_t out_of_memory = 0;     // an allocation failed: a failed parse says nothing of the text

  Parser() = default;
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

// Resets the parser to its initial state, freeing what it holds.
Parser& parser_init(Parser& p);
void parser_free(Parser& p);

enum class CharOp { kGet, kUnget };
// Reads one character (0 at the end of the source, and for a NUL byte of a
// file) or pushes one back.
int parser_next_char(Parser& p, const Source& src, CharOp op, int ch);

// Reads one token into out (kTokenBufferSize bytes); the white space before
// it goes to p.white. Returns its kind. A "#...#" token with "##" inside is
// split where its first part parses as an expression; that trial parse
// leaves p exactly as it was.
int next_token(Parser& p, const Source& src, char* out);
// One token, or a whole double-quoted string (kTokQuoted), into out of size
// bytes (at least kTokenBufferSize). A string is cut to size - 1 characters;
// p.truncated is then 1, as it is when blanks inside the string were dropped
// at the white-space limit. After a string, p.white holds the white space
// before its opening quote, and the read position is right after its closing
// quote.
int next_value(Parser& p, const Source& src, bool keep_quotes, char* out, int32_t size);
// As next_value, with a lone "-" or "+" sign token joined to the value after
// it (the blanks between them dropped); p.white is the white before the sign.
int next_signed_value(Parser& p, const Source& src, bool keep_quotes, char* out, int32_t size);
// Pushes text back into the source so that it is read again: a text source
// steps back by its length (never below 0; line feeds stepped over are
// uncounted), a file source is given the characters back so that they are
// read again in their order.
void unread_text(Parser& p, const Source& src, const char* text);
int32_t parser_get_pos(const Parser& p);
// Sets the read position, bounded to [0, length of text].
void parser_set_pos(Parser& p, const char* text, int32_t pos);
// Copies the source line holding p.token_start_pos, with its line feed, into
// out (size bytes; a longer line is cut and keeps its line feed). A position
// outside the text counts as its end. Text sources only (a file source
// writes nothing). Returns 1.
int extract_source_line(const Parser& p, const Source& src, char* out, int32_t size);

// Lexical tests.
// The white space the tokenizer skips before a token: blank, tab, LF, CR.
int is_blank_char(int ch);
// The position of the first character at or after pos that is no such
// white space (the end of text at the latest).
int32_t skip_blank_chars(const char* text, int32_t pos);
int is_identifier_char(int ch);
int is_integer(const char* text);
int is_number(const char* text);
int is_quoted_string(const char* text);
int is_identifier(const char* text);
int is_constant(const char* text);
int classify_word(const char* word);

}  // namespace zrn
