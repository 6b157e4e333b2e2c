#!/usr/bin/env bash
# Signals at any moment of a run, most of them held by a codec that hangs:
# Ctrl-C, a hang-up, SIGTERM, to the command or to its process group,
# whatever the starting shell did with SIGINT, while it waits for the
# prefix's lock, and as it waits, its report whole, for its server to end:
# the command ends by that signal, with the report so far written, and
# leaves nothing of its own running. Killed outright, it leaves no program
# running for good either.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

# interrupted SIGNAL STATUS [group [COMMAND...]]: a run in a session of its
# own, as from a terminal (started through COMMAND), once its report so far
# is out, gets SIGNAL (to its process group with "group"), and ends with
# STATUS, its report so far written. (setsid runs the command in its own
# process: this shell's job leads no group.)
interrupted() {
  local signal=$1 want=$2 to=${3:-} folder
  shift 3 || shift $#
  in_background "$work/out.txt" "$work/err.txt" setsid "$@" "$vidcodecs"
  run=$job
  wait_for "$work/out.txt" "$so_far" "$run" "$work/err.txt"
  folder=$(run_folder)
  [ -n "$folder" ] && [ -d "$folder" ] || fail "no directory of the run's found: '$folder'"
  if [ "$to" = group ]; then kill -s "$signal" -- -"$run"; else kill -s "$signal" "$run"; fi
  ended "$run"
  [ "$status" = "$want" ] || fail "after SIG$signal, status $status, not $want: $(cat "$work/err.txt")"
  [ "$(cat "$work/out.txt")" = "$so_far" ] || fail "after SIG$signal the report so far is not there: $(od -c "$work/out.txt" | head)"
  left_nothing "$folder" ${user_program:+programs}
}
test_expect_success 'a prefix whose listing hangs after its first line' '
  held
'
test_expect_success 'Ctrl-C to the group, where no server ran: status 130' '
  interrupted INT 130 group
  ! server_runs || fail "the Wine server that the command started still runs"
'
test_expect_success 'SIGINT ignored by the shell that started it (a script'"'"'s background job): Ctrl-C changes nothing, SIGTERM ends it' '
  in_background "$work/out.txt" "$work/err.txt" setsid env --ignore-signal=INT "$vidcodecs"
  run=$job
  wait_for "$work/out.txt" "$so_far" "$run" "$work/err.txt"
  # An ignored signal is dropped as it is sent: once kill returns, it is gone.
  kill -s INT -- -"$run"
  vc_alive "$run" || fail "the command ended on a SIGINT that its caller ignored"
  [ -n "$(own_programs)" ] || fail "the listing ended on a SIGINT that the caller ignored"
  kill -s TERM "$run"
  ended "$run"
  [ "$status" = 143 ] || fail "after SIGTERM, status $status, not 143: $(cat "$work/err.txt")"
  left_nothing ""
'
test_expect_success 'SIGINT to the command alone' '
  interrupted INT 130 pid
'
test_expect_success 'a hang-up: status 129' '
  interrupted HUP 129 pid
'
test_expect_success 'SIGTERM while a program of the user'"'"'s runs: that program and its server keep running' '
  start_user_program
  test_when_finished "end_user_program"
  interrupted TERM 143 pid
  server_runs || fail "the user'"'"'s server was ended"
'
test_expect_success 'SIGINT while it waits for the lock' '
  in_background "$work/first.txt" "$work/first-err.txt" "$vidcodecs"
  first=$job
  test_when_finished "kill -TERM $first; ended $first"
  wait_for "$work/first.txt" "$so_far" "$first" "$work/first-err.txt"
  in_background "$work/out.txt" "$work/err.txt" "$vidcodecs"
  second=$job
  waits() { grep -qs "waiting for it to end" "$work/err.txt" || ! vc_running "$second"; }
  vc_wait "$bound" waits
  grep -qxF "vidcodecs: another run is using the Wine prefix $prefix; waiting for it to end..." "$work/err.txt" ||
    fail "not the lock'"'"'s message: $(cat "$work/err.txt")"
  kill -INT "$second"
  ended "$second"
  [ "$status" = 130 ] || fail "status $status, not 130: $(cat "$work/err.txt")"
  [ ! -s "$work/out.txt" ] || fail "the second run listed: $(cat "$work/out.txt")"
'
test_expect_success 'killed outright (SIGKILL): the program does not run on, and its directory goes' '
  in_background "$work/out.txt" "$work/err.txt" "$vidcodecs"
  run=$job
  wait_for "$work/out.txt" "$so_far" "$run" "$work/err.txt"
  folder=$(run_folder)
  kill -KILL "$run"
  ended "$run"
  [ "$status" = 137 ] || fail "status $status"
  left_nothing "$folder"
'
test_expect_success 'a signal as the run starts Wine'"'"'s server: the server that it started ends' '
  # Cut short as it begins, the held cmd.exe leaves a server that no program
  # ever joins, or a wineboot --init that waits for good, which holds the
  # server: either would keep running. SIGKILL leaves them to the guard.
  for signal in TERM INT HUP KILL; do
    vc_prefix_stop "$prefix"
    in_background "$work/out.txt" "$work/err.txt" setsid "$vidcodecs"
    run=$job
    started() { server_pid >/dev/null || ! vc_running "$run"; }
    vc_wait "$bound" started
    kill -s "$signal" "$run"
    ended "$run"
    [ "$status" = $((128 + $(kill -l "$signal"))) ] || fail "after SIG$signal, status $status: $(cat "$work/err.txt")"
    no_server() { ! server_runs; }
    vc_wait "$bound" no_server || fail "after SIG$signal, the server that the run started still runs"
    left_nothing ""
  done
'
test_expect_success 'SIGKILL to the group of a run in a session of its own: nothing of it runs on, its directory goes' '
  in_background "$work/out.txt" "$work/err.txt" setsid "$vidcodecs"
  run=$job
  wait_for "$work/out.txt" "$so_far" "$run" "$work/err.txt"
  folder=$(run_folder)
  [ -n "$folder" ] && [ -d "$folder" ] || fail "no directory of the run'"'"'s found: '"'"'$folder'"'"'"
  kill -KILL -- -"$run"
  ended "$run"
  [ "$status" = 137 ] || fail "status $status"
  left_nothing "$folder"
  # With its programs gone, the server that the run started ends by itself.
  no_server() { ! server_runs; }
  vc_wait "$bound" no_server || fail "the Wine server that the run started still runs"
'
test_expect_success 'SIGHUP ignored by the caller (nohup): the whole report, status 0' '
  warm "clean" "vcm vidc.BOTH vcmfix.dll" "vcm vidc.SLOW vcmfix.dll"
  in_background "$work/out.txt" "$work/err.txt" setsid nohup "$vidcodecs"
  run=$job
  wait_for "$work/out.txt" "$(printf "VCM\t1\tFixture both modes")" "$run" "$work/err.txt"
  kill -s HUP -- -"$run"
  ended "$run"
  [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
  cmp -s "$work/out.txt" "$work/direct.txt" || fail "not the whole report:$(diff "$work/direct.txt" "$work/out.txt")"
'
test_expect_success 'SIGINT to the command alone, its report whole, as it waits for its server to end' '
  # Its last steps: it ends its hold, then waits for the server that it
  # started to end by itself, pausing between looks. A signal that comes in
  # a pause must end the run and the command by it all the same. Ten runs:
  # most, not all, of the signals come in a pause.
  # Each run starts a server: on a busy machine Wine now and then ends the
  # program as it starts, which the command says; a run so lost (two at
  # most) is not counted.
  warm "clean" "vcm vidc.BOTH vcmfix.dll"
  lost=0
  for try in 1 2 3 4 5 6 7 8 9 10; do
    vc_prefix_stop "$prefix"
    in_background "$work/out.txt" "$work/err.txt" "$vidcodecs"
    run=$job
    whole() { begins "$work/out.txt" "$(cat "$work/direct.txt")" || ! vc_running "$run"; }
    vc_wait "$bound" whole || true
    if [ "$lost" -lt 2 ] && ! vc_running "$run" && [ ! -s "$work/out.txt" ] &&
      grep -qF "Wine ended the program with status 1 before it wrote anything" "$work/err.txt"; then
      ended "$run"
      lost=$((lost + 1))
      echo "RETRY: run $try: $(cat "$work/err.txt")"
      continue
    fi
    wait_for "$work/out.txt" "$(cat "$work/direct.txt")" "$run" "$work/err.txt"
    # Where it has ended already, the signal comes too late to count.
    vc_alive "$run" || { ended "$run"; continue; }
    folder=$(run_folder)
    kill -INT "$run"
    ended "$run"
    [ "$status" = 130 ] || fail "run $try: status $status, not 130: $(cat "$work/err.txt")"
    cmp -s "$work/out.txt" "$work/direct.txt" || fail "run $try: not the whole report: $(od -c "$work/out.txt" | head)"
    left_nothing "$folder"
  done
'
test_done
