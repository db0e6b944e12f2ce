#!/bin/sh
# Window places over restarts of the real simulator under a window manager
# (started by the caller: decorations are what the saved sizes are measured
# with). A saved rotation: the device face fills the window's width on the
# start after. The console and the Lua memory window come back at the place
# and size they were saved with, and save the same values again, session
# after session.
# Arguments: program, x11_tool, scratch folder.
set -u
sim=$1 tool=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" SDL_AUDIODRIVER=dummy VANTORIX_DEBUG_PORT=0
. "$(dirname "$0")/gui_common.sh"
fail() { echo "FAIL: $*"; [ -f "$work/out.log" ] && tail -n 20 "$work/out.log"; exit 1; }
main="Vantorix Simulator"

start() {
  "$sim" > "$work/out.log" 2>&1 &
  pid=$!
  "$tool" wait "$main" 60 || fail "no window ($1)"
}
stop() {
  kill -TERM $pid
  wait_exit $pid 60; status=$?
  [ $status -eq 0 ] || fail "exit status $status after SIGTERM ($1)"
}
# Saved values of a window's section: "x y w h".
saved() {
  sed -n "/^\[Persistent_Options\/Window\/$1\]/,/^\[/p" "$ini" |
    awk -F= '$1=="x"{x=$2} $1=="y"{y=$2} $1=="w"{w=$2} $1=="h"{h=$2} END{print x, y, w, h}'
}
# A key to the main window, as the user presses it there.
key() {
  wid=$(xdotool search --onlyvisible --name "^$main" | head -n 1)
  [ -n "$wid" ] || fail "xdotool finds no main window"
  xdotool windowactivate --sync "$wid" key "$1" || fail "key $1"
}
gone() {
  i=0
  while "$tool" wait "$1" 0; do
    i=$((i + 1)); [ $i -gt 600 ] && fail "\"$1\" still shown"
    sleep 0.1
  done
}
# The Lua memory window: shown (where it is), then hidden. The hide is a key
# the window's thread takes after the window manager's word on the frame it
# gave the window, so the size saved at the end has heard of that frame.
memory_round() {
  key alt+m
  "$tool" wait "Lua Memory" 60 || fail "no Lua memory window ($1)"
  memory_place=$("$tool" place "Lua Memory")
  key alt+m
  gone "Lua Memory"
}

seed
printf 'Rotation=1\n' >> "$ini"
start "rotated, first"
stop "rotated, first"
# What is restored next: the window as the rotation shaped it, taller than wide.
set -- $(saved mainFrame)
[ $# -eq 4 ] && [ "$4" -gt "$3" ] || fail "rotated main window not saved: $*"

# The rotated face reaches the right edge of the window's inside: body
# colour at both of its sides, no strip of the frame's background beside it.
start "rotated, restored"
width=0
face_fills() {
  set -- $("$tool" place "$main")
  width=${3:-0}
  [ "$width" -gt 3 ] &&
    [ "$("$tool" pixel "$main" 4 40)" = "255 192 50" ] &&
    [ "$("$tool" pixel "$main" $((width - 3)) 40)" = "255 192 50" ] &&
    [ "$("$tool" pixel "$main" $((width - 3)) 300)" = "255 192 50" ]
}
i=0
until face_fills; do
  i=$((i + 1))
  if [ $i -gt 600 ]; then
    command -v import >/dev/null 2>&1 && import -window root "$work/face.png" 2>/dev/null
    fail "the face does not fill the window's width $width: $("$tool" pixel "$main" $((width - 3)) 40) at its right"
  fi
  sleep 0.1
done

# First session of the tool windows: shown at their first places and sizes.
key alt+y
"$tool" wait "Console" 60 || fail "no console"
memory_round "first"
console_place=$("$tool" place "Console")
stop "tool windows, first"
console_saved=$(saved consoleFrame) memory_saved=$(saved memoryFrame)

# Two more sessions: the console shows at start (it was open at the end),
# the memory window when asked. Same places on the screen, same values saved.
# (The memory window's first restore may differ from its first showing by a
# few pixels: the toolkit guesses the frame it restores into.)
restored_memory=""
for session in second third; do
  start "$session"
  "$tool" wait "Console" 60 || fail "the console is not shown at start ($session)"
  memory_round "$session"
  [ "$("$tool" place "Console")" = "$console_place" ] ||
    fail "console at $("$tool" place "Console"), was $console_place ($session)"
  [ -z "$restored_memory" ] && restored_memory=$memory_place
  [ "$memory_place" = "$restored_memory" ] ||
    fail "Lua memory window at $memory_place, was $restored_memory ($session)"
  stop "$session"
  [ "$(saved consoleFrame)" = "$console_saved" ] ||
    fail "console saved as $(saved consoleFrame), restored from $console_saved ($session)"
  [ "$(saved memoryFrame)" = "$memory_saved" ] ||
    fail "Lua memory window saved as $(saved memoryFrame), restored from $memory_saved ($session)"
done
echo "gui_places: ok"
