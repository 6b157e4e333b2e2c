#!/usr/bin/env bash
# package.sh [check]: builds the Debian package of the vidcodecs command,
# build/vidcodecs_VERSION_all.deb, with dpkg-buildpackage, from a copy of
# the tree (dpkg-buildpackage writes beside the tree it builds, and into its
# debian/ folder), and runs lintian on it: any error or warning fails.
# Installs what it needs first (Build-Depends, dpkg-dev, lintian), with
# apt-get, through sudo when not root.
#
# With check (as root, on a system of its own: it installs and removes the
# package, and adds a user): installs the package with apt, which pulls in
# the Wine it needs; then, as a new normal user, makes a fresh ~/.wine with
# wine wineboot -i and runs vidcodecs there, whose report must be the stock
# report that the suite knows for this Wine (tests/cases/run.cases, case
# stock), and vidcodecs --32; then removes the package, which must leave
# none of its files.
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
deb=$(cd "$work" && ls vidcodecs_*_all.deb)
cp "$work/$deb" "$root/build/$deb"
echo "package: build/$deb" >&2
echo "package: lintian" >&2
lintian --fail-on error,warning --display-info "$root/build/$deb" >&2 ||
  { echo "package: lintian found errors or warnings" >&2; exit 1; }
dpkg-deb -f "$root/build/$deb" Depends >&2
[ "$check" = check ] || exit 0

# The package as a user installs and runs it.
[ "$(id -u)" -eq 0 ] || { echo "package: check needs root" >&2; exit 1; }
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq "$root/build/$deb" >/dev/null
# The Wine that the package pulled in.
vc_find_wine debian
files=$(dpkg -L vidcodecs)
user=vidcodecs-package
id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
as_user() {
  runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C LC_ALL=C \
    WINEDEBUG=-all WINEPREFIX="$home/.wine" "$@"
}
echo "package: as $user: wine wineboot -i, then vidcodecs" >&2
as_user env -u WINEPREFIX bash -c 'cd && wine wineboot -i' >"$work/wineboot.txt" 2>&1 || { cat "$work/wineboot.txt" >&2; exit 1; }
# The first run's server lives on for a few seconds: vidcodecs joins it.
as_user env -u WINEPREFIX bash -c 'cd && vidcodecs' >"$work/report.txt" 2>"$work/err.txt" ||
  { cat "$work/err.txt" >&2; echo "package: vidcodecs failed" >&2; exit 1; }
bash "$root/tests/run-case.sh" --expect "$root/tests/cases/run.cases" stock >"$work/stock.txt"
# Right after wineboot, the command may say that it waits for the registry.
said=$(grep -v '^vidcodecs: Wine has not yet written the registry of the prefix .*; waiting for it\.\.\.$' "$work/err.txt" || true)
if ! cmp -s "$work/report.txt" "$work/stock.txt" || [ -n "$said" ]; then
  echo "package: vidcodecs did not give this Wine's stock report:" >&2
  diff "$work/stock.txt" "$work/report.txt" >&2 || true
  cat "$work/err.txt" >&2
  exit 1
fi
echo "package: vidcodecs gave $(wc -l <"$work/report.txt") lines, the stock report of $("$VC_WINE" --version)" >&2
# The 32-bit view: the same stock report where Wine runs 32-bit programs
# here (wine32:i386 under Debian 12's and 13's packaging, which the package
# does not pull in); else a refusal that names that package.
status=0
as_user env -u WINEPREFIX bash -c 'cd && vidcodecs --32' >"$work/report32.txt" 2>"$work/err32.txt" || status=$?
if [ -x "$VC_WINE32_NEEDS" ]; then
  cmp -s "$work/report32.txt" "$work/stock.txt" && [ "$status" = 0 ] ||
    { cat "$work/err32.txt" >&2; echo "package: vidcodecs --32 did not give the stock report" >&2; exit 1; }
  echo "package: vidcodecs --32 gave the same stock report" >&2
else
  [ "$status" = 1 ] && grep -qF 'wine32:i386' "$work/err32.txt" ||
    { cat "$work/err32.txt" >&2; echo "package: vidcodecs --32 without wine32 did not refuse, naming it" >&2; exit 1; }
  echo "package: vidcodecs --32 refused, as wine32:i386 is not installed: $(cat "$work/err32.txt")" >&2
fi
DEBIAN_FRONTEND=noninteractive "${apt[@]}" remove -y -qq vidcodecs >/dev/null
left=$(while IFS= read -r file; do [ ! -f "$file" ] || echo "$file"; done <<<"$files")
[ -z "$left" ] || { echo "package: apt remove left: $left" >&2; exit 1; }
as_user "$VC_WINESERVER" -w || true
userdel -r "$user" 2>/dev/null || true
echo "package: removed; none of its files is left" >&2
