#!/usr/bin/env bash
# report.sh [32] [--update-prefix]: builds the programs and prints the
# report of the codecs registered in a Wine prefix, as vidcodecs.exe sees
# them; with 32, as vidcodecs32.exe does. It runs the vidcodecs command of
# the build (build/stage), with Debian's Wine, in the C locale (code page
# 1252), with Wine's debug output off: the command checks the prefix, takes
# its turn, runs the program and says what went wrong.
#
# The prefix is the project's own, build/wine-prefix, made on the first run
# (and made again when it is broken), or the one that VIDCODECS_PREFIX
# names, which the command only reads and runs in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
view=--64 options=()
for arg; do
  case "$arg" in
    32) view=--32 ;;
    --update-prefix) options+=("$arg") ;;
    *) echo "usage: $0 [32] [--update-prefix]" >&2; exit 2 ;;
  esac
done
# Ctrl-C, SIGTERM or a hang-up while it builds or makes the prefix end it
# by that signal; bash would act on them only once the build has ended.
for signal in INT TERM HUP; do
  trap 'trap - '$signal'; [ -z "${step:-}" ] || kill -TERM "$step" 2>/dev/null; kill -s '$signal' $$' $signal
done
# background COMMAND...: runs COMMAND in the background and waits for it,
# so that a signal reaches the traps above at once.
background() {
  "$@" &
  step=$!
  wait "$step"
  step=""
}

prefix=${VIDCODECS_PREFIX:-$root/build/wine-prefix}
if [ -z "${VIDCODECS_PREFIX:-}" ] && [ -n "${WINEPREFIX:-}" ]; then
  # Wine's own variable is not taken: this lists the prefix that it makes.
  echo "WINEPREFIX is set, but this command lists its own Wine prefix, $prefix, not $WINEPREFIX." \
    "To list that one: VIDCODECS_PREFIX=$(printf '%q' "$WINEPREFIX") ./tools/report.sh$([ "$view" = --64 ] || echo " 32")" >&2
fi
background "$root/tools/build.sh"
# shellcheck source=wine.sh
. "$root/tools/wine.sh"
vc_need_wine
if [ -z "${VIDCODECS_PREFIX:-}" ]; then
  # Made once, by the first of the runs that find it missing: they take
  # turns on the build folder, as builds do.
  exec 9<"$root/build"
  background flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    echo "Making the Wine prefix $prefix (once)..." >&2
    background vc_prefix_create "$prefix"
  fi
  exec 9<&-
fi

run=(env -i PATH=/usr/bin:/bin HOME="${HOME:-/root}" LANG=C LC_ALL=C WINEDEBUG=-all
  WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$prefix")
[ -z "${XDG_RUNTIME_DIR:-}" ] || run+=(XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR")
exec "${run[@]}" "$root/build/stage/bin/vidcodecs" "$view" ${options[@]+"${options[@]}"}
