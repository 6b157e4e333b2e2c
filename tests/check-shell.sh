#!/usr/bin/env bash
# check-shell.sh SOURCE: shellcheck on every shell file of the project, with
# the project's .shellcheckrc; no finding may be left. A shell file is one
# whose first line runs sh or bash, or a library whose first line names its
# shell to shellcheck (a shell= directive).
set -u
source=$1
cd "$source" || exit 2
files=()
while IFS= read -r -d '' file; do
  head -n 1 -- "$file" | grep -qE '^(#!.*\b(ba)?sh\b|# shellcheck shell=)' && files+=("$file")
done < <(git ls-files -z 2>/dev/null || find . -path ./build -prune -o -type f -print0)
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no shell files found in $source" >&2; exit 1; }
shellcheck --format=gcc -- "${files[@]}" || { echo "FAIL: shellcheck's findings above" >&2; exit 1; }
