#!/usr/bin/env bash
# Instructions (callgrind) a C function call from Lua costs, and an iteration
# of a plain loop, in our interpreter and in Debian's lua5.4 (64-bit numbers;
# ours are 32-bit). Ours is measured twice: the command-line driver as built
# (no host lock) and the same driver linked with the runtime's Lua lock, as a
# game runs it.
#   bench/lua_call_instructions.sh [build-dir]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
driver="$build/tools/minilua/minilua" lib="$build/libminilua.a"
[ -x "$driver" ] && [ -f "$lib" ] || { echo "build $driver first (the release tree)"; exit 1; }
command -v valgrind > /dev/null || { echo "valgrind is needed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -ICore -ICore/minilua -O3 -DNDEBUG -std=c++20 -o "$work/minilua_locked" \
    tools/minilua/main.cpp Core/foundation/lua_lock.cpp "$lib" -lm
n=200000
echo "local abs = math.abs local s = 0 for i = 1, $n do s = s + abs(-3) end return s" > "$work/call.lua"
echo "local abs = math.abs local s = 0 for i = 1, $n do s = s + 3 end return s" > "$work/loop.lua"
echo "local abs = math.abs local s = 0 for i = 1, 0 do s = s + 3 end return s" > "$work/empty.lua"
refs() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" "$2" 2>&1 | sed -n 's/.*refs: *//p' | tr -d ,; }
echo "reference: Debian's lua5.4, whose numbers are 64-bit (ours are 32-bit integers and floats)"
printf "%-30s %10s %8s %12s\n" "interpreter" "a C call" "ratio" "a loop step"
ref=""
for b in /usr/bin/lua5.4 "$driver" "$work/minilua_locked"; do
  call=$(refs "$b" "$work/call.lua") loop=$(refs "$b" "$work/loop.lua") empty=$(refs "$b" "$work/empty.lua")
  case $b in /usr/bin/lua5.4) name="lua5.4" ;; "$driver") name="minilua (no host lock)" ;; *) name="minilua (runtime's lock)" ;; esac
  percall=$(awk -v c="$call" -v l="$loop" -v n=$n 'BEGIN { printf "%.1f", (c - l) / n }')
  ref=${ref:-$percall}
  awk -v name="$name" -v p="$percall" -v r="$ref" -v l="$loop" -v e="$empty" -v n=$n \
      'BEGIN { printf "%-30s %10.1f %8.3f %12.1f\n", name, p, p / r, (l - e) / n }'
done
