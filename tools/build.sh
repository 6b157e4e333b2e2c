#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh"
# Configured once (a configure that failed leaves no build files); after
# that, the build itself notices a changed CMakeLists and configures again.
if [ ! -f "$root/build/Makefile" ] && [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$root/build" -j "$(nproc)" >/dev/null
