#!/usr/bin/env bash
# Runs on one prefix take turns: a run held by a codec slow to open, and a
# run of the other program started while it runs, each give their program's
# whole report, the second one's beginning only once the first one's was
# whole.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

test_expect_success 'a prefix with a codec slow to open' '
  warm "vcm vidc.SLOW vcmfix.dll"
  grep -q "Fixture slow to open" "$work/direct.txt" || fail "the slow codec is not in the program'"'"'s report"
'
test_expect_success 'two runs take turns' '
  in_background "$work/first.txt" "$work/first-err.txt" "$vidcodecs"
  first=$job
  wait_for "$work/first.txt" "$(printf "VCM\t1\tFixture slow")" first "$work/first-err.txt"
  # The second run'"'"'s first byte of report is read alone (dd reads one
  # byte), and at that moment the first run'"'"'s report must be whole.
  (as_user timeout "$bound" "$vidcodecs" --32) 2>"$work/err.txt" |
    { dd bs=1 count=1 2>/dev/null; cmp -s "$work/first.txt" "$work/direct.txt" && : >"$work/first-was-whole"; cat; } \
      >"$work/out.txt"
  status=${PIPESTATUS[0]}
  [ "$status" = 0 ] || fail "the second run'"'"'s status is $status: $(cat "$work/err.txt")"
  [ -e "$work/first-was-whole" ] || fail "the second run'"'"'s report began before the first one'"'"'s was whole"
  ended "$first"
  [ "$status" = 0 ] || fail "the first run'"'"'s status is $status: $(cat "$work/first-err.txt")"
  cmp -s "$work/first.txt" "$work/direct.txt" ||
    fail "the first run'"'"'s report is not the program'"'"'s whole report:$(diff "$work/direct.txt" "$work/first.txt")"
  cmp -s "$work/out.txt" "$work/direct32.txt" ||
    fail "the second run'"'"'s report is not the 32-bit program'"'"'s:$(diff "$work/direct32.txt" "$work/out.txt")"
'
test_done
