// The file driver of the checker: reads a template file from its stream as
// text (CR LF folded into LF) into a growing buffer (up to
// kMaxTemplateFileBytes), removes its HTML comments and checks the copy.
//
// A comment is "<" "!" "-" "-" up to the first ">" that directly follows
// two or more "-" tokens of its own; it is removed with the white space
// before its "<". The rest of the text is copied exactly as it stands, so
// the lines of the copy are those of the file less the comments.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/text.h"
#include "lang/check_internal.h"

namespace zrn {
namespace {

constexpr size_t kReadChunk = 16 * 1024;

enum class Load { kDone, kCannotRead, kTooLarge };

// Reads the whole stream as text. A byte of value 0 ends the text, as it
// ends the tokenizer's file source. A CR that ends one chunk is folded with
// an LF that starts the next, and counts toward the limit only when it stays.
Load read_template_bytes(FILE* file, std::string& out) {
  if (file == nullptr) return Load::kCannotRead;
  char chunk[kReadChunk];
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (n == 0) {
      if (std::ferror(file)) return Load::kCannotRead;
      return out.size() > kMaxTemplateFileBytes ? Load::kTooLarge : Load::kDone;
    }
    const void* nul = std::memchr(chunk, '\0', n);
    size_t keep = nul ? static_cast<size_t>(static_cast<const char*>(nul) - chunk) : n;
    size_t from = out.size();
    if (from > 0 && out[from - 1] == '\r') --from;
    out.append(chunk, keep);
    out.resize(from + fold_crlf(out.data() + from, out.size() - from));
    size_t open_cr = nul == nullptr && !out.empty() && out.back() == '\r' ? 1 : 0;
    if (out.size() - open_cr > kMaxTemplateFileBytes) return Load::kTooLarge;
    if (nul != nullptr) return Load::kDone;
  }
}

bool is(const char* token, const char* text) { return std::strcmp(token, text) == 0; }

// Copies text to out without its HTML comments. 0 when the text ends inside
// a comment, or right after "<" "!" or "<" "!" "-".
int strip_html_comments(const char* text, std::string& out) {
  Parser p;
  p.hash_mode = HashMode::kRaw;
  Source src = Source::of_text(text);
  char token[kTokenBufferSize];
  size_t token_start = 0;  // where the white space before the last token began
  auto read = [&]() {
    token_start = static_cast<size_t>(p.pos);
    return next_token(p, src, token);
  };
  size_t kept_from = 0;  // start of the text not yet copied
  bool pending = false;  // token holds a token to look at again
  for (;;) {
    if (!pending && read() == kTokEnd) break;
    pending = false;
    if (!is(token, "<")) continue;
    size_t comment_start = token_start;  // the white space before "<" goes too
    if (read() == kTokEnd) break;
    if (!is(token, "!")) {
      pending = true;
      continue;
    }
    if (read() == kTokEnd) return 0;
    if (!is(token, "-")) {
      pending = true;
      continue;
    }
    if (read() == kTokEnd) return 0;
    if (!is(token, "-")) {
      pending = true;
      continue;
    }
    int dashes = 0;
    for (;;) {
      if (read() == kTokEnd) return 0;
      if (is(token, "-")) {
        ++dashes;
      } else if (is(token, ">") && dashes >= 2) {
        break;
      } else {
        dashes = 0;
      }
    }
    out.append(text + kept_from, comment_start - kept_from);
    kept_from = static_cast<size_t>(p.pos);
  }
  out.append(text + kept_from);
  return 1;
}

}  // namespace

int check_template_file(Checker& ck, FILE* file) {
  std::string raw;
  std::string copy;
  try {
    switch (read_template_bytes(file, raw)) {
      case Load::kDone: break;
      case Load::kCannotRead:
        checker_write(ck, "Error: Open Template Failed\n");
        return 0;
      case Load::kTooLarge:
        checker_write(ck, "Error: Template File Too Large\n");
        return 0;
    }
    copy.reserve(raw.size());
    if (!strip_html_comments(raw.c_str(), copy)) return 0;
  } catch (const std::bad_alloc&) {
    // The template checker has no dispatch boundary above it: the check fails.
    return 0;  // no memory for the copy
  }
  raw = std::string();
  return check_template_text(ck, copy.c_str());
}

}  // namespace zrn
