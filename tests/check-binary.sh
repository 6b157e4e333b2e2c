#!/usr/bin/env bash
# check-binary.sh EXE 64|32: a GUI program for x86-64 (PE32+) or for x86
# (PE32) with a WinMain entry (as its link map, EXE's name with .map, shows)
# that imports only DLLs that ship with Windows, and carries no symbol table
# or debug sections.
set -u
exe=$1 bits=$2
if [ "$bits" = 64 ]; then
  objdump=x86_64-w64-mingw32-objdump arch='i386:x86-64' magic='020b[[:space:]]+\(PE32\+\)'
else
  objdump=i686-w64-mingw32-objdump arch='i386' magic='010b[[:space:]]+\(PE32\)'
fi
headers=$($objdump -p "$exe") || exit 1
status=0
fail() { echo "FAIL: $exe: $*" >&2; status=1; }

$objdump -f "$exe" | grep -qx "architecture: $arch, flags 0x[0-9a-f]*:" || fail "not for $arch"
grep -qE "^Magic[[:space:]]+$magic" <<<"$headers" || fail "not $bits-bit"
grep -qE '^Subsystem[[:space:]]+00000002[[:space:]]+\(Windows GUI\)' <<<"$headers" || fail "not the GUI subsystem"
grep -qE '^ +0x[0-9a-f]+ +_?WinMain(@16)?$' "${exe%.exe}.map" || fail "no WinMain in the link map"
$objdump -t "$exe" | grep -qx 'no symbols' || fail "it carries a symbol table"
! $objdump -h "$exe" | grep -qE ' \.(debug|zdebug)' || fail "it carries debug sections"

windows_dlls="kernel32.dll user32.dll advapi32.dll msvcrt.dll ole32.dll oleaut32.dll msvfw32.dll msdmo.dll"
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]')
[ -n "$imports" ] || fail "no imports found"
for dll in $imports; do
  case " $windows_dlls " in
    *" $dll "*) ;;
    *) fail "imports $dll, which does not ship with Windows" ;;
  esac
done
exit $status
