#!/usr/bin/env bash
# What the command refuses: each with its message and status, nothing on
# standard output, and the prefix (where there is one) unchanged.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

test_expect_success 'no ~/.wine: it says how to make one, and makes none' '
  given=unset prefix="$work/home/.wine"
  refused 1 "there is no Wine prefix at $prefix; nothing was done. vidcodecs lists a prefix but never makes one; to make one: wine wineboot -i"
  [ ! -e "$prefix" ] || fail "the command made $prefix"
'
test_expect_success 'no prefix at a path' '
  given="no such prefix" prefix="$work/no such prefix"
  refused 1 "there is no Wine prefix at $prefix; nothing was done."
'
test_expect_success 'no prefix, nor the directory above it: the way on makes that first, and works' '
  given="no such folder/p" prefix="$work/no such folder/p"
  way="mkdir -p $(printf "%q" "$work/no such folder") && WINEPREFIX=$(printf "%q" "$prefix") wine wineboot -i"
  refused 1 "to make one: $way"
  # Followed, with the suite'"'"'s loader as wine (the package'"'"'s wine may not be installed here).
  (as_user sh -c "${way% wine wineboot -i} $VC_WINE wineboot -i") >"$work/way.txt" 2>&1 ||
    fail "the way on failed: $(cat "$work/way.txt")"
  vidcodecs
  [ "$status" = 0 ] && [ -s "$work/out.txt" ] || fail "then: status $status: $(cat "$work/err.txt")"
'
test_expect_success 'a prefix path with a newline, where Wine can neither make nor run a prefix: refused as such' '
  # Wine makes the directory, then fails to load kernel32.dll there.
  given=$(printf "new\nline") prefix="$work/$(printf "new\nline")"
  refused 1 "has a newline in its path, where Wine can neither make nor run a prefix; nothing was done."
  begins "$work/err.txt" "vidcodecs: the Wine prefix '"'"'$prefix'"'"' has a newline" ||
    fail "not the path in quotes: $(cat "$work/err.txt")"
'
test_expect_success 'no prefix, with TMPDIR set: the way on goes without it' '
  given="no such prefix" prefix="$work/no such prefix"
  with=(TMPDIR=/tmp)
  refused 1 "to make one: env -u TMPDIR WINEPREFIX=$(printf "%q" "$prefix") wine wineboot -i"
'
test_expect_success 'a directory that is no prefix, by absolute and relative path' '
  prefix="$work/not a prefix"
  mkdir -p "$prefix/sub"
  echo precious >"$prefix/keep.txt"
  given=$prefix refused 1 "$prefix is not a Wine prefix (it has no system.reg); nothing was done. To make one there: WINEPREFIX="
  given="not a prefix" refused 1 "$prefix is not a Wine prefix (it has no system.reg)"
'
test_expect_success 'a prefix that Wine stopped making (drive_c alone) is refused at once' '
  prefix="$work/half made" given="$work/half made"
  mkdir -p "$prefix/drive_c"
  refused 1 "$prefix is not a Wine prefix (it has no system.reg)"
  ! grep -q waiting "$work/err.txt" || fail "it waited for a prefix that nobody makes: $(cat "$work/err.txt")"
'
test_expect_success 'a file' '
  echo >"$work/a file"
  prefix="$work/a file" given="$work/a file"
  refused 1 "$prefix is not a directory, so not a Wine prefix; nothing was done."
'
test_expect_success 'a prefix of the user'"'"'s own, for the checks below' '
  warm
'
test_expect_success USER 'a prefix behind a directory closed to the user' '
  mkdir -p "$work/closed"
  mv "$prefix" "$work/closed/"
  test_when_finished "chmod 0755 \"$work/closed\"; mv \"$work/closed/user prefix\" \"$work/\""
  chmod 0 "$work/closed"
  prefix="$work/closed/user prefix" given="$work/closed/user prefix"
  vidcodecs
  [ "$status" = 1 ] && grep -qF "cannot read $prefix: a directory on its path is closed to you (permission denied)" "$work/err.txt" ||
    fail "status $status: $(cat "$work/err.txt")"
'
test_expect_success 'WINE or WINESERVER naming no program' '
  with=(WINE=no-such-wine); refused 1 "WINE names no-such-wine, which is not a program here."
  with=(WINESERVER=/no/such/wineserver); refused 1 "WINESERVER names /no/such/wineserver, which is not a program here."
'
test_expect_success 'wrong options: status 2 and the usage' '
  refused 2 "vidcodecs: unrecognized argument '"'"'--65'"'"'" --65
  grep -qF "Usage: vidcodecs [--32 | --64] [--update-prefix]" "$work/err.txt" || fail "no usage after a wrong option"
  refused 2 "vidcodecs: --32 and --64 cannot be given together" --32 --64
'
test_expect_success '--help and --version' '
  listed <(printf "vidcodecs %s\n" "$version") --version
  vidcodecs --help
  [ "$status" = 0 ] && grep -qF "Usage: vidcodecs [--32 | --64] [--update-prefix]" "$work/out.txt" ||
    fail "--help: status $status: $(cat "$work/out.txt")"
'
test_expect_success ROOT 'a prefix of another user'"'"'s' '
  chown nobody "$prefix"
  test_when_finished "chown root \"$prefix\""
  refused 1 "the Wine prefix $prefix belongs to another user (nobody); Wine runs only in a prefix of your own."
'
test_expect_success ROOT 'a copy of another user'"'"'s prefix, which names their server'"'"'s directory' '
  theirs=$(mktemp -d /tmp/wine-XXXXXX)
  test_when_finished "rm -rf \"$theirs\" \"$prefix/wineserver\""
  chown nobody "$theirs"
  printf "%s" "${theirs#/tmp/}" >"$prefix/wineserver"
  refused 1 "the Wine prefix $prefix names $theirs as its server'"'"'s directory (in its file wineserver), and that belongs to another user (nobody)"
  grep -qF "rm $(printf "%q" "$prefix/wineserver")" "$work/err.txt" || fail "no way on: $(cat "$work/err.txt")"
'
test_done
