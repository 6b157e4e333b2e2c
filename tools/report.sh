#!/usr/bin/env bash
# report.sh [32]: builds the programs and runs vidcodecs.exe under Wine,
# printing the report of the codecs registered in a Wine prefix. With 32,
# runs vidcodecs32.exe instead: the codecs that 32-bit programs of the same
# prefix see.
#
# The prefix is the project's own, build/wine-prefix, made on the first run
# (and made again when it is broken). Or it is the one that VIDCODECS_PREFIX
# names (relative to the current folder, or absolute): that one is only read
# and run in. It must already be a Wine prefix; nothing is made, removed or
# written there by this script. Wine itself may update such a prefix to its
# own version when it starts in it, and the DirectShow listing rewrites its
# cache of VCM codecs there.
#
# Runs on one prefix take turns: each locks the prefix folder (flock, on the
# folder itself) and waits for the run before it. A run ends no Wine server
# and no program but its own: it holds the prefix's server with a program of
# its own for as long as it runs (vc_prefix_join), and when the server was
# not running before, waits for it to end by itself afterwards. Ctrl-C or
# SIGTERM stops the program and ends the run the same way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/wine.sh"
bits=${1:-64}
case "$bits" in
  64) program="$root/build/vidcodecs.exe" ;;
  32) program="$root/build/x86/vidcodecs32.exe" ;;
  *) echo "usage: $0 [32]" >&2; exit 2 ;;
esac

named=""
if [ -n "${VIDCODECS_PREFIX:-}" ]; then
  named=1 prefix=$VIDCODECS_PREFIX
  [[ $prefix == /* ]] || prefix=$PWD/$prefix
else
  prefix=$root/build/wine-prefix
  # Wine's own variable is not taken: a prefix made by another Wine would be
  # updated to this one when it starts there.
  if [ -n "${WINEPREFIX:-}" ]; then
    echo "WINEPREFIX is set, but this command lists its own Wine prefix, $prefix, not $WINEPREFIX." \
      "To list that one: VIDCODECS_PREFIX=$(printf '%q' "$WINEPREFIX") ./tools/report.sh${1:+ $1}" >&2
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
  # turns on the build folder, as builds do.
  exec 9<"$root/build"
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    echo "Making the Wine prefix $prefix (once)..." >&2
    vc_prefix_create "$prefix"
  fi
fi
vc_lock "$prefix"
check_prefix

# The run's own folder: what Wine's background processes write, and for a
# named prefix without the caller's runtime folder, a private one.
vc_tempdir run
if [ -n "$named" ]; then
  if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ]; then
    VC_RUNTIME_DIR=$XDG_RUNTIME_DIR
  else
    VC_RUNTIME_DIR=$run/runtime
    mkdir -m 0700 "$VC_RUNTIME_DIR"
  fi
fi

pid=""
# stop_program: ends the program, if it runs: SIGTERM, then, 3 seconds on,
# SIGKILL.
stop_program() {
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  vc_reap "$pid" 3
  pid=""
}
# interrupted SIGNAL: Ctrl-C (INT) or SIGTERM: the program is stopped, the
# server let go, and the command ends by the same signal, as the shell's
# commands do (status 130 or 143).
interrupted() {
  trap - INT TERM
  stop_program
  # Briefly: the user asked to stop, and the report is cut short anyway.
  vc_prefix_leave 10 || true
  vc_remove "$run"
  trap - EXIT
  kill -s "$1" $$
}
trap 'interrupted INT' INT
trap 'interrupted TERM' TERM
trap 'vc_prefix_leave || true; vc_remove "$run"' EXIT

vc_prefix_join "$prefix" "$run"
# In the background, so that a signal reaches the trap above at once:
# bash would wait for a foreground Wine program, which ignores SIGINT.
vc_wine_argv "$prefix" "$program"
"${VC_ARGV[@]}" 9<&- &
pid=$!
status=0
wait "$pid" || status=$?
pid=""
if ! vc_prefix_leave; then
  echo "Wine's server for $prefix ended while the program ran (another program ended it, or it was" \
    "shutting down as the run began): the report may be cut short. Run the command again." >&2
  [ "$status" -ne 0 ] || status=1
fi
exit $status
