#!/usr/bin/env bash
# check-template.sh TEMPLATE: after the tests, the template's files are as
# they were made (clones share them by hard links), then it is removed. A
# template that was skipped is skipped here too (status 77). The verdict is
# kept in TEMPLATE.checked, until the template is made again: ctest may run
# this test more than once (--repeat), and a run after the first finds the
# template gone and gives the first run's verdict again.
set -u
template=$1
# shellcheck source=../tools/wine.sh
. "$(dirname "$0")/../tools/wine.sh"
# verdict STATUS MESSAGE: says MESSAGE, keeps both, and ends with STATUS.
verdict() {
  printf '%s\n%s\n' "$1" "$2" >"$template.checked"
  [ -z "$2" ] || printf '%s\n' "$2"
  exit "$1"
}
if [ ! -f "$template.files" ] && [ ! -f "$template.skipped" ] && [ -f "$template.checked" ]; then
  echo "The template was checked and removed by an earlier run of this test, which said:"
  tail -n +2 "$template.checked"
  exit "$(head -n 1 "$template.checked")"
fi
if said=$(vc_template_skipped "$template"); then
  vc_remove "$template.skipped"
  verdict 77 "$said"
fi
if [ ! -f "$template.files" ]; then
  vc_remove "$template"
  verdict 1 "FAIL: the template prefix was not made (its test says why)"
fi
now=$( (cd "$template" && find . -type f -printf '%p %s %T@\n' | sort) )
status=0 said=""
if [ "$now" != "$(cat "$template.files")" ]; then
  said="FAIL: files of the template prefix changed during the tests:
$(diff <(cat "$template.files") <(printf '%s\n' "$now") | head -20)"
  status=1
fi
vc_remove "$template" "$template.files"
verdict $status "$said"
