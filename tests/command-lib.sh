# shellcheck shell=bash
# Sourced by each test of the vidcodecs command (tests/command/NAME.sh, run
# as "bash NAME.sh BUILD TEMPLATE WIN32-TEMPLATE VERSION", the ctest test
# command.NAME): named checks in the manner of git's t/test-lib.sh.
#
#   test_expect_success [PREREQ] 'what it checks' 'commands'
#       runs the commands in a subshell with errexit on; any that fails
#       fails the check. A missing PREREQ skips it, saying why.
#   test_when_finished 'commands'
#       inside a check: run when the check ends, however it ends (last
#       registered, first run), beside what they undo.
#   prereq NAME REASON COMMAND...
#       NAME is met when COMMAND is true; REASON says why it is not.
#   test_done
#       ends the test: status 1 when a check failed, 77 (ctest's skip) when
#       every check was skipped.
#
# The command is installed by cmake --install into the test's own folder,
# as a user installs it, and runs as a user runs it: in a clean
# environment, from that folder, on clones of the suite's template
# prefixes, in paths that hold spaces.
set -u
build=$1 template=$2 win32_template=$3 version=$4
name=$(basename "$0" .sh)
tests=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../tools/wine.sh
. "$tests/../tools/wine.sh"
work="$build/test-prefixes/command $name"
prefix="$work/user prefix"
vc_remove "$work" || exit 2
mkdir -p "$work/home" "$work/runtime"
# Whatever ends the test, no server of its prefixes runs on.
trap 'vc_prefixes_stop "$work" 2>/dev/null; [ -n "${VC_KEEP:-}" ] || vc_remove "$work"' EXIT
cmake --install "$build" --prefix "$work/installed" >/dev/null || { echo "cmake --install failed" >&2; exit 2; }
vidcodecs="$work/installed/bin/vidcodecs"
# Bounds against a hang only, far above what a busy machine needs: a Wine
# run takes a second or two, a run of the command a few seconds; ctest's
# own bound for a test is 1500 s (tests/CMakeLists.txt).
export VC_TIMEOUT=120
bound=600

checks=0 failed=0 skipped=0
declare -A prereqs=()
prereq() {
  local name=$1 reason=$2
  shift 2
  if "$@"; then prereqs[$name]=""; else prereqs[$name]=$reason; fi
}
test_expect_success() {
  local need="" title body
  [ $# -lt 3 ] || { need=$1; shift; }
  title=$1 body=$2
  checks=$((checks + 1))
  if [ -n "$need" ] && [ -n "${prereqs[$need]-missing}" ]; then
    skipped=$((skipped + 1))
    echo "ok $checks # skip $title"
    echo "SKIPPED: command.$name: $title: ${prereqs[$need]-no such prerequisite}"
    return
  fi
  # Not as the condition of an if, nor in a list, where errexit would be
  # off in it.
  # shellcheck disable=SC2030
  (
    cleanups=()
    trap finished EXIT
    set -e
    eval "$body"
  )
  # shellcheck disable=SC2181
  if [ $? = 0 ]; then
    echo "ok $checks - $title"
  else
    failed=$((failed + 1))
    echo "not ok $checks - $title"
  fi
}
# In the check's subshell, as are the cleanups that it registers.
# shellcheck disable=SC2030,SC2031
test_when_finished() {
  cleanups=("$*" ${cleanups[@]+"${cleanups[@]}"})
}
# shellcheck disable=SC2031
finished() {
  local cleanup
  for cleanup in ${cleanups[@]+"${cleanups[@]}"}; do
    eval "$cleanup" || true
  done
}
test_done() {
  echo "# $checks checks, $failed failed, $skipped skipped"
  [ "$failed" = 0 ] || exit 1
  [ "$skipped" != "$checks" ] || exit 77
  exit 0
}
# fail MESSAGE: says why a check fails, and fails it.
fail() {
  echo "FAIL: $*" >&2
  return 1
}

# The prefix and its reports.
# register SETUP-LINE...: registers fixture codecs in the prefix, by the
# setup helper's lines (tests/run-case.sh), in the 64-bit view.
# What Wine said of a failed setup, with its status, goes into the failure.
register() {
  local status=0
  printf '%s\n' "$@" >"$work/setup.txt"
  VC_RUNTIME_DIR="$work/runtime" vc_wine "$prefix" "$build/fixtures/vcsetup.exe" "$(vc_winpath "$work/setup.txt")" \
    >"$work/setup-said.txt" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "the fixture setup failed with status $status; Wine said: $(head -c 2000 "$work/setup-said.txt")"
}
# prepared [SETUP-LINE...]: a copy of the template as a user's prefix
# would be (the win32 one with WIN32 set), with the fixture codecs of the
# setup lines registered, Wine having run in it, and no longer running.
prepared() {
  local from=$template
  [ -z "${WIN32:-}" ] || from=$win32_template
  # The prefix of an earlier check goes with its server's folder, which the
  # command's runs in it made again.
  [ ! -d "$prefix" ] || vc_prefix_stop "$prefix"
  vc_prefix_clone "$from" "$prefix" || return 2
  vc_prefix_hold "$prefix" || return 2
  [ $# -eq 0 ] || register "$@"
  vc_prefix_stop "$prefix"
}
# warm [SETUP-LINE...]: a prepared prefix, and the programs' own reports of
# it in $work/direct.txt and $work/direct32.txt.
warm() {
  prepared "$@" || return
  vc_prefix_is_win32 "$prefix" ||
    VC_RUNTIME_DIR="$work/runtime" vc_wine "$prefix" "$build/vidcodecs.exe" >"$work/direct.txt" ||
    fail "the program did not run in the prefix"
  VC_RUNTIME_DIR="$work/runtime" vc_wine "$prefix" "$build/x86/vidcodecs32.exe" >"$work/direct32.txt" ||
    fail "the 32-bit program did not run in the prefix"
  vc_prefix_stop "$prefix"
}
# own_copy: the prefix becomes a copy of its own, sharing no file with the
# template, for a check that lets Wine rewrite its files in place.
own_copy() {
  vc_remove "$work/clone"
  mv "$prefix" "$work/clone"
  cp -a "$work/clone" "$prefix"
  vc_remove "$work/clone"
}
# snapshot: every path of the prefix with its type, size, time and mode,
# and the checksum of each file at its top, where Wine rewrites the registry.
snapshot() {
  [ -d "$prefix" ] || { ls -ld --full-time -- "$prefix" 2>&1; return 0; }
  (cd "$prefix" && find . -printf '%p %y %s %T@ %m\n' | sort &&
    find . -maxdepth 1 -type f -exec sha256sum {} + | sort)
}

# wine_tree DIR DAYS: a Wine of its own in DIR, laid out as runners and
# prefix managers keep their Wines (DIR/bin/wine, DIR/share/wine/wine.inf),
# made from Debian's Wine files: each of Debian's Wine folders in /usr/lib
# mirrored under DIR/lib, its loaders and each ntdll.so copied (a loader
# finds its ntdll.so beside its own file, and Wine its files beside its
# ntdll.so) and the rest linked; share/wine copied, its wine.inf dated DAYS
# days before Debian's (a negative DAYS: after).
wine_tree() {
  local dir=$1 days=$2 from to entry file
  for from in /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine /usr/lib/i386-linux-gnu/wine; do
    [ -d "$from" ] || continue
    to=$dir/lib${from#/usr/lib}
    mkdir -p "$to"
    for entry in "$from"/*; do
      case $entry in
        *-unix)
          mkdir "$to/${entry##*/}"
          for file in "$entry"/*; do ln -s "$file" "$to/${entry##*/}/"; done
          rm "$to/${entry##*/}/ntdll.so"
          cp "$entry/ntdll.so" "$to/${entry##*/}/" ;;
        */wine | */wine64 | */wine-preloader | */wine64-preloader) cp "$entry" "$to/" ;;
        *) ln -s "$entry" "$to/" ;;
      esac
    done
  done
  mkdir -p "$dir/share" "$dir/bin"
  cp -r /usr/share/wine "$dir/share/wine"
  touch -d "@$(($(stat -c %Y /usr/share/wine/wine.inf) - days * 86400))" "$dir/share/wine/wine.inf"
  ln -s "../lib${VC_WINE#/usr/lib}" "$dir/bin/wine"
}

# Runs of the command.
# vidcodecs ARGS...: runs the installed command from $work, as a Wine user
# would: with WINEPREFIX=$prefix unless $given is set, or unset when it is
# "unset", and with the variables of the array $with. Sets status; its
# output is in $work/out.txt and $work/err.txt.
with=()
vidcodecs() {
  status=0
  (as_user timeout "$bound" "$vidcodecs" "$@") >"$work/out.txt" 2>"$work/err.txt" || status=$?
}
# as_user COMMAND...: becomes COMMAND (the command, or what runs it), in the
# environment and folder of vidcodecs's runs. Run it in the background or
# in a subshell.
# The signals that end runs are as a terminal's user has them, whatever the
# harness did (a non-interactive shell starts its background jobs with
# SIGINT and SIGQUIT ignored, and what they start keeps them so).
as_user() {
  local env=(env "--default-signal=INT,QUIT,TERM,HUP,PIPE" -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C LC_ALL=C
    WINEDEBUG=-all)
  case "${given:-}" in
    unset) ;;
    "") env+=(WINEPREFIX="$prefix") ;;
    *) env+=(WINEPREFIX="$given") ;;
  esac
  cd "$work" && exec "${env[@]}" ${with[@]+"${with[@]}"} "$@"
}
# in_background OUT ERR COMMAND...: as_user COMMAND... as a background job,
# whose pid is $job, that writes to the files OUT and ERR.
# The files are emptied here first: the job opens them only once it runs,
# and until then a wait for what it writes would find what an earlier run
# left there.
in_background() {
  local out=$1 err=$2
  shift 2
  : >"$out"
  : >"$err"
  as_user "$@" >"$out" 2>"$err" &
  # shellcheck disable=SC2034 # for the checks
  job=$!
  started=("$@")
  started_job=$job
  # A check that fails while its run is held by a codec that hangs must not
  # leave that run holding the prefix's lock for the checks after it.
  test_when_finished "kill -KILL $job 2>/dev/null || true"
}
# listed EXPECTED ARGS...: the command, given ARGS, gives exactly the
# report in the file EXPECTED, status 0 and nothing on standard error (or,
# where $saying is set, exactly that line).
listed() {
  local expected=$1
  shift
  vidcodecs "$@"
  [ "$status" = 0 ] || fail "vidcodecs $*: status $status: $(cat "$work/err.txt")"
  if [ -n "${saying:-}" ]; then
    [ "$(cat "$work/err.txt")" = "vidcodecs: $saying" ] || fail "vidcodecs $*: not the line '$saying': $(cat "$work/err.txt")"
  else
    [ ! -s "$work/err.txt" ] || fail "vidcodecs $*: it wrote on standard error: $(cat "$work/err.txt")"
  fi
  cmp -s "$work/out.txt" "$expected" ||
    fail "vidcodecs $*: not the program's own report:$(diff "$expected" "$work/out.txt")"
}
# pasted LEAD: runs, as the user would paste it into sh, the command that
# the message in $work/err.txt gives after LEAD (to the end of its line),
# with the installed command on PATH; sets status, out.txt and err.txt as
# vidcodecs does.
pasted() {
  local text command
  text=$(cat "$work/err.txt")
  [[ $text == *"$1"* ]] || fail "no way on after '$1': $text"
  command=${text#*"$1"}
  command=${command%%$'\n'*}
  echo "# pasted: $command"
  status=0
  (as_user env PATH="$work/installed/bin:/usr/bin:/bin" sh -c "$command") >"$work/out.txt" 2>"$work/err.txt" ||
    status=$?
}
# refused STATUS MESSAGE ARGS...: the command, given ARGS, ends with STATUS,
# writes nothing on standard output, says MESSAGE on standard error, and
# changes nothing in $prefix.
refused() {
  local want=$1 message=$2 before
  shift 2
  before=$(snapshot)
  vidcodecs "$@"
  [ "$status" = "$want" ] || fail "vidcodecs $*: status $status, not $want: $(cat "$work/err.txt")"
  [ ! -s "$work/out.txt" ] || fail "vidcodecs $*: it wrote on standard output: $(head -c 200 "$work/out.txt")"
  grep -qF -- "$message" "$work/err.txt" || fail "vidcodecs $*: not the message '$message': $(cat "$work/err.txt")"
  [ "$(snapshot)" = "$before" ] || fail "vidcodecs $*: the prefix changed: $(diff <(echo "$before") <(snapshot) | head)"
}
# begins FILE BYTES: true once FILE begins with BYTES.
begins() {
  [ "$(head -c ${#2} "$1" 2>/dev/null)" = "$2" ]
}
# wait_for FILE BYTES JOB ERRORS: waits until FILE begins with BYTES, while
# the background job whose pid is in the variable named JOB, which writes
# FILE and its standard error to ERRORS, runs.
# A job of in_background's that Wine ended as it started (status 1, nothing
# written, which the command says) is started once more, saying RETRY, and
# JOB then holds the new pid: Wine does that now and then on a busy
# machine, whatever the command does (command.wine checks its words for
# it). Once a check: a second time fails it.
wait_for() {
  local pid=${!3}
  written() { begins "$1" "$2" || ! vc_running "$3"; }
  vc_wait "$bound" written "$1" "$2" "$pid" || true
  begins "$1" "$2" && return 0
  local state="it still runs" ended_with=0
  if ! vc_running "$pid"; then
    wait "$pid" || ended_with=$?
    state="it has ended, status $ended_with"
    if [ "$ended_with" = 1 ] && [ "$pid" = "${started_job:-}" ] && [ -z "${retried:-}" ] && [ ! -s "$1" ] &&
      [[ $(cat "$4") == "vidcodecs: Wine ended the program with status 1 before it wrote anything;"* ]]; then
      echo "RETRY: $(cat "$4")"
      retried=1
      in_background "$1" "$4" "${started[@]}"
      printf -v "$3" '%s' "$job"
      wait_for "$@"
      return
    fi
  fi
  if [ -n "${user_program:-}" ]; then
    if vc_running "$user_program"; then state+=", the user's program runs"; else state+=", the user's program has ended"; fi
  fi
  fail "the report did not begin with $(printf '%q' "$2"): $(head -c 200 "$1" | od -c | head -n 5); the run" \
    "said: $(cat "$4"); $state; Wine's processes of the prefix:$(vc_prefix_processes "$prefix" | named)"
}
# still_running PATTERN: the pids of this test's processes (their HOME is
# the test's) whose command line matches PATTERN, with their command lines:
# another suite beside this one runs the same checks.
still_running() {
  local pid
  for pid in $(pgrep -f "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "HOME=$work/home" || continue
    printf ' %s (%s)' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}
# named: each pid that it reads, one a line, with its command line, for a
# failure's message.
named() {
  local pid
  while read -r pid; do
    printf ' %s (%s)' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-80)"
  done
}
# ended PID: waits until PID, a background job, has ended (against a hang:
# then it is killed), and collects it: status is its status.
ended() {
  vc_reap "$1" "$bound"
  status=$VC_REAPED
}
# own_processes: the processes of the prefix that are not this test's own
# (whose runtime directory is $work/runtime): the command's.
own_processes() {
  vc_prefix_processes "$prefix" "XDG_RUNTIME_DIR=$work/runtime"
}
# server_runs: true while a Wine server runs for $prefix.
server_runs() {
  vc_server "$prefix"
  "${VC_SERVER[@]}" -k0 2>/dev/null
}
# server_pid: the Wine server of $prefix, which works in a folder named
# after the prefix's device and inode.
server_pid() {
  local name proc
  name=server-$(stat -c %D -- "$prefix")-$(printf '%x' "$(stat -c %i -- "$prefix")")
  for proc in /proc/[0-9]*; do
    [[ $(readlink "$proc/cwd" 2>/dev/null) != */"$name" ]] || { echo "${proc#/proc/}"; return 0; }
  done
  return 1
}
# shutting_down PID: true while the server PID runs but takes no new
# program: as it begins to shut down, it closes its listening socket.
shutting_down() {
  local inode
  [ -d "/proc/$1" ] || return 1
  for inode in $(find "/proc/$1/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n'); do
    ! awk -v inode="$inode" '$6 == "01" && $7 == inode { found = 1 } END { exit !found }' /proc/net/unix || return 1
  done
}
# start_user_program: a Wine program of the user's own in the prefix,
# cmd.exe, reading its commands from a FIFO that fd 3 holds open; waits
# until it has answered. It lives as long as the test (ctest's bound): the
# check ends it (end_user_program), or the test's end of the server does.
start_user_program() {
  rm -f "$work/commands" "$work/cmd.txt"
  mkfifo "$work/commands"
  VC_RUNTIME_DIR="$work/runtime" VC_TIMEOUT=1500 vc_wine "$prefix" cmd /q /k rem <"$work/commands" >"$work/cmd.txt" 2>&1 &
  user_program=$!
  exec 3>"$work/commands"
  say_to_user_program started
}
# say_to_user_program WORD: the user's program echoes WORD, and must.
# One line at a time: cmd.exe reads a pipe in blocks and runs only the first
# line of a block.
say_to_user_program() {
  vc_running "$user_program" || fail "the user's program has ended"
  printf 'echo %s\r\n' "$1" >&3
  said() { grep -qs "$1" "$work/cmd.txt" || ! vc_running "$user_program"; }
  vc_wait "$bound" said "$1" || true
  grep -qs "$1" "$work/cmd.txt" || fail "the user's program did not answer: $(cat "$work/cmd.txt")"
}
# end_user_program: the user's program must still run and answer; then it
# is ended. The end of its input does not end it: a Wine process started
# during the run (Wine's desktop) may hold the FIFO open.
end_user_program() {
  say_to_user_program "still here"
  printf 'exit\r\n' >&3
  exec 3>&-
  ended "$user_program"
  [ "$status" = 0 ] || fail "the user's program ended with status $status"
}
# shellcheck disable=SC2034 # for the checks
so_far=$(printf 'VCM\t1\tFixture both modes\tBOTH\r\n')
# held: a prefix whose listing writes $so_far, then hangs, held by a codec.
held() {
  prepared "clean" "vcm vidc.BOTH vcmfix.dll" "vcm vidc.HANG vcmfix.dll"
}
# own_programs: of own_processes, the command's programs: the listing and
# the held cmd.exe (by name, in a Wine process's first two arguments).
own_programs() {
  local pid
  for pid in $(own_processes); do
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -n 2 | grep -qiE '(vidcodecs(32)?|cmd)\.exe$' && echo "$pid"
  done
  return 0
}
# left_nothing FOLDER [programs]: nothing of the command's runs in the prefix
# any more, no server that it started, and its run's directory is gone.
# With "programs", where a program of the user's keeps the server running,
# only the command's programs must be gone: Wine's background processes that
# a run started in that server (its desktop, say, when the listing was the
# first to need one) serve the user's programs too, and run on with it.
left_nothing() {
  local which=own_processes
  [ "${2:-}" != programs ] || which=own_programs
  gone() { [ -z "$($which)" ]; }
  vc_wait "$bound" gone || fail "processes of the command's own still run:$($which | named)"
  [ -z "$1" ] || [ ! -e "$1" ] || fail "the command left its directory $1: $(ls -A "$1")"
}
# run_folder: the directory of a run of the command's that is going on in
# $prefix: the runtime directory that it made for its Wine processes, which
# carry the run's mark (VIDCODECS_RUN).
run_folder() {
  local pid environ
  for pid in $(own_processes); do
    environ=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null)
    grep -q '^VIDCODECS_RUN=' <<<"$environ" || continue
    sed -n 's/^XDG_RUNTIME_DIR=//p' <<<"$environ"
    return
  done
}
prereq ROOT "it needs root" [ "$(id -u)" = 0 ]
prereq USER "root reads every directory" [ "$(id -u)" != 0 ]
made_here() { ! vc_template_skipped "$1" >/dev/null; }
prereq WIN32 "the suite could not make its 32-bit-only prefix here" made_here "$win32_template"
