#!/usr/bin/env bash
# The status interface of zrnxsvr in a real terminal (tmux): the title line
# and the terminal's title, the notice, the File and Help menus with their
# accelerators, the message boxes, File/Open, File/Refresh, File/Exit
# answered No and then Yes, a new terminal size, SIGTERM and a hang-up.
# Numbers keep their decimal point under a terminal locale with a decimal
# comma.
# Usage: status_ui_test.sh PATH-OF-ZRNXSVR PATH-OF-ZRNXREQ
set -euo pipefail
zrnxsvr=$1
zrnxreq=$2
command -v tmux >/dev/null || { echo "tmux is not installed: skipped"; exit 77; }

site=$(mktemp -d /tmp/zrnx-ui-XXXXXX)
server="zrnx-ui-$$"
tmx() { tmux -L "$server" "$@"; }
cleanup() { tmx kill-server 2>/dev/null || true; rm -rf "$site"; }
trap cleanup EXIT

mkdir -p "$site/config" "$site/run" "$site/log"
printf '[Log]\nLogLevel=1\nLogFilePath=%s/log\n' "$site" >"$site/config/zrnxsvr.ini"
printf '#!/bin/sh\necho "$1" >%s/opened\n' "$site" >"$site/editor"
chmod +x "$site/editor"

fail() { echo "FAILED: $*"; tmx capture-pane -p -t ui 2>/dev/null || true; exit 1; }
screen() { tmx capture-pane -p -t "${1:-ui}"; }
# Runs a command until it succeeds, for up to two minutes (a bound on a hang
# only); 1 when it never did.
poll() {
  for _ in $(seq 1200); do "$@" && return 0; sleep 0.1; done
  return 1
}
shows() { screen "${2:-ui}" | grep -qF -- "$1"; }
matches() { screen | grep -q -- "$1"; }
hidden() { ! shows "$1"; }
# Waits until the screen shows, matches or no longer shows a text, or a file
# has content.
wait_for() { poll shows "$1" "${2:-ui}" || fail "the screen never showed: $1"; }
wait_match() { poll matches "$1" || fail "the screen never matched: $1"; }
wait_gone() { poll hidden "$1" || fail "the screen still shows: $1"; }
wait_file() { poll test -s "$1" || fail "no file $1"; }
start() {
  tmx new-session -d -s "$1" -x 100 -y 30 -e ZARNEX_EDITOR="$site/editor" -e LANG=C.UTF-8 \
    "echo \$\$ >$site/$1.pid; $zrnxsvr --config-dir $site/config --run-dir $site/run \
     --request-port 0 --preset-port 0; echo EXIT=\$?; sleep 60"
}

start ui
wait_for "Zarnex Idle"
wait_for "please leave this"
wait_for "Zarnex™  Server  will  disable  all  access  to  Zarnex™"
[ "$(tmx display -p -t ui '#{pane_title}')" = "Zarnex Idle" ] || fail "terminal title"

# A new terminal size centres the notice again.
wait_match "^ \{38\}Halvicor Zarnex™ Server"
tmx resize-window -t ui -x 80 -y 24
wait_match "^ \{28\}Halvicor Zarnex™ Server"
wait_match "^ F10 Menu"

# The File menu by F10, the Help menu by the arrow key.
tmx send-keys -t ui F10
wait_for "Open ZrnxSvr.ini"
wait_for "Refresh ZrnXsvr.ini"
wait_for "│ Exit"
tmx send-keys -t ui Right
wait_for "About Halvicor Zarnex"
wait_for "Help Topics"
tmx send-keys -t ui Escape
wait_gone "Help Topics"

# Help/Help Topics and Help/About by their letters.
tmx send-keys -t ui M-h
wait_for "Help Topics"
tmx send-keys -t ui h
wait_for "No online help is available"
wait_for "Halvicor Zarnex Server"
tmx send-keys -t ui Enter
wait_gone "No online help is available"
tmx send-keys -t ui M-h
wait_for "About Halvicor Zarnex"
tmx send-keys -t ui a
wait_for "Compile Number: 151"
tmx send-keys -t ui Enter
wait_gone "Compile Number: 151"

# File/Open starts the editor on zrnxsvr.ini without waiting for it.
tmx send-keys -t ui M-f
wait_for "Open ZrnxSvr.ini"
tmx send-keys -t ui o
wait_file "$site/opened"
grep -q "config/zrnxsvr.ini$" "$site/opened" || fail "editor file: $(cat "$site/opened")"

# File/Refresh reads the configuration again, which starts a new log.
echo "before the refresh" >>"$site/log/zarnex.log"
tmx send-keys -t ui F10
wait_for "Refresh ZrnXsvr.ini"
tmx send-keys -t ui r
for _ in $(seq 1200); do grep -q "before the refresh" "$site/log/zarnex.log" || break; sleep 0.1; done
grep -q "before the refresh" "$site/log/zarnex.log" && fail "the refresh did not read the configuration"
grep -q "Finish reading zrnxsvr.ini" "$site/log/zarnex.log" || fail "no load after the refresh"

# File/Exit answered No leaves the server running; Yes ends it with 0.
tmx send-keys -t ui F10
wait_for "Open ZrnxSvr.ini"
tmx send-keys -t ui e
wait_for "Are you sure that you want to close"
wait_for "[ Yes ]"
tmx send-keys -t ui n
wait_gone "Are you sure that you want to close"
kill -0 "$(cat "$site/ui.pid")" 2>/dev/null || fail "the shell of the server ended"
screen | grep -q "EXIT=" && fail "the server ended after No"
tmx send-keys -t ui C-c
wait_for "Are you sure that you want to close"
tmx send-keys -t ui y
wait_for "EXIT=0"

# SIGTERM ends the server with 0 and gives the terminal back.
start term
wait_for "Zarnex Idle" term
# The server is the only child of the session's shell.
kill -TERM $(ps -o pid= --ppid "$(cat "$site/term.pid")")
wait_for "EXIT=0" term

# A terminal that hangs up ends the server.
start hup
wait_for "Zarnex Idle" hup
hup_server=$(ps -o pid= --ppid "$(cat "$site/hup.pid")")
tmx kill-session -t hup
# Running: the process exists and is no zombie waiting to be reaped.
running() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${state#Z}" = "$state" ]; }
for _ in $(seq 1200); do running "$hup_server" || break; sleep 0.1; done
running "$hup_server" && { kill "$hup_server"; fail "the server outlived its terminal"; }
# Under a terminal locale with a decimal comma the screen takes its
# character set only: expressions compute and print numbers as always.
mkdir -p "$site/locales"
if localedef -i de_DE -f UTF-8 "$site/locales/de_DE.UTF-8" >/dev/null 2>&1; then
  num=$site/num
  mkdir -p "$num/templates" "$num/run" "$num/log"
  printf '[Log]\nLogLevel=1\nLogFilePath=%s/log\n[Template]\nTmpLogicalPath1=/t\nTmpPhysicalPath1=%s/templates\n' \
    "$num" "$num" >"$num/zrnxsvr.ini"
  printf '<zrnCookie Name=v Value="[#1.5 + 1#|#2 / 8#]">' >"$num/templates/n.zrm"
  tmx new-session -d -s num -x 100 -y 30 -e LOCPATH="$site/locales" -e LC_ALL=de_DE.UTF-8 \
    "$zrnxsvr --config-dir $num --run-dir $num/run --request-port 0 --preset-port 0; sleep 60"
  wait_for "Zarnex Idle" num
  reply=$("$zrnxreq" --run-dir "$num/run" -T /t/n) || fail "no reply under the comma locale"
  echo "$reply" | grep -qF 'v=[2.500000000000|0.250000000000]' || fail "numbers under the comma locale: $reply"
else
  echo "no locale with a decimal comma could be compiled: that check skipped"
fi
echo "status interface: all checks passed"
