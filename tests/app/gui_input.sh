#!/bin/sh
# Keys and the wheel in the real window under Xvfb, driven by xdotool:
# a key of the default layout reaches the example game as its button, the
# "KeyLayout" setting picks another layout, the crank keys and the wheel turn
# the crank a game reads, an unmapped letter reaches the game as a key, and
# Space pauses and resumes. The key of a greyed-out command opens no menu.
# Arguments: program, x11_tool, scratch folder, example bundle, input bundle.
set -u
sim=$1 tool=$2 work=$3 game=$4 inputgame=$5
rm -rf "$work" && mkdir -p "$work"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset VANTORIX_SDK_PATH
inidir="$XDG_CONFIG_HOME/Vantorix Simulator"
ini="$inidir/Vantorix Simulator.ini"
pid=""
fail() { echo "FAIL: $*"; [ -f "$log" ] && tail -n 20 "$log"; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; exit 1; }

# Waits up to $2 tenths of a second for a line matching $1 in the log (a guard
# against a hang: a loaded machine may take long to start a program).
wait_line() {
  i=0
  until grep -q -- "$1" "$log"; do
    i=$((i + 1)); [ $i -gt "$2" ] && return 1
    sleep 0.1
  done
}

# Settings of a returning user (no first-start notice), with extra lines.
settings() {
  mkdir -p "$inidir"
  { printf '%s\n' ShowPerfWarning=0 ShowElist=0 "$@"; printf '[LastUsed]\nRelease=3.1.2\n'; } > "$ini"
}

# Starts the simulator on a bundle and gives its window the keyboard.
start() {
  log="$work/$2.log"
  "$sim" "$1" > "$log" 2>&1 &
  pid=$!
  "$tool" wait "Vantorix Simulator" 60 || fail "no window"
  wid=$(xdotool search --name "^Vantorix Simulator" | head -n 1)
  [ -n "$wid" ] || fail "xdotool finds no window"
  xdotool windowfocus --sync "$wid" || fail "cannot focus the window"
}

stop() {
  "$tool" close "Vantorix Simulator" || fail "close"
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 600 ] && fail "the simulator does not end"
    sleep 0.1
  done
  wait "$pid" || fail "exit status $? after close"
  pid=""
}

[ -d "$game" ] || fail "no example game at $game"

# Layout 0: S is A ("faster"), A is B ("slower").
log="$work/layout0.log"
settings
start "$game" layout0
wait_line "^frame 30:" 600 || fail "the example game runs no frames"
xdotool key s
wait_line "^faster" 600 || fail "S did not reach the game as the A button"
xdotool key a
wait_line "^slower" 600 || fail "A did not reach the game as the B button"
stop

# Alt+D is "Show Device Info", greyed without a device: it must not open the
# Device menu (whose mnemonic is also D). Alt+V opens the Vantorix menu, so a
# menu that opens is seen.
visible() { xdotool search --onlyvisible --classname vantorix-simulator 2>/dev/null | wc -l; }
settings
start "$game" accelerators
wait_line "^frame 30:" 300 || fail "the example game runs no frames (accelerators)"
before=$(visible)
xdotool key alt+d
sleep 0.5
[ "$(visible)" -eq "$before" ] || fail "Alt+D with Show Device Info greyed opened a menu"
xdotool key alt+v
i=0
until [ "$(visible)" -gt "$before" ]; do
  i=$((i + 1)); [ $i -gt 600 ] && fail "Alt+V opened no menu: the check sees no menus"
  sleep 0.1
done
xdotool key Escape
stop

# Layout 2 from the settings file: '.' is A, S is Down (nothing printed).
settings KeyLayout=2
start "$game" layout2
wait_line "^frame 30:" 600 || fail "the example game runs no frames (layout 2)"
xdotool key s period
wait_line "^faster" 600 || fail "'.' did not reach the game as the A button in layout 2"
grep -q "^slower" "$log" && fail "a key of layout 0 acted in layout 2"
stop

# Crank keys and the wheel (4 degrees a notch), and a plain letter as a key.
if [ -d "$inputgame" ]; then
  settings
  start "$inputgame" crank
  wait_line "^crank 0.0" 600 || fail "the input game does not start"
  xdotool key bracketright
  wait_line "^crank 10.8" 600 || fail "']' did not turn the crank by 0.03 of a turn"
  xdotool key bracketleft bracketleft
  wait_line "^crank 349.2" 600 || fail "'[' did not turn the crank back across 0"
  xdotool mousemove --window "$wid" 200 150 click 4
  wait_line "^crank 353.2" 600 || fail "the wheel did not turn the crank by 4 degrees"
  xdotool key q
  wait_line "^key q" 600 || fail "an unmapped letter did not reach the game"
  # Space pauses and resumes.
  xdotool key space
  "$tool" wait "Vantorix Simulator (Paused)" 60 || fail "Space did not pause"
  xdotool key space
  i=0
  while xdotool search --name "Paused" >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -gt 600 ] && fail "Space did not resume"
    sleep 0.1
  done
  stop
fi
echo "gui_input: ok"
