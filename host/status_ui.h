// The status interface of the windowed server zrnxsvr.
//
// On a terminal it is a full-screen text interface: a title line (also set
// as the terminal's title) that shows the status title of the server
// ("Zarnex Idle", then the connected-user count), the notice asking the
// operator to leave the server running, a menu bar with the File and Help
// menus (F10, or Alt with the underlined letter, opens them; the letters
// choose items), and centred message boxes. File/Open starts the command in
// ZARNEX_EDITOR, else xdg-open, on zrnxsvr.ini without waiting; File/Refresh
// reloads the configuration; File/Exit asks before it ends the server.
//
// Without a terminal the status title is written as a line on standard
// output at start and whenever it changed; changes that follow each other
// faster than the line is written show as one line, the latest.
//
// Only the interface thread draws. Other threads change the user count and
// wake the interface through a pipe (the server's title observer). After a
// wake-up the interface repaints at most once in 100 ms: changes within
// that time wake nobody and show, the latest only, when it ends, so a busy
// server does not wake this thread at every connection. SIGTERM
// ends the server with status 0 and SIGHUP refreshes the configuration as
// File/Refresh does: the caller blocks both before any thread starts, and
// the interface takes them from a signal descriptor (no work is done in a
// signal handler). On a
// terminal the keys reach the interface raw (Ctrl-C asks the Exit
// question).
#pragma once

#include <signal.h>

namespace zrn {

// The signals that the interface takes from its signal descriptor: SIGTERM,
// SIGHUP and SIGWINCH. The caller blocks them before any thread starts
// (prepare_server_process).
sigset_t status_ui_signals();

// Creates the wake-up pipe and installs the title observer. 1 on success.
int status_ui_prepare();

// Whether standard input and output are a terminal that can show the
// full-screen interface.
bool status_ui_on_terminal();

// Runs the interface until the operator ends the server or SIGTERM
// arrives; returns the exit status (0). The caller then ends the server.
int run_status_ui(bool on_terminal);

}  // namespace zrn
