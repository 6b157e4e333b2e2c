#!/usr/bin/env bash
# load-check.sh [ROUNDS [COMMIT]]: the suite on a busy machine. Each round
# (3 unless given) runs two suites at once, ./tools/test.sh in two clones of
# COMMIT (the checked-out one unless given), beside a CPU load of twice the cores (stress-ng), and
# prints the tests that failed in each suite of the round; at the end, the
# number of failed tests of all rounds. A suite that cannot start, or fails
# without naming a test, counts as one failure. Not part of the suite: a
# round takes several times as long as a suite alone.
#
# The clones lie in a temporary folder, removed afterwards, and the load is
# stopped; VC_LOAD_KEEP=1 keeps the folder. The log of each suite that
# failed is kept as build/load-check.ROUND.CLONE.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=wine.sh
. "$root/tools/wine.sh"
rounds=${1:-3}
commit=$(git -C "$root" rev-parse "${2:-HEAD}")
command -v stress-ng >/dev/null || {
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends stress-ng >&2
}
work=""
vc_tempdir work
load=""
finish() {
  [ -z "$load" ] || { kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true; }
  [ -n "${VC_LOAD_KEEP:-}" ] || vc_remove "$work"
}
trap finish EXIT
for clone in a b; do
  git clone -q --no-hardlinks "$root" "$work/$clone"
  git -C "$work/$clone" checkout -q --detach "$commit"
done
echo "load-check: $rounds rounds of two suites at once on $commit, beside stress-ng --cpu $(( $(nproc) * 2 ))" >&2
stress-ng --cpu "$(( $(nproc) * 2 ))" --quiet &
load=$!
total=0
for round in $(seq "$rounds"); do
  t0=$SECONDS
  for clone in a b; do
    "$work/$clone/tools/test.sh" >"$work/$clone.log" 2>&1 &
  done
  wait -n || true
  wait -n || true
  failed=0
  for clone in a b; do
    # ctest's list of the tests that failed, after "The following tests FAILED:".
    names=$(sed -n '/^The following tests FAILED:/,$p' "$work/$clone.log" | grep -E '^[[:space:]]+[0-9]+ - ' || true)
    if [ -n "$names" ]; then
      count=$(wc -l <<<"$names")
    elif grep -q '^100% tests passed' "$work/$clone.log"; then
      count=0
    else
      count=1 names="  the suite did not finish: $(tail -n 3 "$work/$clone.log" | tr '\n' ' ')"
    fi
    failed=$((failed + count))
    # A failed suite's log is kept in build/.
    if [ "$count" -ne 0 ]; then
      mkdir -p "$root/build"
      cp "$work/$clone.log" "$root/build/load-check.$round.$clone.log"
    fi
    echo "round $round, suite $clone: $count failed${names:+
$names}"
  done
  echo "round $round: $failed failed, in $((SECONDS - t0)) s"
  total=$((total + failed))
done
echo "load-check: $total failed in $rounds rounds"
[ "$total" -eq 0 ]
