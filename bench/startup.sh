#!/usr/bin/env bash
# Cold start to first paint: the launcher (a test build, whose probe hook waits for two
# painted frames and closes the window) against a bare WebKitGTK window with an empty page,
# run by run on one Xvfb display. Goal: within 1.15x of the bare window.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]   (BUILD_DIR configured with -DLUNVAR_TEST_HOOKS=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-10}

cmake --build "$build" --target lunvar-launcher bench_bare_window -j2 >/dev/null
launcher="$build/host/lunvar-launcher"
bare="$build/bench/startup/bench_bare_window"

work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
echo 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return {failures: []};' \
  >"$work/probe.js"
Xvfb :97 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
export DISPLAY=:97 NO_AT_BRIDGE=1 XDG_DATA_HOME="$work/data" LUNVAR_TEST_PROBE="$work/probe.js"

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
"$bare"; "$launcher" >/dev/null 2>&1 || true  # warm the page cache for both

ours=(); theirs=()
for ((i = 0; i < runs; i++)); do
  theirs+=("$(seconds "$bare")")
  ours+=("$(seconds "$launcher")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
m_ours=$(median "${ours[@]}"); m_theirs=$(median "${theirs[@]}")
printf 'bare WebKitGTK window: median %.3f s over %d runs\n' "$m_theirs" "$runs"
printf 'lunvar-launcher:       median %.3f s over %d runs\n' "$m_ours" "$runs"
printf 'ratio: %.2fx (goal: at most 1.15x)\n' "$(echo "$m_ours / $m_theirs" | bc -l)"
