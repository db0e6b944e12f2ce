#!/bin/sh
# Runs a command with a window manager (openbox) on the display the caller
# started: frames, decorations and placement as users have them, which the
# bare virtual display has not. Arguments: x11_tool, command...
set -u
tool=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/vxwm.XXXXXX") || exit 1
wm=""
finish() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    rm -rf "$dir"
}
trap 'finish; exit 143' TERM
trap 'finish; exit 130' INT
trap 'finish; exit 129' HUP
# Its settings and cache in a folder of its own: the packaged defaults only.
XDG_CONFIG_HOME="$dir" XDG_CACHE_HOME="$dir" openbox --sm-disable >"$dir/log" 2>&1 &
wm=$!
if ! "$tool" wm 30; then
    echo "$0: the window manager did not start:" >&2
    cat "$dir/log" >&2
    finish
    exit 1
fi
"$@"
status=$?
finish
exit $status
