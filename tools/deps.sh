#!/usr/bin/env bash
# deps.sh [tests]: installs what the build and the programs' runs under Wine
# need: CMake, make, the mingw-w64 cross compilers and binutils, the build
# machine's C++ compiler (for the vidcodecs command), Wine; given
# tests, also what only the test suite needs: clang, GNU time, strace, the
# linter shellcheck and man. Only what is missing, with apt-get, through
# sudo when not root; an install waits for dpkg's lock while another one
# holds it. What Wine is there, vc_find_wine says (tools/wine.sh).
# 32-bit programs need Wine's 32-bit half, wine32 from Debian's i386
# architecture, which this adds to dpkg first: under Debian 12 and 13's
# packaging it is required; under the newer one, where wine64 runs 32-bit
# programs itself, only the tests' 32-bit-only prefix needs it, and where it
# cannot be installed the suite skips that prefix's cases.
set -euo pipefail
# shellcheck source=wine.sh
. "$(dirname "$0")/wine.sh"
for_tests=${1:-}

declare -A needs=(
  [cmake]=cmake
  [make]=make
  [g++]=g++
  [x86_64-w64-mingw32-g++-win32]=g++-mingw-w64-x86-64-win32
  [x86_64-w64-mingw32-objdump]=binutils-mingw-w64-x86-64
  [i686-w64-mingw32-g++-win32]=g++-mingw-w64-i686-win32
  [i686-w64-mingw32-objdump]=binutils-mingw-w64-i686
  [timeout]=coreutils
  [flock]=util-linux
)
if [ "$for_tests" = tests ]; then
  needs+=([cmp]=diffutils [clang++]=clang [/usr/bin/time]=time [strace]=strace [shellcheck]=shellcheck [man]=man-db)
fi

missing=()
for tool in "${!needs[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("${needs[$tool]}")
done
[ -n "$VC_WINE" ] || missing+=(wine64)
# want32: whether wine32 is wanted (see above): while no Wine is found, and
# then where 32-bit programs, or for the tests a 32-bit-only prefix, need a
# loader that is missing.
want32() {
  [ -z "$VC_WINE" ] || [ ! -x "$VC_WINE32" ] || { [ "$for_tests" = tests ] && [ ! -x "$VC_WINE_WIN32" ]; }
}
[ ${#missing[@]} -gt 0 ] || want32 || exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if want32 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
apt=(apt-get -o DPkg::Lock::Timeout=600)
"${sudo[@]}" "${apt[@]}" update -qq >&2
install() {
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" "${apt[@]}" install -y -qq --no-install-recommends "$@" >&2
}
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  install "${missing[@]}"
  vc_need_wine
fi
want32 || exit 0
echo "Installing: wine32:i386" >&2
if ! said=$(install wine32:i386 2>&1); then
  if [ ! -x "$VC_WINE32" ]; then
    printf '%s\n' "$said" >&2
    echo "wine32:i386 could not be installed, and this Wine's packaging (/usr/lib/wine/) runs 32-bit" \
      "programs only through it: vidcodecs32.exe cannot run here." >&2
    exit 1
  fi
  echo "wine32:i386 cannot be installed here ($(grep -m1 -E 'Depends:|^E:' <<<"$said" | sed 's/^ *//'));" \
    "going on without it: the tests of a 32-bit-only prefix are skipped." >&2
fi
