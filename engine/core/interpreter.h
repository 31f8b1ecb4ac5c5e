// The interpreter: turns a template file into reply text.
//
// A template is read once into memory without its HTML comments (and the
// blanks before them), then walked token by token in raw mode: plain text
// goes to the reply through emit_text exactly as written, and a tag whose
// name begins with "zrn" is run by its executor from the dispatch table
// (engine/core/dispatch.h, filled by engine/registry.cc; a part of a block met on
// its own is copied like plain text). "#" outside a tag is plain text.
//
// A level is one run of run_template_text over one text (the template or a
// block body) with its own output switch (on copies plain text, off drops
// it).
// All levels of one template share one parser object. Block bodies and
// included templates run as levels nested by recursion; the nesting is
// bounded by kMaxRunDepth, beyond which the tag fails like any failing tag.
//
// Reply headers: when the template text (after comment removal) holds a
// zrnInclude, zrnLocation or zrnCookie tag, the page text is held and the
// headers wait for the end of the request's template: then the Location
// header alone, or the content type and the Set-Cookie lines, or the plain
// content type go first, and the held text follows. Otherwise the content
// type goes out before the template runs.
//
// A cell text of a result table is walked the same way in the cell mode of
// the compiled form (engine/core/compiled_text.h), for every row: its text
// and the values of its #...# (over the row) are appended to the cell's
// bounded buffer instead of the reply, and only the tags of the cell
// subset run (kCellTagTable, engine/core/dispatch.h). A tag that fails ends
// the walk of its own level of the cell text; the levels around it go on.
//
// Results of executors and levels (engine/core/tag_result.h): kTagGoOn,
// kTagStop (the generic error page 12080 follows unless a page was sent or
// zrnAbort was used), kTagExitLoop (zrnExitWhile, zrnExitFor) leaves the
// nearest loop. A tag that runs out of memory fails (kTagStop) at the
// dispatch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/text.h"
#include "engine/core/limits.h"
#include "engine/core/tag_result.h"
#include "lang/parser.h"
#include "lang/raw_token.h"

namespace zrn {

struct RequestContext;
struct RowContext;
class CompiledText;
class FormSlot;

// Where a cell walk writes: the cell's buffer (size bytes, appended to,
// never overrun), the row that its expressions and tags read, how deeply
// zrnIf blocks are nested around the level (kMaxExpansionDepth at most),
// and the length of the buffer's text when the writer knows it (the walk
// keeps it known after its own appends, so the row is not measured again).
struct CellOutput {
  char* out;
  int32_t size;
  const RowContext& row;
  int depth;
  int32_t length = -1;  // the text's length in out when known, else -1
};

// Runs the request's template (ctx.run.template_path), then sends the deferred
// headers and the held page text. Always 1.
int run_request_template(RequestContext& ctx);

// Loads (through the template cache) and runs one template file (the
// request's or an included one).
// The top level's result, or 0 when the file cannot be loaded.
int load_and_run_template(RequestContext& ctx, const char* path);

// Whether reading a template may defer the reply headers.
enum class DeferHeaders : uint8_t { kNo, kYes };
// Reads a template file into out without its HTML comments (through the
// template cache, engine/core/template_cache.h). With DeferHeaders::kYes, a
// zrnInclude, zrnLocation or zrnCookie tag in the text sets the reply's
// buffering flag. 1, or 0 when the file cannot be
// read or ends right after "<" or inside a comment (an empty file, or one of
// blanks only, reads as an empty text).
int read_template_file(RequestContext& ctx, const char* path, std::string& out, DeferHeaders defer);

// Removes the HTML comments of a template text (the reading rules of
// read_template_file); *comments (when given) gets how many. 1, or 0 as
// above.
int strip_template_comments(RequestContext& ctx, const char* text, std::string& out, int32_t* comments = nullptr);

// Whether the text holds a tag that defers the reply headers.
bool text_defers_headers(const char* text);

// Runs one level over text from the parser's position, through a compiled
// form kept for this run only. kTagGoOn at the end of the text, kTagStop
// when a tag failed (or the text ended inside a tag), kTagExitLoop when an
// exit left this level.
int run_template_text(RequestContext& ctx, Parser& p, const char* text, OutputSwitch output);
// The same over a text whose compiled form is kept (a template's, a block
// body's).
int run_compiled_text(RequestContext& ctx, Parser& p, const CompiledText& compiled, OutputSwitch output);
// A compiled form of text for the interpreter's walk (text outlives it).
std::unique_ptr<CompiledText> compile_template_text(const char* text);

// Runs one level of a cell text (compiled by compile_cell_text) for the
// row, appending to the cell's buffer.
void run_cell_text(RequestContext& ctx, const CompiledText& compiled, CellOutput& cell);
// A compiled form of a cell text for the cell walk (text outlives it).
std::unique_ptr<CompiledText> compile_cell_text(const char* text);

}  // namespace zrn
