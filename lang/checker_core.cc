// The checker object, its output, the marked readers, the small tests, the
// main scan and the dispatch of a tag name to its check.
#include <cstdarg>
#include <cstring>
#include <string>

#include "base/text.h"
#include "lang/check_internal.h"
#include "lang/expr_parse.h"

namespace zrn {

// Scans the template token by token and hands the name after each "<" to a check found in a table
// indexed by TagId. A check reads on through the same Scan, so the main loop resumes behind
// whatever the check consumed. The reading wrappers mark where each token starts, and the
// messages, the source echo and the stepping back all rely on that mark. The Checker carries the
// output stream, the last echoed line and the nesting count across these calls. A caller
// initialises it, gives it a stream, then starts a check.
void checker_init(Checker& ck) {
  ck.out = nullptr;
  // Lines count from 0, so -1 equals no line and the first message echoes its line.
  ck.echo_mark = -1;
  ck.nesting = 0;
}

void checker_use_stream(Checker& ck, FILE* stream) { ck.out = stream; }

namespace {

void checker_print(Checker& ck, const char* format, ...) {
  if (ck.out == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(ck.out, format, args);
  va_end(args);
}

// Must run before the read moves the parser, because unread_token goes back to this position and
// the messages print this line. One mark is kept, so only the latest token can be taken back this
// way.
void mark_token_start(Scan& s) {
  s.p.token_start_pos = s.p.pos;
  s.p.token_start_line = s.p.line;
}

}  // namespace

int checker_next_token(Scan& s, char* out) {
  mark_token_start(s);
  return next_token(s.p, s.src, out);
}

int checker_next_value(Scan& s, char* out, int32_t size) {
  mark_token_start(s);
  return next_value(s.p, s.src, true, out, size);
}

int checker_next_signed_value(Scan& s, char* out, int32_t size) {
  mark_token_start(s);
  return next_signed_value(s.p, s.src, true, out, size);
}

// Passes the text as an argument, not as the format, so a "%" in it is printed as it stands.
void checker_write(Checker& ck, const char* text) { checker_print(ck, "%s", text); }

// Raw mode is set on each read because a tag check inside the body can leave expression mode on.
// It stays raw afterwards; the main scan switches to expression mode itself before it checks a
// tag.
int read_body_token(Scan& s, char* out) {
  s.p.hash_mode = HashMode::kRaw;
  return checker_next_token(s, out);
}

void echo_source_line(Scan& s) {
  // Only the last echoed line is remembered: several messages in a row for one line share one
  // echo, but a return to an earlier line would echo it again.
  if (s.p.token_start_line == s.ck.echo_mark) return;
  s.ck.echo_mark = s.p.token_start_line;
  char line[kEchoBufferSize];
  line[0] = '\0';
  extract_source_line(s.p, s.src, line, kEchoBufferSize);
  int32_t n = text_len(line);
  // Without its line end a cut line would run into the message. With the buffer of 4096, a longer
  // line gives 4095 characters, the last of them replaced by the line end.
  if (n > 0 && line[n - 1] != '\n') line[n - 1] = '\n';  // a line cut to fit
  checker_print(s.ck, "%s", line);
}

// The line number, a and b are passed whatever the format uses; printf ignores surplus arguments,
// so a format with only "%d" works. It must take the number first.
void report_no_echo(Scan& s, const char* format, const char* a, const char* b) {
  checker_print(s.ck, format, s.p.token_start_line + 1, a, b);
}

void report(Scan& s, const char* format, const char* a, const char* b) {
  echo_source_line(s);
  report_no_echo(s, format, a, b);
}

void unread_token(Scan& s, const char* token) {
  int32_t n = text_len(token);
  // If the bytes just before the position are the token itself, stepping back over them is enough.
  // The length test comes first so that the comparison cannot start before the text.
  if (n <= s.p.pos && std::memcmp(s.text + s.p.pos - n, token, static_cast<size_t>(n)) == 0) {
    unread_text(s.p, s.src, token);
    return;
  }
  // The token as read differs from its source text (an assembled string, a
  // word cut to its limit): read the whole of it again from its start.
  s.p.pos = s.p.token_start_pos;
  // The line goes back with the position, or line ends read again would be counted twice.
  s.p.line = s.p.token_start_line;
}

// A "<" also ends the tag, as in "<zrnSet #a# = 1 <zrnFoo>", and is put back so that the next tag
// is still found. The token buffer is unchanged, so the caller can tell which of the two ended the
// tag.
bool is_tag_end(Scan& s, const char* token) {
  if (std::strcmp(token, ">") == 0) return true;
  if (std::strcmp(token, "<") == 0) {
    unread_token(s, token);
    return true;
  }
  return false;
}

// Parses with a parser of its own, so the scan's position and modes stay as they are. Of "#a + 1#"
// the parser gets "a + 1#": only the leading "#" is skipped here.
bool is_valid_expression(const Scan& s, const char* value) {
  Parser q;
  q.quote_flag = 1;
  q.check_mode = 1;
  if (s.ck.report_unknown_functions) q.messages = s.ck.out;
  const char* start = value[0] == '#' ? value + 1 : value;
  return parse_expression(q, start) == 1;
}

bool is_variable_reference(const char* value) {
  int32_t n = text_len(value);
  // The minimum of 2 keeps a lone "#" from counting as both the opening and the closing mark.
  if (n < 2 || value[0] != '#' || value[n - 1] != '#') return false;
  std::string name(value + 1, static_cast<size_t>(n - 2));
  return is_identifier(name.c_str()) == 1;
}

bool is_set_target(const Scan& s, const char* value) {
  if (is_variable_reference(value)) return true;
  int32_t n = text_len(value);
  if (n < 2 || value[0] != '#' || value[n - 1] != '#') return false;
  // #name[]# or #name[index]#, read as the interpreter reads the index:
  // the tokens up to the matching "]" with the blanks before them.
  std::string inner(value + 1, static_cast<size_t>(n - 2));
  Parser p;
  Source src = Source::of_text(inner.c_str());
  char token[kTokenBufferSize];
  if (next_value(p, src, true, token, sizeof token) == kTokEnd || is_identifier(token) != 1) return false;
  if (next_value(p, src, true, token, sizeof token) == kTokEnd || std::strcmp(token, "[") != 0) return false;
  std::string index;
  int32_t depth = 0;
  for (;;) {
    int kind = next_value(p, src, true, token, sizeof token);
    if (kind == kTokEnd) return false;
    // Brackets inside a quoted string do not count. For "#a[b[1]]#" the inner "[" raises depth to
    // 1, its "]" lowers it to 0, and the last "]" ends the loop with the index "b[1]".
    if (kind != kTokQuoted && std::strcmp(token, "[") == 0) {
      ++depth;
    } else if (kind != kTokQuoted && std::strcmp(token, "]") == 0) {
      if (depth == 0) break;
      --depth;
    }
    // The blanks are kept so that separate words do not join into one: "x y" must not be tested as
    // "xy".
    index += p.white;
    index += token;
  }
  // Text after the matching "]" is refused, as in "#a[1]b#".
  if (next_value(p, src, true, token, sizeof token) != kTokEnd) return false;
  // Blanks before the closing "]" are never added, so "#a[ ]#" counts as empty too.
  if (index.empty()) return true;  // the whole list
  return is_valid_expression(s, ("#" + index + "#").c_str());
}

bool same_word(const char* a, const char* b) { return text_compare_nocase(a, b) == 0; }

namespace {

// ---- Dispatch ------------------------------------------------------------

// Tags that read one token (their ">", not tested) and pass.
bool check_tag_one_token(Scan& s, const char*) {
  char token[kTokenBufferSize];
  checker_next_token(s, token);
  return true;
}

using TagCheck = bool (*)(Scan& s, const char* name);

// A tag's row of the checker's table.
struct TagCheckRow {
  TagId id;
  TagCheck check;  // null: no tag of its own (a block part)
};

// The check of each tag, indexed by TagId (lang/tags.h).
constexpr TagTable<TagCheckRow> kTagChecks = by_tag_id<TagCheckRow>({
    {TagId::kDbQuery, [](Scan& s, const char*) { return check_tag_zrndbquery(s); }},
    {TagId::kPrint,
     [](Scan& s, const char* n) {
       // The body is checked only if the opening tag passes. Otherwise the scan stays where the
       // tag check left it, and the main scan reads the body as page text.
       return check_tag_zrnmail_zrnprint(s, n) && check_block_zrnmail_zrnprint(s, n);
     }},
    {TagId::kPrintTable,
     [](Scan& s, const char*) { return check_tag_zrnprinttable(s) && check_block_zrnprinttable(s); }},
    {TagId::kDbInsert, check_tag_zrndbinsert_zrndbupdate},
    {TagId::kDbUpdate, check_tag_zrndbinsert_zrndbupdate},
    {TagId::kSet, [](Scan& s, const char*) { return check_tag_zrnset(s); }},
    {TagId::kRun, [](Scan& s, const char*) { return check_tag_zrnrun(s); }},
    {TagId::kFileOpen, [](Scan& s, const char*) { return check_tag_zrnfileopen(s); }},
    {TagId::kFileGetLine, [](Scan& s, const char*) { return check_tag_zrnfilegetline(s); }},
    {TagId::kFileGetChar, [](Scan& s, const char*) { return check_tag_zrnfilegetchar(s); }},
    {TagId::kFilePutLine, [](Scan& s, const char*) { return check_tag_zrnfileput(s); }},
    {TagId::kFilePutChar, [](Scan& s, const char*) { return check_tag_zrnfileput(s); }},
    {TagId::kFileClose, [](Scan& s, const char*) { return check_tag_zrnfileclose(s); }},
    {TagId::kFileDelete, [](Scan& s, const char*) { return check_tag_zrnfiledelete(s); }},
    {TagId::kFileCopy, [](Scan& s, const char*) { return check_tag_zrnfilecopy(s); }},
    {TagId::kFileRename, [](Scan& s, const char*) { return check_tag_zrnfilerename(s); }},
    {TagId::kDbQueryMore, [](Scan& s, const char*) { return check_tag_zrndbquerymore(s); }},
    {TagId::kInclude, [](Scan& s, const char*) { return check_tag_zrninclude(s); }},
    {TagId::kMail,
     [](Scan& s, const char* n) {
       return check_tag_zrnmail_zrnprint(s, n) && check_block_zrnmail_zrnprint(s, n);
     }},
    {TagId::kLocation, [](Scan& s, const char*) { return check_tag_zrnlocation(s); }},
    {TagId::kCookie, [](Scan& s, const char*) { return check_tag_zrncookie(s); }},
    {TagId::kGetProfile, [](Scan& s, const char*) { return check_tag_zrnprofile(s); }},
    {TagId::kPutProfile, [](Scan& s, const char*) { return check_tag_zrnprofile(s); }},
    {TagId::kDbTransaction, [](Scan& s, const char*) { return check_tag_zrndbtransaction(s); }},
    {TagId::kDbRollback, check_tag_one_token},
    {TagId::kAbort, [](Scan&, const char*) { return false; }},
    {TagId::kBeep, check_tag_one_token},
    {TagId::kExitWhile, check_tag_one_token},
    {TagId::kExitFor, check_tag_one_token},
    {TagId::kWhile,
     [](Scan& s, const char*) { return check_tag_zrnwhile(s) && check_block_zrnwhile(s); }},
    {TagId::kFor, [](Scan& s, const char*) { return check_tag_zrnfor(s) && check_block_zrnfor(s); }},
    {TagId::kSelectCase,
     [](Scan& s, const char*) {
       return check_tag_zrnselectcase(s) && check_block_zrnselectcase(s);
     }},
    {TagId::kIf, [](Scan& s, const char*) { return check_tag_zrnif(s) && check_block_zrnif(s); }},
    {TagId::kElseIf, [](Scan& s, const char*) { return check_tag_zrnif(s) && check_block_zrnif(s); }},
    {TagId::kIniRefresh, [](Scan& s, const char*) { return check_tag_zrninirefresh(s); }},
    {TagId::kEval, [](Scan& s, const char*) { return check_tag_zrneval(s); }},
    {TagId::kCheck, [](Scan& s, const char*) { return check_tag_zrncheck(s); }},
    {TagId::kVarExistCheck, [](Scan& s, const char*) { return check_tag_zrnvarexistcheck(s); }},
    {TagId::kSocketOpen, [](Scan& s, const char*) { return check_tag_zrnsocketopen(s); }},
    {TagId::kSocketClose, [](Scan& s, const char*) { return check_tag_zrnsocketclose(s); }},
    {TagId::kSocketSendText, [](Scan& s, const char*) { return check_tag_zrnsocketsendtext(s); }},
    {TagId::kSocketRcvText, [](Scan& s, const char*) { return check_tag_zrnsocketrcvtext(s); }},
    {TagId::kElse, nullptr},
    {TagId::kCase, nullptr},
    {TagId::kCaseElse, nullptr},
    {TagId::kPrintTableCol, nullptr},
});

// Counts the tag checks under way, so that a deeply nested text cannot
// exhaust the stack.
class NestingScope {
 public:
  explicit NestingScope(Checker& ck) : ck_(ck) { ++ck_.nesting; }
  // Runs on every way out of check_tag, so tags that follow one another do not add up; only the
  // enclosing ones count.
  ~NestingScope() { --ck_.nesting; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  Checker& ck_;
};

}  // namespace

bool check_tag(Scan& s, const char* name) {
  TagId id = find_tag(name);
  TagCheck check = id == TagId::kNone ? nullptr : kTagChecks[static_cast<size_t>(id)].check;
  // A block part such as kElse has a null check and gets the same message as an unknown name. The
  // result is still true, and the rest of the tag is left unread.
  if (check == nullptr) {
    report_no_echo(s, "%d: Wrong zrnTag: %s\n", name);
    return true;
  }
  // Tested before the count goes up: 64 levels are checked with counts 0 to 63, and the tag at
  // level 65 is reported and refused.
  if (s.ck.nesting >= kMaxCheckNesting) {
    report(s, "%d: Nesting too deep, %s not checked\n", name);
    return false;
  }
  NestingScope nested(s.ck);
  return check(s, name);
}

// Moves the caller's parser past what the check read. Unlike check_template_text, it resets
// neither the echo mark nor the nesting count.
bool check_tag(Checker& ck, Parser& p, const char* name, const char* text) {
  Scan s{ck, p, text, Source::of_text(text)};
  return check_tag(s, name);
}

int check_template_text(Checker& ck, const char* text) {
  if (text == nullptr) text = "";
  ck.echo_mark = -1;
  ck.nesting = 0;
  Parser p;
  p.quote_flag = 1;
  p.hash_mode = HashMode::kRaw;
  Scan s{ck, p, text, Source::of_text(text)};
  char token[kTokenBufferSize];
  char name[kTokenBufferSize];
  for (;;) {
    int kind = checker_next_token(s, token);
    // A tag check leaves expression mode on, so the token after a tag is
    // read with #...# as one token; all other page text is read raw.
    p.hash_mode = HashMode::kRaw;
    if (kind == kTokEnd) return 1;
    if (std::strcmp(token, "<") != 0) continue;
    if (checker_next_token(s, name) == kTokEnd) {
      report_no_echo(s, "%d: Unbalancing <, missing >\n");
      return 0;
    }
    if (has_tag_prefix(name)) {
      p.hash_mode = HashMode::kExpression;
      // The result is dropped on purpose: a faulty tag has drawn its messages, and the scan goes
      // on from where the check stopped.
      check_tag(s, name);
    }
  }
}

}  // namespace zrn
