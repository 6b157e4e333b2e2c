#!/usr/bin/env bash
# WINE names the user's own Wine: a loader in a Wine build's layout, or a
# script that runs one; either way that Wine runs the program, and the
# update guard finds its wine.inf.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

test_expect_success 'a loader of a Wine build'"'"'s layout runs every Wine process of the run' '
  warm "vcm vidc.BOTH vcmfix.dll"
  mkdir -p "$work/my wine/bin" "$work/my wine/share/wine"
  ln -s /usr/share/wine/wine.inf "$work/my wine/share/wine/wine.inf"
  # A stand-in that notes each run and runs the loader, in the layout.
  printf "#!/bin/sh\nprintf \"%%s\\\\n\" \"\$*\" >>\"%s\"\nexec %s \"\$@\"\n" "$work/wine-runs.txt" "$VC_WINE" \
    >"$work/my wine/bin/wine"
  chmod +x "$work/my wine/bin/wine"
  with=(WINE="$work/my wine/bin/wine"); listed "$work/direct.txt"
  grep -qx "$work/installed/bin/../lib/vidcodecs/vidcodecs.exe" "$work/wine-runs.txt" ||
    fail "the program was not run by WINE: $(cat "$work/wine-runs.txt" 2>/dev/null)"
'
test_expect_success 'a script that runs a loader, wherever it lies, is taken for that Wine' '
  mkdir -p "$work/bin"
  printf "#!/bin/sh\nexec %s \"\$@\"\n" "$VC_WINE" >"$work/bin/mywine"
  chmod +x "$work/bin/mywine"
  with=(WINE="$work/bin/mywine"); listed "$work/direct.txt"
  with=(WINE="$work/bin/mywine"); listed "$work/direct32.txt" --32
'
test_expect_success 'the update guard holds for it' '
  own_copy
  printf "%s\r\n" "$(( $(stat -c %Y /usr/share/wine/wine.inf) - 86400 ))" >"$prefix/.update-timestamp"
  with=(WINE="$work/bin/mywine"); refused 1 "and the Wine $work/bin/mywine would update it to its own version"
'
test_done
