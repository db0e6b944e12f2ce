#!/bin/sh
# Runs the real simulator under Xvfb (started by the caller): no game, so the
# screen shows the blank display. Checks that the window appears, that the
# screen area shows display pixels, that closing the window exits with 0 and
# writes the settings file; then that Ctrl-C ends a second run with status 2
# without writing the settings file.
# Arguments: program, x11_tool, scratch folder.
set -u
sim=$1 tool=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" SDL_AUDIODRIVER=dummy
# The toolkit and GTK keep caches until exit; their leaks are not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset VANTORIX_SDK_PATH
ini="$XDG_CONFIG_HOME/Vantorix Simulator/Vantorix Simulator.ini"
fail() { echo "FAIL: $*"; [ -f "$work/out.log" ] && tail -n 20 "$work/out.log"; exit 1; }

# Exit status of a process we started, waiting at most $2 seconds.
wait_exit() {
  i=0
  while kill -0 "$1" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt $(($2 * 10)) ] && { kill -9 "$1"; return 124; }
    sleep 0.1
  done
  wait "$1"
}

"$sim" > "$work/out.log" 2>&1 &
pid=$!
"$tool" wait "Vantorix Simulator" 30 || fail "no window"
sleep 1.5 # let the render thread run a few dozen frames

# The display area lies about 20 pixels in from the top-left (face margin,
# screen frame): sample points well inside it; all must be one display colour (the blank
# screen), dark (50 47 41) or light (215 212 204) in the device appearance.
command -v import >/dev/null 2>&1 && import -window root "$work/screenshot.png" 2>/dev/null
first=""
for xy in "40 40" "222 137" "400 240"; do
  px=$("$tool" pixel "Vantorix Simulator" $xy) || fail "no pixel at $xy"
  case "$px" in "50 47 41"|"215 212 204") ;; *) fail "screen pixel at $xy is $px" ;; esac
  [ -z "$first" ] && first=$px
  [ "$px" = "$first" ] || fail "blank screen is not uniform ($px vs $first)"
done
frame=$("$tool" pixel "Vantorix Simulator" 4 4)
[ "$frame" = "255 192 50" ] || fail "device body is $frame"

"$tool" close "Vantorix Simulator" || fail "close"
wait_exit $pid 20; status=$?
[ $status -eq 0 ] || fail "exit status $status after close"
[ -f "$ini" ] || fail "settings file not written"
grep -q "Release=3.1.2" "$ini" || fail "settings file lacks the release"
grep -q "mainFrame" "$ini" || fail "window geometry not saved at exit"

# Ctrl-C: status 2, and the settings are not written at exit (no geometry).
rm -f "$ini"
"$sim" > "$work/out2.log" 2>&1 &
pid=$!
"$tool" wait "Vantorix Simulator" 30 || fail "no window (second run)"
sleep 0.5
kill -INT $pid
wait_exit $pid 20; status=$?
[ $status -eq 2 ] || fail "exit status $status after SIGINT"
if [ -f "$ini" ] && grep -q "mainFrame" "$ini"; then fail "settings written after SIGINT"; fi
# Asking for help is a success; a wrong option is not.
"$sim" --help > "$work/help.log" 2>&1; status=$?
[ $status -eq 0 ] || fail "exit status $status for --help"
grep -q "vxx path to load" "$work/help.log" || fail "usage text missing"
"$sim" --no-such-option > "$work/bad.log" 2>&1; status=$?
[ $status -ne 0 ] || fail "a wrong option exited with 0"
echo "gui_window: ok"
