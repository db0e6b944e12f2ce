#!/bin/sh
# Runs a command under a virtual X server of its own, taking the arguments of
# "xvfb-run -a -s ARGS command...". The server picks a free display itself
# and writes its number to a pipe once it accepts connections (-displayfd).
# xvfb-run instead waits for a signal from the server: a signal that comes
# before its "wait" (a shell held off the CPU on a loaded machine) is taken
# early, and the wait then lasts as long as the server, for ever.
set -u
server_args=""
while [ $# -gt 0 ]; do
    case "$1" in
    -a) shift ;;
    -s) server_args="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: $0 [-a] [-s SERVER-ARGS] command..." >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/vxdisplay.XXXXXX") || exit 1
server=""
finish() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap 'finish; exit 143' TERM
trap 'finish; exit 130' INT
trap 'finish; exit 129' HUP

mkfifo "$dir/ready" || { rm -rf "$dir"; exit 1; }
# shellcheck disable=SC2086 # the server arguments are words
Xvfb -displayfd 3 -nolisten tcp $server_args 3>"$dir/ready" >"$dir/log" 2>&1 &
server=$!
# The read ends with the number, or empty at the end of the pipe when the
# server stopped before it was ready.
display=""
read -r display <"$dir/ready" || true
if [ -z "$display" ]; then
    echo "$0: the virtual X server did not start:" >&2
    cat "$dir/log" >&2
    server=""
    finish
    exit 1
fi

DISPLAY=":$display" "$@"
status=$?
finish
exit $status
