#!/usr/bin/env bash
# A 64-bit prefix made before Wine could run 32-bit programs has an empty
# syswow64: its 32-bit view is refused, saying how to add Wine's 32-bit
# files; its 64-bit view is listed.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

test_expect_success 'a prefix without Wine'"'"'s 32-bit files' '
  warm
  # The clone'"'"'s own link goes, not the template'"'"'s file.
  vc_remove "$prefix/drive_c/windows/syswow64/kernel32.dll"
'
test_expect_success 'its 32-bit view is refused with the steps that add them' '
  refused 1 "the Wine prefix $prefix lacks Wine'"'"'s 32-bit files (drive_c/windows/syswow64 has no kernel32.dll)" --32
  quoted=$(printf "%q" "$prefix")
  grep -qF "rm $quoted/.update-timestamp && WINEPREFIX=$quoted wine wineboot; then vidcodecs --32 again." "$work/err.txt" ||
    fail "not the steps: $(cat "$work/err.txt")"
'
test_expect_success 'with a Wine program running there, the steps say to end it first' '
  start_user_program
  test_when_finished "end_user_program"
  refused 1 "Wine programs run in the prefix now, and wineboot does nothing while they do: end them first" --32
  grep -qF "$(vc_wineserver "$prefix") -k ends them all" "$work/err.txt" || fail "not the server: $(cat "$work/err.txt")"
'
test_expect_success 'its 64-bit view is listed' '
  listed "$work/direct.txt"
'
test_done
