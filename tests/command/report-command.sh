#!/usr/bin/env bash
# ./tools/report.sh, the report command of the project's own: it builds and
# hands over to the vidcodecs command of the build, on the prefix that
# VIDCODECS_PREFIX names, or on its own, saying so when WINEPREFIX is set.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"
report=$tests/../tools/report.sh
# report_command ARGS...: as a user runs it, from $work; sets status.
report_command() {
  status=0
  (cd "$work" && env -u XDG_RUNTIME_DIR -u VC_TIMEOUT -u WINEPREFIX ${with[@]+"${with[@]}"} \
    timeout "$bound" "$report" "$@") >"$work/out.txt" 2>"$work/err.txt" || status=$?
}

test_expect_success 'a prefix of the user'"'"'s' '
  warm "vcm vidc.BOTH vcmfix.dll"
'
test_expect_success 'VIDCODECS_PREFIX, relative to the current directory, in each view' '
  with=(VIDCODECS_PREFIX="user prefix"); report_command
  [ "$status" = 0 ] && [ ! -s "$work/err.txt" ] && cmp -s "$work/out.txt" "$work/direct.txt" ||
    fail "status $status, report:$(diff "$work/direct.txt" "$work/out.txt"): $(cat "$work/err.txt")"
  with=(VIDCODECS_PREFIX="user prefix"); report_command 32
  [ "$status" = 0 ] && cmp -s "$work/out.txt" "$work/direct32.txt" || fail "32: status $status: $(cat "$work/err.txt")"
'
test_expect_success 'a directory that is no prefix: the command'"'"'s refusal, the directory unchanged' '
  mkdir -p "$work/not a prefix/sub"
  before=$(cd "$work/not a prefix" && find . -printf "%p %y %s %T@ %m\n")
  with=(VIDCODECS_PREFIX="not a prefix"); report_command
  [ "$status" = 1 ] && [ ! -s "$work/out.txt" ] || fail "status $status: $(cat "$work/out.txt")"
  grep -qF "vidcodecs: $work/not a prefix is not a Wine prefix (it has no system.reg)" "$work/err.txt" ||
    fail "not the message: $(cat "$work/err.txt")"
  [ "$(cd "$work/not a prefix" && find . -printf "%p %y %s %T@ %m\n")" = "$before" ] || fail "the directory changed"
'
test_expect_success 'WINEPREFIX set: it says that it lists its own prefix, and lists that' '
  with=(WINEPREFIX="$prefix"); report_command
  [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
  own=$(cd "$tests/.." && pwd)/build/wine-prefix
  said="WINEPREFIX is set, but this command lists its own Wine prefix, $own, not $prefix."
  said+=" To list that one: VIDCODECS_PREFIX=$(printf "%q" "$prefix") ./tools/report.sh"
  [ "$(head -n 1 "$work/err.txt")" = "$said" ] || fail "not the message about WINEPREFIX: $(cat "$work/err.txt")"
  [ -s "$work/out.txt" ] || fail "no report of its own prefix"
  ! grep -q "Fixture both modes" "$work/out.txt" || fail "the report is of WINEPREFIX'"'"'s prefix"
'
test_done
