#!/usr/bin/env bash
# Builds the release archive, build/vidcodecs-VERSION-x64-x86.zip: both
# programs (vidcodecs.exe and vidcodecs32.exe), the README and the licence.
# Its files carry the time of the commit, so that the same commit gives the
# same archive.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh"
cd "$root/build"
# Zip times are local times: UTC, so that the bytes do not depend on the zone.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) TZ=UTC cpack -G ZIP >/dev/null
ls "$root"/build/vidcodecs-*-x64-x86.zip
