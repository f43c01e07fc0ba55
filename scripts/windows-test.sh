#!/usr/bin/env bash
# windows-test.sh - the Windows part of the test command: installs the cross
# compiler and Wine, builds the `windows` preset and runs its tests under Wine,
# headless, with a private PulseAudio server (a null sink and a null source
# paced at 20 ms) in a private runtime directory, so that DirectSound has a
# clocked device and nothing else on the machine is touched. A second null
# sink, not the default, is there to be chosen by name (with its monitor).
#
#   bash scripts/windows-test.sh            install, build, test
#   ZV_WINDOWS_NO_INSTALL=1 ...             skip the package step
#   bash scripts/windows-test.sh --env      start the sound server and Wine,
#                                           print the environment, and leave
#                                           them running (stop: --stop DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ "${ZV_WINDOWS_NO_INSTALL:-0}" != 1 ]]; then
    bash scripts/windows-deps.sh
fi

stop_run() {
    local dir=$1
    [[ -d "$dir" ]] || return 0
    if [[ -f "$dir/env.sh" ]]; then
        # shellcheck disable=SC1091
        (. "$dir/env.sh" && wineserver -k 2>/dev/null) || true
    fi
    if [[ -f "$dir/pulse.pid" ]]; then
        local pid
        pid=$(tr -dc '0-9' <"$dir/pulse.pid")
        if [[ -n "$pid" && "$(cat "/proc/$pid/comm" 2>/dev/null)" == pulseaudio ]]; then
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 50); do [[ -e /proc/$pid ]] || break; sleep 0.1; done
        fi
    fi
    rm -rf "$dir"
}

if [[ "${1:-}" == --stop ]]; then
    stop_run "$2"
    exit 0
fi

# ---- the sound server and Wine, private to this run
run=$(mktemp -d /tmp/zv-win.XXXXXX)
mkdir -m 700 "$run/xdg" "$run/home"
socket="$run/xdg/native"
printf 'autospawn = no\nenable-shm = no\n' >"$run/client.conf"
prefix="${ZV_WINEPREFIX:-$root/build/windows-wine}"
cat >"$run/env.sh" <<ENV
export HOME="$run/home" XDG_RUNTIME_DIR="$run/xdg"
export PULSE_SERVER="unix:$socket" PULSE_CLIENTCONFIG="$run/client.conf"
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
ENV
if [[ "${1:-}" != --env ]]; then
    trap 'stop_run "$run"' EXIT
fi
# shellcheck disable=SC1091
. "$run/env.sh"

(
    cd "$run"
    export PULSE_RUNTIME_PATH="$run/xdg" PULSE_STATE_PATH="$run/state"
    exec setsid pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --disable-shm=yes \
        --log-target=file:"$run/pulse.log" \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" \
        -L "module-null-sink sink_name=zv_speaker rate=8000 channels=1 format=s16le" \
        -L "module-null-sink sink_name=zv_spare rate=8000 channels=1 format=s16le sink_properties=device.description=zv_spare" \
        -L "module-null-source source_name=zv_mic max_latency_msec=20 rate=8000 channels=1 format=s16le" \
        </dev/null >/dev/null 2>&1
) &
echo $! >"$run/pulse.pid"
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl info >/dev/null 2>&1 || { echo "windows-test: the sound server did not start ($run/pulse.log)" >&2; exit 1; }
pactl set-default-sink zv_speaker
pactl set-default-source zv_mic

# A new prefix takes ~10 s; the first test would pay it inside its time-out.
if [[ ! -f "$prefix/system.reg" ]]; then
    wineboot -i >/dev/null 2>&1 || true
fi
wineserver -w || true

if [[ "${1:-}" == --env ]]; then
    echo "run directory: $run (stop: bash scripts/windows-test.sh --stop $run)"
    sed -n 's/^/    /p' "$run/env.sh"
    exit 0
fi

# ---- build and test
jobs=$(nproc)
((jobs > 8)) && jobs=8
# Line tables only, as in the other builds of the test command.
cmake --preset windows -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
