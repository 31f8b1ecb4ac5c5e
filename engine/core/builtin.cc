/*
 * Binds the rows of the built-in libraries to the function table and runs calls through that
 * binding. find_builtin looks a name up, and call_builtin then copies the call text, collects the
 * arguments as the row and the table entry direct, and hands them to the row's function. The
 * parser's position carries over from read_call_head to each collected argument, so that order is
 * fixed. Running out of memory during a call ends in call_builtin as a result of 0.
 */
#include "engine/core/builtin.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/core/context.h"
#include "runtime/log.h"

namespace zrn {

namespace {

// The implementation bound to each row of the function table, by index.
struct Bindings {
  // One slot per table entry; a function that no library implements keeps a null row, which
  // find_builtin reports as not found.
  std::vector<BoundBuiltin> bound = std::vector<BoundBuiltin>(static_cast<size_t>(kFunctionCount));
  bool sound = true;

  Bindings() {
    for (size_t k = 0; k < kBuiltinLibraryCount; ++k) {
      const BuiltinLibrary* library = kBuiltinLibraries[k];
      for (int32_t i = 0; i < library->count; ++i) bind(library->rows[i]);
    }
  }

  // A name missing from the table, a null function or a second row for the same function makes the
  // binding unsound. In the last case the later row replaces the earlier one. Only pointers are
  // stored, so the rows must stay alive.
  void bind(const BuiltinRow& row) {
    const FunctionDef* def = find_function(row.name);
    if (def == nullptr || row.fn == nullptr) {
      sound = false;
      return;
    }
    BoundBuiltin& slot = bound[static_cast<size_t>(function_index(*def))];
    if (slot.row != nullptr) sound = false;
    slot = {def, &row};
  }
};

const Bindings& bindings() {
  // Built on first use; the language makes this initialization run once even when threads race for
  // it.
  static const Bindings all;
  return all;
}

int collect(RequestContext& ctx, Parser& p, const char* call_text, char* target, int32_t size,
            const RowContext& row) {
  Source src = Source::of_text(call_text);
  std::string argument = "#";
  char token[kTokenBufferSize];
  int32_t depth = 0;
  int result = kArgFailed;
  for (;;) {
    int kind = next_value(p, src, true, token, sizeof token);
    if (kind == kTokEnd) return kArgFailed;
    // A quoted token is never punctuation, so a comma or parenthesis given as a string cannot end
    // the argument.
    bool punct = kind != kTokQuoted;
    if (punct && std::strcmp(token, ",") == 0 && depth == 0) {
      result = kArgMore;
      break;
    }
    if (punct && std::strcmp(token, "(") == 0) {
      ++depth;
    } else if (punct && std::strcmp(token, ")") == 0) {
      if (--depth < 0) {
        result = kArgLast;
        break;
      }
    }
    argument += token;
  }
  // Skips the leading "#", which is there so that an expression only needs a closing one: a+b
  // becomes #a+b#.
  const char* text = argument.c_str() + 1;
  if (is_constant(text)) {
    if (is_quoted_string(text)) argument = argument.substr(2, argument.size() - 3);
    else argument.erase(0, 1);
    text_copy_bounded(target, size, argument.c_str());
    return result;
  }
  argument += "#";
  if (compute_exp(ctx, argument.c_str(), target, size, row) != ComputeResult::kOk) return kArgFailed;
  return result;
}

// The text begins with name, ASCII case ignored.
bool starts_nocase(const char* text, const char* name) {
  // A text shorter than name stops at its own NUL, which differs from the name's character, so
  // nothing past the end is read.
  for (; *name != '\0'; ++text, ++name) {
    if (to_lower_ascii(static_cast<unsigned char>(*text)) != to_lower_ascii(static_cast<unsigned char>(*name)))
      return false;
  }
  return true;
}

// Wipes the collected values of a secret call when it ends.
struct ArgsWiper {
  BuiltinCall& call;
  bool active;
  ~ArgsWiper() {
    if (!active) return;
    // explicit_bzero is used because a plain memset just before the strings are freed could be
    // optimized away.
    for (std::string& value : call.args) explicit_bzero(value.data(), value.size());
  }
};

// Collects the declared arguments into call.args. 1, or 0 when one fails
// or too few are given.
int collect_arguments(BuiltinCall& call, const BoundBuiltin& builtin, Parser& p) {
  const BuiltinRow& r = *builtin.row;
  const int32_t most = builtin.def->max_args;
  if (most == 0) return 1;
  // With kAnyArgs all arguments together share kValueBufferSize - 1 characters. With 10 left, a
  // value of 12 is cut to 10 and those after it become empty, though they are still evaluated.
  const bool shared_budget = most == kAnyArgs;
  int32_t budget = kValueBufferSize - 1;
  std::unique_ptr<char[]> value(new char[kValueBufferSize]);
  int got = kArgMore;
  for (int32_t i = 0; got == kArgMore && (shared_budget || i < most); ++i) {
    // The row describes four slots, and the fourth serves every later argument too: argument index
    // 5 uses sizes[3] and bit 3 of unquote.
    const size_t slot = static_cast<size_t>(i < 3 ? i : 3);
    // A size that is not positive, or not below the buffer size, means the whole buffer.
    int32_t size = r.sizes[slot] > 0 && r.sizes[slot] < kValueBufferSize ? r.sizes[slot] : kValueBufferSize;
    got = collect_function_argument(call.ctx, p, call.text, value.get(), size, call.row);
    if (got == kArgFailed) return 0;
    if (r.unquote & (1u << slot)) strip_extra_quotes(value.get());
    std::string kept = value.get();
    if (shared_budget) {
      if (static_cast<int32_t>(kept.size()) > budget) kept.resize(static_cast<size_t>(budget));
      budget -= static_cast<int32_t>(kept.size());
    }
    call.args.push_back(std::move(kept));
  }
  // True when the loop stopped at the declared maximum with a comma just read; what follows that
  // comma is not evaluated.
  call.more = got == kArgMore;
  return call.argc() >= builtin.def->min_args;
}

int call(RequestContext& ctx, const BoundBuiltin& builtin, char* buffer, int32_t size, const RowContext& row) {
  const BuiltinRow& r = *builtin.row;
  // The function writes its result into buffer, so the call text needs a copy that stays readable
  // meanwhile.
  const std::string text = buffer;
  BuiltinCall call{ctx, row, text.c_str(), buffer, size, r.variant, {}, false};
  // Declared after call, so it is destroyed first and the arguments still exist when it wipes
  // them, on early returns and exceptions as well.
  ArgsWiper wiper{call, builtin.def->secret};
  if (r.trace) ctx_log(ctx, kLogTrace, r.trace, text.c_str(), "\n");
  // A raw function gets the call text with no arguments collected.
  if (!r.raw) {
    Parser p;
    p.hash_mode = r.hash_mode;
    // The name is consumed in either case; a missing "(" is an error only for rows that set paren.
    if (!read_call_head(p, call.text) && r.paren) return 0;
    if (!collect_arguments(call, builtin, p)) return 0;
  }
  return r.fn(call);
}

}  // namespace

int BuiltinCall::result(const char* value) const {
  text_copy_bounded(out, size, value);
  return 1;
}

const BoundBuiltin* find_builtin(const char* name) {
  const FunctionDef* def = find_function(name);
  if (def == nullptr) return nullptr;
  const BoundBuiltin& bound = bindings().bound[static_cast<size_t>(function_index(*def))];
  return bound.row != nullptr ? &bound : nullptr;
}

const char* secret_builtin_in(const char* text) {
  if (text == nullptr) return nullptr;
  // One pass over the text; of the secret names it holds, the first in
  // table order is named.
  static const std::vector<const FunctionDef*> secrets = [] {
    std::vector<const FunctionDef*> all;
    for (int32_t i = 0; i < kFunctionCount; ++i)
      if (kFunctionTable[i].secret) all.push_back(&kFunctionTable[i]);
    return all;
  }();
  // first is both the best match so far and the bound of the search, so later positions try only
  // names earlier in the table. With three secret names, finding the third and then the first
  // takes it from 3 to 2 to 0, which ends the scan. A name also counts when it is part of a longer
  // word.
  size_t first = secrets.size();
  for (const char* at = text; *at != '\0' && first > 0; ++at) {
    const int ch = to_lower_ascii(static_cast<unsigned char>(*at));
    for (size_t i = 0; i < first; ++i) {
      const char* name = secrets[i]->name;
      if (to_lower_ascii(static_cast<unsigned char>(name[0])) == ch && starts_nocase(at, name)) first = i;
    }
  }
  return first < secrets.size() ? secrets[first]->name : nullptr;
}

bool builtin_bindings_are_sound() { return bindings().sound; }

int call_builtin(RequestContext& ctx, const BoundBuiltin& builtin, char* buffer, int32_t size,
                 const RowContext& row) {
  if (buffer == nullptr || size <= 0 || builtin.row == nullptr) return 0;
  try {
    return call(ctx, builtin, buffer, size, row);
  } catch (const std::bad_alloc&) {
    // The dispatch boundary of every built-in.
    return 0;
  }
}

int read_call_head(Parser& p, const char* call_text) {
  Source src = Source::of_text(call_text);
  char token[kTokenBufferSize];
  if (next_token(p, src, token) == kTokEnd) return 0;
  if (next_token(p, src, token) == kTokEnd) return 0;
  return std::strcmp(token, "(") == 0;
}

// std::bad_alloc is not caught here but passes to the caller; within a built-in's call,
// call_builtin turns it into 0.
int collect_function_argument(RequestContext& ctx, Parser& p, const char* call_text, char* target,
                              int32_t size, const RowContext& row) {
  if (call_text == nullptr || target == nullptr || size <= 0) return kArgFailed;
  return collect(ctx, p, call_text, target, size, row);
}

// Reads a leading integer and ignores what follows the digits, so 12abc gives 12. On failure value
// is left untouched.
int read_int_arg(const char* text, int32_t* value) {
  if (text == nullptr) return 0;
  while (is_blank_char(static_cast<unsigned char>(*text)) || *text == '\v' || *text == '\f') ++text;
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  if (!is_digit_char(static_cast<unsigned char>(*text))) return 0;
  int64_t magnitude = 0;
  for (; is_digit_char(static_cast<unsigned char>(*text)); ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    // Checking after each digit keeps magnitude far from int64_t overflow. 2^31 itself must pass
    // here because -2147483648 is valid; the positive 2147483648 is refused below.
    if (magnitude > int64_t{1} << 31) return 0;
  }
  const int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > INT32_MAX) return 0;
  *value = static_cast<int32_t>(signed_value);
  return 1;
}

// is_integer looks at the text as a whole, and read_int_arg adds the range check.
int read_whole_int(const char* text, int32_t* value) { return is_integer(text) && read_int_arg(text, value); }

void strip_extra_quotes(char* value) {
  if (text_len(value) >= 2) strip_enclosing_char(value, '"');
}

// Both ends must be quotes; two quotes alone become an empty string, and a single one stays.
void strip_extra_quotes(std::string& value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
}

}  // namespace zrn
