#!/usr/bin/env bash
# The prefix's server ended by someone else (wineserver -k) while a run is
# held by a codec that hangs: the run fails, saying that its report may be
# cut short, whether the server was the run's own or the user's.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

# ended_under: a run, once its report so far is out, loses its server.
ended_under() {
  in_background "$work/out.txt" "$work/err.txt" "$vidcodecs"
  run=$job
  wait_for "$work/out.txt" "$so_far" run "$work/err.txt"
  vc_prefix_stop "$prefix"
  ended "$run"
  # 1, whatever the listing'"'"'s own status as its server went (0, 1, or
  # SIGQUIT'"'"'s 131).
  [ "$status" = 1 ] || fail "status $status, not 1, for a run whose server was ended under it: $(cat "$work/err.txt")"
  grep -qF "ended while the program ran" "$work/err.txt" && grep -qF "the report may be cut short" "$work/err.txt" ||
    fail "no message that the report may be cut short: $(cat "$work/err.txt")"
}

test_expect_success 'a prefix whose listing hangs after its first line' '
  held
'
test_expect_success 'the server that the run started' '
  ended_under
'
test_expect_success 'the server of a program of the user'"'"'s' '
  start_user_program
  test_when_finished "ended $user_program"
  ended_under
'
test_done
