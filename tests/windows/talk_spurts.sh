#!/usr/bin/env bash
# talk_spurts.sh WINE HOST [FRAMES GAP_STEP LAST_GAP] - records the spare null sink's monitor of
# windows-test.sh's sound server (parec) while the host plays numbered talk
# spurts into that sink through the DLL, then lets the host count what was
# heard.
set -euo pipefail
wine=$1
host=$2
shift 2
dir=$(mktemp -d /tmp/zv-spurts.XXXXXX)
recorder=
cleanup() {
    [[ -n "$recorder" ]] && kill "$recorder" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"
parec --device=zv_spare.monitor --rate=8000 --channels=1 --format=s16le --latency-msec=20 >heard.raw &
recorder=$!
# The monitor runs (silence) before the first frame is played.
for _ in $(seq 100); do
    [[ -s heard.raw ]] && break
    sleep 0.05
done
"$wine" "$host" --talk-spurts heard.raw "$@"
