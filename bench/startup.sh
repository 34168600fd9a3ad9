#!/usr/bin/env bash
# Cold start: first paint (goal: within 1.10x of a bare WebKitGTK window with an empty page),
# time to JOGAR and where it goes, and memory at READY and while the game runs. The start-up
# part of bench/window.py, kept under its old name.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]   (BUILD_DIR configured with -DLUNVAR_TEST_HOOKS=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 "$root/bench/window.py" --build "${1:-$root/build}" --runs "${2:-10}" start
