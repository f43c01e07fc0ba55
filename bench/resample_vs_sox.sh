#!/usr/bin/env bash
# Times zvcodec against sox on a long 48 kHz stereo file: both convert it to
# 8000 Hz mono and encode it as mu-law. Also times each resampler alone on
# the same file (resample_bench). Build the release preset first.
#   bench/resample_vs_sox.sh [FILE.wav]   (default: 2 hours generated in a temporary directory)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=${1:-}
if [[ -z "$input" ]]; then
    input=$work/long.wav
    echo "generating 2 hours of 48 kHz stereo into $input ..."
    sox -n -r 48000 -c 2 -b 16 "$input" synth 7200 sine 300-3000 sine 440 gain -6
fi
seconds() {
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}
echo "zvcodec encode --type ulaw: $(seconds "$bin/tools/zvcodec/zvcodec" encode --type ulaw "$input" "$work/out.vf") s"
echo "sox -r 8000 -c 1 -t ul:     $(seconds sox "$input" -r 8000 -c 1 -t ul "$work/out.ul") s"
"$bin/bench/resample_bench" "$input"
