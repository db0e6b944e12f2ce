#!/bin/sh
# Runs the simulator under Xvfb on a named game and prints how smoothly and
# how cheaply it runs: frame-interval percentiles (from the frame-start log
# the application writes when VX_FRAME_LOG names a file), the process's and
# each thread's CPU as a share of one core, wake-ups (voluntary context
# switches) per second, and the time from exec to the first frame.
# With two build trees the runs alternate A B A B ... and a summary gives
# each figure's median per tree and the ratio B/A, so a comparison holds on a
# loaded machine.
#   bench/app_frames.sh [-g game] [-s seconds] [-z zoom] [-n runs] [-d :N] tree [tree-b]
#   game: a name in the tree's Disk/Games (default Example) or a .vxx path
#   -d: the X display for the virtual server (default: the first free one)
set -eu
game=Example seconds=30 zoom=1 runs=1 display=
while getopts g:s:z:n:d: opt; do
  case $opt in
    g) game=$OPTARG ;; s) seconds=$OPTARG ;; z) zoom=$OPTARG ;; n) runs=$OPTARG ;; d) display=$OPTARG ;;
    *) sed -n '2,13p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '2,13p' "$0" >&2; exit 2; }
trees="$*"
for tree in $trees; do
  [ -x "$tree/sdk/bin/vantorix-simulator" ] || { echo "no simulator in $tree/sdk/bin (build the tree first)" >&2; exit 1; }
done

work=$(mktemp -d)
# The server writes its display number on fd 3 once it is ready.
Xvfb $display -displayfd 3 -screen 0 2560x2560x24 3> "$work/display" > "$work/xvfb.log" 2>&1 &
xvfb=$!
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
waited=0
until [ -s "$work/display" ]; do
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
  waited=$((waited + 1))
  [ $waited -lt 600 ] || { echo "Xvfb not ready within 30 s" >&2; exit 1; }
done
display=:$(head -n 1 "$work/display")

now_us() { date +%s%6N; }

# One run of one tree; appends "tree figure value" lines to $work/figures.
run_once() {
  tree=$1 tag=$2
  case $game in
    */*|*.vxx) path=$game ;;
    *) path="$tree/sdk/Disk/Games/$game.vxx" ;;
  esac
  [ -e "$path" ] || { echo "no game at $path" >&2; exit 1; }
  home="$work/home-$tag"
  rm -rf "$home"
  mkdir -p "$home/config/Vantorix Simulator" "$home/cache"
  printf 'ShowPerfWarning=0\nShowElist=0\nZoom=%s\n' "$zoom" > "$home/config/Vantorix Simulator/Vantorix Simulator.ini"
  log="$work/frames-$tag"
  : > "$log"
  start=$(now_us)
  DISPLAY=$display XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" SDL_AUDIODRIVER=dummy \
    VX_FRAME_LOG="$log" "$tree/sdk/bin/vantorix-simulator" "$path" > "$work/out-$tag.log" 2>&1 &
  sim=$!
  waited=0
  until [ -s "$log" ]; do
    sleep 0.05
    waited=$((waited + 1))
    [ $waited -lt 600 ] || { echo "no frame within 30 s ($tree)" >&2; cat "$work/out-$tag.log" >&2; exit 1; }
  done
  first=$(head -n 1 "$log")
  sleep 2 # start-up settles; not counted
  snapshot > "$work/a-$tag"
  t_a=$(now_us)
  sleep "$seconds"
  t_b=$(now_us)
  snapshot > "$work/b-$tag"
  kill -INT "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  pid=$sim sim=
  hz=$(getconf CLK_TCK)
  secs=$(awk -v a="$t_a" -v b="$t_b" 'BEGIN { printf "%.3f", (b - a) / 1e6 }')
  echo "== $tree  (game $game, zoom $zoom, ${secs} s; load $(cut -d' ' -f1-3 /proc/loadavg))"
  awk -v a="$t_a" -v b="$t_b" '$1 >= a && $1 <= b' "$log" |
    awk 'NR > 1 { print ($1 - last) / 1000 } { last = $1 }' | sort -n > "$work/iv-$tag"
  awk -v first="$first" -v start="$start" -v tree="$tree" -v out="$work/figures" '
    { v[NR] = $1; sum += $1 }
    function pct(p,  i) { i = int(p * NR + 0.999999); if (i < 1) i = 1; if (i > NR) i = NR; return v[i] }
    END {
      if (NR == 0) { print "no frames logged"; exit }
      med = pct(0.5); late = 0
      for (i = 1; i <= NR; i++) if (v[i] > med * 1.15) late++
      printf "frame interval ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f  (%d intervals, %d over 1.15 x p50)\n",
             med, pct(0.9), pct(0.99), v[NR], NR, late
      printf "start to first frame: %.3f s\n", (first - start) / 1e6
      printf "%s p50 %.3f\n%s p99 %.3f\n%s max %.3f\n%s first_frame_s %.3f\n%s frames_per_s %.2f\n",
             tree, med, tree, pct(0.99), tree, v[NR], tree, (first - start) / 1e6, tree, NR / (sum / 1000) >> out
    }' "$work/iv-$tag"
  echo "thread                  cpu (% of a core)   wake-ups/s"
  join "$work/a-$tag" "$work/b-$tag" | awk -v hz="$hz" -v s="$secs" -v tree="$tree" -v out="$work/figures" \
      -v frames="$(wc -l < "$work/iv-$tag")" -v pid="$pid" '
    { cpu = ($5 - $2) * 100 / hz / s; w = ($6 - $3) / s; total += cpu; wakes += w
      if ($1 == pid) { maincpu = cpu; mainw = w }
      printf "%-22s %10.2f %18.1f\n", $4 "[" $1 "]", cpu, w }
    END {
      printf "%-22s %10.2f %18.1f  (%.1f a frame)\n", "whole process", total, wakes, frames ? wakes * s / frames : 0
      printf "%s cpu_pct %.3f\n%s main_cpu_pct %.3f\n%s wakeups_per_s %.1f\n%s main_wakeups_per_s %.1f\n",
             tree, total, tree, maincpu, tree, wakes, tree, mainw >> out
    }'
}

# Per thread: id, CPU ticks (user + system), voluntary switches, name.
snapshot() {
  for t in /proc/"$sim"/task/*; do
    name=$(tr ' ' '_' < "$t/comm" 2>/dev/null) || continue
    ticks=$(awk '{ print $14 + $15 }' "$t/stat" 2>/dev/null) || continue
    wakes=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status" 2>/dev/null) || continue
    echo "$(basename "$t") $ticks $wakes $name"
  done | sort -k1,1
}

: > "$work/figures"
i=0
while [ $i -lt "$runs" ]; do
  for tree in $trees; do
    run_once "$tree" "$i"
  done
  i=$((i + 1))
done

if [ $# -eq 2 ] || [ "$runs" -gt 1 ]; then
  echo "== medians over $runs run(s), min..max in brackets"
  awk -v ta="$1" -v tb="${2:-}" '
    { key = $2; n[$1, key]++; val[$1, key, n[$1, key]] = $3; keys[key] = 1 }
    function sorted_median(t, k,  m, i, j, x, a) {
      m = n[t, k]; for (i = 1; i <= m; i++) a[i] = val[t, k, i]
      for (i = 2; i <= m; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
      lo = a[1]; hi = a[m]
      return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
    }
    END {
      split("p50 p99 max first_frame_s frames_per_s cpu_pct main_cpu_pct wakeups_per_s main_wakeups_per_s", order, " ")
      for (o = 1; o <= 9; o++) {
        k = order[o]; if (!(k in keys)) continue
        ma = sorted_median(ta, k); la = lo; ha = hi
        line = sprintf("%-20s %9.3f [%.3f..%.3f]", k, ma, la, ha)
        if (tb != "") {
          mb = sorted_median(tb, k)
          line = line sprintf("   %9.3f [%.3f..%.3f]   B/A %.3f", mb, lo, hi, ma ? mb / ma : 0)
          # ratio range over the pairs, run by run
          rl = 1e9; rh = 0
          for (i = 1; i <= n[ta, k] && i <= n[tb, k]; i++) if (val[ta, k, i]) {
            r = val[tb, k, i] / val[ta, k, i]; if (r < rl) rl = r; if (r > rh) rh = r }
          if (rh > 0) line = line sprintf(" [%.3f..%.3f]", rl, rh)
        }
        print line
      }
    }' "$work/figures"
fi
