/*
 * Cuts template text into tokens and assembles quoted strings and signed values from them. Every
 * character passes through parser_next_char, which hides whether the source is a text or a file
 * and keeps the position and line count of a text. next_token skips and records white space, then
 * read_token_from picks the token by its first character, looking ahead at most one character and
 * giving back what it does not use. next_value and next_signed_value build on next_token, so each
 * read overwrites p.white and the cut flags, and they save and restore these around their inner
 * reads.
 */
#include "lang/parser.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/text.h"
#include "lang/expr_parse.h"

namespace zrn {
namespace {

int plain_get_char(FILE* file) { return std::getc(file); }
int plain_unget_char(int ch, FILE* file) { return std::ungetc(ch, file); }

// The characters that end a word (a carriage return does not).
bool is_word_delimiter(int ch) {
  if (ch == ' ' || ch == '\t' || ch == '\n') return true;
  // Bytes from 0x80 up are part of a word. Zero is excluded because strchr would find the string's
  // own terminator.
  return ch < 0x80 && ch != 0 && std::strchr("\"!#%&'()*+,-./:;<=>?[\\]^{}|", ch) != nullptr;
}

// The token being read into the caller's buffer: keeps at most
// kMaxTokenChars characters and notes when it drops one.
struct TokenText {
  char* out;
  int32_t len = 0;
  bool cut = false;

  // The buffer must hold kTokenBufferSize bytes. The text is terminated after every add, so it can
  // be read as a string at any moment.
  explicit TokenText(char* buffer) : out(buffer) { out[0] = '\0'; }
  void add(int ch) {
    if (len < kMaxTokenChars) {
      out[len++] = static_cast<char>(ch);
      out[len] = '\0';
    } else {
      cut = true;
    }
  }
};

int get_char(Parser& p, const Source& src) { return parser_next_char(p, src, CharOp::kGet, 0); }
void unget_char(Parser& p, const Source& src, int ch) { parser_next_char(p, src, CharOp::kUnget, ch); }

// Reads the next character and keeps it in the token when it is `want`.
bool take_if(Parser& p, const Source& src, TokenText& tok, int want) {
  int ch = get_char(p, src);
  if (ch == want) {
    tok.add(ch);
    return true;
  }
  // Zero is the end of the source, where nothing was consumed, so there is nothing to give back.
  if (ch != 0) unget_char(p, src, ch);
  return false;
}

// Parses text[0, len) as an expression on a scratch parser, so that the
// caller's parser is left as it was (but for out_of_memory, which a failed
// allocation sets). 1 when it parses.
int trial_parse(Parser& p, char* text, int32_t len) {
  // The nothrow form makes a failed allocation a null pointer, which is reported through
  // out_of_memory instead of an exception.
  std::unique_ptr<Parser> scratch(new (std::nothrow) Parser);
  if (!scratch) {
    p.out_of_memory = 1;
    return 0;
  }
  scratch->quote_flag = p.quote_flag;
  scratch->check_mode = p.check_mode;
  scratch->messages = p.messages;
  // The scratch parser counts on from the caller's level, so expressions nested through trial
  // parses add up instead of starting again at zero.
  scratch->nesting = p.nesting + 1;
  // The text is ended in place for the parse and the overwritten character put back, so text must
  // be writable and text[len] inside its buffer.
  char saved = text[len];
  text[len] = '\0';
  int ok = parse_expression(*scratch, text);
  text[len] = saved;
  if (scratch->out_of_memory) p.out_of_memory = 1;
  return ok;
}

// The rest of a token that begins with "#" (already in tok).
int read_hash_token(Parser& p, const Source& src, TokenText& tok) {
  if (p.hash_mode == HashMode::kRaw) return kTokPunct;
  int ch = get_char(p, src);
  if (ch == '#') {
    // The first "#" is already in the token, so "##" comes out as "##" in kExpression mode and as
    // "#" in kEscaped mode.
    if (p.hash_mode == HashMode::kExpression) tok.add('#');
    return kTokPunct;
  }
  for (;;) {
    while (ch != '#' && ch != 0) {
      tok.add(ch);
      ch = get_char(p, src);
    }
    // No closing "#" before the source ended: the caller gets the end kind although the buffer
    // holds the text read so far.
    if (ch == 0) return kTokEnd;
    // Index of the closing "#", which makes the expression between the marks body_end - 1
    // characters long, starting at index 1.
    int32_t body_end = tok.len;
    tok.add('#');
    int next = get_char(p, src);
    if (next != '#') {
      if (next != 0) unget_char(p, src, next);
      return kTokExpression;
    }
    // Two "#" in a row: they split two expressions when the first part parses.
    if (trial_parse(p, tok.out + 1, body_end - 1)) {
      // For "#a##b#" the part "a" parses, so this token is "#a#" and the second "#" goes back to
      // open "#b#" on the next read.
      unget_char(p, src, '#');
      return kTokExpression;
    }
    // The first part did not parse, so the pair belongs to the text: kept doubled in kExpression
    // mode, single in kEscaped mode, and reading goes on to the next "#".
    if (p.hash_mode == HashMode::kExpression) tok.add('#');
    ch = get_char(p, src);
  }
}

// A word: characters up to a delimiter; digits, "." and digits form a number.
int read_word(Parser& p, const Source& src, TokenText& tok, int first) {
  bool digits_only = is_digit_char(first);
  for (;;) {
    int ch = get_char(p, src);
    if (ch == 0) break;
    // Must come before the delimiter test, which would end the word at ".". "12.5" and "12." are
    // each one number, "1.2.3" gives "1.2" and then ".3", and in "a.b" the word ends at "a".
    if (ch == '.' && digits_only) {
      tok.add(ch);
      while (is_digit_char(ch = get_char(p, src))) tok.add(ch);
      if (ch != 0) unget_char(p, src, ch);
      return kTokNumber;
    }
    if (is_word_delimiter(ch)) {
      unget_char(p, src, ch);
      break;
    }
    if (!is_digit_char(ch)) digits_only = false;
    tok.add(ch);
  }
  // Classified by the kept text: "12" is a number, "12ab" another word.
  return classify_word(tok.out);
}

// The token that begins with ch (not white space).
int read_token_from(Parser& p, const Source& src, TokenText& tok, int ch) {
  tok.add(ch);
  switch (ch) {
    case '!':
      if (take_if(p, src, tok, '=')) {
        // The "$" is optional and does not change the kind; callers tell "!=" from "!=$" by the
        // token's text.
        take_if(p, src, tok, '$');
        return kTokNotEqual;
      }
      return take_if(p, src, tok, '?') ? kTokOperator : kTokPunct;
    case '"': case '\'': case '(': case ')': case ',': case ';': case '<': case '>':
    case '?': case '[': case '\\': case ']': case '{': case '}':
      return kTokPunct;
    case '#':
      return read_hash_token(p, src, tok);
    case '%': case '*': case '/': case '^':
      return kTokOperator;
    case '&':
      // A single "&" is punctuation by kind, although operators.cc gives it an arithmetic code.
      return take_if(p, src, tok, '&') ? kTokAnd : kTokPunct;
    case '+':
      return kTokPlus;
    case '-':
      return kTokMinus;
    case '.': {
      // A "." starts a number only when a digit follows, as in ".5"; otherwise it stands alone.
      int next = get_char(p, src);
      if (!is_digit_char(next)) {
        if (next != 0) unget_char(p, src, next);
        return kTokPunct;
      }
      while (is_digit_char(next)) {
        tok.add(next);
        next = get_char(p, src);
      }
      if (next != 0) unget_char(p, src, next);
      return kTokNumber;
    }
    case ':':
      return take_if(p, src, tok, ':') ? kTokDoubleColon : kTokPunct;
    case '=':
      take_if(p, src, tok, '$');
      return kTokOperator;
    case '|':
      return take_if(p, src, tok, '|') ? kTokOr : kTokPunct;
    default:
      return read_word(p, src, tok, ch);
  }
}

// Appends text to a value of size bytes; notes a cut.
void append_value(char* out, int32_t size, const char* text, bool& cut) {
  int32_t have = text_len(out), add = text_len(text);
  // One byte is reserved for the terminator: with size 10, 6 characters present and 4 to add, 10 >
  // 9 marks a cut. The flag is only ever set here, so it gathers over several calls.
  if (have + add > size - 1) cut = true;
  text_cat_bounded(out, size, text);
}

// Reduces each pair of double quotes in text to one, in place.
void undouble_quotes(char* text) {
  // The write position never passes the read position, so one buffer serves both. Four quotes in a
  // row become two.
  char* to = text;
  for (const char* from = text; *from; ++from) {
    *to++ = *from;
    if (from[0] == '"' && from[1] == '"') ++from;
  }
  *to = '\0';
}

bool is_lone_quote(int kind, const char* token) {
  return kind == kTokPunct && token[0] == '"' && token[1] == '\0';
}

void set_white(Parser& p, const char* white) {
  text_copy_bounded(p.white, kWhiteBufferSize, white);
  p.white_len = text_len(p.white);
}

// Assembles a double-quoted string after its opening quote (next_value).
int read_string(Parser& p, const Source& src, bool keep_quotes, char* out, int32_t size) {
  // Saved now because each next_token below overwrites p.white, while the caller is owed the white
  // space before the opening quote.
  char open_white[kWhiteBufferSize];
  text_copy(open_white, p.white);
  bool cut = false;
  // Discards the opening quote that next_value read into the same buffer.
  out[0] = '\0';
  if (keep_quotes) append_value(out, size, "\"", cut);
  char tok[kTokenBufferSize];
  for (;;) {
    int kind = next_token(p, src, tok);
    // Collected in a local because next_token clears both flags at the start of each read.
    if (p.truncated || p.white_cut) cut = true;
    // The string was never closed: out keeps what was assembled, but p.white is not set back to
    // the opening white space.
    if (kind == kTokEnd) {
      p.truncated = cut;
      return kTokEnd;
    }
    if (!is_lone_quote(kind, tok)) {
      // An expression token swallows the quotes between its "#" marks, so the loop never sees them
      // as lone quotes. Their doubling is undone here: #f(""a"")# becomes #f("a")#.
      if (kind == kTokExpression && p.quote_flag == 0) undouble_quotes(tok);
      // White space inside the string reaches us split off from the tokens, so it is put back in
      // front of each one.
      append_value(out, size, p.white, cut);
      append_value(out, size, tok, cut);
      continue;
    }
    // A quote right after this one stands for one quote inside the string.
    append_value(out, size, p.white, cut);
    // Looks past the quote to tell a closing one from the first of a pair. Thus "" is an empty
    // string, and """" is a string of one quote.
    int next = get_char(p, src);
    if (next == '"') {
      append_value(out, size, p.quote_flag ? "\"\"" : "\"", cut);
      continue;
    }
    if (next != 0) unget_char(p, src, next);
    if (keep_quotes) append_value(out, size, "\"", cut);
    set_white(p, open_white);
    p.truncated = cut;
    return kTokQuoted;
  }
}

}  // namespace

const FileOps kPlainFileOps = {plain_get_char, plain_unget_char};

Parser::~Parser() { parser_free(*this); }

Parser& parser_init(Parser& p) {
  // Frees before the fields are reset, since depth says how many stack entries are held. The
  // messages stream is not touched and keeps its value.
  parser_free(p);
  p.pos = 0;
  p.white_len = 0;
  p.hash_mode = HashMode::kExpression;
  p.quote_flag = 0;
  p.check_mode = 0;
  p.token_start_line = 0;
  p.token_start_pos = 0;
  p.line = 0;
  p.white[0] = '\0';
  p.truncated = 0;
  p.white_cut = 0;
  p.nesting = 0;
  p.out_of_memory = 0;
  return p;
}

void parser_free(Parser& p) {
  expr_chain_free(p.chain);
  for (int32_t i = 0; i < p.depth; ++i) expr_chain_free(p.stack[i]);
  // With depth at zero, a later call, such as the destructor's, does not free the stack entries
  // again.
  p.depth = 0;
}

int parser_next_char(Parser& p, const Source& src, CharOp op, int ch) {
  if (src.from_file) {
    if (src.file == nullptr) return 0;
    const FileOps* ops = src.ops ? src.ops : &kPlainFileOps;
    if (op == CharOp::kUnget) {
      if (ch != 0) ops->unget_char(ch, src.file);
      return 0;
    }
    int got = ops->get_char(src.file);
    if (got == EOF) return 0;
    // Pushing the NUL back makes every later read meet it again, so bytes after it are never
    // reached.
    if (got == 0) ops->unget_char(0, src.file);  // the NUL stays: the file has ended
    return got;
  }
  if (src.text == nullptr) return 0;
  if (op == CharOp::kUnget) {
    // A text only steps back; ch is not written or compared, it merely must not be 0. Stepping
    // back over a line feed undoes the count made when it was read.
    if (ch != 0 && p.pos > 0) {
      --p.pos;
      if (src.text[p.pos] == '\n') --p.line;
    }
    return 0;
  }
  // The cast keeps bytes from 0x80 up positive. At the terminator the position stays put, so
  // reading the end repeatedly is harmless.
  int got = static_cast<unsigned char>(src.text[p.pos]);
  if (got == 0) return 0;
  ++p.pos;
  if (got == '\n') ++p.line;
  return got;
}

int next_token(Parser& p, const Source& src, char* out) {
  p.white_len = 0;
  p.white[0] = '\0';
  p.truncated = 0;
  p.white_cut = 0;
  TokenText tok(out);
  int ch = get_char(p, src);
  while (is_blank_char(ch)) {
    if (p.white_len < kMaxWhiteChars) {
      p.white[p.white_len++] = static_cast<char>(ch);
      p.white[p.white_len] = '\0';
    } else {
      // Surplus white space is still consumed, only not kept.
      p.white_cut = 1;
    }
    ch = get_char(p, src);
  }
  // The end still leaves the trailing white space in p.white and an empty token in out.
  if (ch == 0) return kTokEnd;
  int kind = read_token_from(p, src, tok, ch);
  p.truncated = tok.cut;
  return kind;
}

int next_value(Parser& p, const Source& src, bool keep_quotes, char* out, int32_t size) {
  // Reads straight into out as a token buffer, which is why size must be at least kTokenBufferSize
  // even for short values.
  int kind = next_token(p, src, out);
  if (!is_lone_quote(kind, out)) return kind;
  return read_string(p, src, keep_quotes, out, size);
}

int next_signed_value(Parser& p, const Source& src, bool keep_quotes, char* out, int32_t size) {
  int kind = next_value(p, src, keep_quotes, out, size);
  if (kind != kTokMinus && kind != kTokPlus) return kind;
  // The second read replaces p.white, so the white space before the sign is kept aside.
  char sign_white[kWhiteBufferSize];
  text_copy(sign_white, p.white);
  char value[kTokenBufferSize];
  int value_kind = next_value(p, src, keep_quotes, value, kTokenBufferSize);
  bool cut = p.truncated;
  // "- 5" gives "-5" with the kind of the number. When nothing follows the sign, out holds the
  // sign alone and the end kind is returned.
  if (value_kind != kTokEnd) append_value(out, size, value, cut);
  set_white(p, sign_white);
  p.truncated = cut;
  return value_kind;
}

void unread_text(Parser& p, const Source& src, const char* text) {
  int32_t n = text_len(text);
  if (src.from_file) {
    // A stream gives back the last character pushed first.
    for (int32_t i = n - 1; i >= 0; --i) {
      parser_next_char(p, src, CharOp::kUnget, static_cast<unsigned char>(text[i]));
    }
    return;
  }
  // For a text only the number of steps counts, so the order of the characters is irrelevant.
  for (int32_t i = 0; i < n; ++i) {
    parser_next_char(p, src, CharOp::kUnget, static_cast<unsigned char>(text[i]));
  }
}

int32_t parser_get_pos(const Parser& p) { return p.pos; }

void parser_set_pos(Parser& p, const char* text, int32_t pos) {
  int32_t len = text_len(text);
  // Moves the position only; p.line is not recounted.
  p.pos = pos < 0 ? 0 : pos > len ? len : pos;
}

int extract_source_line(const Parser& p, const Source& src, char* out, int32_t size) {
  if (src.from_file || src.text == nullptr || size <= 0) return 1;
  const char* text = src.text;
  int32_t len = text_len(text);
  // A position on a line feed belongs to the line which that feed ends: in "ab\ncd", position 2
  // gives "ab" and position 3 gives "cd".
  int32_t at = p.token_start_pos < 0 ? len : p.token_start_pos > len ? len : p.token_start_pos;
  int32_t begin = at;
  while (begin > 0 && text[begin - 1] != '\n') --begin;
  int32_t end = at;  // the line feed that ends the line, or the end of the text
  while (end < len && text[end] != '\n') ++end;
  int32_t keep = end - begin;
  // Leaves room for the line feed and the terminator, so a size of 10 keeps 8 characters of the
  // line. A size of 1 yields an empty text without a line feed.
  if (keep > size - 2) keep = size - 2 < 0 ? 0 : size - 2;
  std::memcpy(out, text + begin, static_cast<size_t>(keep));
  if (size >= 2) out[keep++] = '\n';
  out[keep] = '\0';
  return 1;
}

int is_blank_char(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// pos must already lie within the text, at its terminator at the latest.
int32_t skip_blank_chars(const char* text, int32_t pos) {
  while (text[pos] != '\0' && is_blank_char(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

int is_identifier_char(int ch) { return is_alnum_char(ch) || ch == '_'; }

int is_integer(const char* text) {
  if (text == nullptr) return 0;
  if (*text == '+' || *text == '-') ++text;
  // A sign without digits is no integer. The value's size is not checked, so a digit string of any
  // length passes.
  if (*text == '\0') return 0;
  for (; *text; ++text) {
    if (!is_digit_char(static_cast<unsigned char>(*text))) return 0;
  }
  return 1;
}

int is_number(const char* text) {
  if (text == nullptr) return 0;
  if (*text == '+' || *text == '-') ++text;
  int digits = 0, dots = 0;
  for (; *text; ++text) {
    if (is_digit_char(static_cast<unsigned char>(*text))) ++digits;
    else if (*text == '.' && dots == 0) ++dots;
    else return 0;
  }
  // At least one digit is needed: "5." and ".5" pass, "." and "-" do not. A second dot fails in
  // the loop.
  return digits > 0;
}

int is_quoted_string(const char* text) {
  int32_t n = text_len(text);
  // The length test keeps a single quote character from counting as both ends. Quotes in between
  // are not examined.
  return n >= 2 && text[0] == '"' && text[n - 1] == '"';
}

int is_identifier(const char* text) {
  if (text == nullptr || !is_alpha_char(static_cast<unsigned char>(text[0]))) return 0;
  for (++text; *text; ++text) {
    if (!is_identifier_char(static_cast<unsigned char>(*text))) return 0;
  }
  return 1;
}

int is_constant(const char* text) {
  return is_integer(text) || is_number(text) || is_quoted_string(text);
}

// Keywords are tried first because each is also a valid identifier: "From" is kTokFrom, while
// "Fromage" is kTokIdentifier.
int classify_word(const char* word) {
  static const struct {
    const char* word;
    int kind;
  } kKeywords[] = {{"SELECT", kTokSelect}, {"FROM", kTokFrom}, {"WHERE", kTokWhere},
                   {"AND", kTokAnd},       {"OR", kTokOr},     {"NOT", kTokNot}};
  if (text_is_empty(word)) return kTokEnd;
  for (const auto& k : kKeywords) {
    if (text_compare_nocase(word, k.word) == 0) return k.kind;
  }
  if (is_integer(word)) return kTokNumber;
  if (is_identifier(word)) return kTokIdentifier;
  return kTokOtherWord;
}

}  // namespace zrn
