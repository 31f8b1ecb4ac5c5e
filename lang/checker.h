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
// One checker serves every program: its user opens the files (the servers
// open regular files only) and gives it the stream its messages go to
// (standard output, or a result file). tmplcheck also switches on its one
// extra checks: every #...# of a zrnPrint or zrnMail body is parsed as an
// expression, and the line of one that does not parse is echoed (the page
// text around them is not parsed); and a function name the expressions
// call that does not exist is reported ("Illegal function name: ").
//
// A file is read whole from its stream as text (CR LF folded into LF) and
// its HTML comments are removed before the scan; a text in memory is scanned
// as it is, so a comment-free text gives the same messages either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lang/parser.h"

namespace zrn {

constexpr int32_t kEchoBufferSize = 4096;       // an echoed source line, cut to fit
constexpr int32_t kMaxCheckNesting = 64;        // tags checked inside tag bodies
constexpr size_t kMaxTemplateFileBytes = 8u << 20;  // largest template file checked
constexpr int32_t kSqlValueSize = 16384;        // the Sql value of zrnDbQuery
constexpr int32_t kLongValueSize = 8192;        // zrnDbQueryMore Sql, file output Value

// The checker object: lives for one check.
struct Checker {
  FILE* out = nullptr;        // where messages go (the caller's stream); none drops them
  int32_t echo_mark = -1;     // line (from 0) last echoed in this run
  int32_t nesting = 0;        // tag checks under way inside bodies
  bool check_body_expressions = false;  // tmplcheck's zrnPrint/zrnMail body check
  bool report_unknown_functions = false;  // tmplcheck's "Illegal function name: " lines
};

// Resets the checker: no message stream, echo mark -1.
void checker_init(Checker& ck);
// Sends the messages to a stream the caller keeps (tmplcheck: stdout; the
// servers: the result file they opened), or drops them (null).
void checker_use_stream(Checker& ck, FILE* stream);

// Checks a template file from file, a stream opened in binary mode ("rb")
// at its start, read to its end (a byte of value 0 ends the text). 0 when
// there is no stream or it cannot be read ("Error: Open Template
// Failed\n"), when the text is too large, ends inside an HTML comment or
// right after "<", "<!" or "<!-"; 1 otherwise. The caller closes the stream.
int check_template_file(Checker& ck, FILE* file);
// Checks a text in memory as it is. 0 only when it ends right after "<".
int check_template_text(Checker& ck, const char* text);
// Checks the tag whose name was just read from text by p (hash mode 0):
// its parameters and, for a block tag, its body. Used by the scans.
bool check_tag(Checker& ck, Parser& p, const char* name, const char* text);

}  // namespace zrn
