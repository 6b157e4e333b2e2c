#!/usr/bin/env bash
# A 32-bit-only prefix (WINEARCH=win32): its one view, and --64 refused.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

test_expect_success WIN32 'a 32-bit-only prefix lists its one view' '
  WIN32=1 warm
  listed "$work/direct32.txt"
  listed "$work/direct32.txt" --32
'
test_expect_success WIN32 '--64 is refused there' '
  refused 1 "$prefix is a 32-bit-only Wine prefix (WINEARCH=win32), where 64-bit programs cannot run" --64
'
test_done
