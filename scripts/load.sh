# shellcheck shell=bash
# load.sh - keeps every core this process may use busy, for tests that must
# hold on a loaded machine. Sourced, not run:
#   . scripts/load.sh; load_start; ...; load_stop
# One stress-ng CPU worker per core, and beside them memory and disk workers
# that keep the page cache and the block layer busy; small enough for a shared
# machine. The load follows the CPU affinity (taskset).

load_pid=""
load_dir=""

load_start() {
    [[ -z "$load_pid" ]] || return 0
    command -v stress-ng >/dev/null || { echo "load: stress-ng is not installed" >&2; return 2; }
    local cores vm_workers
    cores=$(nproc)
    vm_workers=$(((cores + 3) / 4))
    load_dir=$(mktemp -d "${TMPDIR:-/tmp}/zv-load-XXXXXX")
    stress-ng --cpu "$cores" --cpu-method all \
        --vm "$vm_workers" --vm-bytes 64M \
        --hdd 1 --hdd-bytes 64M --temp-path "$load_dir" \
        --timeout 0 --quiet &
    load_pid=$!
    sleep 2  # the workers are up and running
    if ! kill -0 "$load_pid" 2>/dev/null; then
        echo "load: stress-ng did not start" >&2
        load_pid=""
        return 1
    fi
    echo "load: $cores CPU, $vm_workers memory and 1 disk workers on $cores cores"
}

load_stop() {
    if [[ -n "$load_pid" ]]; then
        kill -TERM "$load_pid" 2>/dev/null || true
        wait "$load_pid" 2>/dev/null || true
        load_pid=""
    fi
    if [[ -n "$load_dir" ]]; then
        rm -rf "$load_dir"
        load_dir=""
    fi
}
