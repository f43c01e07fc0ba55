#!/usr/bin/env bash
# Builds every configuration and runs every test. Installs what it needs first.
#
# For each of the optimised build with warnings as errors (ci),
# AddressSanitizer + UndefinedBehaviorSanitizer (asan) and ThreadSanitizer
# (tsan): build, run the quick tier, then the other tiers (system, device,
# memcheck). Those wait mostly on the sound card's clock and the wall clock, so
# they run in the background beside the stages after them. The ci build's
# tiers run with ZV_UNDER_LOAD set, which adds a 30 s two-way call that must
# lose nothing on the busy machine: the next build keeps every core busy, and
# when it is done first, stress-ng does until they end. A failure in a
# quick tier stops the run before anything slower. After the ci build come the
# lint checks of scripts/lint.sh; after the last build the 32-bit Windows DLL
# with its tests under Wine, and beside it the codecs built with the plain path
# alone and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# shellcheck source=scripts/load.sh
. scripts/load.sh
mkdir -p build
# The Windows part's packages (cross compiler, Wine), when missing, install
# while the Linux builds run: a download, not a load on the cores.
windows_deps_log=build/windows-deps.log
bash scripts/windows-deps.sh >"$windows_deps_log" 2>&1 &
windows_deps_pid=$!

jobs=$(nproc)
stage_start=$SECONDS
stage() {
    echo "=== $* (at $((SECONDS - stage_start)) s) ==="
}

# Line tables are all the debug information a test run needs (sanitizer
# reports and backtraces have their lines); full debug information costs the
# ci build about 15 % more compile time.
declare -A build_flags=(
    [ci]="-O2 -g1 -DNDEBUG"
    [asan]="-g1"
    [tsan]="-O2 -g1 -DNDEBUG"
)
declare -A build_type=([ci]=RELWITHDEBINFO [asan]=DEBUG [tsan]=RELWITHDEBINFO)

build() {
    local preset=$1 type=${build_type[$1]}
    stage "$preset: build"
    cmake --preset "$preset" "-DCMAKE_C_FLAGS_$type=${build_flags[$preset]}" \
        "-DCMAKE_CXX_FLAGS_$type=${build_flags[$preset]}" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
}

# Twice as many quick tests at once as there are cores: many of them wait on
# the wall clock for part of their time (a stop's budget, a thread kept
# blocked), and their core would sit idle meanwhile.
quick() {
    stage "$1: quick tier"
    ctest --preset "$1" -j "$((2 * jobs))" -L '^quick$'
}

# The tiers after the quick one, in the background, each build's on its own
# sound servers.
declare -A slow_pids=()
slow_start() {
    local log="build/$1/slower-tiers.log" load=()
    stage "$1: the other tiers start in the background (log: $log)"
    [[ $1 == ci ]] && load=(env ZV_UNDER_LOAD=1)
    # A session of its own, so that a failed run stops the tests with it.
    "${load[@]}" setsid ctest --preset "$1" -j "$jobs" -LE '^quick$' >"$log" 2>&1 &
    slow_pids[$1]=$!
}
# Waits for one build's other tiers and shows them; with `busy`, every core is
# kept busy while they finish.
slow_finish() {
    local preset=$1 busy=${2:-} rc=0
    [[ -n "${slow_pids[$preset]:-}" ]] || return 0
    if [[ -n "$busy" ]] && kill -0 "${slow_pids[$preset]}" 2>/dev/null; then
        stage "$preset: waiting for the other tiers, every core kept busy"
        load_start
    fi
    wait "${slow_pids[$preset]}" || rc=$?
    load_stop
    unset "slow_pids[$preset]"
    stage "$preset: the other tiers"
    cat "build/$preset/slower-tiers.log"
    grep -h '^loaded call:' "build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null || true
    if ((rc != 0)); then
        echo "test.sh: the $preset build's tiers after quick failed" >&2
        exit 1
    fi
}
cleanup() {
    local pid
    for pid in "${slow_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
    load_stop
}
trap cleanup EXIT

build ci
quick ci
slow_start ci
stage "lint"
bash scripts/lint.sh

build asan
# The ci build's tiers run on a busy machine to their end.
slow_finish ci busy
quick asan
slow_start asan

build tsan
quick tsan
slow_start tsan

# The Windows DLL, cross-built and tested under Wine, in the background: its
# tests wait on Wine's and the sound server's clocks most of their time.
win_log=build/windows-test.log
if ! wait "$windows_deps_pid"; then
    cat "$windows_deps_log"
    echo "test.sh: the Windows part's packages did not install" >&2
    exit 1
fi
cat "$windows_deps_log"
stage "windows: cross build and tests under Wine start in the background (log: $win_log)"
ZV_WINDOWS_NO_INSTALL=1 setsid bash scripts/windows-test.sh >"$win_log" 2>&1 &
win_pid=$!
slow_pids[windows]=$win_pid

# Beside it, at a lower priority, so that they take only what it leaves idle:
# the codecs once more with the plain path as the only one built (no fallback
# goes untested on a machine that has the vector paths), and the fuzz targets,
# five at 20 s each from their stored corpora, a check that nothing new crashes
# on what they reach soon (longer runs find more: scripts/fuzz.sh 600).
stage "plain codec path"
cmake -S . -B build/plain-codec -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="${build_flags[ci]}" \
    -DZV_CODEC_PLAIN_ONLY=ON -DZV_BUILD_BENCH=OFF -DZV_BUILD_TOOLS=OFF >/dev/null
nice -n 10 cmake --build build/plain-codec --target codec_tests -j "$jobs"
nice -n 10 build/plain-codec/tests/codec/codec_tests --gtest_brief=1
stage "fuzz"
nice -n 10 bash scripts/fuzz.sh "${ZV_FUZZ_SECONDS:-20}"

stage "windows: waiting for the cross build and its tests"
rc=0
wait "$win_pid" || rc=$?
unset "slow_pids[windows]"
stage "windows"
cat "$win_log"
if ((rc != 0)); then
    echo "test.sh: the Windows part failed" >&2
    exit 1
fi

slow_finish asan
slow_finish tsan
stage "done"
