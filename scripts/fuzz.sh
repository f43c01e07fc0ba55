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
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF -DZV_BUILD_TOOLS=OFF \
    -DZV_WERROR=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j "$(nproc)"

failed=()
for target in $targets; do
    corpus="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$corpus" "$artifacts"
    cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
    echo "=== $target: ${seconds}s ==="
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 \
            -artifact_prefix="$artifacts/" "$corpus" 2>"$build/$target.log"; then
        tail -n 60 "$build/$target.log" >&2
        failed+=("$target")
    else
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' "$build/$target.log" || true
    fi
done

if ((${#failed[@]})); then
    echo "fuzz: findings in ${failed[*]} (inputs in $build/artifacts/)" >&2
    exit 1
fi
echo "fuzz: clean"
