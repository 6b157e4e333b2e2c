#!/usr/bin/env bash
# check-archive.sh BUILD VERSION: the release archive holds the program, the
# README and the licence, and nothing else.
set -u
build=$1 version=$2
work="$build/archive-test"
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G ZIP -B "$work" >/dev/null) || { echo "FAIL: cpack failed" >&2; exit 1; }
zip="$work/vidcodecs-$version-win64.zip"
[ -f "$zip" ] || { echo "FAIL: no $zip" >&2; exit 1; }
listing=$(cd "$work" && cmake -E tar tf "$zip" | sort | tr '\n' ' ')
want="vidcodecs-$version-win64/LICENSE vidcodecs-$version-win64/README.md vidcodecs-$version-win64/vidcodecs.exe "
[ "$listing" = "$want" ] || { echo "FAIL: the archive holds: $listing" >&2; exit 1; }
mkdir "$work/unpacked" && (cd "$work/unpacked" && cmake -E tar xf "$zip")
cmp "$work/unpacked/vidcodecs-$version-win64/vidcodecs.exe" "$build/vidcodecs.exe" ||
  { echo "FAIL: the archive's program is not the build's" >&2; exit 1; }
