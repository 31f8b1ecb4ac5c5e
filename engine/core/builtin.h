// The built-in functions: their calling convention and the dispatcher that
// calls them.
//
// A built-in gets its call text (for example StrCat(a, " ", b), without the
// "#" pair) in the evaluator's value buffer and writes its result over it.
// The names, their order and their arities are the function table of
// lang/functions.h; each library file of built-ins (lib_text.cc,
// lib_request.cc, lib_query.cc, lib_settings.cc, lib_number.cc,
// lib_date.cc, lib_card.cc) binds implementations to
// those names with a table of BuiltinRow at its end, and engine/registry.cc
// lists the libraries (kBuiltinLibraries). Adding a built-in: its name and
// arity go into lang/functions.cc, its implementation and its row into the
// library file of its family (a new family: a new file, listed in the
// registry). A row says how its call is read:
// - `paren`: the token after the name must be "("; without it the name
//   also answers bare (CurrentPath) and the token after it is skipped;
// - `hash_mode`: the hash mode of the call's parser (kRaw: a "#" is a
//   token of its own);
// - `sizes`: the buffer of each argument (a longer value is cut to it);
//   the fourth entry serves every further argument, 0 means the value
//   buffer's size;
// - `unquote`: bit i removes one more pair of enclosing double quotes from
//   argument i (bit 3 from every further one);
// - `raw`: the built-in reads its call text itself (an unusual argument
//   rule: a bare name token, an optional leading argument, the text as
//   written);
// - `trace`: a label written to the log with the call text.
// The dispatcher reads the head, then collects the arguments once, in
// order, up to the table's max_args (extra arguments are never read, and
// are never evaluated); a call that gives fewer than min_args fails. The
// built-in receives the values in a BuiltinCall; those of a secret
// function (lang/functions.h) are wiped when the call ends, and its calls
// are traced by name only. Arguments of a call that
// takes any number share one budget of the value buffer's size: values
// beyond it are still evaluated but kept only as far as the budget goes.
//
// Argument collection (collect_function_argument): the argument's tokens
// are joined without the blanks between them; a constant (integer, decimal
// number, quoted string) is taken as written, less one pair of quotes;
// anything else is evaluated as #argument# with compute_exp. An empty
// argument is the empty name, whose lookup fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/compute.h"
#include "lang/functions.h"
#include "lang/parser.h"

namespace zrn {

struct RequestContext;

// Results of collect_function_argument.
constexpr int kArgFailed = 0;
constexpr int kArgMore = 1;  // success, a further argument follows
constexpr int kArgLast = 2;  // success, this was the last argument

// Secondary argument buffers of the text built-ins.
constexpr int32_t kShortArgSize = 4096;
constexpr int32_t kCountArgSize = 1024;
constexpr int32_t kFlagArgSize = 512;

// One call of a built-in, handed to its implementation.
struct BuiltinCall {
  RequestContext& ctx;
  const RowContext& row;
  const char* text;  // the call text as written (a copy: out is overwritten)
  char* out;         // the call buffer: the result goes here
  int32_t size;
  int variant;       // which of the names of one routine was called
  std::vector<std::string> args;  // the collected values, in order
  bool more = false;              // the call gives arguments beyond those read

  int32_t argc() const { return static_cast<int32_t>(args.size()); }
  const char* arg(int32_t i) const { return i < argc() ? args[static_cast<size_t>(i)].c_str() : ""; }
  // Writes the result, cut to the call buffer. Returns 1.
  int result(const char* value) const;
  int result(const std::string& value) const { return result(value.c_str()); }
};

// 1 success (the result is in call.out), 0 failure: the call then counts
// as an undefined name.
using BuiltinFn = int (*)(BuiltinCall& call);

struct BuiltinRow {
  const char* name;  // a name of the function table
  BuiltinFn fn;
  int variant = 0;
  bool raw = false;
  bool paren = true;
  HashMode hash_mode = HashMode::kExpression;
  std::array<int32_t, 4> sizes = {};
  uint8_t unquote = 0;
  const char* trace = nullptr;
};

struct BuiltinLibrary {
  const BuiltinRow* rows;
  int32_t count;
};

// The libraries, each defined at the end of its file and listed in
// engine/registry.cc (kBuiltinLibraryCount of them).
extern const BuiltinLibrary* const kBuiltinLibraries[];
extern const size_t kBuiltinLibraryCount;

// A name of the function table with the implementation bound to it.
struct BoundBuiltin {
  const FunctionDef* def;
  const BuiltinRow* row;
};

// The built-in the name calls (ASCII case ignored): a row of the function
// table with an implementation. Null for any other name.
const BoundBuiltin* find_builtin(const char* name);
// The name of a secret built-in the text mentions, or null: traces write
// that name instead of the text.
const char* secret_builtin_in(const char* text);
// Every implementation row names a row of the function table, once. For
// the table tests.
bool builtin_bindings_are_sound();

// Calls the built-in with the call text in buffer (size bytes). 1 with the
// result in buffer, 0 failure. The built-in dispatch boundary: a built-in
// (or the collecting of its arguments) that runs out of memory fails.
int call_builtin(RequestContext& ctx, const BoundBuiltin& builtin, char* buffer, int32_t size,
                 const RowContext& row);

// For raw built-ins. Reads the function name and the token after it from
// the call text. 1 when that token is "(", else 0.
int read_call_head(Parser& p, const char* call_text);
// Collects the next argument of the call into target (size bytes).
// kArgFailed when the text ends first or the evaluation fails. Built-ins
// call it inside call_builtin's boundary.
int collect_function_argument(RequestContext& ctx, Parser& p, const char* call_text, char* target,
                              int32_t size, const RowContext& row);
// Integer arguments, within 32 bits: a number beyond them is no number.
// read_int_arg reads the number at the start of the text (after blanks, an
// optional sign and digits, as "%d" reads it); read_whole_int takes only a
// text that is an integer as a whole. 1 with the value, else 0.
int read_int_arg(const char* text, int32_t* value);
int read_whole_int(const char* text, int32_t* value);
// Removes one pair of enclosing double quotes from a value of two
// characters or more that begins and ends with one.
void strip_extra_quotes(char* value);
void strip_extra_quotes(std::string& value);

}  // namespace zrn
