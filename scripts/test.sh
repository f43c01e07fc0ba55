#!/usr/bin/env bash
# Builds every configuration and runs every test: the optimised build with
# warnings as errors (its quick tier first, then the lint checks of
# scripts/lint.sh, the other tiers, and its ALSA tests once more with every
# core busy), then AddressSanitizer +
# UndefinedBehaviorSanitizer, then ThreadSanitizer, the fuzz targets, and last
# the 32-bit Windows DLL with its tests under Wine. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
for preset in ci asan tsan; do
    echo "=== $preset ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    # The quick tier first: a failure there stops the run before the slower tiers.
    ctest --preset "$preset" -j "$jobs" -L '^quick$'
    if [[ $preset == ci ]]; then
        echo "=== lint ==="
        bash scripts/lint.sh
    fi
    ctest --preset "$preset" -j "$jobs" -LE '^quick$'
    if [[ "$preset" == ci ]]; then
        echo "=== ALSA tests with every core busy ==="
        bash scripts/alsa-under-load.sh ci
    fi
done

# The codecs once more with the plain path as the only one built, so that no
# fallback goes untested on a machine that has the vector paths.
echo "=== plain codec path ==="
cmake -S . -B build/plain-codec -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_WERROR=ON \
    -DZV_CODEC_PLAIN_ONLY=ON -DZV_BUILD_BENCH=OFF -DZV_BUILD_TOOLS=OFF >/dev/null
cmake --build build/plain-codec --target codec_tests -j "$jobs"
build/plain-codec/tests/codec/codec_tests --gtest_brief=1

echo "=== fuzz ==="
# Five targets at 40 s each: on two cores three rounds of two, the two minutes
# that four targets at 60 s took.
bash scripts/fuzz.sh "${ZV_FUZZ_SECONDS:-40}"

echo "=== windows ==="
bash scripts/windows-test.sh
