#!/usr/bin/env bash
# WINE names the user's own Wine: a loader in a Wine build's layout, a
# script that runs one, or a link to one; either way that Wine runs the
# program, and the update guard finds its wine.inf. Unset, Debian's Wine
# runs it, the same loader and server that the suite's own runs take
# (tools/wine.sh).
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

test_expect_success 'a loader of a Wine build'"'"'s layout runs every Wine process of the run' '
  warm "vcm vidc.BOTH vcmfix.dll"
  mkdir -p "$work/my wine/bin" "$work/my wine/share/wine"
  ln -s /usr/share/wine/wine.inf "$work/my wine/share/wine/wine.inf"
  # A stand-in that notes each run and runs the loader, in the layout.
  printf "#!/bin/sh\nprintf \"%%s\\\\n\" \"\$*\" >>\"%s\"\nexec %s \"\$@\"\n" "$work/wine-runs.txt" "$VC_WINE" \
    >"$work/my wine/bin/wine"
  chmod +x "$work/my wine/bin/wine"
  with=(WINE="$work/my wine/bin/wine"); listed "$work/direct.txt"
  grep -qx "$work/installed/bin/../lib/vidcodecs/vidcodecs.exe" "$work/wine-runs.txt" ||
    fail "the program was not run by WINE: $(cat "$work/wine-runs.txt" 2>/dev/null)"
'
test_expect_success 'a script that runs a loader, wherever it lies, is taken for that Wine' '
  mkdir -p "$work/bin"
  printf "#!/bin/sh\nexec %s \"\$@\"\n" "$VC_WINE" >"$work/bin/mywine"
  chmod +x "$work/bin/mywine"
  with=(WINE="$work/bin/mywine"); listed "$work/direct.txt"
  with=(WINE="$work/bin/mywine"); listed "$work/direct32.txt" --32
'
test_expect_success 'what a script named by WINE leaves running is ended with the run' '
  printf "#!/bin/sh\nsleep 3001 &\nexec %s \"\$@\"\n" "$VC_WINE" >"$work/bin/leaves"
  chmod +x "$work/bin/leaves"
  with=(WINE="$work/bin/leaves"); listed "$work/direct.txt"
  left=$(still_running "^sleep 3001$")
  [ -z "$left" ] || fail "the script'"'"'s sleep still runs:$left"
'
test_expect_success 'a program that Wine ends with status 1 before it writes anything: said' '
  # As Wine now and then ends a program as it starts; here a script does.
  printf "#!/bin/sh\ncase \"\$*\" in *vidcodecs.exe) exit 1 ;; esac\nexec %s \"\$@\"\n" "$VC_WINE" >"$work/bin/ends"
  chmod +x "$work/bin/ends"
  with=(WINE="$work/bin/ends"); vidcodecs
  [ "$status" = 1 ] || fail "status $status, not 1: $(cat "$work/err.txt")"
  [ ! -s "$work/out.txt" ] || fail "it wrote on standard output: $(head -c 200 "$work/out.txt")"
  said="vidcodecs: Wine ended the program with status 1 before it wrote anything; nothing was listed. Run the"
  [ "$(cat "$work/err.txt")" = "$said command again." ] || fail "not the message: $(cat "$work/err.txt")"
'
test_expect_success 'a listing killed by SIGQUIT as its server goes: status 1, the report said to be cut short' '
  # As Wine'"'"'s programs now and then end when their server is ended; here
  # a script ends the server, then its listing so.
  printf "#!/bin/sh\ncase \"\$*\" in *vidcodecs.exe) %s -k; kill -s QUIT \$\$ ;; esac\nexec %s \"\$@\"\n" \
    "$(vc_wineserver "$prefix")" "$VC_WINE" >"$work/bin/quits"
  chmod +x "$work/bin/quits"
  with=(WINE="$work/bin/quits"); vidcodecs
  [ "$status" = 1 ] || fail "status $status, not 1: $(cat "$work/err.txt")"
  grep -qF "ended while the program ran (another program ended it: wineserver -k, say): the report may be cut short" \
    "$work/err.txt" || fail "not the message: $(cat "$work/err.txt")"
  left_nothing ""
'
test_expect_success 'a Wine that starts no server as the run starts it: said, not waited for' '
  # As a loader waits for good whose server was ended as it started.
  printf "#!/bin/sh\ncase \"\$*\" in *cmd.exe*) exec sleep 3004 ;; esac\nexec %s \"\$@\"\n" "$VC_WINE" >"$work/bin/noserver"
  chmod +x "$work/bin/noserver"
  vc_prefix_stop "$prefix"
  with=(WINE="$work/bin/noserver"); refused 1 "vidcodecs: Wine has started no server for $prefix in 5 seconds"
  left=$(still_running "^sleep 3004$")
  [ -z "$left" ] || fail "the stand-in still runs:$left"
  left_nothing ""
'
test_expect_success 'a Wine that crashes as it starts: said to be that Wine'"'"'s failure' '
  printf "#!/bin/sh\ncase \"\$*\" in *cmd.exe*) kill -s SEGV \$\$ ;; esac\nexec %s \"\$@\"\n" "$VC_WINE" >"$work/bin/crashes"
  chmod +x "$work/bin/crashes"
  with=(WINE="$work/bin/crashes"); refused 1 "vidcodecs: the Wine $work/bin/crashes was killed by signal 11 (Segmentation fault) as it started in $prefix: that Wine fails here, not the prefix; nothing was listed."
'
test_expect_success 'what a WINE script leaves running as it is asked its version goes, where the command then refuses' '
  printf "#!/bin/sh\nsleep 3006 &\nexec %s \"\$@\"\n" "$VC_WINE" >"$work/bin/leaves-early"
  chmod +x "$work/bin/leaves-early"
  given="no such prefix" with=(WINE="$work/bin/leaves-early"); refused 1 "there is no Wine prefix at $work/no such prefix"
  left=$(still_running "^sleep 3006$")
  [ -z "$left" ] || fail "the script'"'"'s sleep still runs:$left"
'
test_expect_success 'a WINE that does not answer when asked its version: said, and a signal ends the command' '
  printf "#!/bin/sh\ncase \"\$1\" in --version) exec sleep 3008 ;; esac\nexec %s \"\$@\"\n" "$VC_WINE" >"$work/bin/mute"
  chmod +x "$work/bin/mute"
  with=(WINE="$work/bin/mute")
  in_background "$work/out.txt" "$work/err.txt" "$vidcodecs"
  run=$job
  said() { grep -qs "waiting for" "$work/err.txt" || ! vc_running "$run"; }
  vc_wait "$bound" said
  grep -qxF "vidcodecs: waiting for $work/bin/mute --version, which has not answered in 5 seconds (it is killed after 120)..." \
    "$work/err.txt" || fail "not what it waits for: $(cat "$work/err.txt")"
  kill -INT "$run"
  ended "$run"
  [ "$status" = 130 ] || fail "status $status: $(cat "$work/err.txt")"
  left=$(still_running "^sleep 3008$")
  [ -z "$left" ] || fail "the probe still runs:$left"
'
test_expect_success 'a symbolic link to a loader is taken for that Wine' '
  ln -s "$VC_WINE" "$work/bin/wl"
  with=(WINE="$work/bin/wl"); listed "$work/direct.txt"
'
test_expect_success 'the update guard holds for them' '
  own_copy
  printf "%s\r\n" "$(( $(stat -c %Y /usr/share/wine/wine.inf) - 86400 ))" >"$prefix/.update-timestamp"
  with=(WINE="$work/bin/mywine"); refused 1 "and the Wine $work/bin/mywine would update it to its own version"
  with=(WINE="$work/bin/wl"); refused 1 "and the Wine $work/bin/wl would update it to its own version"
'
test_expect_success 'a program that is not Wine is refused, naming it' '
  with=(WINE=/bin/false); refused 1 "WINE names /bin/false, which did not start as Wine"
'
# traced_run FILE ARGS...: the command, given ARGS, under strace, which
# notes in FILE every program that it and its children start.
traced_run() {
  local file=$1
  shift
  status=0
  (as_user strace -f -qq -s 4096 -e trace=execve -e signal=none -o "$file" "$vidcodecs" "$@") >"$work/out.txt" \
    2>"$work/err.txt" || status=$?
}
# started FILE WORD: the program of the first execve in FILE whose
# arguments hold WORD.
started() {
  grep -F "execve(" "$1" | grep -F -- "$2" | head -n 1 | sed -n 's/^[0-9]* *execve("\([^"]*\)".*/\1/p'
}
test_expect_success 'the command takes the loader and the server that the suite takes, for each kind of run' '
  # TMPDIR set: the command asks the server whether this Wine takes it.
  mkdir -p "$work/tmp"
  printf "%s\r\n" "$(stat -c %Y /usr/share/wine/wine.inf)" >"$prefix/.update-timestamp"
  for view in 64 32; do
    vc_runner "$view"
    with=(TMPDIR="$work/tmp"); traced_run "$work/trace.txt" --"$view"
    [ "$status" = 0 ] || fail "--$view under strace: status $status: $(cat "$work/err.txt")"
    program=vidcodecs.exe
    [ "$view" = 64 ] || program=vidcodecs32.exe
    [ "$(started "$work/trace.txt" "lib/vidcodecs/$program")" = "$VC_RUN_LOADER" ] ||
      fail "--$view: the command ran $(started "$work/trace.txt" "lib/vidcodecs/$program"), the suite $VC_RUN_LOADER"
    [ "$(started "$work/trace.txt" "\"-k0\"")" = "$VC_RUN_SERVER" ] ||
      fail "--$view: the command asked $(started "$work/trace.txt" "\"-k0\""), the suite $VC_RUN_SERVER"
  done
'
test_expect_success WIN32 'and for a 32-bit-only prefix' '
  WIN32=1 prepared
  vc_runner win32
  with=(TMPDIR="$work/tmp"); traced_run "$work/trace.txt"
  [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
  [ "$(started "$work/trace.txt" lib/vidcodecs/vidcodecs32.exe)" = "$VC_RUN_LOADER" ] ||
    fail "the command ran $(started "$work/trace.txt" lib/vidcodecs/vidcodecs32.exe), the suite $VC_RUN_LOADER"
  [ "$(started "$work/trace.txt" "\"-k0\"")" = "$VC_RUN_SERVER" ] ||
    fail "the command asked $(started "$work/trace.txt" "\"-k0\""), the suite $VC_RUN_SERVER"
'
test_done
