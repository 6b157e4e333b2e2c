#!/usr/bin/env bash
# report.sh [32]: builds the programs and runs vidcodecs.exe under Wine,
# printing the report of the codecs registered in a private Wine prefix
# (build/wine-prefix, made on the first run; set VIDCODECS_PREFIX to list
# another prefix instead). With 32, runs vidcodecs32.exe instead: the codecs
# that 32-bit programs of the same prefix see.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bits=${1:-64}
case "$bits" in
  64) program="$root/build/vidcodecs.exe" ;;
  32) program="$root/build/x86/vidcodecs32.exe" ;;
  *) echo "usage: $0 [32]" >&2; exit 2 ;;
esac
"$root/tools/build.sh"
. "$root/tools/wine.sh"
prefix=${VIDCODECS_PREFIX:-$root/build/wine-prefix}
if [ ! -f "$prefix/system.reg" ]; then
  echo "Making the Wine prefix $prefix (once)..." >&2
  vc_prefix_create "$prefix"
fi
# Without its 32-bit half, a 64-bit prefix runs no 32-bit program (see vc_wine).
if [ "$bits" = 32 ] && ! vc_prefix_is_win32 "$prefix" && [ ! -d "$prefix/drive_c/windows/syswow64" ]; then
  echo "The prefix $prefix has no 32-bit support; remove it to have it made again." >&2
  exit 1
fi
status=0
vc_wine "$prefix" "$program" || status=$?
vc_prefix_stop "$prefix"
exit $status
