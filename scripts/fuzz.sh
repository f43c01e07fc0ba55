#!/usr/bin/env bash
# Builds the codec fuzz targets with clang into build/fuzz and runs each for a
# bounded time (default 60 s each). Fails on any finding.
#   scripts/fuzz.sh [seconds]            every target
#   FUZZ_TARGETS="fuzz_decode" scripts/fuzz.sh 600
# New inputs go to build/fuzz/corpus/<target> (seeded from fuzz/corpus/<target>),
# findings to build/fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
targets=${FUZZ_TARGETS:-"fuzz_decode fuzz_transcode fuzz_encode fuzz_insert fuzz_batch"}
build=build/fuzz

cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF -DZV_BUILD_TOOLS=OFF \
    -DZV_WERROR=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j "$(nproc)"

# Each target on a core of its own, as many at once as there are cores.
run_target() {
    local target=$1
    local corpus="$build/corpus/$target"
    local artifacts="$build/artifacts/$target"
    mkdir -p "$corpus" "$artifacts"
    cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" 2>"$build/$target.log"
}

declare -A pids=()
failed=()
finish() {
    local target=$1
    if wait "${pids[$target]}"; then
        echo "=== $target: ${seconds}s, clean ==="
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' "$build/$target.log" || true
    else
        echo "=== $target: ${seconds}s, findings ===" >&2
        tail -n 60 "$build/$target.log" >&2
        failed+=("$target")
    fi
    unset "pids[$target]"
}
slots=$(nproc)
running=()
for target in $targets; do
    if ((${#running[@]} >= slots)); then
        finish "${running[0]}"
        running=("${running[@]:1}")
    fi
    run_target "$target" &
    pids[$target]=$!
    running+=("$target")
done
for target in "${running[@]}"; do finish "$target"; done

if ((${#failed[@]})); then
    echo "fuzz: findings in ${failed[*]} (inputs in $build/artifacts/)" >&2
    exit 1
fi
echo "fuzz: clean"
