#!/usr/bin/env bash
# readme_commands.sh SOURCE_DIR BUILD_DIR
# Runs every command of the README's Tools section as it stands, from a
# scratch tree whose build/release is this build and whose tools/ is the
# source's (for the bundled speech sample). Build commands are left out:
# the test's own build has every target.
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build"
ln -s "$build" "$work/build/release"
ln -s "$src/tools" "$work/tools"

# The fenced bash blocks between "## Tools" and the next second-level heading.
mapfile -t commands < <(awk '
    /^## / { in_tools = ($0 == "## Tools") }
    in_tools && /^```bash$/ { in_block = 1; next }
    in_block && /^```$/ { in_block = 0; next }
    in_tools && in_block && NF { print }
' "$src/README.md")

# No sound server here: the sound card is never asked for.
export ZV_SOUND_BACKEND=realtime
# GStreamer's own programs cannot load a plugin built with a sanitizer: in
# such a build the GStreamer tests run those commands with its runtime loaded.
sanitized=$(sed -n 's/^ZV_SANITIZE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
cd "$work"
ran=0
for command in "${commands[@]}"; do
    [[ "$command" == cmake\ * ]] && continue
    if [[ -n "$sanitized" && "$command" == *gst-launch-1.0* ]]; then
        echo "- $command (left to tests/gst in a $sanitized build)"
        continue
    fi
    echo "+ $command"
    if ! timeout 120 bash -c "$command" >"$work/last.log" 2>&1; then
        cat "$work/last.log"
        echo "readme_commands: failed: $command" >&2
        exit 1
    fi
    ran=$((ran + 1))
done
# A README whose section could not be found would otherwise pass with nothing run.
if ((ran < 10)); then
    echo "readme_commands: only $ran commands found in the Tools section" >&2
    exit 1
fi
echo "readme_commands: $ran commands ran"
