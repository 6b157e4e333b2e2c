#!/usr/bin/env bash
# package.sh [check]: builds the Debian package of the vidcodecs command,
# build/vidcodecs_VERSION_amd64.deb (amd64 only: Debian's Wine runs the
# package's x86 and x64 programs only there), with dpkg-buildpackage, from a
# copy of the tree (dpkg-buildpackage writes beside the tree it builds, and
# into its debian/ folder), and runs lintian on it: any error or warning
# fails. The debug symbols' package that the build makes beside it is left
# out.
# Installs what it needs first (Build-Depends, dpkg-dev, lintian), with
# apt-get, through sudo when not root.
#
# With check (as root, on a system of its own: it installs and removes the
# package, and adds a user): runs the package's autopkgtest
# (debian/tests/control) with Debian's autopkgtest on this system: as a new
# normal user, a fresh ~/.wine made with wine wineboot -i, where vidcodecs
# must give the stock report that the suite knows for this Wine, and
# vidcodecs --32 that report too, or a refusal that names wine32:i386; then
# removes the package, which must leave none of its files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=wine.sh
. "$root/tools/wine.sh"
check=${1:-}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt=(apt-get -o DPkg::Lock::Timeout=600)
install() {
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" "${apt[@]}" install -y -qq --no-install-recommends "$@" >/dev/null
}
deps=(build-essential dpkg-dev debhelper lintian fakeroot)
mapfile -t -O "${#deps[@]}" deps < <(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$root/debian/control" |
  sed '1s/^Build-Depends://; /^[A-Z]/d' | tr ',' '\n' | sed 's/(.*)//; s/ //g' | grep -v '^$')
echo "package: installing what the build needs: ${deps[*]}" >&2
"${sudo[@]}" "${apt[@]}" update -qq >&2
install "${deps[@]/debhelper-compat/debhelper}"

mkdir -p "$root/build"
work=""
vc_tempdir work
trap 'vc_remove "$work"' EXIT
mkdir "$work/vidcodecs"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/vidcodecs" -xf -
echo "package: dpkg-buildpackage -b -us -uc" >&2
(cd "$work/vidcodecs" && dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1) ||
  { tail -n 30 "$work/build.log" >&2; echo "package: dpkg-buildpackage failed" >&2; exit 1; }
deb=$(cd "$work" && ls vidcodecs_*_amd64.deb)
cp "$work/$deb" "$root/build/$deb"
echo "package: build/$deb" >&2
echo "package: lintian" >&2
lintian --fail-on error,warning --display-info "$root/build/$deb" >&2 ||
  { echo "package: lintian found errors or warnings" >&2; exit 1; }
dpkg-deb -f "$root/build/$deb" Depends >&2
[ "$check" = check ] || exit 0

# The package as a user installs and runs it: its autopkgtest
# (debian/tests), run by autopkgtest on this system, which installs the
# package with apt, pulling in the Wine it needs. What autopkgtest cannot
# check, its removal, is checked after it.
[ "$(id -u)" -eq 0 ] || { echo "package: check needs root" >&2; exit 1; }
install autopkgtest
echo "package: autopkgtest build/$deb, from the package's source tree" >&2
status=0
autopkgtest --no-built-binaries --output-dir "$work/autopkgtest" "$root/build/$deb" "$work/vidcodecs/" -- null \
  >"$work/autopkgtest.log" 2>&1 || status=$?
grep -E '^(command|vidcodecs|wine wineboot)' "$work/autopkgtest.log" >&2 || true
if [ "$status" != 0 ]; then
  tail -n 40 "$work/autopkgtest.log" >&2
  echo "package: autopkgtest failed (status $status)" >&2
  exit 1
fi
files=$(dpkg -L vidcodecs)
DEBIAN_FRONTEND=noninteractive "${apt[@]}" remove -y -qq vidcodecs >/dev/null
left=$(while IFS= read -r file; do [ ! -f "$file" ] || echo "$file"; done <<<"$files")
[ -z "$left" ] || { echo "package: apt remove left: $left" >&2; exit 1; }
echo "package: removed; none of its files is left" >&2
