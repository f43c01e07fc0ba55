#!/usr/bin/env bash
# start.sh - a private headless sound server for the ALSA tests and the talk
# tool: PulseAudio with two 8000 Hz S16LE mono null sinks, which ALSA's
# "default" reaches through the pulse plugin.
#
#   lab_speaker           default sink: what a program plays on ALSA "default"
#   lab_speaker.monitor   record what was played (parec -d lab_speaker.monitor)
#   lab_mic               feed the microphone (pacat -d lab_mic)
#   lab_mic.monitor       default source: what a program captures from "default"
#
# Idempotent: on a running sandbox it only switches the default source and
# prints the environment. Installs the Debian packages it needs when they are
# missing (as root), unless told not to.
#
# Environment (all optional):
#   AUDIO_SANDBOX_DIR        state directory, one per concurrent user
#                            (default ${TMPDIR:-/tmp}/zv-audio-sandbox); it holds
#                            a UNIX socket, so its path must stay short
#   AUDIO_SANDBOX_CAPTURE    mic (default source lab_mic.monitor) or loopback
#                            (default source lab_speaker.monitor)
#   AUDIO_SANDBOX_NO_INSTALL 1: never run apt-get
#
# Exit status: 0 running, 77 the server is not installed and may not be
# installed here, 1 any other failure.
#
# Then:  . "$AUDIO_SANDBOX_DIR/env.sh"
set -euo pipefail

dir="${AUDIO_SANDBOX_DIR:-${TMPDIR:-/tmp}/zv-audio-sandbox}"
capture="${AUDIO_SANDBOX_CAPTURE:-mic}"
packages=(pulseaudio pulseaudio-utils libasound2-plugins alsa-utils)
socket="$dir/runtime/native"

log() { printf 'audio-sandbox: %s\n' "$*"; }
fail() { printf 'audio-sandbox: error: %s\n' "$*" >&2; exit "${2:-1}"; }

case "$capture" in
    mic) source_name=lab_mic.monitor ;;
    loopback) source_name=lab_speaker.monitor ;;
    *) fail "AUDIO_SANDBOX_CAPTURE is mic or loopback, not '$capture'" ;;
esac
# sun_path holds 108 bytes with its terminating zero
((${#socket} < 100)) || fail "AUDIO_SANDBOX_DIR is too long for a UNIX socket: $dir"

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# ---- packages
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    if [[ "${AUDIO_SANDBOX_NO_INSTALL:-0}" == 1 || "$(id -u)" != 0 ]]; then
        fail "not installed: ${missing[*]} (apt-get install -y ${missing[*]})" 77
    fi
    log "installing ${missing[*]}"
    mkdir -p "$dir"
    export DEBIAN_FRONTEND=noninteractive
    opts=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=300)
    if ! apt-get install "${opts[@]}" "${missing[@]}" >"$dir/apt.log" 2>&1; then
        apt-get update -q -o DPkg::Lock::Timeout=300 >>"$dir/apt.log" 2>&1 || true
        apt-get install "${opts[@]}" "${missing[@]}" >>"$dir/apt.log" 2>&1 ||
            fail "apt-get install failed, see $dir/apt.log"
    fi
fi

mkdir -p "$dir"
write_env() {
    cat >"$dir/env.sh" <<ENV
export AUDIO_SANDBOX_DIR="$dir"
export PULSE_SERVER="unix:$socket"
export PULSE_CLIENTCONFIG="$dir/client.conf"
export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$dir/asound.conf"
ENV
}
answers() { PULSE_SERVER="unix:$socket" PULSE_CLIENTCONFIG="$dir/client.conf" pactl info >/dev/null 2>&1; }

# ---- already running?
if pid=$(sandbox_pid); then
    answers || fail "pulseaudio $pid of this sandbox does not answer; run stop.sh first"
    PULSE_SERVER="unix:$socket" PULSE_CLIENTCONFIG="$dir/client.conf" pactl set-default-source "$source_name"
    write_env
    log "already running (pid $pid), default source $source_name"
    sed -n 's/^export /    /p' "$dir/env.sh"
    exit 0
fi
rm -f "$dir/pid"

# ---- configuration
mkdir -p "$dir/state"
rm -rf "$dir/runtime"
mkdir -m 700 "$dir/runtime"
# Clients never spawn a server of their own, keep their cookie here rather
# than in $HOME, and send audio over the socket (no shared memory needed).
printf 'autospawn = no\ncookie-file = %s/cookie\nenable-shm = no\n' "$dir" >"$dir/client.conf"
# ALSA "default" goes to this server whatever the system hooks decide.
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$dir/asound.conf"
# Sinks in the tests' own format, so nothing is resampled; norewinds keeps an
# idle null sink from rendering seconds ahead, which would stall the first
# write of a stream and lose samples at its start and end on the monitor.
sink_args="rate=8000 format=s16le channels=1 channel_map=mono norewinds=1"
cat >"$dir/sandbox.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=$socket
load-module module-null-sink sink_name=lab_speaker $sink_args
load-module module-null-sink sink_name=lab_mic $sink_args
set-default-sink lab_speaker
set-default-source $source_name
PA

# ---- start, in a session of its own so a terminal's signals miss it
(
    cd "$dir"
    export PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" PULSE_COOKIE="$dir/cookie"
    unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS
    exec setsid pulseaudio -n -F "$dir/sandbox.pa" --daemonize=no --system=false \
        --exit-idle-time=-1 --disable-shm=yes --use-pid-file=yes \
        --log-target=stderr --log-level=notice </dev/null >"$dir/pulseaudio.log" 2>&1
) &
child=$!

up=0
for _ in $(seq 200); do  # 10 s
    if answers; then up=1; break; fi
    kill -0 "$child" 2>/dev/null || break
    sleep 0.05
done
pid=$(tr -dc '0-9' <"$dir/runtime/pid" 2>/dev/null || true)
[[ -n "$pid" ]] || pid=$child
if ((up == 0)) || ! is_sandbox_server "$pid"; then
    kill "$child" 2>/dev/null || true
    tail -n 20 "$dir/pulseaudio.log" >&2 || true
    fail "pulseaudio did not come up (log above)"
fi
echo "$pid" >"$dir/pid"
write_env
log "started pulseaudio $pid, default source $source_name"
sed -n 's/^export /    /p' "$dir/env.sh"
