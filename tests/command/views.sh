#!/usr/bin/env bash
# The views of a 64-bit prefix: each is the program's own report, whether
# the prefix is given by absolute or relative path.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

test_expect_success 'a codec of the 64-bit view alone' '
  warm "vcm vidc.BOTH vcmfix.dll"
  grep -q "Fixture both modes" "$work/direct.txt" && ! grep -q "Fixture both modes" "$work/direct32.txt" ||
    fail "the fixture codec is not in the 64-bit view alone"
'
test_expect_success 'the prefix'"'"'s own view is the 64-bit one' '
  listed "$work/direct.txt"
  listed "$work/direct.txt" --64
'
test_expect_success '--32 lists the 32-bit view' '
  listed "$work/direct32.txt" --32
  listed "$work/direct32.txt" --32 --32
'
test_expect_success 'a relative WINEPREFIX is taken from the current directory' '
  given="user prefix" listed "$work/direct.txt"
'
test_done
