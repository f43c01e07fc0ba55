#!/usr/bin/env bash
# known_capture_signal.sh WINE HOST - plays a known signal into the spare
# null sink of windows-test.sh's sound server (pacat, from a file the host
# writes) and runs the host's packet-by-packet check of what the DLL captures
# from that sink's monitor.
set -euo pipefail
wine=$1
host=$2
dir=$(mktemp -d /tmp/zv-signal.XXXXXX)
feeder=
cleanup() {
    [[ -n "$feeder" ]] && kill "$feeder" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"
"$wine" "$host" --write-known-signal signal.raw
pacat --playback --device=zv_spare --rate=8000 --channels=1 --format=s16le --latency-msec=200 <signal.raw &
feeder=$!
"$wine" "$host" --known-capture-signal
