#!/usr/bin/env bash
# Builds with coverage, runs every test and prints line and branch coverage
# of the library's own code. The HTML report lands in build/coverage/html/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake --preset coverage >/dev/null
cmake --build --preset coverage -j "$(nproc)"
find build/coverage -name '*.gcda' -delete
ctest --preset coverage -j "$(nproc)" || echo "coverage: some tests failed; the figures below are still a map"
mkdir -p build/coverage/html
gcovr --root . --object-directory build/coverage \
      --filter 'codec/' --filter 'engine/' --filter 'sound/' --filter 'platform/' --filter 'log/' \
      --exclude-unreachable-branches --exclude-throw-branches --gcov-ignore-parse-errors \
      --print-summary --html-details build/coverage/html/index.html \
      --txt build/coverage/lines.txt
gcovr --root . --object-directory build/coverage \
      --filter 'codec/' --filter 'engine/' --filter 'sound/' --filter 'platform/' --filter 'log/' \
      --exclude-unreachable-branches --exclude-throw-branches --gcov-ignore-parse-errors \
      --branches --txt build/coverage/branches.txt
echo "--- lines per file"; cat build/coverage/lines.txt
echo "--- branches per file"; cat build/coverage/branches.txt
