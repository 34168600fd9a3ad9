#!/usr/bin/env bash
# Every benchmark in one go, at sizes that finish in about five minutes on a 2-core
# machine with the default RUNS, ending with one table: figure, ours, the peer's, the ratio, the
# goal and whether it is met. The machine's load is printed at the start and the end: on a busy
# machine the ratios move, so read them beside it.
#   install:  download + verify (written to disk and to memory-backed files), extraction and
#             removal (bench/install.sh, its default sizes)
#   signature: minisign verification (bench/minisign.sh)
#   window:   first paint (the engine's first non-empty paint of both windows, and the old
#             two-frames-after-load figure beside it), time to JOGAR, memory at READY and while the
#             game runs, and the progress road of a 1 GiB download (bench/window.py; its start-up
#             runs twice RUNS, each run paired with the bare window)
#   small_update: a 1.5 GB, 5,000-file game where 5 % of the files and one 200 MB file change,
#             rebuilt from the old archive against the full download at 12.5 MB/s
#             (bench/small_update.py; some eight minutes more, most of it packing both versions)
# Usage: bench/all.sh [RUNS] [BUILD_DIR]   (RUNS default 3; BUILD_DIR default build/, configured
#   as scripts/test does, with -DLUNVAR_TEST_HOOKS=ON). Each part's full output goes to
#   $BENCH_LOG_DIR (default: a temporary folder, named at the end). BENCH_SMALL=1 runs everything
#   at small sizes, to check the scripts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
build=${2:-$root/build}
logs=${BENCH_LOG_DIR:-$(mktemp -d /tmp/lunvar-bench.XXXXXX)}
mkdir -p "$logs"

load() { echo "$1: $(uptime | sed 's/.*load average/load average/') on $(nproc) cores"; }
load "start"
started=$(date +%s)

part() {  # part NAME COMMAND...: runs one benchmark, its output to the screen and its log
  local name=$1
  shift
  echo
  echo "== $name: $*"
  if ! "$@" 2>&1 | tee "$logs/$name.log"; then
    echo "!! $name failed (see $logs/$name.log)"
  fi
}

# BENCH_SMALL=1: a quick check of the scripts themselves at small sizes; its figures mean little.
install_sizes=() progress_mib=1024
if [ -n "${BENCH_SMALL:-}" ]; then install_sizes=(64 200 64) progress_mib=64; fi
part install "$root/bench/install.sh" "$build" "$runs" "${install_sizes[@]}"
part signature "$root/bench/minisign.sh" "$build" "$((runs * 2 + 1))"
part window python3 "$root/bench/window.py" --build "$build" --runs "$((runs * 2))" --progress-mib "$progress_mib" --rows
update_sizes=()
if [ -n "${BENCH_SMALL:-}" ]; then update_sizes=(--files 300 --game-mb 60 --big-mb 10); fi
part small_update python3 "$root/bench/small_update.py" --build "$build" "${update_sizes[@]}"

echo
load "end"
echo "took $((($(date +%s) - started) / 60)) min; logs in $logs"
echo
python3 - "$logs" <<'PY'
import os, re, sys

logs = sys.argv[1]
rows = []

def text(name):
    try:
        return open(os.path.join(logs, name + ".log"), encoding="utf-8", errors="replace").read()
    except FileNotFoundError:
        return ""

all_logs = "".join(text(n) for n in ("install", "signature", "window", "small_update"))
own_rows = [l.split("\t")[1:] for l in all_logs.splitlines() if l.startswith("BENCH-ROW\t")]
signature = text("signature")
m = re.search(r"lunvar .*?:\s+([\d.]+) s / .*\n.*minisign -V -H.*?:\s+([\d.]+) s /.*\n.*speed-up: ([\d.]+)x wall", signature)
if m and not any("signature" in r[0] for r in own_rows):
    rows.append(("signature check (wall)", m.group(1) + " s", m.group(2) + " s", f"{1 / float(m.group(3)):.2f}x",
                 "at least 2x faster", "yes" if float(m.group(3)) >= 2 else "no"))
elif not m:
    rows.append(("signature check (wall)", "?", "?", "?", "at least 2x faster", "?"))
rows += [tuple(r) for r in own_rows]

head = ("figure", "ours", "peer's", "ratio", "goal", "met?")
widths = [max(len(str(r[i])) for r in [head, *rows]) for i in range(6)]
line = lambda r: "| " + " | ".join(str(v).ljust(w) for v, w in zip(r, widths)) + " |"
print(line(head))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
PY
