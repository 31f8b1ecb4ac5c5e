// The template syntax checker.
//
// Reads a template without running it and reports, one line per finding,
// what is wrong with its tags: a tag name that does not exist, a keyword
// without "=", a missing or malformed value, a tag not closed by ">", a block
// tag whose closing tag is missing. It never stops at the first finding.
// Each message is a "%d: " line number (counted from 1) and a text ending in
// a line end; the source line that draws a message is echoed once, before
// its first message. The result (1 or 0) says only whether the scan reached
// the end of the text in an orderly way; tag errors do not change it.
//
// One checker serves every program: its user gives it the file calls
// (plain for tmplcheck, the guarded ones of platform/locks.h for the
// servers) and the stream its messages go to (standard output, or a result
// file). tmplcheck also switches on its one extra check: every token of a
// zrnPrint or zrnMail body is parsed as an expression, and the line of a
// token that does not parse is echoed.
//
// A file is read as text (CR LF folded into LF) and its HTML comments are
// removed before the scan; a text in memory is scanned as it is, so a
// comment-free text gives the same messages either way.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lang/parser.h"

namespace zrn {

// The file and output calls the checker makes.
struct CheckerIo {
  FILE* (*open)(const char* path, const char* mode);  // text mode folds CR LF
  int (*close)(FILE* file);
  size_t (*read)(void* buffer, size_t size, size_t count, FILE* file);
  int (*vprint)(FILE* file, const char* format, va_list args);
};

extern const CheckerIo kPlainCheckerIo;    // tmplcheck: the plain library calls
extern const CheckerIo kGuardedCheckerIo;  // the servers: each call under "mutex5";
                                           // regular files only (a pipe would block)

// Called when the result file named to checker_open_output cannot be
// opened (the servers log it); the check then runs and reports nothing.
using OutputOpenFailedHook = void (*)(void* context, const char* path);

constexpr int32_t kEchoBufferSize = 4096;       // an echoed source line, cut to fit
constexpr int32_t kMaxCheckNesting = 64;        // tags checked inside tag bodies
constexpr size_t kMaxTemplateFileBytes = 8u << 20;  // largest template file checked
constexpr int32_t kSqlValueSize = 16384;        // the Sql value of zrnDbQuery
constexpr int32_t kLongValueSize = 8192;        // zrnDbQueryMore Sql, file output Value

// The checker object: lives for one check.
struct Checker {
  const CheckerIo* io = &kPlainCheckerIo;
  FILE* out = nullptr;        // where messages go; none drops them
  bool owns_out = false;      // out was opened by checker_open_output
  int32_t echo_mark = -1;     // line (from 0) last echoed in this run
  int32_t nesting = 0;        // tag checks under way inside bodies
  bool check_body_expressions = false;  // tmplcheck's zrnPrint/zrnMail body check
  OutputOpenFailedHook on_output_open_failed = nullptr;
  void* hook_context = nullptr;

  Checker() = default;
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;
};

// Resets the checker: no message stream, echo mark -1, the given calls.
void checker_init(Checker& ck, const CheckerIo* io);
// Opens path for writing (created or emptied) as the message file, closing
// one opened before. Returns the stream, or null when it cannot be opened
// (the hook is told; messages are then dropped).
FILE* checker_open_output(Checker& ck, const char* path);
// Sends the messages to a stream the caller keeps (tmplcheck: stdout).
void checker_use_stream(Checker& ck, FILE* stream);
// Closes the message file if the checker opened one.
void checker_free(Checker& ck);

// Checks a template file. 0 when it cannot be read ("Error: Open Template
// Failed\n"), is too large, ends inside an HTML comment or right after "<",
// "<!" or "<!-"; 1 otherwise.
int check_template_file(Checker& ck, const char* path);
// Checks a text in memory as it is. 0 only when it ends right after "<".
int check_template_text(Checker& ck, const char* text);
// Checks the tag whose name was just read from text by p (hash mode 0):
// its parameters and, for a block tag, its body. Used by the scans.
bool check_tag(Checker& ck, Parser& p, const char* name, const char* text);

}  // namespace zrn
