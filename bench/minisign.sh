#!/usr/bin/env bash
# The updater's minisign verification of a 50 MiB installer held in memory, against
# `minisign -V -H` on the same file (read from the page cache), paired run by run.
# Usage: bench/minisign.sh [BUILD_DIR] [RUNS]     Goal: at least 2x faster than minisign.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-7}

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DLUNVAR_BUILD_UI=OFF -DLUNVAR_BUILD_SHELL=OFF >/dev/null
fi
cmake --build "$build" --target bench_minisign_verify -j2 >/dev/null
prog=$(find "$build" -type f -name bench_minisign_verify -perm -u+x | head -n1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((50 * 1024 * 1024)) /dev/urandom >"$work/installer.exe"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/installer.exe" -x "$work/installer.exe.minisig" >/dev/null
cat "$work/installer.exe" >/dev/null  # warm the page cache for minisign

now() { date +%s.%N; }
ours=()
theirs=()
for ((i = 0; i < runs; i++)); do
  t0=$(now)
  minisign -V -H -q -p "$work/key.pub" -m "$work/installer.exe" -x "$work/installer.exe.minisig"
  t1=$(now)
  theirs+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.6f", b - a}')")
  ours+=("$("$prog" "$work/installer.exe" "$work/installer.exe.minisig" "$work/key.pub" 1)")
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
awk -v runs="$runs" -v ours="$m_ours" -v theirs="$m_theirs" 'BEGIN {
  printf "minisign verification of 50 MiB, median of %d paired runs\n", runs
  printf "  lunvar (in memory, OpenSSL BLAKE2b-512 + Ed25519): %.4f s  (%.0f MiB/s)\n", ours, 50 / ours
  printf "  minisign -V -H (libsodium):                        %.4f s  (%.0f MiB/s)\n", theirs, 50 / theirs
  printf "  speed-up: %.2fx (goal: at least 2x)\n", theirs / ours
}'
