#!/usr/bin/env bash
# The installed man page, as man renders it: the lines that a reader copies
# come out as they must be typed.
. "$(dirname "$0")/../command-lib.sh"
# shellcheck disable=SC2034 # for the checks
page="$work/installed/share/man/man1/vidcodecs.1"

# The lines as rendered, without their indentation, which man's versions
# set apart differently.
test_expect_success 'it renders without a warning' '
  MANWIDTH=80 man --warnings -l "$page" 2>"$work/warnings.txt" | sed "s/^ *//" >"$work/page.txt"
  [ ! -s "$work/warnings.txt" ] || fail "man warns: $(cat "$work/warnings.txt")"
  grep -q "vidcodecs - list the video codecs of a Wine prefix" "$work/page.txt" || fail "no NAME line"
'
test_expect_success 'the examples are commands as typed' '
  grep -qxF "vidcodecs | awk -v RS='"'"'\\r\\n'"'"' -F '"'"'\\t'"'"' '"'"'\$1 == \"DMO\" && \$2 == 0'"'"'" "$work/page.txt" ||
    fail "not the awk example: $(grep awk "$work/page.txt")"
  grep -qxF "rm ~/.wine/.update-timestamp && wine wineboot" "$work/page.txt" ||
    fail "not the steps that add the 32-bit files"
'
test_expect_success 'FILES names both programs' '
  grep -qxF "LIBDIR/vidcodecs/vidcodecs.exe, LIBDIR/vidcodecs/vidcodecs32.exe" "$work/page.txt" ||
    fail "not the programs'"'"' line: $(grep LIBDIR "$work/page.txt")"
'
test_done
