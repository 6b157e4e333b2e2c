#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine; ctest prints
# the whole output of each test that fails, and the reason of each skip is
# said after its list.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh" tests
"$root/tools/build.sh"
cd "$root/build"
status=0
ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
log=Testing/Temporary/LastTest.log
[ ! -f "$log" ] || grep -h '^SKIPPED: ' "$log" | sort -u >&2 || true
exit $status
