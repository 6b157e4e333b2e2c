#!/usr/bin/env bash
# The vidcodecs command's own cost: the installed command (build/stage)
# against vidcodecs.exe run straight under Wine, in one copy of the
# project's prefix, in two cases:
#   cold  no Wine server runs before each run, so each starts Wine's server
#         and background processes, and is timed until they have ended (the
#         command waits for the server that it started; the straight run is
#         followed by wineserver -w);
#   warm  a program of the user's (cmd.exe) keeps the prefix's server
#         running throughout, and each run is timed until it ends.
# The two alternate, after a warm-up of each; the table gives the median of
# each and their ratio, and is written to bench/results/command.md.
#
#   bench/command.sh [PAIRS]    timed pairs of each case (default 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh"
# shellcheck source=../tools/wine.sh
. "$root/tools/wine.sh"
pairs=${1:-10}
build="$root/build"
work="$build/bench-command"
results="$root/bench/results/command.md"
vc_need_wine
vc_remove "$work"
mkdir -p "$work"
prefix="$work/prefix"
user=""
finish() {
  [ -z "$user" ] || { exec 3>&-; kill "$user" 2>/dev/null || true; }
  vc_prefix_stop "$prefix"
  vc_remove "$work"
}
trap finish EXIT
vc_prefix_create "$prefix"
vc_server "$prefix"
runtime="$work/runtime"
mkdir -m 0700 "$runtime"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# timed COMMAND...: prints the seconds that COMMAND took.
timed() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))e-3"
}
command_run() {
  env -i PATH=/usr/bin:/bin HOME="$HOME" LANG=C LC_ALL=C WINEDEBUG=-all WINEPREFIX="$prefix" \
    XDG_RUNTIME_DIR="$runtime" "$build/stage/bin/vidcodecs" >"$work/command.txt"
}
straight_run() {
  VC_RUNTIME_DIR=$runtime vc_wine "$prefix" "$build/vidcodecs.exe" >"$work/straight.txt" 2>/dev/null
  [ -n "$user" ] || "${VC_SERVER[@]}" -w
}
# measure CASE: the row of one case.
measure() {
  command_run
  straight_run
  cmp -s "$work/command.txt" "$work/straight.txt" || { echo "FAIL: the command's report is not the program's" >&2; exit 1; }
  : >"$work/command.times"
  : >"$work/straight.times"
  for _ in $(seq "$pairs"); do
    timed command_run >>"$work/command.times"
    timed straight_run >>"$work/straight.times"
  done
  local ct st
  ct=$(median <"$work/command.times") st=$(median <"$work/straight.times")
  awk -v k="$1" -v c="$ct" -v s="$st" 'BEGIN { printf "| %s | %.3f | %.3f | %.2f |\n", k, c, s, c / s }'
}
cold=$(measure cold)
# The user's program: cmd.exe reading its commands from a FIFO held open.
mkfifo "$work/user"
VC_RUNTIME_DIR=$runtime vc_wine "$prefix" cmd /q /k rem <"$work/user" >"$work/user.txt" 2>&1 &
user=$!
exec 3>"$work/user"
printf 'echo up\r\n' >&3
up() { grep -qs up "$work/user.txt"; }
vc_wait 600 up || { echo "FAIL: the user's cmd.exe did not start" >&2; exit 1; }
warm=$(measure warm)
table="| case | vidcodecs s | straight s | ratio |
|---|---:|---:|---:|
$cold
$warm"
printf '%s\n' "$table"
{
  echo "# The vidcodecs command's own cost"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $("$VC_WINE" --version), median of $pairs alternating pairs after a warm-up,"
  echo "in the project's prefix: cold, with no Wine server running before each run, each timed until Wine's"
  echo "server has ended; warm, with a program of the user's keeping the server running, each timed until it ends."
  echo
  printf '%s\n' "$table"
} >"$results"
echo "Written to $results"
