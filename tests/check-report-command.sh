#!/usr/bin/env bash
# check-report-command.sh BUILD TEMPLATE CASE: tools/report.sh given a Wine
# prefix of the user's own through VIDCODECS_PREFIX, which it may only read
# and run in. The prefixes here are clones of the template, in folders whose
# paths hold spaces, standing in for a user's; the cases:
#   not-a-prefix    a folder that is no prefix, holding a file and a folder,
#                   and a path that does not exist: the command fails with a
#                   message that names it, before building anything, and the
#                   folder is byte for byte as before (the missing one stays
#                   missing)
#   win32-prefix    a 32-bit-only prefix (TEMPLATE is one) given to the 64-bit
#                   report: a message that points to ./tools/report.sh 32,
#                   nothing on standard output, a status that is not 0
#   keeps-running   a Wine program of the prefix's own (cmd.exe, reading its
#                   commands from a FIFO) runs through the report, which is
#                   the program's own report of that prefix, and still
#                   answers after it; then the test ends it
#   writes-nothing  the prefix gets no file or folder of the command's own,
#                   and the command's temporary runtime folder is removed
set -u
build=$1 template=$2 name=$3
here=$(cd "$(dirname "$0")" && pwd)
report="$here/../tools/report.sh"
. "$here/../tools/wine.sh"
work="$build/test-prefixes/report-command $name"
prefix="$work/user prefix"
vc_remove "$work" || exit 2
mkdir -p "$work/tmp" "$work/runtime"
trap 'vc_prefix_stop "$prefix" 2>/dev/null; vc_remove "$work"' EXIT
export VC_TIMEOUT=60
fail() { echo "FAIL: $*" >&2; exit 1; }

# run_report [32]: runs the report command on $prefix, as a user would, with
# the command's own temporary folders in $work/tmp; sets status, and leaves
# its output in $work/out.txt and $work/err.txt.
run_report() {
  status=0
  env -u XDG_RUNTIME_DIR TMPDIR="$work/tmp" VIDCODECS_PREFIX="$prefix" timeout 300 "$report" "$@" \
    >"$work/out.txt" 2>"$work/err.txt" || status=$?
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
# warm: a copy of the template as a user's prefix would be, Wine having run in it once;
# the program's own report of it goes to $work/direct.txt.
warm() {
  vc_prefix_clone "$template" "$prefix" || exit 2
  VC_RUNTIME_DIR="$work/runtime" vc_wine "$prefix" "$build/vidcodecs.exe" >"$work/direct.txt" ||
    fail "the program did not run in the prefix"
}

case "$name" in
  not-a-prefix)
    prefix="$work/not a prefix"
    mkdir -p "$prefix/sub"
    echo precious >"$prefix/keep.txt"
    before=$(listing "$prefix")
    run_report
    [ "$status" != 0 ] || fail "status 0 for a folder that is not a prefix"
    [ ! -s "$work/out.txt" ] || fail "the command wrote on standard output: $(head -c 200 "$work/out.txt")"
    grep -qF "$prefix, which is not a Wine prefix (it has no system.reg)" "$work/err.txt" ||
      fail "no message that names the folder and what it lacks: $(cat "$work/err.txt")"
    [ "$(listing "$prefix")" = "$before" ] || fail "the folder changed: $(diff <(echo "$before") <(listing "$prefix"))"
    prefix="$work/no such folder"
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
    mkfifo "$work/commands"
    VC_RUNTIME_DIR="$work/runtime" VC_TIMEOUT=120 vc_wine "$prefix" cmd /q /k rem <"$work/commands" >"$work/cmd.txt" 2>&1 &
    pid=$!
    exec 3>"$work/commands"
    printf 'echo started\r\n' >&3
    for _ in $(seq 100); do grep -q started "$work/cmd.txt" && break; sleep 0.2; done
    grep -q started "$work/cmd.txt" || fail "cmd.exe did not start in the prefix"
    run_report
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
    [ ! -s "$work/err.txt" ] || fail "the command wrote on standard error: $(cat "$work/err.txt")"
    cmp -s "$work/out.txt" "$work/direct.txt" || fail "the report is not the program's own report of the prefix"
    kill -0 "$pid" 2>/dev/null || fail "the prefix's own program was ended by the command"
    printf 'echo still here\r\nexit\r\n' >&3
    exec 3>&-
    wait "$pid" || fail "the prefix's own program ended with status $?"
    grep -q 'still here' "$work/cmd.txt" || fail "the prefix's own program did not answer after the report"
    ;;
  writes-nothing)
    warm
    vc_prefix_stop "$prefix"
    before=$(paths "$prefix")
    run_report
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
    cmp -s "$work/out.txt" "$work/direct.txt" || fail "the report is not the program's own report of the prefix"
    vc_prefix_stop "$prefix"
    [ "$(paths "$prefix")" = "$before" ] || fail "the command left in the prefix: $(diff <(echo "$before") <(paths "$prefix"))"
    [ -z "$(ls -A "$work/tmp")" ] || fail "the command left in its temporary folder: $(ls -A "$work/tmp")"
    ;;
  *) echo "no case $name" >&2; exit 2 ;;
esac
exit 0
