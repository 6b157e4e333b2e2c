#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/. Builds
# into one folder take turns: each locks build/ (flock on the folder itself).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/build"
exec 9<"$root/build"
flock 9
"$root/tools/deps.sh"
# Configured once (a configure that failed leaves no build files); after
# that, the build itself notices a changed CMakeLists and configures again.
if [ ! -f "$root/build/Makefile" ] && [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$root/build" -j "$(nproc)" >/dev/null
# The vidcodecs command as installed, for the report command.
cmake --install "$root/build" --prefix "$root/build/stage" >/dev/null
