#!/usr/bin/env bash
# check-template.sh TEMPLATE: after the tests, the template's files are as
# they were made (clones share them by hard links), then it is removed. A
# template that was skipped is skipped here too (status 77).
set -u
template=$1
. "$(dirname "$0")/../tools/wine.sh"
if vc_template_skipped "$template"; then
  vc_remove "$template.skipped"
  exit 77
fi
if [ ! -f "$template.files" ]; then
  echo "FAIL: the template prefix was not made (its test says why)" >&2
  vc_remove "$template"
  exit 1
fi
now=$( (cd "$template" && find . -type f -printf '%p %s %T@\n' | sort) )
status=0
if [ "$now" != "$(cat "$template.files")" ]; then
  echo "FAIL: files of the template prefix changed during the tests:" >&2
  diff <(cat "$template.files") <(printf '%s\n' "$now") | head -20 >&2
  status=1
fi
vc_remove "$template" "$template.files"
exit $status
