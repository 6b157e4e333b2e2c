#!/usr/bin/env bash
# check-resources.sh BUILD TEMPLATE VERSION EXE BITS: the program's file
# properties carry the project's version and name, its own file name and a
# description that names its bitness, and its manifest asks for no elevation
# and names Windows 7 to 11, read back under Wine as Windows does.
set -u
build=$1 template=$2 version=$3 exe=$4 bits=$5
# shellcheck source=../tools/wine.sh
. "$(dirname "$0")/../tools/wine.sh"
work="$build/test-prefixes/resources-$bits"
vc_remove "$work" || exit 1
trap 'vc_prefix_stop "$work/prefix"; vc_remove "$work"' EXIT
vc_prefix_clone "$template" "$work/prefix"
vc_prefix_hold "$work/prefix" || exit 1
VC_TIMEOUT=60 vc_wine "$work/prefix" "$build/tests/resinfo.exe" "$(vc_winpath "$exe")" \
  >"$work/out.txt" || { echo "FAIL: resinfo.exe failed" >&2; exit 1; }
tr -d '\r' <"$work/out.txt" >"$work/props.txt"
status=0
expect() {
  grep -qxF -- "$1" "$work/props.txt" || { echo "FAIL: no line: $1" >&2; status=1; }
}
expect "FixedFileVersion=$version.0"
expect "FileVersion=$version"
expect "ProductVersion=$version"
expect "ProductName=vidcodecs"
expect "OriginalFilename=$(basename "$exe")"
expect "FileDescription=Lists the video codecs installed for $bits-bit processes"
grep -qF "<description>Lists the video codecs installed for $bits-bit processes</description>" "$work/props.txt" ||
  { echo "FAIL: the manifest's description does not name $bits-bit processes" >&2; status=1; }
grep -q '^LegalCopyright=Copyright' "$work/props.txt" || { echo "FAIL: no copyright" >&2; status=1; }
grep -q 'requestedExecutionLevel level="asInvoker" uiAccess="false"' "$work/props.txt" ||
  { echo "FAIL: the manifest does not ask for asInvoker" >&2; status=1; }
for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
  1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  grep -q "supportedOS Id=\"{$os}\"" "$work/props.txt" || { echo "FAIL: the manifest lacks $os" >&2; status=1; }
done
[ $status -eq 0 ] || cat "$work/props.txt" >&2
exit $status
