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

cores=$(nproc)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zv-load-XXXXXX")
stress_pid=""
cleanup() {
    if [[ -n "$stress_pid" ]]; then
        kill -TERM "$stress_pid" 2>/dev/null || true
        wait "$stress_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# One CPU worker per core, and beside them memory and disk workers that keep
# the page cache and the block layer busy; small enough for a shared machine.
vm_workers=$(( (cores + 3) / 4 ))
stress-ng --cpu "$cores" --cpu-method all \
    --vm "$vm_workers" --vm-bytes 64M \
    --hdd 1 --hdd-bytes 64M --temp-path "$scratch" \
    --timeout 0 --quiet &
stress_pid=$!
sleep 2  # the workers are up and running
kill -0 "$stress_pid" 2>/dev/null || { echo "alsa-under-load: stress-ng did not start" >&2; exit 1; }
echo "alsa-under-load: $cores CPU, $vm_workers memory and 1 disk workers on $cores cores"

export ZV_UNDER_LOAD=1
passed=0
for ((run = 1; run <= runs; run++)); do
    echo "=== ALSA tests under load, run $run of $runs ==="
    if ctest --test-dir "$build" -R '^alsa' -E '_memcheck$' --output-on-failure; then
        passed=$((passed + 1))
    fi
    grep -h '^loaded call:' "$build/Testing/Temporary/LastTest.log" || true
done
echo "alsa-under-load: $passed of $runs runs passed"
((passed == runs))
