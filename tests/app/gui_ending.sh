#!/bin/sh
# SIGTERM and SIGHUP end the real simulator under Xvfb (started by the caller)
# in every state it can be in: behind a modal dialog (the first-start notice,
# a native message box; the Open dialog, the toolkit's own modal loop), at a
# debugger stop, with nothing open, and while a C game's native update never
# returns. Each case waits for what the program reports (a window, a log
# line, the debugger's stop), sends the signal and checks the exit status and
# the settings file. Every wait is bounded by a generous guard.
# Arguments: program, x11_tool, scratch folder, debugger game bundle, its
# source folder, hanging C game bundle.
set -u
sim=$1 tool=$2 work=$3 dapgame=$4 dapsource=$5 hanggame=$6
here=$(dirname "$0")
rm -rf "$work" && mkdir -p "$work"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" SDL_AUDIODRIVER=dummy
. "$here/gui_common.sh"
pid="" log=""
fail() {
  echo "FAIL ($case): $*"; [ -n "$log" ] && [ -f "$log" ] && tail -n 20 "$log"
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; exit 1
}
wait_line() {
  i=0
  until grep -q -- "$1" "$2" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 600 ] && return 1
    sleep 0.1
  done
}

# ---- the states: each starts the program ($pid, $log) and brings it there ----
notice() {
  rm -f "$ini" # a first start: the notice comes up at once
  "$sim" > "$log" 2>&1 & pid=$!
  "$tool" wait "Heads up!" 60 || fail "no first-start notice"
}
open_dialog() {
  seed
  "$sim" > "$log" 2>&1 & pid=$!
  "$tool" wait "Vantorix Simulator" 60 || fail "no window"
  wid=$(xdotool search --name "^Vantorix Simulator" | head -n 1)
  [ -n "$wid" ] || fail "xdotool finds no window"
  xdotool windowfocus --sync "$wid" && xdotool key ctrl+o
  "$tool" wait "Open VXX Folder" 60 || fail "no Open dialog"
}
idle() {
  seed
  "$sim" > "$log" 2>&1 & pid=$!
  "$tool" wait "Vantorix Simulator" 60 || fail "no window"
}
breakpoint() {
  seed
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  VANTORIX_DEBUG_PORT=$port "$sim" > "$log" 2>&1 & pid=$!
  python3 "$here/dap_stop.py" "$port" "$dapgame" "$dapsource" 10 > "$work/client.log" 2>&1 &
  wait_line "^stopped" "$work/client.log" || { cat "$work/client.log"; fail "the game does not stop"; }
}
native_hang() {
  seed
  "$sim" "$hanggame" > "$log" 2>&1 & pid=$!
  wait_line "hang game: looping" "$log" || fail "the hanging game does not start"
}

# state signal status saved: "saved" asks for the window's geometry in the
# settings (the orderly close); "kept" only for the settings file written
# without the window.
cases="notice TERM 0 saved
idle HUP 0 saved
breakpoint TERM 0 saved
native_hang TERM 143 kept
native_hang HUP 129 kept"
command -v xdotool > /dev/null 2>&1 && cases="$cases
open_dialog TERM 0 saved"

echo "$cases" | while read -r case sig want saved; do
  log="$work/$case-$sig.log"
  $case
  kill -"$sig" "$pid"
  wait_exit "$pid" 40; status=$?
  pid=""
  [ "$status" -eq "$want" ] || fail "exit status $status after SIG$sig, not $want"
  [ -f "$ini" ] || fail "no settings file after SIG$sig"
  grep -q "Release=" "$ini" || fail "settings file lost after SIG$sig"
  [ "$saved" = saved ] && { grep -q "mainFrame" "$ini" || fail "window geometry not saved after SIG$sig"; }
  [ "$(stat -c %a "$ini")" = 600 ] || fail "settings file mode $(stat -c %a "$ini")"
  [ -e "$XDG_CACHE_HOME/Vantorix Simulator/crashes/last-run-crashed" ] && fail "a crash after SIG$sig"
  if [ "$case" = breakpoint ]; then
    wait_line "^closed" "$work/client.log" || fail "the debugger's connection stays open"
  fi
  echo "$case SIG$sig: $status"
done || exit 1
echo "gui_ending: ok"
