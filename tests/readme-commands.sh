#!/usr/bin/env bash
# readme-commands.sh KIND N: prints the README's Nth command for Windows
# users of a kind, as the README gives it: for cmd, the Nth line of its
# ```cmd blocks (typed at cmd's prompt); for bat, its Nth ```bat block (a
# batch file).
# readme-commands.sh --check CASES-FILE: fails, naming each, when a README
# command has no case in CASES-FILE that runs it ("readme KIND N").
set -u
readme="$(dirname "$0")/../README.md"

# command_of KIND N: that command, or nothing when the README has no such.
command_of() {
  awk -v kind="$1" -v n="$2" '
    /^```/ { if (inside) { inside = 0; if (kind == "bat" && block == n) exit }
             else if ($0 == "```" kind) { inside = 1; block++ }
             next }
    inside && kind == "cmd" && NF && ++line == n { print; exit }
    inside && kind == "bat" && block == n { print }' "$readme"
}

if [ "${1:-}" != --check ]; then
  command_of "$1" "$2"
  exit 0
fi
cases=$2 status=0
for kind in cmd bat; do
  n=1
  while command=$(command_of "$kind" "$n") && [ -n "$command" ]; do
    if ! grep -qE "^[[:space:]]*readme $kind ${n}[[:space:]]*$" "$cases"; then
      echo "FAIL: no case of $(basename "$cases") runs the README's $kind command $n" \
        "(readme $kind $n): $(tr '\n' ' ' <<<"$command")" >&2
      status=1
    fi
    n=$((n + 1))
  done
done
exit $status
