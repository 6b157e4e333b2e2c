#!/usr/bin/env bash
# Status 0 only for a report that reached standard output: a full device, a
# closed standard output and a reader that has gone each fail, saying so or
# as the shell's tools do; a codec that crashes the program gives the
# crash's status, and standard output only the report.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

test_expect_success 'a prefix whose listing hangs after its first line' '
  held
'
test_expect_success 'a full device: status 1 and why' '
  status=0
  (as_user timeout "$bound" "$vidcodecs") >/dev/full 2>"$work/err.txt" || status=$?
  [ "$status" = 1 ] || fail "status $status: $(cat "$work/err.txt")"
  [ "$(cat "$work/err.txt")" = "vidcodecs: cannot write the report: No space left on device" ] ||
    fail "not the message: $(cat "$work/err.txt")"
  left_nothing ""
'
test_expect_success 'a closed standard output: status 1 and why, and nothing is run' '
  status=0
  (as_user timeout "$bound" "$vidcodecs") >&- 2>"$work/err.txt" || status=$?
  [ "$status" = 1 ] || fail "status $status: $(cat "$work/err.txt")"
  grep -qxF "vidcodecs: cannot write the report: standard output is closed (Bad file descriptor); nothing was done." \
    "$work/err.txt" || fail "not the message: $(cat "$work/err.txt")"
'
test_expect_success 'a reader that goes as the program writes: stopped, status 141' '
  # A listing that writes a line, then another after a codec slow to open,
  # then hangs for good, held by a codec that the prefix'"'"'s system.ini
  # names, which is listed after the registry'"'"'s.
  prepared "clean" "vcm vidc.BOTH vcmfix.dll" "vcm vidc.SLOW vcmfix.dll"
  sed -i "s/^\[drivers32\]\r\$/&\nvidc.HANG=vcmfix.dll\r/" "$prefix/drive_c/windows/system.ini"
  grep -q "^vidc.HANG=" "$prefix/drive_c/windows/system.ini" || fail "no HANG codec in system.ini"
  # The reader takes one byte and goes.
  (s=0; (as_user timeout "$bound" "$vidcodecs") || s=$?; echo "$s" >"$work/status.txt") 2>"$work/err.txt" |
    dd bs=1 count=1 of="$work/out.txt" 2>/dev/null
  [ "$(cat "$work/out.txt")" = V ] || fail "the reader got $(od -c "$work/out.txt")"
  [ "$(cat "$work/status.txt")" = 141 ] || fail "status $(cat "$work/status.txt"), not SIGPIPE'"'"'s 141"
  [ ! -s "$work/err.txt" ] || fail "it wrote on standard error: $(cat "$work/err.txt")"
  left_nothing ""
'
test_expect_success 'a reader that goes while the program hangs: seen at once, status 141' '
  # The listing writes its first line and hangs for good: nothing but the
  # reader'"'"'s end can end the run.
  held
  (s=0; (as_user timeout "$bound" "$vidcodecs") || s=$?; echo "$s" >"$work/status.txt") 2>"$work/err.txt" |
    head -n 1 >"$work/out.txt"
  [ "$(cat "$work/status.txt")" = 141 ] || fail "status $(cat "$work/status.txt"), not SIGPIPE'"'"'s 141: $(cat "$work/err.txt")"
  [ "$(cat "$work/out.txt")" = "$so_far" ] || fail "the reader got $(od -c "$work/out.txt" | head)"
  [ ! -s "$work/err.txt" ] || fail "it wrote on standard error: $(cat "$work/err.txt")"
  left_nothing ""
'
test_expect_success 'a codec that crashes the program: the report so far, no crash debugger'"'"'s text, the crash'"'"'s status' '
  # Left to Wine'"'"'s own handling, the crash would start Wine'"'"'s debugger,
  # which writes into standard output and makes the status 0 now and then.
  prepared "clean" "vcm vidc.BOTH vcmfix.dll" "vcm vidc.FALT vcmfix.dll"
  vidcodecs
  [ "$status" = 5 ] || fail "status $status, not 5 (0xC0000005'"'"'s low byte): $(cat "$work/err.txt")"
  [ "$(cat "$work/out.txt")" = "$so_far" ] || fail "not the report so far: $(head -c 300 "$work/out.txt" | od -c | head)"
  left_nothing ""
'
test_expect_success 'the same in a prefix that keeps Wine'"'"'s crash debugger, as wineboot -i makes one (the suite'"'"'s have it off)' '
  ordinary="$work/ordinary prefix"
  test_when_finished "vc_prefix_stop \"\$ordinary\"; vc_remove \"\$ordinary\""
  VC_RUNTIME_DIR="$work/runtime" VC_TIMEOUT=600 vc_wine "$ordinary" wineboot -i >"$work/boot.txt" 2>&1 ||
    fail "wineboot -i failed: $(tail -n 5 "$work/boot.txt")"
  VC_RUNTIME_DIR="$work/runtime" vc_wine "$ordinary" reg query "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug" \
    /v Debugger >"$work/aedebug.txt" 2>&1 || fail "no crash debugger in the prefix: $(cat "$work/aedebug.txt")"
  cp "$build/fixtures/vcmfix.dll" "$ordinary/drive_c/windows/system32/"
  prefix=$ordinary register "clean" "vcm vidc.BOTH vcmfix.dll" "vcm vidc.FALT vcmfix.dll"
  vc_prefix_stop "$ordinary"
  for try in 1 2 3; do
    given=$ordinary vidcodecs
    [ "$status" = 5 ] || fail "run $try: status $status, not 5: $(cat "$work/err.txt")"
    [ "$(cat "$work/out.txt")" = "$so_far" ] || fail "run $try: not the report so far: $(head -c 300 "$work/out.txt" | od -c | head)"
  done
  prefix=$ordinary left_nothing ""
'
test_done
