#!/usr/bin/env bash
# make-template.sh BUILD TEMPLATE [win32]: the prefix that every test clones,
# with the fixture DLLs in its system folders, and a record of its files so
# that the end of the run can show that no test wrote into it. A 64-bit
# prefix gets the 64-bit fixtures in system32 and the 32-bit ones in
# syswow64; a win32 prefix (32-bit programs only) the 32-bit ones in
# system32. Beside each vcmfix.dll, vcmother.dll is the other bitness' build.
# A win32 prefix needs Wine's 32-bit loader; where it is missing, the
# template is skipped (status 77) and TEMPLATE.skipped says why, so that
# its cases are skipped too.
set -eu
build=$1 template=$2 arch=${3:-}
# shellcheck source=../tools/wine.sh
. "$(dirname "$0")/../tools/wine.sh"
vc_remove "$template.skipped" "$template.files" "$template.checked"
mkdir -p "$(dirname "$template")"
vc_need_wine
if [ "$arch" = win32 ] && [ ! -x "$VC_WINE_WIN32" ]; then
  echo "no 32-bit-only prefix: it needs Wine's loader $VC_WINE_WIN32 (package $VC_WINE_WIN32_PACKAGE)," \
    "which is not installed" >"$template.skipped"
  echo "SKIPPED: $(cat "$template.skipped")"
  exit 77
fi
vc_prefix_create "$template" ${arch:+"$arch"}
windows="$template/drive_c/windows"
if [ "$arch" = win32 ]; then
  cp "$build"/x86/fixtures/*.dll "$windows/system32/"
  cp "$build/fixtures/vcmfix.dll" "$windows/system32/vcmother.dll"
else
  cp "$build"/fixtures/*.dll "$windows/system32/"
  cp "$build"/x86/fixtures/*.dll "$windows/syswow64/"
  cp "$build/x86/fixtures/vcmfix.dll" "$windows/system32/vcmother.dll"
  cp "$build/fixtures/vcmfix.dll" "$windows/syswow64/vcmother.dll"
fi
(cd "$template" && find . -type f -printf '%p %s %T@\n' | sort) >"$template.files"
