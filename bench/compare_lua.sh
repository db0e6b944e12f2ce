#!/usr/bin/env bash
# Times the VM benchmark programs in our interpreter and in Debian's lua5.4
# (64-bit numbers, ours 32-bit), side by side (the release build of
# bench_lua_vm must exist).
#   bench/compare_lua.sh [build-dir]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
bin="$build/bench/bench_lua_vm"
[ -x "$bin" ] || { echo "build $bin first (-DCMAKE_BUILD_TYPE=Release -DVX_BUILD_BENCH=ON)"; exit 1; }
echo "reference: Debian's lua5.4, whose numbers are 64-bit (ours are 32-bit integers and floats)"
"$bin" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
       2>/dev/null |
  awk '/_median/ { split($1, a, "/"); sub(/_median/, "", a[2]); t[a[1] "/" a[2]] = $2; names[a[2]] = 1 }
       END { printf "%-14s %12s %12s %8s\n", "program", "minilua ms", "lua5.4 ms", "ratio";
             for (n in names) { m = t["minilua/" n]; r = t["lua5.4/" n];
               printf "%-14s %12.1f %12.1f %8.2f\n", n, m, r, (r > 0 ? m / r : 0)
               if (r > 0 && m > 0) { lg += log(m / r); k++ } }
             if (k > 0) printf "%-14s %12s %12s %8.2f\n", "geomean", "", "", exp(lg / k) }'
