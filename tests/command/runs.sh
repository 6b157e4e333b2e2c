#!/usr/bin/env bash
# What a run leaves and waits for: it writes nothing of its own into the
# prefix, removes its directory, leaves the user's programs and the server
# that the user keeps running, and waits for none of them, whether they ran
# before it or started during it; nor does a server that shuts down as it
# begins cut it short.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

test_expect_success 'a prefix with a codec slow to open' '
  warm "clean" "vcm vidc.BOTH vcmfix.dll" "vcm vidc.SLOW vcmfix.dll"
'
test_expect_success 'nothing of its own in the prefix, nor in the user'"'"'s runtime directory' '
  before=$(cd "$prefix" && find . -printf "%p %y\n" | sort)
  mkdir -m 0700 "$work/xdg"
  with=(XDG_RUNTIME_DIR="$work/xdg"); given="user prefix" listed "$work/direct.txt"
  vc_prefix_stop "$prefix"
  after=$(cd "$prefix" && find . -printf "%p %y\n" | sort)
  [ "$after" = "$before" ] || fail "the command left in the prefix: $(diff <(echo "$before") <(echo "$after"))"
  left=$(cd "$work/xdg" && ls -A)
  [ -z "$left" ] || fail "the command left in the runtime directory: $left"
'
test_expect_success 'a program of the user'"'"'s that runs through the run keeps running' '
  start_user_program
  test_when_finished "end_user_program"
  listed "$work/direct.txt"
'
test_expect_success 'a program of the user'"'"'s started during the run: not waited for, left running' '
  # The server that the run starts: none runs before it (that of the check
  # above shuts down, which a check below sees to).
  vc_prefix_stop "$prefix"
  in_background "$work/out.txt" "$work/err.txt" "$vidcodecs"
  run=$job
  wait_for "$work/out.txt" "$(printf "VCM\t1\tFixture both modes")" run "$work/err.txt"
  start_user_program
  test_when_finished "end_user_program"
  # It would wait for the program for good, were it to: only the end of the
  # user'"'"'s program would end its wait, or its bound, which it would report.
  ended "$run"
  [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
  [ ! -s "$work/err.txt" ] || fail "it wrote on standard error: $(cat "$work/err.txt")"
  cmp -s "$work/out.txt" "$work/direct.txt" || fail "not the whole report:$(diff "$work/direct.txt" "$work/out.txt")"
  vc_running "$user_program" || fail "the user'"'"'s program was ended"
'
test_expect_success 'a run that begins as the server of the user'"'"'s last program shuts down' '
  start_user_program
  server=$(server_pid) || fail "no Wine server found for the prefix"
  end_user_program
  # The server goes on serving for a moment after the last program; then it
  # takes no new one and ends its own. The run must neither fail for it nor
  # be cut short by it.
  seen=""
  down_or_gone() { shutting_down "$server" && seen=1; [ -n "$seen" ] || [ ! -d "/proc/$server" ]; }
  vc_wait "$bound" down_or_gone || true
  [ -n "$seen" ] || fail "the server was not seen shutting down"
  listed "$work/direct.txt"
'
test_expect_success 'a server that the user keeps (wineserver -p): not waited for, left running' '
  # Started as from the user'"'"'s shell: by no program of the run.
  vc_prefix_stop "$prefix"
  vc_prefix_hold "$prefix"
  test_when_finished "vc_prefix_stop \"\$prefix\""
  listed "$work/direct.txt"
  server_runs || fail "the user'"'"'s server was ended"
  # Wine'"'"'s services, which the run'"'"'s first program started there, serve
  # the user'"'"'s later programs too, and run on with the server.
  services=$(for pid in $(vc_prefix_processes "$prefix"); do
    tr "\0" "\n" <"/proc/$pid/cmdline" 2>/dev/null | head -n 1; done | grep -ci "services\.exe$" || true)
  [ "$services" -gt 0 ] || fail "Wine'"'"'s services in the user'"'"'s server were ended with the run"
'
test_expect_success 'a Wine program that a WINE script starts beside the run holds the run'"'"'s server: ended with the run' '
  vc_prefix_stop "$prefix"
  rm -f "$work/holder"
  mkfifo "$work/holder"
  # Its input never ends: the check holds the FIFO open.
  exec 4<>"$work/holder"
  test_when_finished "exec 4>&-"
  mkdir -p "$work/bin"
  cat >"$work/bin/beside" <<EOF
#!/bin/sh
case "\$*" in *vidcodecs.exe) $VC_WINE '"'"'C:\\windows\\system32\\cmd.exe'"'"' /q /k rem <"$work/holder" >/dev/null 2>&1 & ;; esac
exec $VC_WINE "\$@"
EOF
  chmod +x "$work/bin/beside"
  with=(WINE="$work/bin/beside"); listed "$work/direct.txt"
  left_nothing ""
  ! server_runs || fail "the server that the run started still runs"
'
test_expect_success 'what a WINE script leaves running goes with the run, where a program of the user'"'"'s keeps the server' '
  start_user_program
  test_when_finished "end_user_program"
  printf "#!/bin/sh\nsleep 3002 &\nsleep 3003 &\nexec %s \"\$@\"\n" "$VC_WINE" >"$work/bin/two"
  chmod +x "$work/bin/two"
  with=(WINE="$work/bin/two"); listed "$work/direct.txt"
  left=$(still_running "^sleep 300[23]$")
  [ -z "$left" ] || fail "the script'"'"'s sleeps still run:$left"
'
test_expect_success 'TMPDIR set (Debian'"'"'s libpam-tmpdir sets it at every login)' '
  mkdir -m 0700 "$work/tmp"
  with=(TMPDIR="$work/tmp"); listed "$work/direct.txt"
  with=(TMPDIR="$work/tmp"); listed "$work/direct32.txt" --32
  left=$(cd "$work/tmp" && ls -A | grep "^vidcodecs\." || true)
  [ -z "$left" ] || fail "the command left in TMPDIR: $left"
'
test_expect_success 'TMPDIR set but empty: taken as unset, as Wine takes it' '
  with=(TMPDIR=); listed "$work/direct.txt"
'
test_done
