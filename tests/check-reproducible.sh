#!/usr/bin/env bash
# check-reproducible.sh SOURCE WORK EXE: two clean builds in different
# folders give the same bytes as each other and as EXE.
set -u
source=$1 work=$2 exe=$3
here=$(dirname "$0")
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
for build in "$work/one" "$work/elsewhere/two"; do
  bash "$here/build-alone.sh" "$source" "$build" mingw-w64-x86_64 || { echo "FAIL: the build in $build failed" >&2; exit 1; }
done
status=0
for other in "$work/elsewhere/two/vidcodecs.exe" "$exe"; do
  if ! cmp "$work/one/vidcodecs.exe" "$other"; then
    echo "FAIL: $other differs from a clean build of the same sources" >&2
    status=1
  fi
done
exit $status
