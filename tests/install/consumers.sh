#!/usr/bin/env bash
# consumers.sh BUILD_DIR CONSUMER_SRC WORK_DIR CC CXX
set -euo pipefail
build=$1 src=$2 work=$3 cc=$4 cxx=$5
rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# The libraries carry versioned SONAMEs.
for lib in zuvaVud veskLog; do
    so=$(readlink -f "$prefix"/lib*/lib$lib.so)
    soname=$(objdump -p "$so" | awk '/SONAME/ {print $2}')
    [[ "$soname" == "lib$lib.so.1" ]] || { echo "lib$lib.so has SONAME '$soname'"; exit 1; }
done

# Nothing of the test scaffolding ships: not exported, and not in the symbol
# table either (the call hooks and journal, the manual backend, the
# failures on demand, the play engine's hooks).
so=$(readlink -f "$prefix"/lib*/libzuvaVud.so)
scaffolding='sound::control|CallScope|Hooked|[Mm]anual_?[Bb]ackend|ManualStream|test_fail_next|play_ring_allocator|play_thread_end_hook|force_backend'
for dynamic in "" "-D"; do
    if found=$(nm -C ${dynamic:+"$dynamic"} "$so" | grep -E "$scaffolding"); then
        echo "the installed libzuvaVud.so holds test scaffolding (nm -C $dynamic):"
        echo "$found" | head -20
        exit 1
    fi
done

# Sanitizer builds need the runtime in the consumers too.
san_flags=$(sed -n 's/^ZV_SANITIZE:STRING=//p' "$build/CMakeCache.txt")
extra=()
[[ -n "$san_flags" ]] && extra=("-DCMAKE_C_FLAGS=-fsanitize=$san_flags" "-DCMAKE_CXX_FLAGS=-fsanitize=$san_flags")

cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_CXX_COMPILER="$cxx" "${extra[@]}" >/dev/null
cmake --build "$work/cmake" >/dev/null
export ZV_SOUND_BACKEND=realtime
"$work/cmake/codec_consumer"
"$work/cmake/engine_consumer"

PKG_CONFIG_PATH=$(echo "$prefix"/lib*/pkgconfig)
export PKG_CONFIG_PATH
flags=${san_flags:+-fsanitize=$san_flags}
# Both expansions are lists of words: split on purpose.
# shellcheck disable=SC2086,SC2046
"$cc" $flags "$src/codec_consumer.c" -o "$work/codec_consumer_pc" $(pkg-config --cflags --libs zuvaVud) \
    -Wl,-rpath,"$(pkg-config --variable=libdir zuvaVud)"
"$work/codec_consumer_pc"
# The installed tools start by themselves, without a library path.
for tool in zvcodec zvtalk; do
    version=$(env -u LD_LIBRARY_PATH "$prefix/bin/$tool" --version) || { echo "$tool --version failed"; exit 1; }
    [[ "$version" == HI_VOICE_VERSION=* ]] || { echo "$tool --version printed '$version'"; exit 1; }
    echo "$tool: $version"
done
echo "install consumers: ok"
