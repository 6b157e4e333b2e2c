#!/usr/bin/env bash
# Installs what the build, the programs' runs under Wine and the tests need,
# when it is missing (Debian 12 or 13: apt-get, through sudo when not root). The
# 32-bit program needs Wine's 32-bit half, wine32 from Debian's i386
# architecture, which this adds to dpkg first.
set -euo pipefail

declare -A needs=(
  [cmake]=cmake
  [make]=make
  [x86_64-w64-mingw32-g++-win32]=g++-mingw-w64-x86-64-win32
  [x86_64-w64-mingw32-objdump]=binutils-mingw-w64-x86-64
  [i686-w64-mingw32-g++-win32]=g++-mingw-w64-i686-win32
  [i686-w64-mingw32-objdump]=binutils-mingw-w64-i686
  [/usr/lib/wine/wine64]=wine64
  [/usr/lib/wine/wine]=wine32:i386
  [timeout]=coreutils
  [cmp]=diffutils
  [clang++]=clang
  [/usr/bin/time]=time
  [strace]=strace
)

missing=()
for tool in "${!needs[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("${needs[$tool]}")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
