# common.sh - what start.sh and stop.sh share; sourced, with $dir set.
# shellcheck shell=bash disable=SC2154

# A live process: a killed child of a slow reaper stays a zombie for a while
# and still passes kill -0.
process_alive() {
    [[ -r /proc/$1/stat ]] || return 1
    [[ "$(sed 's/^.*) //' "/proc/$1/stat" | cut -d' ' -f1)" != Z ]]
}

# The pulseaudio that runs this sandbox's start-up script, and no other.
is_sandbox_server() {
    process_alive "$1" || return 1
    [[ "$(cat "/proc/$1/comm" 2>/dev/null)" == pulseaudio ]] || return 1
    tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -qF -- "-F $dir/sandbox.pa"
}

# Prints the pid of this sandbox's running server; fails when none runs.
sandbox_pid() {
    local pid
    [[ -r "$dir/pid" ]] || return 1
    pid=$(tr -dc '0-9' <"$dir/pid")
    [[ -n "$pid" ]] && is_sandbox_server "$pid" && echo "$pid"
}
