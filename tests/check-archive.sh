#!/usr/bin/env bash
# check-archive.sh BUILD VERSION: the release archive holds the two programs,
# the README and the licence, and nothing else; its programs are the build's;
# and made with a SOURCE_DATE_EPOCH, as the release makes it, every file in it
# carries that time, not its own, so that the same commit gives the same bytes.
set -u
build=$1 version=$2
work="$build/archive-test"
name="vidcodecs-$version-x64-x86"
# A time for the archive's files, and its date as cmake -E tar lists it.
epoch=1700000000 epoch_date='14 Nov  2023'
# shellcheck source=../tools/wine.sh
. "$(dirname "$0")/../tools/wine.sh"
vc_remove "$work" || exit 1
trap 'vc_remove "$work"' EXIT
(cd "$build" && SOURCE_DATE_EPOCH=$epoch TZ=UTC cpack -G ZIP -B "$work" >/dev/null) ||
  { echo "FAIL: cpack failed" >&2; exit 1; }
zip="$work/$name.zip"
[ -f "$zip" ] || { echo "FAIL: no $zip" >&2; exit 1; }
listing=$(cd "$work" && cmake -E tar tf "$zip" | sort | tr '\n' ' ')
want="$name/LICENSE $name/README.md $name/vidcodecs.exe $name/vidcodecs32.exe "
[ "$listing" = "$want" ] || { echo "FAIL: the archive holds: $listing" >&2; exit 1; }
mkdir "$work/unpacked" && (cd "$work/unpacked" && cmake -E tar xf "$zip")
status=0
for program in vidcodecs.exe x86/vidcodecs32.exe; do
  cmp "$work/unpacked/$name/$(basename "$program")" "$build/$program" ||
    { echo "FAIL: the archive's $(basename "$program") is not the build's" >&2; status=1; }
done
dates=$(cd "$work" && TZ=UTC cmake -E tar tvf "$zip" | grep -vcF " $epoch_date ")
[ "$dates" = 0 ] || { echo "FAIL: $dates files of the archive carry a time of their own" >&2; status=1; }
exit $status
