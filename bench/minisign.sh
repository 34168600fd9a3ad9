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

ours=()
ours_cpu=()
theirs=()
theirs_cpu=()
for ((i = 0; i < runs; i++)); do
  # minisign's wall time and its user + system CPU time, from GNU time.
  read -r wall cpu < <(/usr/bin/time -f '%e %U %S' \
    minisign -V -H -q -p "$work/key.pub" -m "$work/installer.exe" -x "$work/installer.exe.minisig" 2>&1 >/dev/null |
    awk '{printf "%s %.2f\n", $1, $2 + $3}')
  theirs+=("$wall")
  theirs_cpu+=("$cpu")
  read -r wall cpu < <("$prog" "$work/installer.exe" "$work/installer.exe.minisig" "$work/key.pub" 1)
  ours+=("$wall")
  ours_cpu+=("$cpu")
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
awk -v runs="$runs" -v ours="$(median "${ours[@]}")" -v theirs="$(median "${theirs[@]}")" \
  -v ours_cpu="$(median "${ours_cpu[@]}")" -v theirs_cpu="$(median "${theirs_cpu[@]}")" 'BEGIN {
  printf "minisign verification of 50 MiB, median of %d paired runs (wall clock / CPU time)\n", runs
  printf "  lunvar (in memory, OpenSSL BLAKE2b-512 + Ed25519): %.3f s / %.3f s  (%.0f MiB/s wall)\n", ours, ours_cpu, 50 / ours
  printf "  minisign -V -H (libsodium):                        %.3f s / %.3f s  (%.0f MiB/s wall)\n", theirs, theirs_cpu, 50 / theirs
  printf "  speed-up: %.2fx wall, %.2fx CPU (goal: at least 2x)\n", theirs / ours, theirs_cpu / ours_cpu
}'
