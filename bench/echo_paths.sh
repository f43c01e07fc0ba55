#!/usr/bin/env bash
# echo_paths.sh - the echo canceller on a table of echo paths: bulk delays of
# 20, 120, 340 and 600 ms through the realtime backend's echo path and
# through a private sound server's loopback, echo gains of 0, -6 and -12 dB,
# and a reverberant room (RT60 0.3 s, convolved on the realtime path).
#
#   bash bench/echo_paths.sh [BUILD_DIR] [RUNS]      (default build/release, 5)
#
# Per path: one call without the canceller gives the echo's level over 3-15 s
# of far-end speech, then RUNS calls with it give the ERLE, each a process of
# its own. Then the near end alone (correlation with its source, level) and
# double talk at equal levels. The realtime paths run side by side while
# the server's run one at a time; LOAD=1 keeps every core busy besides
# (stress-ng); ONLY=REGEX runs the paths whose names match, SERVER=0 leaves
# the server's out. Prints one line per path and a summary.
set -euo pipefail

build="${1:-build/release}"
runs="${2:-5}"
trial="$build/bench/echo_trial"
[[ -x "$trial" ]] || { echo "echo_paths: $trial is not built" >&2; exit 2; }
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/echo-paths.XXXXXX")"
export TMPDIR="$work"
pids=()
stress=""
cleanup() {
    [[ -n "$stress" ]] && kill "$stress" 2>/dev/null || true
    if [[ -n "${AUDIO_SANDBOX_DIR:-}" ]]; then bash "$here/scripts/audio-sandbox/stop.sh" >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

room="$work/room.wav"
"$trial" --room "$room"

if [[ "${LOAD:-0}" == 1 ]]; then
    command -v stress-ng >/dev/null || { echo "echo_paths: LOAD=1 needs stress-ng" >&2; exit 2; }
    stress-ng --cpu "$(nproc)" --cpu-method all --quiet &
    stress=$!
fi

value() { sed -n "s/^$1=//p" "$2"; }
# ONLY: an extended regular expression; the paths whose names match it run.
wanted() { [[ -z "${ONLY:-}" ]] || grep -Eq "$ONLY" <<< "$1"; }

# measure NAME: runs the echo, near and double calls of one path with the
# environment already set; writes NAME.* in $work.
measure() {
    local name="$1" feed=("${@:2}")
    "$trial" echo 0 "${feed[@]}" > "$work/$name.plain"
    for ((r = 1; r <= runs; ++r)); do "$trial" echo 1 "${feed[@]}" > "$work/$name.run$r" || true; done
    "$trial" near 1 "$near_gain" "${feed[@]}" > "$work/$name.near" || true
    "$trial" double 1 "$near_gain" "${feed[@]}" > "$work/$name.double" || true
}

report() {
    local name="$1" plain erles=() e
    plain="$(value window_dbfs "$work/$name.plain")"
    for ((r = 1; r <= runs; ++r)); do
        e="$(value window_dbfs "$work/$name.run$r")"
        erles+=("$(awk -v a="$plain" -v b="${e:-0}" 'BEGIN { printf "%.1f", (b == 0 ? 0 : a - b) }')")
    done
    printf '%-16s echo %6.1f dBFS  ERLE %s  near %s/%s dB  double %s\n' "$name" "$plain" "${erles[*]}" \
        "$(value near_corr "$work/$name.near")" "$(value near_level_db "$work/$name.near")" \
        "$(value near_corr "$work/$name.double")"
    printf '%s\n' "${erles[@]}" >> "$work/all.erle"
}

# Realtime backend: MS:DB[:FILE]. The near end matches the echo's level.
realtime_paths=("20:0" "120:0" "340:0" "600:0" "120:6" "120:12" "120:0:$room")
realtime_names=(rt-20ms rt-120ms rt-340ms rt-600ms rt-120ms-6dB rt-120ms-12dB rt-room-120ms)
ran_realtime=()
for i in "${!realtime_paths[@]}"; do
    wanted "${realtime_names[$i]}" || continue
    ran_realtime+=("${realtime_names[$i]}")
    (
        export ZV_SOUND_BACKEND=realtime ZV_SOUND_ECHO="${realtime_paths[$i]}"
        db="$(cut -d: -f2 <<< "${realtime_paths[$i]}")"
        near_gain="$(awk -v d="$db" 'BEGIN { printf "%.3f", 10 ^ (-d / 20) }')"
        measure "${realtime_names[$i]}"
    ) &
    pids+=($!)
done

# The sound server: module-loopback from the speaker's monitor into the microphone.
server_names=()
if [[ "${SERVER:-1}" == 1 ]]; then
    export AUDIO_SANDBOX_DIR="$work/snd" AUDIO_SANDBOX_NO_INSTALL=1
    if bash "$here/scripts/audio-sandbox/start.sh" > /dev/null; then
        # shellcheck disable=SC1091
        . "$AUDIO_SANDBOX_DIR/env.sh"
        for path in 20:0 120:0 340:0 600:0 120:6 120:12; do
            ms="${path%%:*}" db="${path##*:}"
            module="$(pactl load-module module-loopback source=lab_speaker.monitor sink=lab_mic \
                latency_msec="$ms" adjust_time=0 source_dont_move=true sink_dont_move=true)"
            name="srv-${ms}ms"
            [[ "$db" != 0 ]] && name="$name-${db}dB"
            if ! wanted "$name"; then
                pactl unload-module "$module"
                continue
            fi
            if [[ "$db" != 0 ]]; then
                input="$(pactl list sink-inputs | awk -v m="$module" '
                    /^Sink Input #/ { id = substr($3, 2) }
                    /Owner Module:/ && $3 == m { print id }')"
                [[ -n "$input" ]] || { echo "echo_paths: the loopback's stream is not there" >&2; exit 1; }
                pactl set-sink-input-volume "$input" "-${db}dB"
            fi
            ZV_SOUND_BACKEND=alsa near_gain="$(awk -v d="$db" 'BEGIN { printf "%.3f", 10 ^ (-d / 20) }')" \
                measure "$name" --feed pacat
            pactl unload-module "$module"
            server_names+=("$name")
        done
    else
        echo "echo_paths: no sound server; the server's paths are left out" >&2
    fi
fi

for p in "${pids[@]}"; do wait "$p" || true; done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for name in "${ran_realtime[@]}" "${server_names[@]}"; do report "$name"; done
sort -n "$work/all.erle" | awk '{ v[NR] = $1 } END {
    printf "ERLE over %d runs: median %.1f dB, lowest %.1f dB\n", NR, (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1] }'
