#!/usr/bin/env bash
# Builds the release archive, build/vidcodecs-VERSION-win64.zip: the
# program, the README and the licence.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh"
cd "$root/build"
cpack -G ZIP >/dev/null
ls "$root"/build/vidcodecs-*-win64.zip
