#!/usr/bin/env bash
# build-alone.sh SOURCE BUILD TOOLCHAIN: a build of the programs alone (no
# tests), warnings as errors, as a user or a packager would make it; the
# vidcodecs command with the same compiler's Linux C++ (clang++ with a clang
# toolchain).
set -eu
source=$1 build=$2 toolchain=$3
# shellcheck source=../tools/wine.sh
. "$(dirname "$0")/../tools/wine.sh"
vc_remove "$build"
cxx=c++
case "$toolchain" in *clang*) cxx=clang++ ;; esac
cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$toolchain.cmake" \
  -DVIDCODECS_TESTS=OFF -DCMAKE_CXX_FLAGS=-Werror -DVC_COMMAND_CXX="$cxx" -DVC_COMMAND_CXXFLAGS=-Werror >/dev/null
cmake --build "$build" -j 2 >/dev/null
