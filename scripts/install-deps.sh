#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tools and the tests need.
# Idempotent: apt-get runs only when a package is missing.
set -euo pipefail

PKGS=(
    g++ clang cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libasound2-dev libsndfile1-dev libsamplerate0-dev libsoxr-dev
    libclang-rt-14-dev valgrind gcovr
    espeak-ng sox ffmpeg libspandsp-dev libwebrtc-audio-processing-dev
    libpcap-dev tcpdump gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    clang-format clang-tidy shellcheck
    pulseaudio pulseaudio-utils libasound2-plugins alsa-utils
    stress-ng
    pybind11-dev python3-dev python3-numpy python3-pytest
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-libav
    python3-gi python3-gst-1.0 gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0
)

missing=()
for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0

if [[ "$(id -u)" != 0 ]]; then
    echo "install-deps: missing packages: ${missing[*]}" >&2
    echo "install-deps: run as root, or: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
opts=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=300)
if ! apt-get install "${opts[@]}" "${missing[@]}"; then
    apt-get update -q -o DPkg::Lock::Timeout=300
    apt-get install "${opts[@]}" "${missing[@]}"
fi
