#!/usr/bin/env bash
# The main job: builds the release configuration and runs the talk tool's
# loopback for a few seconds: the bundled speech sample as the microphone,
# capture -> packets -> a simulated network -> play, and prints the summary.
# It runs on the realtime backend, so no sound card is needed; the
# played audio lands in build/release/loopback-out.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zvtalk
tools=build/release/tools/zvtalk
"$tools/zvtalk" loopback --seconds 5 --jitter 20 --loss 1 \
    --in "$tools/sample.wav" --out build/release/loopback-out.wav
