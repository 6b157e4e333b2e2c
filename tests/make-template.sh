#!/usr/bin/env bash
# make-template.sh BUILD TEMPLATE: the prefix that every test clones, with
# the fixture DLLs in its system32, and a record of its files so that the
# end of the run can show that no test wrote into it.
set -eu
build=$1 template=$2
. "$(dirname "$0")/../tools/wine.sh"
vc_prefix_create "$template"
cp "$build"/fixtures/*.dll "$template/drive_c/windows/system32/"
(cd "$template" && find . -type f -printf '%p %s %T@\n' | sort) >"$template.files"
