// zrnRun: starts a program that the template names.
//
//   <zrnRun exe=... [inpara=...] [type=...] [outvar=var] [timeout=s|INFINITE] [password=...]>
//
// Allowed only when ZrnRunEnabled is set and the request may run programs
// (error page 10610), and with the right password when ZrnRunPassword is
// set (10620; compared exactly and in constant time, never logged). The
// command line is exe, then a blank and inpara when inpara is not empty; a
// ">" in it cuts it, and what follows (blanks around it trimmed, enclosing
// quotes removed) names the file that receives the program's standard
// output. With outvar the output goes to a new temporary file (0600, made
// exclusively) instead, and the variable receives it with LF line ends; the
// temporary file is removed on every path. Output beyond kMaxRunOutput
// bytes fails the tag rather than filling the worker's memory.
//
// The command line is split into arguments by the Windows rules and started
// without a shell (platform/process.h). A program that cannot be started is
// error page 10210, with EXEFile holding the command line. The tag waits for
// the program up to timeout seconds (without timeout, or with INFINITE,
// until it ends); a program still running then is left to run, and reaped
// when it ends, and the template goes on. A timeout that is no whole
// number, a negative one, or a command line longer than kMaxCommandLine
// characters fails the tag. type is read and has no effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lang/parser.h"

namespace zrn {

struct RequestContext;

constexpr int32_t kRunKeywordSize = 1024;    // a keyword value: 1,023 characters
constexpr int32_t kMaxCommandLine = 1023;    // the command line with its parameters
constexpr size_t kMaxRunOutput = 16u << 20;  // what outvar may receive

// Cuts the command line at its first ">": the command stays in line, the
// output path (trimmed, unquoted; "" without ">") goes to output.
void split_output_redirect(std::string& line, std::string& output);

int tag_run(RequestContext& ctx, Parser& p, const char* text);

}  // namespace zrn
