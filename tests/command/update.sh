#!/usr/bin/env bash
# Wine updates a prefix whose .update-timestamp is not its wine.inf's time:
# the command lets it only when asked, and never for a prefix that a newer
# Wine set up. The update rewrites Wine's files in place: the prefix is a
# copy of its own.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"
# shellcheck disable=SC2034 # for the checks
inf=/usr/share/wine/wine.inf
dated() { date -u -d "@$1" '+%Y-%m-%d %H:%M:%S UTC'; }
# shellcheck disable=SC2034 # for the checks
updating="Wine updates the prefix $prefix to its own version first, as asked (--update-prefix); that takes some seconds..."

test_expect_success 'a prefix of its own' '
  warm "vcm vidc.BOTH vcmfix.dll"
  own_copy
  [ -f "$inf" ] || fail "no $inf: where is this Wine'"'"'s wine.inf?"
'
test_expect_success 'a prefix that an older Wine set up is refused, unchanged' '
  older=$(( $(stat -c %Y "$inf") - 86400 ))
  printf "%s\r\n" "$older" >"$prefix/.update-timestamp"
  refused 1 "the Wine prefix $prefix was last set up by a Wine whose wine.inf is dated $(dated "$older")"
  pasted "update it to its own version first (which the Wine that set it up then finds changed): "
  [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
  [ "$(cat "$work/err.txt")" = "vidcodecs: $updating" ] || fail "not what it does: $(cat "$work/err.txt")"
  cmp -s "$work/out.txt" "$work/direct.txt" || fail "not the report: $(diff "$work/direct.txt" "$work/out.txt")"
'
test_expect_success 'a prefix that a newer Wine set up is refused, with --update-prefix too' '
  newer=$(( $(stat -c %Y "$inf") + 86400 ))
  printf "%s\r\n" "$newer" >"$prefix/.update-timestamp"
  said="the Wine prefix $prefix was last set up by a Wine whose wine.inf is dated $(dated "$newer"), a newer Wine"
  refused 1 "$said"
  grep -qF "Wine cannot take a prefix back to an older version" "$work/err.txt" || fail "not why: $(cat "$work/err.txt")"
  refused 1 "$said" --update-prefix
'
test_expect_success 'a prefix without .update-timestamp is refused, unchanged, and listed with --update-prefix' '
  rm "$prefix/.update-timestamp"
  refused 1 "the Wine prefix $prefix has no .update-timestamp, so the Wine"
  pasted "To let it: "
  [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
  [ "$(cat "$work/err.txt")" = "vidcodecs: $updating" ] || fail "not what it does: $(cat "$work/err.txt")"
  cmp -s "$work/out.txt" "$work/direct.txt" || fail "not the report: $(diff "$work/direct.txt" "$work/out.txt")"
  [ "$(tr -d "\r\n" <"$prefix/.update-timestamp")" = "$(stat -c %Y "$inf")" ] || fail "the prefix was not set up"
'
test_expect_success 'with "disable" in its .update-timestamp, it is listed with the Wine at hand, saying so' '
  printf "disable\n" >"$prefix/.update-timestamp"
  saying="the Wine prefix $prefix is never updated (\"disable\" in its .update-timestamp), so which Wine set it up is not known: it is listed with $VC_WINE, as it is." \
    listed "$work/direct.txt"
  [ "$(cat "$prefix/.update-timestamp")" = disable ] || fail "the prefix was updated"
'
test_expect_success 'with --update-prefix, an older prefix is updated and listed' '
  printf "%s\r\n" "$(( $(stat -c %Y "$inf") - 86400 ))" >"$prefix/.update-timestamp"
  saying=$updating listed "$work/direct.txt" --update-prefix
  [ "$(tr -d "\r\n" <"$prefix/.update-timestamp")" = "$(stat -c %Y "$inf")" ] || fail "the prefix was not updated"
'
test_done
