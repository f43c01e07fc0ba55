#!/usr/bin/env bash
# Installs the Debian 12 packages of the Windows build and its tests: the
# mingw-w64 cross compiler, Wine with its 32-bit half (which needs the i386
# architecture), llvm-dlltool, clang and lld for the MSVC-ABI host, GoogleTest's
# sources, and the sound server. Idempotent: apt-get runs only when a package
# is missing.
set -euo pipefail

PKGS=(
    g++-mingw-w64-i686 wine wine64 wine32:i386
    llvm clang lld googletest
    pulseaudio pulseaudio-utils
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${PKGS[@]}"; do
    installed "$p" || missing+=("$p")
done
((${#missing[@]})) || exit 0

if [[ "$(id -u)" != 0 ]]; then
    echo "windows-deps: missing packages: ${missing[*]}" >&2
    echo "windows-deps: run as root, or: sudo dpkg --add-architecture i386 && sudo apt-get update &&" \
         "sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
echo "windows-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
opts=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=300)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
# The i386 lists are new after adding the architecture: update first.
apt-get update -q -o DPkg::Lock::Timeout=300
apt-get install "${opts[@]}" "${missing[@]}"
