#!/bin/sh
# Runs the simulator on the example game under Xvfb for a while and prints
# what each of its threads cost: CPU time as a share of one core, and
# wake-ups (voluntary context switches) per second.
#   bench/process_cpu.sh [build tree] [seconds] [zoom 1-3]
set -eu
tree=${1:-build/release} seconds=${2:-30} zoom=${3:-1}
sim="$tree/sdk/bin/vantorix-simulator" game="$tree/sdk/Disk/Games/Example.vxx"
[ -x "$sim" ] || { echo "no simulator at $sim (build the tree first)" >&2; exit 1; }
work=$(mktemp -d)
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" SDL_AUDIODRIVER=dummy
mkdir -p "$XDG_CONFIG_HOME/Vantorix Simulator"
printf 'ShowPerfWarning=0\nShowElist=0\nZoom=%s\n' "$zoom" > "$XDG_CONFIG_HOME/Vantorix Simulator/Vantorix Simulator.ini"
# Our own X server, so the simulator is our child and $! its pid.
display=:$((90 + $$ % 100))
Xvfb "$display" -screen 0 2560x2560x24 > "$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
DISPLAY=$display "$sim" "$game" > "$work/out.log" 2>&1 &
pid=$!
sleep 3 # start-up is not counted
snapshot() {
  for t in /proc/"$pid"/task/*; do
    name=$(cat "$t/comm" 2>/dev/null) || continue
    ticks=$(awk '{print $14 + $15}' "$t/stat" 2>/dev/null) || continue
    wakes=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null) || continue
    echo "$(basename "$t") $ticks $wakes $name"
  done
}
snapshot > "$work/a"
sleep "$seconds"
snapshot > "$work/b"
kill -INT "$pid" 2>/dev/null || true  # ends it at once (status 2)
wait "$pid" 2>/dev/null || true
hz=$(getconf CLK_TCK)
echo "thread                  cpu (% of a core)   wake-ups/s"
join "$work/a" "$work/b" | awk -v hz="$hz" -v s="$seconds" '
  { cpu = ($5 - $2) * 100 / hz / s; w = ($6 - $3) / s; total += cpu
    printf "%-22s %10.2f %18.1f\n", $4 "[" $1 "]", cpu, w }
  END { printf "%-22s %10.2f\n", "whole process", total }'
