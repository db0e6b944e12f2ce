#!/bin/sh
# Window places over restarts of the real simulator under a window manager
# (started by the caller: decorations are what the saved sizes are measured
# with). A saved rotation: the device face fills the window's width on the
# start after.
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
set -- $("$tool" place "$main")
width=$3
i=0
until [ "$("$tool" pixel "$main" 4 40)" = "255 192 50" ] &&
      [ "$("$tool" pixel "$main" $((width - 3)) 40)" = "255 192 50" ] &&
      [ "$("$tool" pixel "$main" $((width - 3)) 300)" = "255 192 50" ]; do
  i=$((i + 1))
  if [ $i -gt 600 ]; then
    command -v import >/dev/null 2>&1 && import -window root "$work/face.png" 2>/dev/null
    fail "the face does not fill the window's width $width: $("$tool" pixel "$main" $((width - 3)) 40) at its right"
  fi
  sleep 0.1
done

stop "rotated, restored"
echo "gui_places: ok"
