#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine; ctest prints
# the whole output of each test that fails, and the reason of each skip is
# said after its list.
#
# The suite's prefixes lie in build/test-prefixes, each with a Wine server
# held for as long as its test runs. A suite that is interrupted (Ctrl-C,
# SIGTERM), or that was killed, could leave some of them and their servers
# behind: the servers are stopped when ctest returns, and the folders are
# removed before each run (VC_KEEP's case folders too). Suites in one
# checkout take turns (a lock on that folder); suites in different
# checkouts run side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh" tests
"$root/tools/build.sh"
# shellcheck source=wine.sh
. "$root/tools/wine.sh"
prefixes=$root/build/test-prefixes
mkdir -p "$prefixes"
exec 9<"$prefixes"
if ! flock -n 9; then
  echo "Another run of the suite is using $prefixes; waiting for it to end..." >&2
  flock 9
fi
# sweep: stops what is left, then removes it all.
sweep() {
  local left
  vc_prefixes_stop "$prefixes"
  find "$prefixes" -mindepth 1 -maxdepth 1 -print0 | while IFS= read -r -d '' left; do vc_remove "$left"; done
}
sweep
# A first Ctrl-C ends the tests that run (ctest reports them as interrupted)
# and ctest goes on with the rest; a second one ends ctest, and this script
# with it, by these traps.
trap 'trap - INT; sweep; kill -s INT $$' INT
trap 'trap - TERM; sweep; kill -s TERM $$' TERM
cd "$root/build"
status=0
# Twice as many tests as cores: most of a test's time is spent waiting on
# Wine (its processes starting and ending, codecs that sleep or hang).
ctest --output-on-failure -j "$(( $(nproc) * 2 ))" "$@" || status=$?
vc_prefixes_stop "$prefixes"
log=Testing/Temporary/LastTest.log
[ ! -f "$log" ] || grep -h '^SKIPPED: ' "$log" | sort -u >&2 || true
exit $status
