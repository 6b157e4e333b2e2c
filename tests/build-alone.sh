#!/usr/bin/env bash
# build-alone.sh SOURCE BUILD TOOLCHAIN: a build of the program alone (no
# tests), warnings as errors, as a user or a packager would make it.
set -eu
source=$1 build=$2 toolchain=$3
# shellcheck source=../tools/wine.sh
. "$(dirname "$0")/../tools/wine.sh"
vc_remove "$build"
cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$toolchain.cmake" \
  -DVIDCODECS_TESTS=OFF -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build "$build" -j 2 >/dev/null
