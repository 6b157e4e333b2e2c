#!/usr/bin/env bash
# Builds vidcodecs.exe and runs it under Wine, printing the report of the
# codecs registered in a private Wine prefix (build/wine-prefix, made on the
# first run; set VIDCODECS_PREFIX to list another prefix instead).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh"
. "$root/tools/wine.sh"
prefix=${VIDCODECS_PREFIX:-$root/build/wine-prefix}
if [ ! -f "$prefix/system.reg" ]; then
  echo "Making the Wine prefix $prefix (once)..." >&2
  vc_prefix_create "$prefix"
fi
status=0
vc_wine "$prefix" "$root/build/vidcodecs.exe" || status=$?
vc_prefix_stop "$prefix"
exit $status
