#!/usr/bin/env bash
# Installs what the build, the program's runs under Wine and the tests need,
# when it is missing (Debian 12: apt-get, through sudo when not root).
set -euo pipefail

declare -A needs=(
  [cmake]=cmake
  [make]=make
  [x86_64-w64-mingw32-g++-win32]=g++-mingw-w64-x86-64-win32
  [x86_64-w64-mingw32-objdump]=binutils-mingw-w64-x86-64
  [/usr/lib/wine/wine64]=wine64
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
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
