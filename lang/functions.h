// The function table: the one list of the template language's built-in
// functions.
//
// Every built-in name is a row here, in the order name lookup tries them:
// its name as the dispatcher spells it, how many arguments a call declares
// (the dispatcher collects up to max_args of them and fails a call that
// gives fewer than min_args), and whether its arguments are secrets (a
// password, a card number: a call is never traced as written). Names
// compare ignoring ASCII case. The engine binds an implementation to each
// row (engine/core/builtin.h), and every row has one; the syntax checker's
// check mode accepts a call of every name of the table and of no other, so
// it accepts each built-in the server runs (engine/registry_test.cc holds
// the two to each other).
#pragma once

#include <cstdint>

namespace zrn {

constexpr int8_t kAnyArgs = -1;  // max_args of a call that takes any number

struct FunctionDef {
  const char* name;
  int8_t min_args;
  int8_t max_args;  // kAnyArgs: as many as the call gives
  bool secret;      // its arguments hold a password or a card number
};

extern const FunctionDef kFunctionTable[];
extern const int32_t kFunctionCount;

// The row of that name (ASCII case ignored), or null.
const FunctionDef* find_function(const char* name);
// The row's position in the table (0 first).
int32_t function_index(const FunctionDef& def);

}  // namespace zrn
