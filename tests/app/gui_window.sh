#!/bin/sh
# Runs the real simulator under Xvfb (started by the caller) on the example
# game: the window appears, the game runs frames (its log lines), the screen
# area shows the game's display, closing the window exits with 0 and writes
# the settings file (owner only). Then a run without a game shows a blank screen and Ctrl-C
# ends it with status 2 without writing the settings file; SIGTERM ends one
# as closing its window does (status 0, settings written).
# A game that calls vantorix.simulator.exit(3) ends the process through the
# normal close: status 3, settings written.
# Arguments: program, x11_tool, scratch folder, example bundle, exit bundle.
set -u
sim=$1 tool=$2 work=$3 game=${4:-} exitgame=${5:-}
rm -rf "$work" && mkdir -p "$work"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" SDL_AUDIODRIVER=dummy
. "$(dirname "$0")/gui_common.sh"
fail() { echo "FAIL: $*"; [ -f "$work/out.log" ] && tail -n 20 "$work/out.log"; exit 1; }
seed

# The display area lies about 20 pixels in from the top-left of the face
# (face margin, screen frame), and the face lies below the menu bar (about 25
# pixels): sample points well inside it. Every one must be a display
# colour of the device appearance, dark (50 47 41) or light (215 212 204);
# "uniform" also asks that they are all the same (a blank screen).
check_screen_once() {
  first="" light=0
  for xy in "40 70" "222 162" "400 260"; do
    px=$("$tool" pixel "Vantorix Simulator" $xy) || { why="no pixel at $xy"; return 1; }
    case "$px" in "215 212 204") light=1 ;; "50 47 41") ;; *) why="screen pixel at $xy is $px"; return 1 ;; esac
    [ -z "$first" ] && first=$px
    [ "$1" = uniform ] && [ "$px" != "$first" ] && { why="blank screen is not uniform ($px vs $first)"; return 1; }
  done
  [ "$1" = game ] && [ $light -eq 0 ] && { why="the game's screen shows no light pixel"; return 1; }
  body=$("$tool" pixel "Vantorix Simulator" 4 40)
  [ "$body" = "255 192 50" ] || { why="device body is $body"; return 1; }
}
# The window paints when the toolkit gets to it, not when the game's frame
# ends: look again until it shows, for a minute at most.
check_screen() {
  i=0
  until check_screen_once "$1"; do
    i=$((i + 1)); [ $i -gt 600 ] && fail "$why"
    sleep 0.1
  done
  [ $i -gt 0 ] && echo "screen shown after $i looks"
  return 0
}

if [ -n "$game" ] && [ -d "$game" ]; then
  "$sim" "$game" > "$work/out.log" 2>&1 &
  pid=$!
  "$tool" wait "Vantorix Simulator" 60 || fail "no window"
  # The example game logs every 30th frame: wait for the second such line.
  i=0
  until grep -q "^frame 60:" "$work/out.log"; do
    i=$((i + 1)); [ $i -gt 600 ] && fail "the example game runs no frames"
    sleep 0.1
  done
  command -v import >/dev/null 2>&1 && import -window root "$work/screenshot.png" 2>/dev/null
  check_screen game
else
  "$sim" > "$work/out.log" 2>&1 &
  pid=$!
  "$tool" wait "Vantorix Simulator" 60 || fail "no window"
  sleep 1
  check_screen uniform
fi

"$tool" close "Vantorix Simulator" || fail "close"
wait_exit $pid 60; status=$?
[ $status -eq 0 ] || fail "exit status $status after close"
[ -f "$ini" ] || fail "settings file not written"
grep -q "Release=3.1.2" "$ini" || fail "settings file lacks the release"
grep -q "mainFrame" "$ini" || fail "window geometry not saved at exit"
# The console was not shown: no place of it is saved (a never-shown window
# reports 0,0, which put it over the main window's menus next time).
grep -A2 "^\[Persistent_Options/Window/consoleFrame\]" "$ini" | grep -q "^x=0$" && fail "console saved at 0,0 unshown"
# It holds the install's identity: owner only, also when an older file was not.
[ "$(stat -c %a "$ini")" = 600 ] || fail "settings file mode $(stat -c %a "$ini")"

# Ctrl-C: status 2, and the settings are not written at exit (no geometry).
seed
"$sim" > "$work/out2.log" 2>&1 &
pid=$!
"$tool" wait "Vantorix Simulator" 60 || fail "no window (second run)"
sleep 0.5
check_screen uniform
kill -INT $pid
wait_exit $pid 60; status=$?
[ $status -eq 2 ] || fail "exit status $status after SIGINT"
if [ -f "$ini" ] && grep -q "mainFrame" "$ini"; then fail "settings written after SIGINT"; fi

# SIGTERM: the orderly quit of a closed window, status 0 and the settings written.
seed
"$sim" > "$work/out8.log" 2>&1 &
pid=$!
"$tool" wait "Vantorix Simulator" 60 || fail "no window (SIGTERM run)"
sleep 0.5
kill -TERM $pid
wait_exit $pid 60; status=$?
[ $status -eq 0 ] || { tail -n 20 "$work/out8.log"; fail "exit status $status after SIGTERM"; }
grep -q "mainFrame" "$ini" 2>/dev/null || fail "settings not written after SIGTERM"
if [ -n "$exitgame" ] && [ -d "$exitgame" ]; then
  seed
  "$sim" "$exitgame" > "$work/out3.log" 2>&1 &
  pid=$!
  wait_exit $pid 60; status=$?
  [ $status -eq 3 ] || { tail -n 20 "$work/out3.log"; fail "exit status $status from vantorix.simulator.exit(3)"; }
  grep -q "mainFrame" "$ini" 2>/dev/null || fail "settings not written after vantorix.simulator.exit"
fi

# A missing SDK: the message box, then the window closes and the process ends.
VANTORIX_SDK_PATH="$work/no-sdk" "$sim" > "$work/out4.log" 2>&1 &
pid=$!
"$tool" wait "Vantorix SDK Not Found." 60 || fail "no missing-SDK message"
"$tool" close "Vantorix SDK Not Found."
wait_exit $pid 60; status=$?
[ $status -eq 0 ] || fail "exit status $status after the missing-SDK message"

# Asking for help is a success; a wrong option is not.
"$sim" --help > "$work/help.log" 2>&1; status=$?
[ $status -eq 0 ] || fail "exit status $status for --help"
grep -q "vxx path to load" "$work/help.log" || fail "usage text missing"
"$sim" --no-such-option > "$work/bad.log" 2>&1; status=$?
[ $status -ne 0 ] || fail "a wrong option exited with 0"
# A game path on the command line that does not exist: said so, by name, and
# the last game is not run in its place.
if [ -n "$game" ] && [ -d "$game" ]; then
  seed
  printf '[LastUsed]\nVXXDirectory=%s/\n' "$game" >> "$ini"
  "$sim" "$work/nowhere.vxx" > "$work/out5.log" 2>&1 &
  pid=$!
  "$tool" wait "Could not load \"$work/nowhere.vxx\"." 60 || fail "no message for a missing game path"
  "$tool" close "Could not load \"$work/nowhere.vxx\"."
  "$tool" wait "Vantorix Simulator" 60 || fail "no window after the missing game path"
  sleep 0.5
  grep -q "vxx directory not found: $work/nowhere.vxx" "$work/out5.log" || fail "no warning for the missing game path"
  grep -q "Loading: $game" "$work/out5.log" && fail "the last game ran in place of the missing one"
  # (The launcher may fail to load next, with its own dialog: end with Ctrl-C.)
  kill -INT $pid
  wait_exit $pid 60; [ $? -eq 2 ] || fail "exit after the missing game path"

  # After a crash the last game is not started again (once), and the next
  # start loads it as before.
  crashes="$XDG_CACHE_HOME/Vantorix Simulator/crashes"
  mkdir -p "$crashes" && chmod 700 "$XDG_CACHE_HOME/Vantorix Simulator" "$crashes"
  : > "$crashes/last-run-crashed"
  seed
  printf '[LastUsed]\nVXXDirectory=%s/\n' "$game" >> "$ini"
  "$sim" > "$work/out6.log" 2>&1 &
  pid=$!
  "$tool" wait "The last game was not started." 60 || fail "no word about the crash"
  "$tool" close "The last game was not started."
  "$tool" wait "Vantorix Simulator" 60 || fail "no window after a crash"
  sleep 0.5
  grep -q "ended in a crash" "$work/out6.log" || fail "the crash is not logged"
  grep -q "Loading: $game" "$work/out6.log" && fail "the last game was started again after a crash"
  [ -e "$crashes/last-run-crashed" ] && fail "the crash mark is still there"
  kill -INT $pid
  wait_exit $pid 60; [ $? -eq 2 ] || fail "exit after the crash notice"
  # The launcher ran in its place and is the last game now: name the game again.
  seed
  printf '[LastUsed]\nVXXDirectory=%s/\n' "$game" >> "$ini"
  "$sim" > "$work/out7.log" 2>&1 &
  pid=$!
  i=0
  until grep -q "Loading: $game" "$work/out7.log"; do
    i=$((i + 1)); [ $i -gt 600 ] && fail "the last game is not loaded on the start after"
    sleep 0.1
  done
  kill -INT $pid
  wait_exit $pid 60; [ $? -eq 2 ] || fail "exit (start after the crash)"
fi
echo "gui_window: ok"
