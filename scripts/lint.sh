#!/usr/bin/env bash
# The checks that need no test run. Fails on any finding.
#   scripts/lint.sh [format] [tidy] [shell]     (no argument: all three)
# format  clang-format (.clang-format) on the C and C++ files that
#         scripts/format-scope.txt covers; reports the first differences
# tidy    clang-tidy (.clang-tidy) on the library's, the tools', the Python
#         package's and the GStreamer plugin's sources,
#         through the compile database of LINT_BUILD_DIR (default build/ci,
#         configured with the ci preset when it has none)
# shell   shellcheck on every shell script
set -euo pipefail
cd "$(dirname "$0")/.."

steps=("$@")
[[ ${#steps[@]} -gt 0 ]] || steps=(format tidy shell)
failed=()

# The tracked C and C++ files the format check covers: the git pathspecs in
# scripts/format-scope.txt, one a line ('#' starts a comment).
format_files() {
    local specs=()
    while IFS= read -r line; do
        line=${line%%#*}
        line=${line//[[:space:]]/}
        [[ -n "$line" ]] && specs+=("$line")
    done <scripts/format-scope.txt
    [[ ${#specs[@]} -gt 0 ]] || return 0
    git ls-files -- "${specs[@]}" | grep -E '\.(c|cc|cpp|h|hpp)$' || true
}

check_format() {
    local files bad=0
    mapfile -t files < <(format_files)
    [[ ${#files[@]} -gt 0 ]] || { echo "format: no files in scope"; return 0; }
    for f in "${files[@]}"; do
        if ! clang-format --dry-run -Werror "$f" 2>/dev/null; then
            echo "format: $f differs from .clang-format; the change it wants:"
            clang-format "$f" | diff -u "$f" - | head -20 || true
            bad=1
        fi
    done
    [[ $bad -eq 0 ]] && echo "format: ${#files[@]} files ok"
    return $bad
}

check_tidy() {
    local build=${LINT_BUILD_DIR:-build/ci}
    if [[ ! -f "$build/compile_commands.json" ]]; then
        cmake --preset ci >/dev/null
        build=build/ci
    fi
    local dirs="codec|engine|sound|platform|log|tools|python|gst"
    run-clang-tidy -quiet -j "$(nproc)" -p "$build" "$(pwd)/($dirs)/" >"$build/clang-tidy.log" 2>&1 || true
    if grep -qE '(warning|error): ' "$build/clang-tidy.log"; then
        grep -E -A3 '(warning|error): ' "$build/clang-tidy.log" | head -60
        echo "tidy: findings (all in $build/clang-tidy.log)"
        return 1
    fi
    echo "tidy: ok"
}

check_shell() {
    local scripts
    mapfile -t scripts < <(git ls-files -- '*.sh' '.ci/run' 'scripts/hooks/*')
    shellcheck -x -S warning "${scripts[@]}" || return 1
    echo "shell: ${#scripts[@]} scripts ok"
}

for step in "${steps[@]}"; do
    case "$step" in
        format) check_format || failed+=(format) ;;
        tidy) check_tidy || failed+=(tidy) ;;
        shell) check_shell || failed+=(shell) ;;
        *) echo "lint.sh: unknown step '$step' (format, tidy or shell)" >&2; exit 2 ;;
    esac
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "lint failed: ${failed[*]}"
    exit 1
fi
