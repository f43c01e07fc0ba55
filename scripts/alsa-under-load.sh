#!/usr/bin/env bash
# Runs the ALSA tests (sound layer and end to end, against the private sound
# server) while every core this process may use is busy: stress-ng with CPU,
# memory and disk workers. The end-to-end tests then include a 30 s two-way
# call that must lose no block and no frame (it runs only here).
#
#   bash scripts/alsa-under-load.sh [PRESET] [RUNS]
#
# PRESET is a configured and built CMake preset (default ci); RUNS runs the
# tests that many times in a row under one load (default 1) and prints how
# many passed. The load follows the CPU affinity: `taskset -c 0-3 bash
# scripts/alsa-under-load.sh` keeps it, the server and the tests on four cores.
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-ci}"
runs="${2:-1}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "alsa-under-load: RUNS must be a whole number, not '$runs'" >&2; exit 2; }
build="build/$preset"
[[ -f "$build/CTestTestfile.cmake" ]] || { echo "alsa-under-load: build the '$preset' preset first" >&2; exit 2; }
command -v stress-ng >/dev/null || { echo "alsa-under-load: stress-ng is not installed" >&2; exit 2; }

# shellcheck source=scripts/load.sh
. scripts/load.sh
trap load_stop EXIT
load_start

export ZV_UNDER_LOAD=1
passed=0
for ((run = 1; run <= runs; run++)); do
    echo "=== ALSA tests under load, run $run of $runs ==="
    if ctest --test-dir "$build" -R '^alsa' -E 'memcheck' --output-on-failure; then
        passed=$((passed + 1))
    fi
    grep -h '^loaded call:' "$build/Testing/Temporary/LastTest.log" || true
done
echo "alsa-under-load: $passed of $runs runs passed"
((passed == runs))
