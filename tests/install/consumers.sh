#!/usr/bin/env bash
# consumers.sh BUILD_DIR CONSUMER_SRC WORK_DIR CC CXX
set -euo pipefail
build=$1 src=$2 work=$3 cc=$4 cxx=$5
rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# The libraries carry versioned SONAMEs.
for lib in zuvaVud hi_voice veskLog; do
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
"$work/cmake/voice_consumer"
# The codec-only host loads the codec library and nothing of the engine.
if objdump -p "$work/cmake/voice_consumer" | grep -E 'NEEDED +lib(zuvaVud|veskLog)'; then
    echo "voice_consumer needs the engine's libraries"
    exit 1
fi

# The headers sit in their own folder, out of the way of other hi_voice.h.
[[ -f "$prefix/include/zuvaVud/hi_voice.h" && ! -e "$prefix/include/hi_voice.h" ]] ||
    { echo "headers not installed under include/zuvaVud/"; exit 1; }

PKG_CONFIG_PATH=$(echo "$prefix"/lib*/pkgconfig)
export PKG_CONFIG_PATH
flags=${san_flags:+-fsanitize=$san_flags}
# Both expansions are lists of words: split on purpose.
# shellcheck disable=SC2086,SC2046
"$cc" $flags "$src/codec_consumer.c" -o "$work/codec_consumer_pc" $(pkg-config --cflags --libs zuvaVud) \
    -Wl,-rpath,"$(pkg-config --variable=libdir zuvaVud)"
"$work/codec_consumer_pc"
# shellcheck disable=SC2086,SC2046
"$cc" $flags "$src/voice_consumer.c" -o "$work/voice_consumer_pc" $(pkg-config --cflags --libs hi_voice) \
    -Wl,-rpath,"$(pkg-config --variable=libdir hi_voice)"
"$work/voice_consumer_pc"
# The installed Python module finds libhi_voice.so by itself (an instrumented
# one would need its sanitizer's runtime preloaded: left to the build tree).
pydir="$prefix/lib/python3/dist-packages"
if [[ -z "$san_flags" && -d "$pydir" ]]; then
    env -u LD_LIBRARY_PATH PYTHONPATH="$pydir" /usr/bin/python3 -c \
        'import zuvavud; assert len(zuvavud.Encoder("g726-16").encode([0] * 80)) == 24' ||
        { echo "the installed zuvavud module does not work"; exit 1; }
    [[ -f "$pydir/zuvavud.pyi" ]] || { echo "zuvavud.pyi not installed"; exit 1; }
    echo "python: zuvavud imports from $pydir"
fi
# The installed GStreamer plugin loads, finding libhi_voice.so by itself.
plugin=$(echo "$prefix"/lib*/gstreamer-1.0/libgstzuvavud.so)
if [[ -z "$san_flags" && -f "$plugin" ]]; then
    env -u LD_LIBRARY_PATH GST_PLUGIN_PATH="$(dirname "$plugin")" GST_REGISTRY="$work/registry.bin" \
        gst-inspect-1.0 zvg726enc >/dev/null || { echo "the installed GStreamer plugin does not load"; exit 1; }
    echo "gstreamer: zuvavud loads from $(dirname "$plugin")"
fi
# The installed tools start by themselves, without a library path.
for tool in zvcodec zvtalk; do
    version=$(env -u LD_LIBRARY_PATH "$prefix/bin/$tool" --version) || { echo "$tool --version failed"; exit 1; }
    [[ "$version" == HI_VOICE_VERSION=* ]] || { echo "$tool --version printed '$version'"; exit 1; }
    echo "$tool: $version"
done
echo "install consumers: ok"
