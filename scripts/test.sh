#!/usr/bin/env bash
# Builds every configuration and runs every test: the optimised build with
# warnings as errors, then AddressSanitizer + UndefinedBehaviorSanitizer, then
# ThreadSanitizer, after the lint checks (scripts/lint.sh). Installs what it
# needs first.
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
done

echo "=== fuzz ==="
bash scripts/fuzz.sh "${ZV_FUZZ_SECONDS:-60}"
