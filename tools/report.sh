#!/usr/bin/env bash
# report.sh [32]: builds the programs and runs vidcodecs.exe under Wine,
# printing the report of the codecs registered in a Wine prefix. With 32,
# runs vidcodecs32.exe instead: the codecs that 32-bit programs of the same
# prefix see.
#
# The prefix is the project's own, build/wine-prefix, made on the first run
# (and made again when it is broken), and stopped after the run. Or it is
# the one that VIDCODECS_PREFIX names: that one is only read and run in.
# It must already be a Wine prefix; nothing is made, removed or written
# there by this script, and its wineserver and programs are left running.
# Wine itself may update such a prefix to its own version when it starts in
# it, and the DirectShow listing rewrites its cache of VCM codecs there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/wine.sh"
bits=${1:-64}
case "$bits" in
  64) program="$root/build/vidcodecs.exe" ;;
  32) program="$root/build/x86/vidcodecs32.exe" ;;
  *) echo "usage: $0 [32]" >&2; exit 2 ;;
esac

prefix=${VIDCODECS_PREFIX:-$root/build/wine-prefix}
named=${VIDCODECS_PREFIX:+1}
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
  if [ ! -f "$prefix/system.reg" ]; then
    echo "Making the Wine prefix $prefix (once)..." >&2
    vc_prefix_create "$prefix"
  fi
  check_prefix
fi

# A named prefix gets the caller's own runtime folder, or a private one,
# removed afterwards; the project's own prefix is stopped after the run.
if [ -n "$named" ]; then
  if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ]; then
    VC_RUNTIME_DIR=$XDG_RUNTIME_DIR
  else
    vc_tempdir VC_RUNTIME_DIR
    trap 'vc_remove "$VC_RUNTIME_DIR"' EXIT
  fi
fi
status=0
vc_wine "$prefix" "$program" || status=$?
[ -n "$named" ] || vc_prefix_stop "$prefix"
exit $status
