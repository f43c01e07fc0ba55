#!/usr/bin/env bash
# stop.sh - stops the sound server that start.sh started for the same
# AUDIO_SANDBOX_DIR, and only that one. Stopping a stopped sandbox is fine.
set -euo pipefail

dir="${AUDIO_SANDBOX_DIR:-${TMPDIR:-/tmp}/zv-audio-sandbox}"
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

log() { printf 'audio-sandbox: %s\n' "$*"; }

if ! pid=$(sandbox_pid); then
    [[ -f "$dir/pid" ]] && log "stale pid file removed" || log "not running"
    rm -f "$dir/pid"
    rm -rf "$dir/runtime"
    exit 0
fi
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 100); do  # 5 s
    process_alive "$pid" || break
    sleep 0.05
done
if process_alive "$pid"; then
    log "pulseaudio $pid ignored SIGTERM for 5 s: killing it"
    kill -KILL "$pid" 2>/dev/null || true
fi
rm -f "$dir/pid"
rm -rf "$dir/runtime"
log "stopped pulseaudio $pid"
