#!/usr/bin/env bash
# The main job: builds the release configuration and runs the codec round
# trip, a tone and a speech-like signal through every codec type.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target codec_roundtrip
build/release/tools/codec_roundtrip
