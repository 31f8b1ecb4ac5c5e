// The dispatch interface: how the interpreter's walk (of templates, block
// bodies and the cell texts of result tables) finds the tag executors, and
// how the evaluator finds the built-in libraries, without naming them.
//
// engine/registry.cc fills the tables below; it is the only file that names
// every tag executor and every built-in library, and binds the evaluator's
// query scope to the database side. The interpreter and the built-in
// binder include this header, never an executor's
// or a library's (the includes point from the registry down to the parts
// and from the parts down to the core, never back).
//
// Adding a tag: write its executor in its family's file under tags/ and
// put its row into kTagTable in registry.cc (the table is indexed by TagId,
// and a tag without its row stops the build: lang/tags.h by_tag_id). Adding
// a built-in: see engine/core/builtin.h.
#pragma once

#include <cstdint>

#include "engine/core/tag_result.h"
#include "lang/parser.h"
#include "lang/tags.h"

namespace zrn {

struct RequestContext;
struct RowContext;
struct CellOutput;
class FormSlot;

// What a walk does around a tag's executor.
enum class RunKind {
  kNone,         // not run: the tag is copied as text
  kExecutor,     // expression mode around run
  kInclude,      // run sets its modes itself
  kLocation,     // raw mode; the level ends after run
  kTransaction,  // raw mode: ">" then the body through block
  kRollback,     // run in raw mode; the walk goes on whatever it gives
  kAbort,
  kBeep,
  kExit,
  kLoop,         // block; its result passes as a tag result
  kBranch,       // block; its result passes as it is (an exit goes through)
  kSet,          // expression mode around row (the head keeps its compiled form)
  kRowRaw,       // row in the walk's own mode (cell texts only)
  kCellIf,       // cell: a zrnIf block of a cell text (cell texts only)
};

// A tag executor: the parser stands after the tag name; the executor reads
// up to and including the tag's ">". kTagGoOn, kTagStop or kTagExitLoop
// (engine/core/tag_result.h).
using TagExecutor = int (*)(RequestContext& ctx, Parser& p, const char* text);
// A block executor: output is the running level's output switch, form the
// slot of the tag's compiled form.
using BlockExecutor = int (*)(RequestContext& ctx, Parser& p, const char* text, OutputSwitch& output,
                             const FormSlot& form);
// An executor that reads the values of a query row (kNoRow outside one).
using RowExecutor = int (*)(RequestContext& ctx, Parser& p, const char* text, const FormSlot& form,
                            const RowContext& row);
// A block executor of a cell text: its body runs as a nested level of the
// cell walk into the same cell output (engine/core/interpreter.h).
using CellExecutor = int (*)(RequestContext& ctx, Parser& p, const char* text, const FormSlot& form,
                             CellOutput& cell);

struct TagEntry {
  TagId id;
  RunKind kind;
  TagExecutor run = nullptr;      // kExecutor, kInclude, kLocation, kRollback
  BlockExecutor block = nullptr;  // kTransaction, kLoop, kBranch
  RowExecutor row = nullptr;      // kSet, kRowRaw
  CellExecutor cell = nullptr;    // kCellIf
};

// The template walk's table: entry i is TagId i's.
extern const TagTable<TagEntry> kTagTable;

// The subset a cell text runs (zrnIf, zrnElseIf, zrnSet and the profile
// tags), indexed by TagId as well: every other tag's kind is kNone there.
extern const TagTable<TagEntry> kCellTagTable;

// A column of a named query read in an expression (q.col, q.recordcount;
// engine/db/query_scope.h): buffer holds the column name and receives the
// value (size bytes). 1, or 0 when the query gives no value.
int query_column_value(RequestContext& ctx, const char* query, char* buffer, int32_t size, const RowContext& row);

// </zrnDbQuery>: runs the last query when it is due there. 1 or 0; the walk
// goes on either way.
int run_closing_query_tag(RequestContext& ctx);

}  // namespace zrn
