#!/usr/bin/env bash
# report.sh [32] [--update-prefix]: builds the programs and prints the
# report of the codecs registered in a Wine prefix, as vidcodecs.exe sees
# them; with 32, as vidcodecs32.exe does: the codecs that 32-bit programs of
# the same prefix see. It runs the vidcodecs command of the build
# (build/stage, installed there by tools/build.sh) with Debian's Wine, in
# the C locale (code page 1252), with Wine's debug output off.
#
# The prefix is the project's own, build/wine-prefix, made on the first run
# (and made again when it is broken). Or it is the one that VIDCODECS_PREFIX
# names (relative to the current folder, or absolute): that one is only read
# and run in. It must already be a Wine prefix; nothing is made, removed or
# written there by this script or the command. The command's own promises
# (it takes turns, ends nothing but its own, never lets Wine update a
# prefix unless --update-prefix is given, stops on Ctrl-C) are in
# command/vidcodecs.in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/wine.sh"
bits=64 options=()
for arg; do
  case "$arg" in
    32) bits=32 ;;
    --update-prefix) options+=("$arg") ;;
    *) echo "usage: $0 [32] [--update-prefix]" >&2; exit 2 ;;
  esac
done

named=""
if [ -n "${VIDCODECS_PREFIX:-}" ]; then
  named=1 prefix=$VIDCODECS_PREFIX
  [[ $prefix == /* ]] || prefix=$PWD/$prefix
else
  prefix=$root/build/wine-prefix
  # Wine's own variable is not taken: this command lists the prefix that
  # it makes, with Debian's Wine; the vidcodecs command takes WINEPREFIX.
  if [ -n "${WINEPREFIX:-}" ]; then
    echo "WINEPREFIX is set, but this command lists its own Wine prefix, $prefix, not $WINEPREFIX." \
      "To list that one: VIDCODECS_PREFIX=$(printf '%q' "$WINEPREFIX") ./tools/report.sh$([ "$bits" = 64 ] || echo " 32")" >&2
  fi
fi
# check_prefix: stops when the prefix cannot run the program asked for.
check_prefix() {
  if [ "$bits" = 64 ] && vc_prefix_is_win32 "$prefix"; then
    echo "$prefix is a 32-bit-only Wine prefix (WINEARCH=win32), where the 64-bit vidcodecs.exe cannot run;" \
      "./tools/report.sh 32 lists it." >&2
    exit 1
  fi
  # Without its 32-bit half, a 64-bit prefix runs no 32-bit program (see vc_loader).
  if [ "$bits" = 32 ] && ! vc_prefix_is_win32 "$prefix" && [ ! -d "$prefix/drive_c/windows/syswow64" ]; then
    local advice="; remove it to have it made again"
    [ -z "$named" ] || advice=""
    echo "The prefix $prefix has no 32-bit support$advice." >&2
    exit 1
  fi
}
if [ -n "$named" ]; then
  # Checked before anything is built: a wrong path stops here, untouched.
  if [ ! -d "$prefix" ]; then
    echo "VIDCODECS_PREFIX names $prefix, which is not a folder; nothing was done." >&2
    exit 1
  fi
  if [ ! -f "$prefix/system.reg" ]; then
    echo "VIDCODECS_PREFIX names $prefix, which is not a Wine prefix (it has no system.reg); nothing was done." >&2
    exit 1
  fi
  check_prefix
fi

"$root/tools/build.sh"
vc_need_wine
if [ -z "$named" ]; then
  # Made once, by the first of the runs that find it missing: they take
  # turns on the build folder, as builds do. The command's lock on the
  # prefix then replaces this one (file descriptor 9).
  exec 9<"$root/build"
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    echo "Making the Wine prefix $prefix (once)..." >&2
    vc_prefix_create "$prefix"
  fi
  check_prefix
fi

view=--64
[ "$bits" = 64 ] || view=--32
run=(env -i PATH=/usr/bin:/bin HOME="${HOME:-/root}" LANG=C LC_ALL=C WINEDEBUG=-all
  WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$prefix")
[ -z "${XDG_RUNTIME_DIR:-}" ] || run+=(XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR")
exec "${run[@]}" "$root/build/stage/bin/vidcodecs" "$view" ${options[@]+"${options[@]}"}
