#!/usr/bin/env bash
# check-reproducible.sh SOURCE WORK BUILD: two clean builds in different
# folders give the same bytes as each other and as BUILD, for both programs.
set -u
source=$1 work=$2 build=$3
here=$(dirname "$0")
# shellcheck source=../tools/wine.sh
. "$here/../tools/wine.sh"
vc_remove "$work" || exit 1
trap 'vc_remove "$work"' EXIT
for one in "$work/one" "$work/elsewhere/two"; do
  bash "$here/build-alone.sh" "$source" "$one" mingw-w64-x86_64 || { echo "FAIL: the build in $one failed" >&2; exit 1; }
done
status=0
for program in vidcodecs.exe x86/vidcodecs32.exe; do
  for other in "$work/elsewhere/two" "$build"; do
    if ! cmp "$work/one/$program" "$other/$program"; then
      echo "FAIL: $other/$program differs from a clean build of the same sources" >&2
      status=1
    fi
  done
done
exit $status
