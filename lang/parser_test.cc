/*
 * Checks the tokenizer, the value readers, the position helpers and the lexical tests by running
 * short literal sources and comparing the kinds and texts that come back. One helper drains a
 * source through a single Parser, and two wrappers feed it from a string or from a temporary file,
 * so one table of cases can be run both ways. The Parser carries position, line count, white space
 * and flags from call to call. A case therefore starts with a fresh one, unless the carry-over is
 * the thing being tested.
 */
#include "lang/parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "lang/expr.h"

namespace zrn {
namespace {

struct Tok {
  int kind;
  std::string text;
  // White space and the truncated flag take no part in this comparison, so tests that care about
  // them look at the Parser directly.
  bool operator==(const Tok& o) const { return kind == o.kind && text == o.text; }
};

// gtest prints a Tok through this when a comparison fails. It is found by argument-dependent
// lookup, so it has to stay in the namespace of Tok.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.kind << ", \"" << t.text << "\"}";
}

// Every token of a source up to its end (the end token included when it
// carries text, as an unfinished #...# does).
std::vector<Tok> read_all_tokens(Parser& p, const Source& src) {
  std::vector<Tok> out;
  char buf[kTokenBufferSize];
  // The bound ends the test if a reader stops advancing and never reports the end. The tokens
  // gathered so far are then returned and the comparison fails instead of hanging.
  for (int guard = 0; guard < 10000; ++guard) {
    int kind = next_token(p, src, buf);
    if (kind == kTokEnd) {
      if (buf[0]) out.push_back({kind, buf});
      break;
    }
    out.push_back({kind, buf});
  }
  return out;
}

std::vector<Tok> text_tokens(const char* text, int hash_mode = 0) {
  Parser p;
  // The tables write the mode as a number: -1 is raw mode, where "#" is plain text, and 0 and 1
  // are the two ways of treating a doubled "#".
  p.hash_mode = static_cast<HashMode>(hash_mode);
  return read_all_tokens(p, Source::of_text(text));
}

// A temporary file removed at the end of the test.
class TempFile {
 public:
  // Writes size() bytes and not up to a NUL, so a test can put a NUL inside the file. Failures are
  // only recorded here, because the ASSERT macros need a function returning void.
  explicit TempFile(const std::string& bytes) {
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/zrnx_parserXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    path_ = path;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Same result shape as text_tokens, read through a stdio stream. The stream is closed before the
// TempFile goes out of scope and unlinks the path. A failed open gives an empty list, since ASSERT
// cannot be used in a function that returns a value.
std::vector<Tok> file_tokens(const std::string& bytes, const FileOps* ops, int hash_mode = 0) {
  TempFile file(bytes);
  FILE* f = std::fopen(file.path(), "r");
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  Parser p;
  p.hash_mode = static_cast<HashMode>(hash_mode);
  std::vector<Tok> out = read_all_tokens(p, Source::of_file(f, ops));
  std::fclose(f);
  return out;
}

struct TokenCase {
  const char* name;
  const char* text;
  int hash_mode;
  std::vector<Tok> tokens;
};

// Kinds are written as numbers, so a changed enum value shows up here as a failure. Signs take the
// longest match: "&&&" gives "&&" and then a single "&". A second dot ends a number: "12.5.3"
// gives "12.5" and ".3". A carriage return is white space before a word but part of it once the
// word has begun, which turns "abc\r" into kind -1.
const TokenCase kTokenCases[] = {
    {"less-equal is two tokens", "a<=b", 0, {{116, "a"}, {126, "<"}, {114, "="}, {116, "b"}}},
    {"not-equal-nocase", "a!=$b", 0, {{116, "a"}, {110, "!=$"}, {116, "b"}}},
    {"bang forms", "! !=x !?y !z", 0,
     {{126, "!"}, {110, "!="}, {116, "x"}, {114, "!?"}, {116, "y"}, {126, "!"}, {116, "z"}}},
    {"numbers with dots", "12.5.3", 0, {{118, "12.5"}, {118, ".3"}}},
    {"member dot", "x.y", 0, {{116, "x"}, {126, "."}, {116, "y"}}},
    {"trailing dot", "12. ", 0, {{118, "12."}}},
    {"dot then letters", "12.x", 0, {{118, "12."}, {116, "x"}}},
    {"lone dot", ". .5", 0, {{126, "."}, {118, ".5"}}},
    {"digit then letter", "1abc 12", 0, {{-1, "1abc"}, {118, "12"}}},
    {"CR stays in a word", "abc\r\n", 0, {{-1, "abc\r"}}},
    {"CR before a word is white", "\r\nabc", 0, {{116, "abc"}}},
    {"punctuation", "\"'(),;<>?[\\]{}", 0,
     {{126, "\""}, {126, "'"}, {126, "("}, {126, ")"}, {126, ","}, {126, ";"}, {126, "<"},
      {126, ">"}, {126, "?"}, {126, "["}, {126, "\\"}, {126, "]"}, {126, "{"}, {126, "}"}}},
    {"operator signs", "%*/^= =$", 0,
     {{114, "%"}, {114, "*"}, {114, "/"}, {114, "^"}, {114, "="}, {114, "=$"}}},
    {"and or colons", "&&& ||| :: : +-", 0,
     {{106, "&&"}, {126, "&"}, {107, "||"}, {126, "|"}, {112, "::"}, {126, ":"}, {130, "+"},
      {128, "-"}}},
    {"keywords", "select FROM Where and OR not", 0,
     {{100, "select"}, {102, "FROM"}, {104, "Where"}, {106, "and"}, {107, "OR"}, {108, "not"}}},
    {"identifiers and other words", "a_1 _a a$b @x `y ~z", 0,
     {{116, "a_1"}, {-1, "_a"}, {-1, "a$b"}, {-1, "@x"}, {-1, "`y"}, {-1, "~z"}}},
    {"high bytes are no letters", "\xc3\xa9t\xc3\xa9 ab\xe9 \xff", 0,
     {{-1, "\xc3\xa9t\xc3\xa9"}, {-1, "ab\xe9"}, {-1, "\xff"}}},
    {"hash alone when negative", "#x#", -1, {{126, "#"}, {116, "x"}, {126, "#"}}},
    {"expression token", "#x#", 0, {{132, "#x#"}}},
    {"two adjacent expressions", "#a##b#", 0, {{132, "#a#"}, {132, "#b#"}}},
    {"pair kept when the first part fails", "#(a##b)#", 0, {{132, "#(a##b)#"}}},
    {"pair read as one hash when positive", "#(a##b)#", 1, {{132, "#(a#b)#"}}},
    {"double hash mode 0", "## x", 0, {{126, "##"}, {116, "x"}}},
    {"double hash positive", "## x", 1, {{126, "#"}, {116, "x"}}},
    {"unfinished expression", "#abc", 0, {{0, "#abc"}}},
    {"expression keeps blanks and line feeds", "#a +\n b#c", 0, {{132, "#a +\n b#"}, {116, "c"}}},
    {"quotes inside expression", "#\"a\"\"b\"#", 0, {{132, "#\"a\"\"b\"#"}}},
};

TEST(Tokenizer, KindsAndTexts) {
  for (const auto& c : kTokenCases) {
    EXPECT_EQ(text_tokens(c.text, c.hash_mode), c.tokens) << c.name;
  }
}

// Compares file against text and not against the table, so a mistake common to both sources is
// caught only by the test above.
TEST(Tokenizer, FileSourcesGiveTheSameTokens) {
  for (const auto& c : kTokenCases) {
    EXPECT_EQ(file_tokens(c.text, &kPlainFileOps, c.hash_mode), text_tokens(c.text, c.hash_mode)) << c.name;
  }
}

TEST(Tokenizer, HighByteReadOnAndNulEndsFile) {
  // The literal is split because a hex escape swallows the hex digits after it, and "b" is one.
  // Byte 0xff becomes -1 in a signed char, the usual value of EOF, so this proves it is read as
  // data. The explicit length 5 matters in the next check, where the string would otherwise stop
  // at its NUL.
  EXPECT_EQ(file_tokens(std::string("a\xff" "b c", 5), &kPlainFileOps),
            (std::vector<Tok>{{-1, "a\xff" "b"}, {116, "c"}}));
  // After the NUL the file stays ended, as a text does.
  EXPECT_EQ(file_tokens(std::string("ab\0cd", 5), &kPlainFileOps), (std::vector<Tok>{{116, "ab"}}));
  // A new Source is made for each call, yet reading continues, because the position in a text
  // lives in the Parser. Reading at the end is repeatable.
  Parser p;
  char buf[kTokenBufferSize];
  EXPECT_EQ(next_token(p, Source::of_text("ab"), buf), kTokIdentifier);
  EXPECT_EQ(next_token(p, Source::of_text("ab"), buf), kTokEnd);
  EXPECT_EQ(next_token(p, Source::of_text("ab"), buf), kTokEnd);
}

// Tokens and white space have separate limits and separate flags. The 1500-letter word is read to
// its end but only kMaxTokenChars letters are stored, so the following call returns "next" and not
// the rest of the word. The truncated flag describes the latest call only.
TEST(Tokenizer, TokenAndWhiteLimits) {
  std::string word(1500, 'w');
  std::string text = word + " next";
  Parser p;
  char buf[kTokenBufferSize];
  Source src = Source::of_text(text.c_str());
  EXPECT_EQ(next_token(p, src, buf), kTokIdentifier);
  EXPECT_EQ(std::string(buf), std::string(kMaxTokenChars, 'w'));
  EXPECT_EQ(p.truncated, 1);
  EXPECT_EQ(next_token(p, src, buf), kTokIdentifier);
  EXPECT_STREQ(buf, "next");
  EXPECT_EQ(p.truncated, 0);

  // A word of exactly the limit is not a cut word.
  std::string exact = std::string(kMaxTokenChars, 'e') + "(";
  Parser q;
  EXPECT_EQ(next_token(q, Source::of_text(exact.c_str()), buf), kTokIdentifier);
  EXPECT_EQ(text_len(buf), kMaxTokenChars);
  EXPECT_EQ(q.truncated, 0);
  EXPECT_EQ(next_token(q, Source::of_text(exact.c_str()), buf), kTokPunct);  // the delimiter is kept

  // Dropped blanks set white_cut and leave truncated at 0, as the token itself is complete.
  std::string blanks = std::string(300, ' ') + "x";
  Parser r;
  EXPECT_EQ(next_token(r, Source::of_text(blanks.c_str()), buf), kTokIdentifier);
  EXPECT_EQ(r.white_len, kMaxWhiteChars);
  EXPECT_EQ(text_len(r.white), kMaxWhiteChars);
  EXPECT_EQ(r.white_cut, 1);
  EXPECT_EQ(r.truncated, 0);
}

// White space belongs to the token after it. Blanks at the end of the source are reported with the
// end token, whose text is empty.
TEST(Tokenizer, LeadingWhiteIsKept) {
  Parser p;
  char buf[kTokenBufferSize];
  Source src = Source::of_text(" \t\r\nx   ");
  EXPECT_EQ(next_token(p, src, buf), kTokIdentifier);
  EXPECT_STREQ(p.white, " \t\r\n");
  EXPECT_EQ(p.white_len, 4);
  EXPECT_EQ(next_token(p, src, buf), kTokEnd);
  EXPECT_STREQ(buf, "");
  EXPECT_STREQ(p.white, "   ");
}

// A doubled "#" can either close one expression and open the next or belong inside a single one,
// and parsing the first part decides. In "#a##b#" the part "a" parses, so "#a#" is a token. In
// "#(c##d)#" the part "(c" does not, so the whole is one token. That trial must leave no trace in
// position, line, white space, mode, stack or chain.
TEST(Tokenizer, TrialParseLeavesTheParserAsItWas) {
  Parser p;
  ASSERT_EQ(parse_expression(p, "1 + 2"), 1);  // leaves entries on the stack
  p.pos = 0;
  p.hash_mode = HashMode::kExpression;
  p.line = 7;
  int32_t depth = p.depth;
  // This entry ends up below the one pushed next, which is why it is looked up at depth - 2 later.
  ExprNode* top = p.stack[depth - 1];
  ASSERT_EQ(expr_push(p, "x", OperandValue::kLookedUp, kExprOperand, "", -1) != nullptr, true);
  ++depth;
  const char* text = "#a##b# #(c##d)#";
  char buf[kTokenBufferSize];
  Source src = Source::of_text(text);
  EXPECT_EQ(next_token(p, src, buf), kTokExpression);
  EXPECT_STREQ(buf, "#a#");
  // Three characters were taken, so the second "#" of the pair, at index 3, is left to open "#b#".
  EXPECT_EQ(p.pos, 3);
  EXPECT_EQ(p.line, 7);
  EXPECT_STREQ(p.white, "");
  EXPECT_EQ(p.hash_mode, HashMode::kExpression);
  EXPECT_EQ(p.depth, depth);
  EXPECT_EQ(p.stack[depth - 2], top);
  EXPECT_EQ(p.chain, nullptr);
  EXPECT_EQ(next_token(p, src, buf), kTokExpression);
  EXPECT_STREQ(buf, "#b#");
  EXPECT_EQ(next_token(p, src, buf), kTokExpression);
  EXPECT_STREQ(buf, "#(c##d)#");
  EXPECT_STREQ(p.white, " ");
  EXPECT_EQ(p.depth, depth);
  EXPECT_EQ(expr_finish(p), 0);  // "1 + 2" and "x": two entries
}

TEST(CharReader, LineCounterFollowsReadsAndPushBacks) {
  const char* text = "ab\ncd\nef";
  Parser p;
  Source src = Source::of_text(text);
  while (p.pos < 6) parser_next_char(p, src, CharOp::kGet, 0);
  EXPECT_EQ(parser_next_char(p, src, CharOp::kGet, 0), 'e');
  EXPECT_EQ(p.line, 2);
  while (p.pos > 5) parser_next_char(p, src, CharOp::kUnget, 'x');
  // The pushed-back character was "x" each time, yet the count dropped, so for a text the counter
  // follows what the source holds and not the argument.
  EXPECT_EQ(p.line, 1);
  parser_next_char(p, src, CharOp::kUnget, 0);  // 0 is not pushed back
  EXPECT_EQ(p.pos, 5);
  p.pos = 0;
  parser_next_char(p, src, CharOp::kUnget, 'a');  // never below 0
  EXPECT_EQ(p.pos, 0);
  // Position 8 is the length of the text. Reading there gives 0 and does not move, so pushing back
  // afterwards cannot drift.
  p.pos = 8;
  EXPECT_EQ(parser_next_char(p, src, CharOp::kGet, 0), 0);
  EXPECT_EQ(p.pos, 8);
}

// quote_flag is set on the Parser and decides whether doubled quotes inside a string stay doubled.
// keep_quotes is an argument and decides whether the outer pair is returned.
struct ValueCase {
  const char* name;
  const char* text;
  int quote_flag;
  bool keep_quotes;
  int kind;
  const char* value;
};

// With flag 0 a doubled quote becomes one; with flag 1 both stay. In the last case the first quote
// opens, the next two are one literal quote and the fourth closes, leaving a quote and "a". An
// unfinished string returns kind 0 together with what was read, its opening quote included.
TEST(ValueReader, StringsAndDoubledQuotes) {
  const ValueCase cases[] = {
      {"plain token", "abc", 0, true, 116, "abc"},
      {"string kept quoted", "\"a b\"", 0, true, 124, "\"a b\""},
      {"string unquoted", "\"a b\"", 0, false, 124, "a b"},
      {"doubled quotes reduced", "\"x \"\"w\"\" y\"", 0, true, 124, "\"x \"w\" y\""},
      {"doubled quotes kept", "\"x \"\"w\"\" y\"", 1, true, 124, "\"x \"\"w\"\" y\""},
      {"blanks before the closing quote", "\"a  \" b", 0, true, 124, "\"a  \""},
      {"expression inside, flag 0", "\"#f(\"\"q\"\")#\"", 0, false, 124, "#f(\"q\")#"},
      {"expression inside, flag 1", "\"#f(\"\"q\"\")#\"", 1, false, 124, "#f(\"\"q\"\")#"},
      {"unfinished string", "\"abc def", 0, true, 0, "\"abc def"},
      {"empty string", "\"\"", 0, true, 124, "\"\""},
      {"quote pair at the start", "\"\"\"a\"", 0, false, 124, "\"a"},
  };
  for (const auto& c : cases) {
    Parser p;
    p.quote_flag = static_cast<uint8_t>(c.quote_flag);
    char out[kTokenBufferSize];
    EXPECT_EQ(next_value(p, Source::of_text(c.text), c.keep_quotes, out, sizeof out), c.kind) << c.name;
    EXPECT_STREQ(out, c.value) << c.name;
  }
}

TEST(ValueReader, TwoStringsAreTwoValues) {
  Parser p;
  char out[kTokenBufferSize];
  Source src = Source::of_text(" \"a\" \"b\"");
  EXPECT_EQ(next_value(p, src, true, out, sizeof out), kTokQuoted);
  EXPECT_STREQ(out, "\"a\"");
  EXPECT_STREQ(p.white, " ");  // the white before the opening quote
  EXPECT_EQ(p.pos, 4);         // right after the closing quote
  EXPECT_EQ(next_value(p, src, true, out, sizeof out), kTokQuoted);
  EXPECT_STREQ(out, "\"b\"");
  EXPECT_EQ(next_value(p, src, true, out, sizeof out), kTokEnd);
}

// After a string, the next read starts right after its closing quote even
// when a word or white space longer than the token limits follows.
TEST(ValueReader, ReadAheadLosesNothing) {
  // Both lengths exceed the limits, so a reader that took the following token and pushed back its
  // stored copy would lose characters. The third tail has line feeds, which would show up in the
  // line count.
  std::string long_word(1500, 'w');
  std::string long_white(300, ' ');
  const std::string tails[] = {" " + long_word + " next", long_white + "next", "\n\nnext"};
  for (const std::string& tail : tails) {
    std::string text = "\"s\"" + tail;
    // The tail read alone by a fresh parser is the reference, so cut words are expected to be cut
    // in the same way.
    std::vector<Tok> expected = text_tokens(tail.c_str());
    for (bool from_file : {false, true}) {
      Parser p;
      char out[kTokenBufferSize];
      TempFile file(text);
      FILE* f = from_file ? std::fopen(file.path(), "r") : nullptr;
      Source src = from_file ? Source::of_file(f, &kPlainFileOps) : Source::of_text(text.c_str());
      EXPECT_EQ(next_value(p, src, true, out, sizeof out), kTokQuoted);
      EXPECT_STREQ(out, "\"s\"");
      if (!from_file) {
        EXPECT_EQ(p.line, 0);
      }
      EXPECT_EQ(read_all_tokens(p, src), expected) << (from_file ? "file" : "text");
      if (f) std::fclose(f);
    }
  }
}

// The opening quote uses one of the kMaxTokenChars places and the rest hold "q", with no room for
// the closing quote. The reader still runs on to the real end of the string, so "after" comes next
// and not leftover letters.
TEST(ValueReader, LongStringIsCutAndSaysSo) {
  std::string inner(2000, 'q');
  std::string text = "\"" + inner + "\" after";
  Parser p;
  char out[kTokenBufferSize];
  Source src = Source::of_text(text.c_str());
  EXPECT_EQ(next_value(p, src, true, out, sizeof out), kTokQuoted);
  EXPECT_EQ(text_len(out), kMaxTokenChars);
  EXPECT_EQ(out[kMaxTokenChars - 1], 'q');  // no closing quote
  EXPECT_EQ(p.truncated, 1);
  EXPECT_EQ(next_value(p, src, true, out, sizeof out), kTokIdentifier);
  EXPECT_STREQ(out, "after");
  EXPECT_EQ(p.truncated, 0);

  // The two quotes count towards the limit, so kMaxTokenChars - 2 letters is the longest string
  // that comes back whole.
  std::string fits = "\"" + std::string(kMaxTokenChars - 2, 'f') + "\"";
  Parser q;
  EXPECT_EQ(next_value(q, Source::of_text(fits.c_str()), true, out, sizeof out), kTokQuoted);
  EXPECT_EQ(std::string(out), fits);
  EXPECT_EQ(q.truncated, 0);

  // The buffer has ample room for the 302 characters, so only the white space limit can cut. Here
  // that does set truncated, because the blanks are part of the value.
  std::string many_blanks = "\"a" + std::string(300, ' ') + "b\"";
  std::vector<char> big(4096);
  Parser r;
  EXPECT_EQ(next_value(r, Source::of_text(many_blanks.c_str()), false, big.data(), 4096), kTokQuoted);
  EXPECT_EQ(r.truncated, 1);  // blanks beyond the white limit were dropped
}

// A sign is joined to the value after it, the blanks between them are dropped and the kind is that
// of the value: "- 5" gives "-5" as a number. A sign with nothing after it returns the end kind
// with the sign as text. A quoted "-" is a string and joins nothing.
TEST(SignedValueReader, Cases) {
  struct Case { const char* text; int kind; const char* value; } cases[] = {
      {"- 5", 118, "-5"},
      {"+x", 116, "+x"},
      {"-\"a b\"", 124, "-\"a b\""},
      {"-", 0, "-"},
      {"7", 118, "7"},
      {"\"-\" 5", 124, "\"-\""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    Parser p;
    char out[kTokenBufferSize];
    EXPECT_EQ(next_signed_value(p, Source::of_text(c.text), true, out, sizeof out), c.kind) << c.text;
    EXPECT_STREQ(out, c.value) << c.text;
  }
  Parser p;
  char out[kTokenBufferSize];
  // The white space reported is the two blanks before the sign, not those between sign and digit.
  EXPECT_EQ(next_signed_value(p, Source::of_text("  -  5"), true, out, sizeof out), kTokNumber);
  EXPECT_STREQ(p.white, "  ");
}

// For a text, unreading moves the position back by the length given: 5 - 3 = 2, and passing the
// line feed brings the line to 0. A longer length stops at 0.
TEST(UnreadText, TextAndFileReadAgainInOrder) {
  Parser p;
  const char* text = "ab\ncd";
  Source src = Source::of_text(text);
  char buf[kTokenBufferSize];
  next_token(p, src, buf);
  next_token(p, src, buf);
  EXPECT_EQ(p.line, 1);
  unread_text(p, src, "\ncd");
  EXPECT_EQ(p.pos, 2);
  EXPECT_EQ(p.line, 0);
  unread_text(p, src, "much longer than what was read");
  EXPECT_EQ(p.pos, 0);

  TempFile file("<x> rest");
  FILE* f = std::fopen(file.path(), "r");
  ASSERT_NE(f, nullptr);
  Source fsrc = Source::of_file(f, &kPlainFileOps);
  Parser q;
  EXPECT_EQ(next_token(q, fsrc, buf), kTokPunct);
  EXPECT_EQ(next_token(q, fsrc, buf), kTokIdentifier);
  // For a file the given characters themselves are pushed back, so the last piece read goes first.
  // The blank was not in the file, and it is read back all the same, giving "< x> rest".
  unread_text(q, fsrc, " x");
  unread_text(q, fsrc, "<");
  EXPECT_EQ(read_all_tokens(q, fsrc), text_tokens("< x> rest"));
  std::fclose(f);
}

// Positions are clamped to 0 through the text length, and a null text gives 0.
TEST(ReadPosition, SetIsBoundedToTheText) {
  Parser p;
  parser_set_pos(p, "abc", 2);
  EXPECT_EQ(parser_get_pos(p), 2);
  parser_set_pos(p, "abc", 99);
  EXPECT_EQ(parser_get_pos(p), 3);
  parser_set_pos(p, "abc", -4);
  EXPECT_EQ(parser_get_pos(p), 0);
  parser_set_pos(p, nullptr, 5);
  EXPECT_EQ(parser_get_pos(p), 0);
}

// A position outside the text, negative ones included, selects the last line. After a final line
// feed that last line is empty, so "one" plus a line feed at position 4 gives just a line feed.
TEST(ExtractSourceLine, Cases) {
  struct Case { const char* text; int32_t pos; const char* line; } cases[] = {
      {"one\ntwo\nthree", 5, "two\n"},
      {"one\ntwo\nthree", 3, "one\n"},       // at a line feed: the line it ends
      {"one\ntwo\nthree", 13, "three\n"},    // the end: the last line, a line feed added
      {"one\ntwo\nthree", 400, "three\n"},   // past the end counts as the end
      {"one\ntwo\nthree", -3, "three\n"},
      {"one\n", 4, "\n"},
      {"", 0, "\n"},
      {"\n\nx", 1, "\n"},
  };
  for (const auto& c : cases) {
    Parser p;
    p.token_start_pos = c.pos;
    char out[64];
    EXPECT_EQ(extract_source_line(p, Source::of_text(c.text), out, sizeof out), 1);
    EXPECT_STREQ(out, c.line) << c.text << " @" << c.pos;
  }
  Parser p;
  p.token_start_pos = 1;
  // Five bytes hold three characters, the line feed and the NUL: a long line is shortened, but its
  // line feed is kept. With one byte only the NUL fits, and a file source leaves the buffer as it
  // was.
  char small[5];
  extract_source_line(p, Source::of_text("abcdefgh\nz"), small, sizeof small);
  EXPECT_STREQ(small, "abc\n");
  char one[1] = {'x'};
  extract_source_line(p, Source::of_text("abc"), one, 1);
  EXPECT_EQ(one[0], '\0');
  char untouched[4] = "old";
  extract_source_line(p, Source::of_file(nullptr, &kPlainFileOps), untouched, 4);
  EXPECT_STREQ(untouched, "old");
}

// An integer is an optional sign and digits. A number may also have one dot but needs at least one
// digit, so "1." and ".5" pass and "." does not. A constant is a number or a string with both its
// quotes, so a lone quote fails.
TEST(LexicalTests, Numbers) {
  struct Case { const char* text; int integer, number, constant; } cases[] = {
      {"12", 1, 1, 1},   {"-3", 1, 1, 1},  {"+7", 1, 1, 1},     {"1.", 0, 1, 1},
      {".5", 0, 1, 1},   {"-.5", 0, 1, 1}, {".", 0, 0, 0},      {"+", 0, 0, 0},
      {"-", 0, 0, 0},    {"1.2.3", 0, 0, 0}, {"", 0, 0, 0},     {"-1a", 0, 0, 0},
      {"1 ", 0, 0, 0},   {"\"\"", 0, 0, 1}, {"\"a\"", 0, 0, 1}, {"\"", 0, 0, 0},
      {"\"a", 0, 0, 0},  {"\xd9", 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_integer(c.text), c.integer) << c.text;
    EXPECT_EQ(is_number(c.text), c.number) << c.text;
    EXPECT_EQ(is_constant(c.text), c.constant) << c.text;
  }
}

TEST(LexicalTests, IdentifiersAndWords) {
  EXPECT_EQ(is_identifier("a_1B"), 1);
  EXPECT_EQ(is_identifier("_a"), 0);
  EXPECT_EQ(is_identifier("1a"), 0);
  EXPECT_EQ(is_identifier(""), 0);
  EXPECT_EQ(is_identifier("a\xe9"), 0);
  EXPECT_EQ(is_identifier_char('_'), 1);
  // High bytes must not count as letters whatever the locale says, so the whole upper half is
  // tried.
  for (int ch = 0x80; ch < 0x100; ++ch) EXPECT_EQ(is_identifier_char(ch), 0) << ch;
  struct Case { const char* word; int kind; } words[] = {
      {"", 0},      {"SeLeCt", 100}, {"from", 102},  {"WHERE", 104}, {"And", 106},
      {"or", 107},  {"nOt", 108},    {"42", 118},    {"name", 116},  {"4x", -1},
      {"x$", -1},
  };
  for (const auto& w : words) EXPECT_EQ(classify_word(w.word), w.kind) << w.word;
}

// Signs and words share codes, and words ignore case. The whole text must match, so "=$" followed
// by a blank gives 0, the code for no operator. A bare "<" or ">" also gives 0, while "gt" and
// "lt" have codes.
TEST(LexicalTests, ComparisonOperatorCodes) {
  struct Case { const char* text; int code; } cases[] = {
      {"=", 1},   {"EQ", 1},   {"eq", 1},     {"=$", 11},   {"eqs", 11},       {"gt", 2},
      {"LT", 3},  {"!=", 4},   {"ne", 4},     {"!=$", 41},  {"NES", 41},       {"gte", 5},
      {"lte", 6}, {"?", 7},    {"contain", 7}, {"!?", 8},   {"NotContain", 8}, {">", 0},
      {"==", 0},  {"<", 0},    {"", 0},       {"=$ ", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(comparison_operator_code(c.text), c.code) << c.text;
}

}  // namespace
}  // namespace zrn
