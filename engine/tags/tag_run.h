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
// output.
//
// The arguments and the ">" are the template's: the value of a #...#
// expression in exe or inpara that read an outside value (engine/
// outside_value.h) joins the argument it stands in as it is. Its blanks,
// quotes, backslashes and ">" are characters of that argument; they never
// separate, group, escape or redirect. Other values are read as the
// template's own text (a command line kept in a variable still splits).
//
// The folder of the output path is the template's too: an outside value's
// characters in it may only make up file names. When one of them is "/",
// "\\" or NUL, or a component that holds one is "." or "..", the tag fails
// with a log line naming the template, and nothing is written or started.
// Such a path is opened component by component from the first one that
// holds an outside value's characters on, never following a symbolic link
// there (a link fails the tag the same way). A path wholly of the
// template's own text is opened as it stands.
//
// With outvar the output goes to a new temporary file (0600, made
// exclusively) instead, and the variable receives it with LF line ends; the
// temporary file is removed on every path. Output beyond kMaxRunOutput
// bytes fails the tag rather than filling the worker's memory.
//
// The command line is split into arguments by the Windows rules and started
// without a shell (platform/process.h). A program that cannot be started is
// error page 10210, with EXEFile holding the command line (an outside value
// when a value that read one was put into it). The tag waits for
// the program up to timeout seconds (without timeout, or with INFINITE,
// until it ends), and never past the request's time limit
// (ZrnThreadTimeout); a program still running then is left to run, and
// reaped when it ends, and the template goes on. A timeout that is no whole
// number, a negative one, or a command line longer than kMaxCommandLine
// characters fails the tag. type is read and has no effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lang/parser.h"

namespace zrn {

struct RequestContext;

constexpr int32_t kRunKeywordSize = 1024;    // a keyword value: 1,023 characters
constexpr int32_t kMaxCommandLine = 1023;    // the command line with its parameters
constexpr size_t kMaxRunOutput = 16u << 20;  // what outvar may receive

// A command line, and for each of its characters whether it stands for
// itself: a character of an outside value's, which the splitting into
// arguments and the cut at ">" never read as their syntax.
struct CommandLine {
  std::string text;
  std::vector<bool> as_is;  // one for each character of text
};

// Cuts the command line at its first ">" of its own: the command stays in
// command, the output path (its own blanks around it trimmed, its own
// enclosing quotes removed; "" without ">") goes to output with its marks.
void split_output_redirect(CommandLine& command, CommandLine& output);

int tag_run(RequestContext& ctx, Parser& p, const char* text);

}  // namespace zrn
