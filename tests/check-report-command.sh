#!/usr/bin/env bash
# check-report-command.sh BUILD TEMPLATE CASE [VERSION]: tools/report.sh, and
# the vidcodecs command installed by cmake --install, as users run them. The
# prefixes here are clones of the template, in folders whose paths hold
# spaces, standing in for a user's own (VIDCODECS_PREFIX, WINEPREFIX). The
# cases of the report command:
#   not-a-prefix    a folder that is no prefix, holding a file and a folder,
#                   and a path that does not exist, given relative to the
#                   current folder: the command fails with a message that
#                   names it, before building anything, and the folder is
#                   byte for byte as before (the missing one stays missing)
#   win32-prefix    a 32-bit-only prefix (TEMPLATE is one) given to the 64-bit
#                   report: a message that points to ./tools/report.sh 32,
#                   nothing on standard output, a status that is not 0
#   keeps-running   a Wine program of the prefix's own (cmd.exe, reading its
#                   commands from a FIFO) runs through the report, which is
#                   the program's own report of that prefix, and still
#                   answers after it; then the test ends it
#   writes-nothing  the prefix, given relative to the current folder, gets no
#                   file or folder of the command's own, and the command's
#                   folder in the user's runtime folder is removed
#   held            a run held for seconds by a codec slow to open, and a run
#                   of the other program on the same prefix started while it
#                   runs: each gives its program's whole report, the second
#                   one's beginning only once the first one's was whole
#   interrupted     a run held by a codec that hangs, stopped by Ctrl-C (SIGINT
#                   to its process group) and, with a program of the prefix's
#                   own running, by timeout's SIGTERM: it ends, by that signal,
#                   with the report so far written; nothing of its own is left
#                   running, and the prefix's own program and server are
#   server-ended    the prefix's server ended by someone else (wineserver -k)
#                   while a run is held by a codec that hangs: the run fails,
#                   saying that its report may be cut short
#   wineprefix      WINEPREFIX set and VIDCODECS_PREFIX not: the command says on
#                   standard error that it lists its own prefix, not that one,
#                   and how to list that one, and lists its own
# and of the installed command (VERSION is the project's):
#   command-views    its report of each view of a 64-bit prefix, given by
#                    absolute and relative path, is the program's own
#   command-win32    the same for a 32-bit-only prefix; --64 is refused
#   command-refusals no ~/.wine, no prefix at a path, a folder that is no
#                    prefix, a file, another user's prefix (as root), WINE
#                    naming no program, a wrong option: each refused with its
#                    message, the prefix unchanged; --help and --version
#   command-update   a prefix that another Wine set up is refused, unchanged;
#                    with "disable" in its .update-timestamp it is listed, and
#                    with --update-prefix it is updated and listed
#   command-wine     WINE naming a loader of a Wine build's layout: that loader
#                    runs the program (it notes each run)
set -u
build=$1 template=$2 name=$3 version=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
report="$here/../tools/report.sh"
. "$here/../tools/wine.sh"
work="$build/test-prefixes/report-command $name"
prefix="$work/user prefix"
vc_remove "$work" || exit 2
mkdir -p "$work/runtime"
trap 'vc_prefix_stop "$prefix" 2>/dev/null; [ -n "${VC_KEEP:-}" ] || vc_remove "$work"' EXIT
# Bounds against a hang only, far above what a busy machine needs: a Wine
# run here takes a second or two, the command's run a few seconds, and the
# whole test at most a minute on an idle machine; ctest's own bound for it
# is 1500 s (tests/CMakeLists.txt).
export VC_TIMEOUT=120
bound=600
fail() { echo "FAIL: $*" >&2; exit 1; }

# as_user COMMAND...: becomes COMMAND, run from $work as a user would run
# the report command there: with VIDCODECS_PREFIX=$given (the prefix's path
# unless set), no runtime folder, and none of this script's settings for its
# own runs. Run it in the background or in a subshell.
as_user() {
  cd "$work" && exec env -u XDG_RUNTIME_DIR -u VC_TIMEOUT VIDCODECS_PREFIX="${given:-$prefix}" "$@"
}
# run_report [32]: runs the report command on $prefix; sets status, and
# leaves its output in $work/out.txt and $work/err.txt.
run_report() {
  status=0
  (as_user timeout "$bound" "$report" "$@") >"$work/out.txt" 2>"$work/err.txt" || status=$?
}
# listing DIR: every path under DIR with its type, size, time and mode, and
# every file's checksum.
listing() {
  (cd "$1" && find . -printf '%p %y %s %T@ %m\n' | sort && find . -type f -exec sha256sum {} + | sort)
}
# paths DIR: every path under DIR with its type.
paths() {
  (cd "$1" && find . -printf '%p %y\n' | sort)
}
# register SETUP-LINE...: registers fixture codecs in the prefix, by the
# setup helper's lines (tests/run-case.sh).
register() {
  printf '%s\n' "$@" >"$work/setup.txt"
  VC_RUNTIME_DIR="$work/runtime" vc_wine "$prefix" "$build/fixtures/vcsetup.exe" "$(vc_winpath "$work/setup.txt")" ||
    fail "the fixture setup failed"
}
# warm [SETUP-LINE...]: a copy of the template as a user's prefix would be,
# with the fixture codecs of the setup lines registered, Wine having run in
# it, and no longer running; the programs' own reports of it go to
# $work/direct.txt and $work/direct32.txt.
warm() {
  vc_prefix_clone "$template" "$prefix" || exit 2
  vc_prefix_hold "$prefix" || exit 2
  [ $# -eq 0 ] || register "$@"
  vc_prefix_is_win32 "$prefix" ||
    VC_RUNTIME_DIR="$work/runtime" vc_wine "$prefix" "$build/vidcodecs.exe" >"$work/direct.txt" ||
    fail "the program did not run in the prefix"
  VC_RUNTIME_DIR="$work/runtime" vc_wine "$prefix" "$build/x86/vidcodecs32.exe" >"$work/direct32.txt" ||
    fail "the 32-bit program did not run in the prefix"
  vc_prefix_stop "$prefix"
}
# run_folder: the folder of a run of the command's that is going on in
# $prefix: its processes' runtime folder is in it (without the caller's).
run_folder() {
  local environ runtime
  for environ in /proc/[0-9]*/environ; do
    tr '\0' '\n' <"$environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" || continue
    runtime=$(tr '\0' '\n' <"$environ" 2>/dev/null | sed -n 's/^XDG_RUNTIME_DIR=//p')
    [ "$runtime" = "$work/runtime" ] || [ "${runtime##*/}" != runtime ] || { dirname "$runtime"; return; }
  done
}
# run_command ARGS...: runs the installed vidcodecs command (see "command-"
# below) from $work, as a Wine user would, with WINEPREFIX=$prefix unless
# $given is set, or unset when it is "unset", and with the variables of the
# array $with; sets status, and leaves its output in $work/out.txt and
# $work/err.txt.
with=()
run_command() {
  local env=(env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C LC_ALL=C WINEDEBUG=-all)
  case "${given:-}" in
    unset) ;;
    "") env+=(WINEPREFIX="$prefix") ;;
    *) env+=(WINEPREFIX="$given") ;;
  esac
  status=0
  (cd "$work" && "${env[@]}" ${with[@]+"${with[@]}"} timeout "$bound" "$work/installed/bin/vidcodecs" "$@") \
    >"$work/out.txt" 2>"$work/err.txt" || status=$?
}
# listed EXPECTED ARGS...: the command, given ARGS, gives exactly the
# report in the file EXPECTED, status 0 and nothing on standard error.
listed() {
  local expected=$1
  shift
  run_command "$@"
  [ "$status" = 0 ] || fail "vidcodecs $*: status $status: $(cat "$work/err.txt")"
  [ ! -s "$work/err.txt" ] || fail "vidcodecs $*: it wrote on standard error: $(cat "$work/err.txt")"
  cmp -s "$work/out.txt" "$expected" ||
    fail "vidcodecs $*: not the program's own report:$(diff "$expected" "$work/out.txt")"
}
# refused STATUS MESSAGE ARGS...: the command, given ARGS, ends with STATUS,
# writes nothing on standard output, says MESSAGE on standard error, and
# changes nothing in $prefix (every path's size, time and mode, and the
# files that Wine rewrites, byte for byte).
refused() {
  local want=$1 message=$2 before
  shift 2
  before=$(snapshot)
  run_command "$@"
  [ "$status" = "$want" ] || fail "vidcodecs $*: status $status, not $want: $(cat "$work/err.txt")"
  [ ! -s "$work/out.txt" ] || fail "vidcodecs $*: it wrote on standard output: $(head -c 200 "$work/out.txt")"
  grep -qF -- "$message" "$work/err.txt" || fail "vidcodecs $*: not the message '$message': $(cat "$work/err.txt")"
  [ "$(snapshot)" = "$before" ] || fail "vidcodecs $*: the prefix changed: $(diff <(echo "$before") <(snapshot) | head)"
}
# snapshot: what refused compares ($prefix need not exist).
snapshot() {
  [ -e "$prefix" ] || { echo none; return; }
  (cd "$prefix" && find . -printf '%p %y %s %T@ %m\n' | sort &&
    find . -maxdepth 1 -type f -exec sha256sum {} + | sort)
}
# own_processes: the processes of the command's own that still run: those
# of the prefix whose runtime folder is not this script's.
own_processes() {
  local environ
  for environ in /proc/[0-9]*/environ; do
    tr '\0' '\n' <"$environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" || continue
    tr '\0' '\n' <"$environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$work/runtime" && continue
    environ=${environ#/proc/}
    echo "${environ%/environ}"
  done
}
# server_runs: true while a Wine server runs for $prefix.
server_runs() {
  vc_server "$prefix"
  "${VC_SERVER[@]}" -k0 2>/dev/null
}
# start_own_program: a Wine program of the prefix's own, cmd.exe, reading its
# commands from a FIFO that fd 3 holds open; waits until it has answered.
start_own_program() {
  mkfifo "$work/commands"
  # It lives as long as the test (ctest's bound): the test ends it, or the
  # EXIT trap's end of the server does.
  VC_RUNTIME_DIR="$work/runtime" VC_TIMEOUT=1500 vc_wine "$prefix" cmd /q /k rem <"$work/commands" >"$work/cmd.txt" 2>&1 &
  pid=$!
  exec 3>"$work/commands"
  printf 'echo started\r\n' >&3
  for _ in $(seq $((bound * 5))); do
    grep -qs started "$work/cmd.txt" && break
    vc_running "$pid" || break
    sleep 0.2
  done
  grep -qs started "$work/cmd.txt" || fail "cmd.exe did not start in the prefix: $(cat "$work/cmd.txt")"
}
# end_own_program: the program must still run and answer; then it is ended.
# One line at a time: cmd.exe reads a pipe in blocks and runs only the first
# line of a block. The end of its input does not end it: a Wine process
# started during the run (Wine's desktop) may hold the FIFO open.
end_own_program() {
  vc_running "$pid" || fail "the prefix's own program was ended by the command"
  printf 'echo still here\r\n' >&3
  for _ in $(seq $((bound * 5))); do
    grep -q 'still here' "$work/cmd.txt" && break
    vc_running "$pid" || break
    sleep 0.2
  done
  printf 'exit\r\n' >&3
  exec 3>&-
  wait "$pid" || fail "the prefix's own program ended with status $?"
  grep -q 'still here' "$work/cmd.txt" || fail "the prefix's own program did not answer after the report"
}
# wait_for FILE BYTES PID: waits until FILE begins with BYTES, while PID, a
# background job that writes it, runs (up to the bound, against a hang).
wait_for() {
  for _ in $(seq $((bound * 5))); do
    [ "$(head -c ${#2} "$1" 2>/dev/null)" = "$2" ] && return 0
    vc_running "$3" || break
    sleep 0.2
  done
  [ "$(head -c ${#2} "$1" 2>/dev/null)" = "$2" ] && return 0
  fail "the report did not begin with $(printf '%q' "$2"): $(head -c 200 "$1" | od -c | head -n 5)"
}

case "$name" in
  not-a-prefix)
    prefix="$work/not a prefix" given="not a prefix"
    mkdir -p "$prefix/sub"
    echo precious >"$prefix/keep.txt"
    before=$(listing "$prefix")
    run_report
    [ "$status" != 0 ] || fail "status 0 for a folder that is not a prefix"
    [ ! -s "$work/out.txt" ] || fail "the command wrote on standard output: $(head -c 200 "$work/out.txt")"
    grep -qF "$prefix, which is not a Wine prefix (it has no system.reg)" "$work/err.txt" ||
      fail "no message that names the folder and what it lacks: $(cat "$work/err.txt")"
    [ "$(listing "$prefix")" = "$before" ] || fail "the folder changed: $(diff <(echo "$before") <(listing "$prefix"))"
    prefix="$work/no such folder" given="no such folder"
    run_report
    [ "$status" != 0 ] || fail "status 0 for a path that does not exist"
    grep -qF "$prefix, which is not a folder" "$work/err.txt" ||
      fail "no message that names the missing folder: $(cat "$work/err.txt")"
    [ ! -e "$prefix" ] || fail "the missing folder was made"
    ;;
  win32-prefix)
    vc_template_skipped "$template" && exit 77
    vc_prefix_clone "$template" "$prefix" || exit 2
    run_report
    [ "$status" != 0 ] || fail "status 0"
    [ ! -s "$work/out.txt" ] || fail "the command wrote on standard output: $(head -c 200 "$work/out.txt")"
    grep -qF "$prefix is a 32-bit-only Wine prefix" "$work/err.txt" && grep -qF './tools/report.sh 32 lists it' "$work/err.txt" ||
      fail "no message that says what the prefix is and what lists it: $(cat "$work/err.txt")"
    ;;
  keeps-running)
    warm
    start_own_program
    run_report
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
    [ ! -s "$work/err.txt" ] || fail "the command wrote on standard error: $(cat "$work/err.txt")"
    cmp -s "$work/out.txt" "$work/direct.txt" || fail "the report is not the program's own report of the prefix"
    end_own_program
    ;;
  writes-nothing)
    # With a runtime folder of the user's, where the command's run folder goes.
    warm
    before=$(paths "$prefix")
    given="user prefix"
    mkdir -m 0700 "$work/xdg"
    status=0
    (as_user env XDG_RUNTIME_DIR="$work/xdg" timeout "$bound" "$report") >"$work/out.txt" 2>"$work/err.txt" || status=$?
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
    cmp -s "$work/out.txt" "$work/direct.txt" || fail "the report is not the program's own report of the prefix"
    vc_prefix_stop "$prefix"
    [ "$(paths "$prefix")" = "$before" ] || fail "the command left in the prefix: $(diff <(echo "$before") <(paths "$prefix"))"
    left=$(cd "$work/xdg" && ls -d vidcodecs.* 2>/dev/null)
    [ -z "$left" ] || fail "the command left its folder in the runtime folder: $left"
    ;;
  held)
    warm "vcm vidc.SLOW vcmfix.dll"
    grep -q 'Fixture slow to open' "$work/direct.txt" || fail "the slow codec is not in the program's report"
    as_user timeout "$bound" "$report" >"$work/first.txt" 2>"$work/first-err.txt" &
    first=$!
    # The first run is in its listing, held by the slow codec's opens.
    wait_for "$work/first.txt" "$(printf 'VCM\t1\tFixture slow')" "$first"
    # The second run's first byte of report is read alone (dd reads one
    # byte), and at that moment the first run's report must be whole: taken
    # turns, the first run's program has ended before the second's starts.
    (as_user timeout "$bound" "$report" 32) 2>"$work/err.txt" |
      { dd bs=1 count=1 2>/dev/null; cmp -s "$work/first.txt" "$work/direct.txt" && : >"$work/first-was-whole"; cat; } \
        >"$work/out.txt"
    status=${PIPESTATUS[0]}
    [ "$status" = 0 ] || fail "the second run's status is $status: $(cat "$work/err.txt")"
    [ -e "$work/first-was-whole" ] || fail "the second run's report began before the first one's was whole"
    wait "$first" || fail "the first run's status is $?: $(cat "$work/first-err.txt")"
    cmp -s "$work/first.txt" "$work/direct.txt" ||
      fail "the first run's report is not the program's whole report:$(diff "$work/direct.txt" "$work/first.txt")"
    cmp -s "$work/out.txt" "$work/direct32.txt" ||
      fail "the second run's report is not the 32-bit program's whole report:$(diff "$work/direct32.txt" "$work/out.txt")"
    ;;
  interrupted)
    warm "clean" "vcm vidc.BOTH vcmfix.dll"
    vc_prefix_hold "$prefix" || exit 2
    register "vcm vidc.HANG vcmfix.dll"
    vc_prefix_stop "$prefix"
    so_far=$(printf 'VCM\t1\tFixture both modes\tBOTH\r\n')
    # Ctrl-C: SIGINT to the command's process group, as a terminal sends it,
    # where no Wine server ran before.
    # In a session of its own, as in a terminal, and with SIGINT not ignored,
    # as a terminal's shell starts it: Debian unstable's bash ignores SIGINT
    # in a job that a script starts in the background.
    as_user env --default-signal=INT setsid "$report" >"$work/out.txt" 2>"$work/err.txt" &
    group=$!
    wait_for "$work/out.txt" "$so_far" "$group"
    # Held by the codec: the run's folder is there.
    folder=$(run_folder)
    [ -n "$folder" ] && [ -d "$folder" ] || fail "no folder of the run's found: '$folder'"
    kill -INT -- -"$group"
    # Bounded: a command that ignores the signal would hang the test.
    for _ in $(seq $((bound * 5))); do vc_running "$group" || break; sleep 0.2; done
    ! vc_running "$group" || kill -KILL -- -"$group"
    status=0
    wait "$group" || status=$?
    [ "$status" = 130 ] || fail "after Ctrl-C, status $status, not 130 (137: still running after $bound s): $(cat "$work/err.txt")"
    [ "$(cat "$work/out.txt")" = "$so_far" ] || fail "after Ctrl-C the report so far is not there: $(od -c "$work/out.txt" | head)"
    [ -z "$(own_processes)" ] || fail "after Ctrl-C, processes of the command's own still run: $(own_processes)"
    server_runs && fail "after Ctrl-C, the Wine server that the command started still runs"
    [ ! -e "$folder" ] || fail "after Ctrl-C, the command left its folder $folder: $(ls -A "$folder")"
    # SIGTERM, from the bound that the README gives, while a program of the
    # prefix's own runs: that program and its server keep running.
    start_own_program
    rm "$work/out.txt"
    as_user timeout "$bound" "$report" >"$work/out.txt" 2>"$work/err.txt" &
    bounded=$!
    wait_for "$work/out.txt" "$so_far" "$bounded"
    # timeout's own timer is SIGALRM: its bound is reached now.
    kill -ALRM "$bounded"
    status=0
    wait "$bounded" || status=$?
    [ "$status" = 124 ] || fail "after timeout's SIGTERM, status $status, not 124: $(cat "$work/err.txt")"
    [ "$(cat "$work/out.txt")" = "$so_far" ] || fail "after SIGTERM the report so far is not there: $(od -c "$work/out.txt" | head)"
    [ -z "$(own_processes)" ] || fail "after SIGTERM, processes of the command's own still run: $(own_processes)"
    server_runs || fail "the prefix's own server was ended"
    end_own_program
    ;;
  server-ended)
    # A run that cannot end by itself: only the server's end ends it.
    warm "clean" "vcm vidc.BOTH vcmfix.dll"
    vc_prefix_hold "$prefix" || exit 2
    register "vcm vidc.HANG vcmfix.dll"
    vc_prefix_stop "$prefix"
    as_user timeout "$bound" "$report" >"$work/out.txt" 2>"$work/err.txt" &
    run=$!
    wait_for "$work/out.txt" "$(printf 'VCM\t1\tFixture both modes\tBOTH\r\n')" "$run"
    vc_prefix_stop "$prefix"
    status=0
    wait "$run" || status=$?
    [ "$status" != 0 ] || fail "status 0 for a run whose server was ended under it"
    grep -qF "ended while the program ran" "$work/err.txt" && grep -qF "the report may be cut short" "$work/err.txt" ||
      fail "no message that the report may be cut short: $(cat "$work/err.txt")"
    ;;
  wineprefix)
    warm "vcm vidc.BOTH vcmfix.dll"
    status=0
    (cd "$work" && env -u VIDCODECS_PREFIX -u XDG_RUNTIME_DIR -u VC_TIMEOUT WINEPREFIX="$prefix" \
      timeout "$bound" "$report") >"$work/out.txt" 2>"$work/err.txt" || status=$?
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
    own=$(cd "$here/.." && pwd)/build/wine-prefix
    said="WINEPREFIX is set, but this command lists its own Wine prefix, $own, not $prefix."
    said+=" To list that one: VIDCODECS_PREFIX=$(printf '%q' "$prefix") ./tools/report.sh"
    [ "$(head -n 1 "$work/err.txt")" = "$said" ] || fail "not the message about WINEPREFIX: $(cat "$work/err.txt")"
    [ -s "$work/out.txt" ] || fail "no report of the command's own prefix"
    grep -q 'Fixture both modes' "$work/out.txt" && fail "the report is of WINEPREFIX's prefix"
    ;;
  command-*)
    # The vidcodecs command, installed as a user installs it.
    cmake --install "$build" --prefix "$work/installed" >/dev/null || fail "cmake --install failed"
    mkdir -p "$work/home"
    ;;&
  command-views)
    # The fixture codec is registered in the 64-bit view only: the views differ.
    warm "vcm vidc.BOTH vcmfix.dll"
    grep -q 'Fixture both modes' "$work/direct.txt" && ! grep -q 'Fixture both modes' "$work/direct32.txt" ||
      fail "the fixture codec is not in the 64-bit view alone"
    listed "$work/direct.txt"
    listed "$work/direct.txt" --64
    listed "$work/direct32.txt" --32
    given="user prefix" listed "$work/direct.txt"
    ;;
  command-win32)
    vc_template_skipped "$template" && exit 77
    warm
    listed "$work/direct32.txt"
    listed "$work/direct32.txt" --32
    refused 1 "$prefix is a 32-bit-only Wine prefix (WINEARCH=win32), where 64-bit programs cannot run" --64
    ;;
  command-refusals)
    given=unset prefix="$work/home/.wine"
    refused 1 "there is no Wine prefix at $prefix; nothing was done. vidcodecs lists a prefix but never makes one; to make one: wine wineboot -i"
    [ ! -e "$prefix" ] || fail "the command made $prefix"
    given="no such prefix" prefix="$work/no such prefix"
    refused 1 "there is no Wine prefix at $prefix; nothing was done."
    prefix="$work/not a prefix" given=$prefix
    mkdir -p "$prefix/sub"
    echo precious >"$prefix/keep.txt"
    refused 1 "$prefix is not a Wine prefix (it has no system.reg); nothing was done. To make one there: WINEPREFIX="
    echo >"$work/a file"
    prefix="$work/a file" given=$prefix
    refused 1 "$prefix is not a directory, so not a Wine prefix; nothing was done."
    prefix="$work/user prefix"
    warm
    given=""
    with=(WINE=no-such-wine)
    refused 1 "WINE names no-such-wine, which is not a program here."
    with=()
    refused 2 "vidcodecs: unrecognized argument '--65'" --65
    grep -qF 'Usage: vidcodecs [--32 | --64] [--update-prefix]' "$work/err.txt" || fail "no usage after a wrong option"
    listed <(printf 'vidcodecs %s\n' "$version") --version
    run_command --help
    [ "$status" = 0 ] && grep -qF 'Usage: vidcodecs [--32 | --64] [--update-prefix]' "$work/out.txt" ||
      fail "--help: status $status: $(cat "$work/out.txt")"
    if [ "$(id -u)" = 0 ]; then
      # A prefix of another user's: Wine runs in none.
      chown nobody "$prefix"
      refused 1 "the Wine prefix $prefix belongs to another user (nobody); Wine runs only in a prefix of your own."
    else
      echo "SKIPPED: a prefix of another user's needs root to be made (this case ran the rest)"
    fi
    ;;
  command-update)
    # Wine updates a prefix whose .update-timestamp is not its wine.inf's time.
    # The update rewrites Wine's files in place: a copy of its own, not a clone
    # that shares them with the template.
    warm "vcm vidc.BOTH vcmfix.dll"
    vc_remove "$work/clone"
    mv "$prefix" "$work/clone"
    cp -a "$work/clone" "$prefix"
    vc_remove "$work/clone"
    inf=/usr/share/wine/wine.inf
    [ -f "$inf" ] || fail "no $inf: where is this Wine's wine.inf?"
    other=$(( $(stat -c %Y "$inf") - 86400 ))
    printf '%s\r\n' "$other" >"$prefix/.update-timestamp"
    refused 1 "the Wine prefix $prefix was last set up by a Wine whose wine.inf is dated $(date -u -d "@$other" '+%Y-%m-%d %H:%M:%S UTC')"
    grep -qF 'to let this one update it first: vidcodecs --update-prefix' "$work/err.txt" || fail "no way on: $(cat "$work/err.txt")"
    # With "disable" there, Wine updates nothing: the prefix is listed.
    printf 'disable\n' >"$prefix/.update-timestamp"
    listed "$work/direct.txt"
    [ "$(cat "$prefix/.update-timestamp")" = disable ] || fail "the prefix was updated"
    printf '%s\r\n' "$other" >"$prefix/.update-timestamp"
    run_command --update-prefix
    [ "$status" = 0 ] && cmp -s "$work/out.txt" "$work/direct.txt" ||
      fail "--update-prefix: status $status, report:$(diff "$work/direct.txt" "$work/out.txt"): $(cat "$work/err.txt")"
    [ "$(tr -d '\r\n' <"$prefix/.update-timestamp")" = "$(stat -c %Y "$inf")" ] || fail "--update-prefix: the prefix was not updated"
    ;;
  command-wine)
    # WINE names a loader: a stand-in that notes each run and runs Debian's,
    # in a Wine build's layout (bin/, share/wine/wine.inf).
    warm "vcm vidc.BOTH vcmfix.dll"
    mkdir -p "$work/my wine/bin" "$work/my wine/share/wine"
    ln -s /usr/share/wine/wine.inf "$work/my wine/share/wine/wine.inf"
    printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\nexec %s "$@"\n' "$work/wine-runs.txt" "$VC_WINE" >"$work/my wine/bin/wine"
    chmod +x "$work/my wine/bin/wine"
    with=(WINE="$work/my wine/bin/wine")
    listed "$work/direct.txt"
    grep -qx 'cmd /q /k rem' "$work/wine-runs.txt" && grep -qx "$work/installed/bin/../lib/vidcodecs/vidcodecs.exe" "$work/wine-runs.txt" ||
      fail "the runs were not made by WINE's loader: $(cat "$work/wine-runs.txt" 2>/dev/null)"
    ;;
  *) echo "no case $name" >&2; exit 2 ;;
esac
exit 0
