/*
 * Replaces the #...# expressions of a text in place. expand walks the text token by token,
 * evaluates each expression and collects the result in an Assembly; the caller's buffer is written
 * once, after the last token, so a failure before that leaves it untouched. The public expanders
 * differ only in the escape and the cut rule they hand to expand. In SQL mode
 * expression_reads_client_value judges an expression by its tokens, not its value, to decide
 * whether escape_single_quotes must double the quotes.
 */
#include "engine/substitute.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/context.h"
#include "engine/html_text.h"
#include "engine/lookup.h"
#include "engine/variables.h"
#include "host/log.h"
#include "host/request.h"
#include "lang/parser.h"

namespace zrn {
namespace {

// What an error line may show of a text: a text that calls a built-in
// handling a secret is named by that built-in only.
const char* shown(const char* text) {
  const char* secret = secret_builtin_in(text);
  return secret ? secret : text;
}

bool is_word(int kind) { return kind == kTokIdentifier || kind == kTokOtherWord; }

// The built-ins that return submitted names or values.
bool is_client_function(const char* name) {
  return text_compare_nocase(name, "SubmittedName") == 0 || text_compare_nocase(name, "SubmittedValue") == 0;
}

// A plain name reads a client value when it names a submitted variable, or
// when no template variable has it and a cookie or CGI field answers it.
bool plain_name_is_client(RequestContext& ctx, const char* name) {
  // The order matters: a submitted name counts as client data even when a template variable shares
  // it, while a cookie or CGI field counts only when no template variable answers.
  if (is_submitted_variable(ctx.request, name)) return true;
  char buffer[kTokenBufferSize];
  text_copy_bounded(buffer, sizeof buffer, name);
  if (get_variable(ctx, buffer, 0, sizeof buffer)) return false;
  // The lookup before used the buffer for its result too, so the name is copied in afresh for the
  // next one.
  text_copy_bounded(buffer, sizeof buffer, name);
  if (get_cookie(buffer, sizeof buffer, ctx.request)) return true;
  text_copy_bounded(buffer, sizeof buffer, name);
  return get_cgi_variable(ctx.request, buffer, sizeof buffer) != 0;
}

// The result being assembled, bounded to kExpandBufferSize - 1 characters.
class Assembly {
 public:
  explicit Assembly(bool cut_allowed) : cut_allowed_(cut_allowed) {}
  // False when the text did not fit and cutting is not allowed.
  bool add(const char* text, size_t length) {
    // Cannot wrap, since out_ is kept at kExpandBufferSize - 1 characters or fewer. After a cut it
    // is exactly full, so later pieces add nothing.
    size_t room = static_cast<size_t>(kExpandBufferSize - 1) - out_.size();
    if (length > room) {
      cut_ = true;
      length = room;
    }
    out_.append(text, length);
    return cut_allowed_ || !cut_;
  }
  bool add(const char* text) { return add(text, std::strlen(text)); }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
  bool cut_allowed_;
  bool cut_ = false;
};

enum class Fit { kCut, kWhole };

// What each expression's value goes through before it joins the result.
enum class ValueEscape { kNone, kSql, kHtml };

int expand(RequestContext& ctx, ValueEscape mode, Fit fit, char* text, int32_t capacity,
           const RowContext& row) {
  if (text == nullptr || capacity <= 0) return 0;
  bool sql = mode == ValueEscape::kSql;
  bool cut_allowed = !sql && fit == Fit::kCut;
  Assembly result(cut_allowed);
  auto value = std::make_unique<char[]>(kExpandValueSize);
  Parser p;
  p.hash_mode = sql ? 1 : 0;
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  for (;;) {
    int32_t start = p.pos;
    int kind = next_token(p, src, token);
    int32_t token_start = start;
    while (is_blank_char(text[token_start])) ++token_start;
    // The token leaves out the blanks before it, so they are copied from the source.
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
    // Other tokens are also copied from the source, because a long word need not fit the token
    // buffer.
    if (kind != kTokExpression) {
      // SQL mode reads a doubled "#" as one "#".
      bool ok = (sql && std::strcmp(token, "#") == 0)
                    ? result.add("#")
                    : result.add(text + token_start, static_cast<size_t>(p.pos - token_start));
      if (!ok) break;
      continue;
    }
    bool escape = sql && std::strstr(token, "PreserveSingleQuotes") == nullptr &&
                  expression_reads_client_value(ctx, token);
    if (compute_exp(ctx, token, value.get(), kExpandValueSize, row) < 0) return 0;
    // A value that fills its buffer may have been cut, so 8,191 characters already fail and 8,190
    // is the longest that passes.
    if (sql && text_len(value.get()) >= kExpandValueSize - 1) {
      ctx_log(ctx, kLogError, "Error: Value too long for the SQL text: ", shown(token), "\n");
      return 0;
    }
    // The value grows inside its own buffer, so kExpandValueSize must not be smaller than
    // kEscapeBufferSize. 5,000 quotes would become 10,000 characters and fail.
    if (escape && !escape_single_quotes(value.get(), kEscapeBufferSize)) {
      ctx_log(ctx, kLogError, "Error: Value too long to escape: ", shown(token), "\n");
      return 0;
    }
    if (mode == ValueEscape::kHtml) {
      // Sized for a value in which every character grows to kLongestEntityChars, with room left
      // for the terminator.
      auto escaped = std::make_unique<char[]>(kExpandValueSize * kLongestEntityChars);
      html_escape(value.get(), escaped.get(), kExpandValueSize * kLongestEntityChars, 0);
      if (!result.add(escaped.get())) break;
      continue;
    }
    if (!result.add(value.get())) break;
  }
  // Reached only by a break, when a piece or the final result did not fit; text is still as the
  // caller passed it.
  ctx_log(ctx, kLogError, "Error: Text too long after substitution: ", shown(text), "\n");
  return 0;
}

}  // namespace

int expand_expressions(RequestContext& ctx, int sql_mode, char* text, int32_t capacity,
                       const RowContext& row) {
  return expand(ctx, sql_mode != 0 ? ValueEscape::kSql : ValueEscape::kNone, Fit::kCut, text, capacity, row);
}

int expand_expressions_html(RequestContext& ctx, char* text, int32_t capacity, const RowContext& row) {
  return expand(ctx, ValueEscape::kHtml, Fit::kCut, text, capacity, row);
}

int expand_expressions_whole(RequestContext& ctx, char* text, int32_t capacity, const RowContext& row) {
  return expand(ctx, ValueEscape::kNone, Fit::kWhole, text, capacity, row);
}

int escape_single_quotes(char* text, int32_t capacity) {
  int32_t length = text_len(text);
  int32_t quotes = 0;
  for (int32_t i = 0; i < length; ++i) quotes += text[i] == '\'';
  int32_t limit = capacity < kEscapeBufferSize ? capacity : kEscapeBufferSize;
  // One byte is kept for the terminator: "it's" needs five characters once doubled, so it fits a
  // capacity of 6 but not 5.
  if (length + quotes > limit - 1) return 0;
  text[length + quotes] = '\0';
  // Runs backwards so that no character is overwritten before it is read. For "it's", s moves from
  // 3 to 4, the quote at 2 fills 3 and 2, and from there both indexes agree.
  for (int32_t from = length - 1, to = length + quotes - 1; from >= 0; --from) {
    text[to--] = text[from];
    if (text[from] == '\'') text[to--] = '\'';
  }
  return 1;
}

int expression_reads_client_value(RequestContext& ctx, const char* expression) {
  char inner[kTokenBufferSize];
  text_copy_bounded(inner, sizeof inner, expression);
  strip_enclosing_char(inner, '#');
  Parser p;
  p.hash_mode = 0;
  Source src = Source::of_text(inner);
  struct Tok {
    int kind;
    std::string text;
  };
  std::vector<Tok> toks;
  char token[kTokenBufferSize];
  for (int kind; (kind = next_token(p, src, token)) != kTokEnd;) toks.push_back({kind, token});
  bool in_quote = false;
  for (size_t i = 0; i < toks.size(); ++i) {
    const std::string& t = toks[i].text;
    // Quotes arrive as tokens of their own. In "x" & last the word x is skipped as literal text
    // and last is checked.
    if (t == "\"") {
      in_quote = !in_quote;
      continue;
    }
    if (in_quote || !is_word(toks[i].kind)) continue;
    const char* next = i + 1 < toks.size() ? toks[i + 1].text.c_str() : "";
    if (std::strcmp(next, ".") == 0) {
      if (i + 2 >= toks.size()) continue;
      for (const char* scope : {"form", "url", "cookie", "cgi"}) {
        if (text_compare_nocase(t.c_str(), scope) == 0) return 1;
      }
      i += 2;  // a query column or a variables. member is no client value
      continue;
    }
    // Only the function's name is settled here; the loop goes on into the arguments, so a client
    // value inside a call is still found.
    if (std::strcmp(next, "(") == 0) {
      if (is_client_function(t.c_str())) return 1;
      continue;
    }
    if (std::strcmp(next, "[") == 0) continue;  // an element of a template variable
    if (plain_name_is_client(ctx, t.c_str())) return 1;
  }
  return 0;
}

}  // namespace zrn
