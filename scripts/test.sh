#!/usr/bin/env bash
# Builds every configuration and runs every test: the optimised build with
# warnings as errors (with the lint checks of scripts/lint.sh, and its ALSA
# tests once more with every core busy), then AddressSanitizer +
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
    if [[ $preset == ci ]]; then
        echo "=== lint ==="
        bash scripts/lint.sh
    fi
    ctest --preset "$preset" -j "$jobs"
    if [[ "$preset" == ci ]]; then
        echo "=== ALSA tests with every core busy ==="
        bash scripts/alsa-under-load.sh ci
    fi
done

echo "=== fuzz ==="
bash scripts/fuzz.sh "${ZV_FUZZ_SECONDS:-60}"

echo "=== windows ==="
bash scripts/windows-test.sh
