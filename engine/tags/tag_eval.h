// The tags zrnIniRefresh (reload the configuration), zrnEval (evaluate code
// kept in a variable or a file) and zrnCheck (run the syntax checker over a
// variable's text or a file).
//
// Each executor is called with the parser after the tag name and reads the
// tag's attributes ("keyword = value", keywords in any case, other tokens
// skipped) up to and including its ">"; a keyword without "=" or a text
// that ends before ">" fails the tag. 1 lets the template go on, 0 stops
// it.
//
// zrnIniRefresh Password=...: the reload is guarded by the administrator
// password rule (engine/lib/lib_ini.h); a refused password writes error
// page 10710 and the template goes on. The password is never traced.
//
// zrnEval CodeVar=#name# | CodeFile=path, Ret=name: the code (the variable's
// text with doubled "#" made single, or the file without its HTML comments)
// is evaluated as an expression and the value stored in Ret. Code longer
// than kEvalCodeSize - 1 characters fails the tag.
//
// zrnCheck CodeVar=... | CodeFile=path, RetFile=path, RetVar=name: the
// checker's messages go to RetFile (none without it), RetVar gets "1" when
// the check reached the end of the text, else "0". A RetFile that cannot be
// opened is logged as a warning and the check runs without messages.
//
// Files go through resolve_file_path (engine/core/file_path.h): code files are
// read, result files written, under the request's file permissions.
#pragma once

#include <cstdint>

#include "lang/parser.h"

namespace zrn {

struct RequestContext;

constexpr int32_t kEvalCodeSize = 8192;         // the code text: 8,191 characters
constexpr int32_t kSpacingBufferSize = 16384;   // normalize_spacing's work text

int tag_ini_refresh(RequestContext& ctx, Parser& p, const char* text);
int tag_eval(RequestContext& ctx, Parser& p, const char* text);
int tag_check(RequestContext& ctx, Parser& p, const char* text);

// Rewrites text (capacity bytes) token by token with the blanks before
// each, turning every doubled "#" into one. 1, or 0 when a token is longer
// than the tokenizer keeps (the text is then unchanged).
int normalize_spacing(RequestContext& ctx, char* text, int32_t capacity);

}  // namespace zrn
