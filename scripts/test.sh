#!/usr/bin/env bash
# Builds every configuration and runs every test. Installs what it needs first.
#
# For each of the optimised build with warnings as errors (ci),
# AddressSanitizer + UndefinedBehaviorSanitizer (asan) and ThreadSanitizer
# (tsan): build, run the quick tier, then the other tiers (system, device,
# memcheck). Those wait mostly on the sound card's clock and the wall clock, so
# they run in the background beside the next stage, whose build keeps every
# core busy; when it is done first, stress-ng keeps the cores busy until they
# end. The ci build's tiers run with ZV_UNDER_LOAD set, which adds a 30 s
# two-way call that must lose nothing on the busy machine. A failure in a
# quick tier stops the run before anything slower. After the ci build come the
# lint checks of scripts/lint.sh; after the last build the codecs built with
# the plain path alone, the fuzz targets, and the 32-bit Windows DLL with its
# tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# shellcheck source=scripts/load.sh
. scripts/load.sh

jobs=$(nproc)
stage_start=$SECONDS
stage() {
    echo "=== $* (at $((SECONDS - stage_start)) s) ==="
}

# Line tables are all the debug information a test run needs (sanitizer
# reports and backtraces have their lines); full debug information makes the
# builds a third slower. The sanitizer builds are optimised a little, as their
# makers advise: the checks are as exact, and the tests run twice as fast.
declare -A build_flags=(
    [ci]="-O2 -g1 -DNDEBUG"
    [asan]="-O1 -g1"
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

quick() {
    stage "$1: quick tier"
    ctest --preset "$1" -j "$jobs" -L '^quick$'
}

# The tiers after the quick one, in the background; one preset's at a time.
slow_pid=""
slow_preset=""
slow_log=""
slow_start() {
    slow_preset=$1
    slow_log="build/$1/slower-tiers.log"
    stage "$1: the other tiers start in the background (log: $slow_log)"
    local load=()
    [[ $1 == ci ]] && load=(env ZV_UNDER_LOAD=1)
    # A session of its own, so that a failed run stops the tests with it.
    "${load[@]}" setsid ctest --preset "$1" -j "$jobs" -LE '^quick$' >"$slow_log" 2>&1 &
    slow_pid=$!
}
slow_finish() {
    [[ -n "$slow_pid" ]] || return 0
    if kill -0 "$slow_pid" 2>/dev/null; then
        stage "$slow_preset: waiting for the other tiers, every core kept busy"
        load_start
    fi
    local rc=0
    wait "$slow_pid" || rc=$?
    load_stop
    slow_pid=""
    stage "$slow_preset: the other tiers"
    cat "$slow_log"
    grep -h '^loaded call:' "build/$slow_preset/Testing/Temporary/LastTest.log" 2>/dev/null || true
    if ((rc != 0)); then
        echo "test.sh: the $slow_preset build's tiers after quick failed" >&2
        exit 1
    fi
}
cleanup() {
    if [[ -n "$slow_pid" ]]; then kill -- "-$slow_pid" 2>/dev/null || true; fi
    load_stop
}
trap cleanup EXIT

build ci
quick ci
slow_start ci
stage "lint"
bash scripts/lint.sh

build asan
slow_finish
quick asan
slow_start asan

build tsan
slow_finish
quick tsan
slow_start tsan

# The codecs once more with the plain path as the only one built, so that no
# fallback goes untested on a machine that has the vector paths.
stage "plain codec path"
cmake -S . -B build/plain-codec -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="${build_flags[ci]}" \
    -DZV_CODEC_PLAIN_ONLY=ON -DZV_BUILD_BENCH=OFF -DZV_BUILD_TOOLS=OFF >/dev/null
cmake --build build/plain-codec --target codec_tests -j "$jobs"
build/plain-codec/tests/codec/codec_tests --gtest_brief=1

stage "fuzz"
# Five targets at 40 s each: on two cores three rounds of two.
bash scripts/fuzz.sh "${ZV_FUZZ_SECONDS:-40}"

stage "windows"
bash scripts/windows-test.sh

slow_finish
stage "done"
