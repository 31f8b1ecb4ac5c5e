// Programs the server starts: command-line splitting, the start itself, a
// wait with a time-out, and the reaping of programs nobody waits for.
//
// split_command_line splits a command line into arguments by the Windows
// rules: blanks and tabs separate arguments outside double quotes; a double
// quote opens or closes a quoted part (inside one, two quotes in a row give
// one quote); 2n backslashes before a quote give n backslashes and the
// quote keeps its meaning, 2n+1 give n backslashes and a literal quote;
// backslashes elsewhere are literal. The program name (the first argument)
// takes its quotes as grouping only, its backslashes always literally.
// Characters the caller marks as standing for themselves (as_is) are
// ordinary characters of the argument they stand in, whatever they are: a
// marked blank separates nothing, a marked quote is a quote character, a
// marked backslash escapes nothing and ends a run of backslashes before it.
//
// start_program starts a program with posix_spawn, never through a shell.
// A name without "/" is looked up in PATH. The program runs in a new
// session; its standard input is /dev/null, its standard output the given
// descriptor (or /dev/null), its standard error the server's own (or
// /dev/null when asked); it inherits no other descriptor, no blocked signal
// and no ignored SIGPIPE of the server.
//
// A started program must be waited for: wait_program waits up to a time-out
// and reaps a program that ended; one still running is handed to
// reap_later, whose one thread (started at its first use, never joined, so
// the server's end never waits for it) reaps it when it ends. No program
// stays a zombie.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zrn {

constexpr int64_t kWaitForever = -1;

// The arguments of a command line by the rules above (none for a line of
// blanks). as_is: one flag for each character of line, true for a
// character that stands for itself (characters past its end do not).
std::vector<std::string> split_command_line(const char* line, const std::vector<bool>* as_is = nullptr);

// What the program's standard error is.
enum class ErrorOutput { kServers, kNull };

// Starts args[0] with the arguments. output_fd: the program's standard
// output (-1: /dev/null). 0 with *pid set, or the errno of the failure
// (ENOENT for a program that does not exist, EINVAL for no arguments).
int start_program(const std::vector<std::string>& args, int output_fd, ErrorOutput error_output, pid_t* pid);

// Waits for the program to end, at most timeout_ms milliseconds
// (kWaitForever: without limit). 1 when it ended (it is reaped), 0 when the
// time ran out (it still runs and is still the caller's), -1 when there is
// no such child.
int wait_program(pid_t pid, int64_t timeout_ms);

// Reaps the program when it ends, without anybody waiting for it.
void reap_later(pid_t pid);

// Programs handed to reap_later that have not ended yet (for tests).
int32_t programs_left_to_reap();

// True when no process pid runs: the system knows no such process, or it
// is a zombie (ended or killed, not yet reaped by its parent, none of its
// threads left). A process of another user, or one that cannot be asked,
// counts as running.
bool process_has_ended(pid_t pid);

}  // namespace zrn
