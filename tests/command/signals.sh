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
  wait_for "$work/out.txt" "$so_far" run "$work/err.txt"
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
  wait_for "$work/out.txt" "$so_far" run "$work/err.txt"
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
  wait_for "$work/first.txt" "$so_far" first "$work/first-err.txt"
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
  wait_for "$work/out.txt" "$so_far" run "$work/err.txt"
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
    [ ! -s "$work/err.txt" ] || fail "after SIG$signal, it said: $(cat "$work/err.txt")"
    no_server() { ! server_runs; }
    vc_wait "$bound" no_server || fail "after SIG$signal, the server that the run started still runs"
    left_nothing ""
  done
'
test_expect_success 'a signal as the run starts its first Wine process: ended at once, saying nothing' '
  # What the signal cuts short as it starts ends as a zombie of the
  # command'"'"'s, which it collects as it ends the rest.
  for try in 1 2 3 4 5 6; do
    vc_prefix_stop "$prefix"
    in_background "$work/out.txt" "$work/err.txt" setsid "$vidcodecs"
    run=$job
    first() { [ -n "$(own_processes)" ] || ! vc_running "$run"; }
    vc_wait "$bound" first
    kill -s INT "$run" 2>/dev/null || true
    ended "$run"
    [ "$status" = 130 ] || fail "run $try: status $status: $(cat "$work/err.txt")"
    [ ! -s "$work/err.txt" ] || fail "run $try: it said: $(cat "$work/err.txt")"
    left_nothing ""
  done
'
test_expect_success 'a listing that ignores SIGTERM: SIGKILL after the grace, the report so far written' '
  mkdir -p "$work/bin"
  printf "#!/bin/sh\ncase \"\$*\" in *vidcodecs.exe) trap \"\" TERM; printf \"VCM\\\\t1\\\\tStub\\\\tSTUB\\\\r\\\\n\"; exec sleep 3007 ;; esac\nexec %s \"\$@\"\n" \
    "$VC_WINE" >"$work/bin/deaf"
  chmod +x "$work/bin/deaf"
  with=(WINE="$work/bin/deaf")
  in_background "$work/out.txt" "$work/err.txt" "$vidcodecs"
  run=$job
  wait_for "$work/out.txt" "$(printf "VCM\t1\tStub\tSTUB")" run "$work/err.txt"
  kill -INT "$run"
  ended "$run"
  [ "$status" = 130 ] || fail "status $status: $(cat "$work/err.txt")"
  left=$(still_running "^sleep 3007$")
  [ -z "$left" ] || fail "the listing still runs:$left"
'
test_expect_success 'descriptors of the caller beyond the standard three reach none of the run'"'"'s processes' '
  held
  : >"$work/fd3.txt"
  (exec 3>"$work/fd3.txt"; as_user "$vidcodecs") >"$work/out.txt" 2>"$work/err.txt" &
  run=$!
  test_when_finished "kill -KILL $run 2>/dev/null || true"
  wait_for "$work/out.txt" "$so_far" run "$work/err.txt"
  for pid in $(own_processes); do
    ! find "/proc/$pid/fd" -lname "$work/fd3.txt" 2>/dev/null | grep -q . ||
      fail "$pid ($(tr "\0" " " <"/proc/$pid/cmdline")) holds the caller'"'"'s descriptor"
  done
  kill -TERM "$run"
  ended "$run"
  [ "$status" = 143 ] || fail "status $status: $(cat "$work/err.txt")"
'
test_expect_success 'SIGKILL to the group of a run in a session of its own: nothing of it runs on, its directory goes' '
  in_background "$work/out.txt" "$work/err.txt" setsid "$vidcodecs"
  run=$job
  wait_for "$work/out.txt" "$so_far" run "$work/err.txt"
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
test_expect_success 'the server that a run starts becomes the command'"'"'s child, which it collects' '
  vc_prefix_stop "$prefix"
  in_background "$work/out.txt" "$work/err.txt" "$vidcodecs"
  run=$job
  wait_for "$work/out.txt" "$so_far" run "$work/err.txt"
  server=$(server_pid) || fail "no Wine server found for the prefix"
  parent=$(awk "/^PPid:/ { print \$2 }" "/proc/$server/status")
  [ "$parent" = "$run" ] || fail "the server'"'"'s parent is $parent ($(tr "\0" " " <"/proc/$parent/cmdline" 2>/dev/null)), not the command $run"
  kill -TERM "$run"
  ended "$run"
  [ "$status" = 143 ] || fail "status $status: $(cat "$work/err.txt")"
  left_nothing ""
'
test_expect_success 'SIGKILL to the command and its guard at once (a harness that kills by pid): the listing does not run on' '
  in_background "$work/out.txt" "$work/err.txt" "$vidcodecs"
  run=$job
  wait_for "$work/out.txt" "$so_far" run "$work/err.txt"
  folder=$(run_folder)
  # Nothing is left to remove the run'"'"'s directory.
  test_when_finished "rm -rf \"$folder\""
  guard=""
  for child in $(cat /proc/"$run"/task/*/children); do
    [ "$(readlink "/proc/$child/exe")" != "$(readlink -f "$vidcodecs")" ] || guard=$child
  done
  [ -n "$guard" ] || fail "no guard found among the command'"'"'s children"
  kill -KILL "$run" "$guard"
  ended "$run"
  [ "$status" = 137 ] || fail "status $status"
  left_nothing ""
'
test_expect_success 'too few open files for Wine (ulimit -n 20): what it waits for is said, and a signal ends it' '
  # Wine'"'"'s server can then spin and its first program wait for good, or
  # Wine can fail in its own words: either way the run says so.
  vc_prefix_stop "$prefix"
  in_background "$work/out.txt" "$work/err.txt" bash -c "ulimit -n 20 && exec \"\$0\"" "$vidcodecs"
  run=$job
  # Its first words may come as it ends: only the wait'"'"'s own, or its end,
  # tells which way it went.
  said() { grep -qs "waiting for Wine to start cmd.exe" "$work/err.txt" || ! vc_running "$run"; }
  vc_wait "$bound" said || true
  if vc_running "$run"; then
    grep -qF "vidcodecs: waiting for Wine to start cmd.exe in $prefix: it has not in 5 seconds" "$work/err.txt" ||
      fail "not what it waits for: $(cat "$work/err.txt")"
    grep -qF "The limit on open files is 20 (ulimit -n)" "$work/err.txt" || fail "not the limit: $(cat "$work/err.txt")"
    kill -TERM "$run"
    ended "$run"
    [ "$status" = 143 ] || fail "status $status: $(cat "$work/err.txt")"
  else
    # Wine 10'"'"'s server crashes at once there ("wineserver crashed").
    ended "$run"
    [ "$status" = 1 ] || fail "status $status: $(cat "$work/err.txt")"
    grep -qF "The limit on open files is 20 (ulimit -n)" "$work/err.txt" || fail "not the limit: $(cat "$work/err.txt")"
  fi
  left_nothing ""
'
test_expect_success 'SIGHUP ignored by the caller (nohup): the whole report, status 0' '
  warm "clean" "vcm vidc.BOTH vcmfix.dll" "vcm vidc.SLOW vcmfix.dll"
  in_background "$work/out.txt" "$work/err.txt" setsid nohup "$vidcodecs"
  run=$job
  wait_for "$work/out.txt" "$(printf "VCM\t1\tFixture both modes")" run "$work/err.txt"
  kill -s HUP -- -"$run"
  ended "$run"
  [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
  cmp -s "$work/out.txt" "$work/direct.txt" || fail "not the whole report:$(diff "$work/direct.txt" "$work/out.txt")"
'
# last_moments [kept]: ten runs, each stopped (SIGSTOP) as soon as its
# report is whole, in its last moments, then sent SIGINT and let go: each
# that was still running then must end by SIGINT, its report whole. With
# "kept", the user keeps the server (wineserver -p), and a run's end takes
# a few milliseconds; else each run starts its own, and waits for its end.
# The report comes through a FIFO, read to its last byte by head, which
# returns the moment that byte comes: no look at a file could catch a
# quick end on a busy machine.
last_moments() {
  local try counted=0 lost=0 state
  rm -f "$work/report"
  mkfifo "$work/report"
  for try in 1 2 3 4 5 6 7 8 9 10; do
    [ "${1:-}" = kept ] || vc_prefix_stop "$prefix"
    : >"$work/err.txt"
    as_user "$vidcodecs" >"$work/report" 2>"$work/err.txt" &
    run=$!
    test_when_finished "kill -KILL $run 2>/dev/null || true"
    # Held open until the run has ended: a reader that goes ends the run.
    exec 5<"$work/report"
    head -c "$(wc -c <"$work/direct.txt")" <&5 >"$work/out.txt"
    state=""
    if kill -STOP "$run" 2>/dev/null; then
      # Stopped (T), or ended first (Z, or gone).
      halted() { state=$(cut -d" " -f3 "/proc/$run/stat" 2>/dev/null); [ "$state" != R ] && [ "$state" != S ] && [ "$state" != D ]; }
      vc_wait "$bound" halted || true
    fi
    if [ "$state" = T ]; then
      folder=$(run_folder)
      kill -INT "$run"
      kill -CONT "$run"
      ended "$run"
      [ "$status" = 130 ] || fail "run $try: status $status, not 130: $(cat "$work/err.txt")"
      # What the run started in a kept server lives on with it.
      left_nothing "$folder" ${1:+programs}
      counted=$((counted + 1))
    else
      # It had ended: too late to count. On a busy machine Wine now and then
      # ends the program as it starts, which the command says (two at most).
      kill -CONT "$run" 2>/dev/null || true
      ended "$run"
      if [ "$status" = 1 ] && [ "$lost" -lt 2 ] && [ ! -s "$work/out.txt" ] &&
        grep -qF "Wine ended the program with status 1 before it wrote anything" "$work/err.txt"; then
        lost=$((lost + 1))
        echo "RETRY: run $try: $(cat "$work/err.txt")"
        exec 5<&-
        continue
      fi
      [ "$status" = 0 ] || fail "run $try: status $status: $(cat "$work/err.txt")"
    fi
    exec 5<&-
    cmp -s "$work/out.txt" "$work/direct.txt" || fail "run $try: not the whole report: $(od -c "$work/out.txt" | head)"
  done
  echo "# $counted of 10 runs stopped in their last moments"
  [ "$counted" -gt 0 ] || fail "no run was stopped before its end"
}
test_expect_success 'a signal in the last moments of a run, its report whole, as it waits for its server to end' '
  warm "clean" "vcm vidc.BOTH vcmfix.dll"
  last_moments
'
test_expect_success 'a signal in the last moments of a run, where the user keeps the server' '
  vc_prefix_stop "$prefix"
  vc_prefix_hold "$prefix"
  test_when_finished "vc_prefix_stop \"\$prefix\""
  last_moments kept
'
test_done
