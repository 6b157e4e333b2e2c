#!/usr/bin/env bash
# Builds the release archive, build/vidcodecs-VERSION-x64-x86.zip: both
# programs (vidcodecs.exe and vidcodecs32.exe), the README and the licence.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh"
cd "$root/build"
cpack -G ZIP >/dev/null
ls "$root"/build/vidcodecs-*-x64-x86.zip
