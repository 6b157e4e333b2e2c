#!/usr/bin/env bash
# A prefix that Wine is making, as a new user makes one (wine wineboot -i,
# then vidcodecs at once): wineboot returns before Wine's server has written
# the prefix's registry, and the command waits for it while Wine's processes
# run there, saying so, then lists the prefix.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

# making PATH: wineboot -i making $prefix, as a background job ($maker),
# once PATH (in the prefix) is there, or wineboot has ended.
making() {
  in_background "$work/wineboot.txt" "$work/wineboot-err.txt" env WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$VC_WINE" wineboot -i
  maker=$job
  there() { [ -e "$prefix/$1" ] || ! vc_running "$maker"; }
  vc_wait "$bound" there "$1"
}

# waits_for_the_prefix: a run ($run) in the background, which must say that
# it waits for Wine to make $prefix, and still run.
waits_for_the_prefix() {
  in_background "$work/out.txt" "$work/err.txt" "$vidcodecs"
  run=$job
  waiting() { grep -qxF "vidcodecs: Wine has not yet made the prefix $prefix; waiting for it..." "$work/err.txt" ||
    ! vc_running "$run"; }
  vc_wait "$bound" waiting
  vc_running "$run" || { ended "$run"; fail "it did not wait: status $status: $(cat "$work/err.txt")"; }
}

test_expect_success 'the stock report of this Wine' '
  bash "$tests/run-case.sh" --expect "$tests/cases/run.cases" stock >"$work/stock.txt"
  [ -s "$work/stock.txt" ] || fail "no stock report for this Wine"
'
test_expect_success 'made by wineboot -i, listed right after' '
  prefix="$work/new prefix" given="$work/new prefix"
  VC_RUNTIME_DIR="$work/runtime" vc_wine "$prefix" wineboot -i >"$work/wineboot.txt" 2>&1 ||
    fail "wineboot -i failed: $(cat "$work/wineboot.txt")"
  vidcodecs
  [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
  said=$(grep -v "^vidcodecs: Wine has not yet written the registry of the prefix .*; waiting for it\.\.\.$" "$work/err.txt" || true)
  [ -z "$said" ] || fail "it said: $said"
  cmp -s "$work/out.txt" "$work/stock.txt" || fail "not the stock report:$(diff "$work/stock.txt" "$work/out.txt")"
'
test_expect_success 'while wineboot -i still runs' '
  prefix="$work/newer prefix" given="$work/newer prefix"
  making drive_c
  vidcodecs
  listing=$status
  ended "$maker"
  [ "$listing" = 0 ] || fail "status $listing: $(cat "$work/err.txt")"
  cmp -s "$work/out.txt" "$work/stock.txt" || fail "not the stock report:$(diff "$work/stock.txt" "$work/out.txt"): $(cat "$work/err.txt")"
'
test_expect_success 'before Wine has made even the prefix'"'"'s directory' '
  # Just as wineboot -i starts, a Wine process of the prefix runs, and the
  # prefix'"'"'s directory is not there yet. Here that process waits to be let
  # go before it runs wineboot -i: the run waits for it, saying so, and
  # lists the prefix once it has been made.
  prefix="$work/newest prefix" given="$work/newest prefix"
  mkfifo "$work/go"
  in_background "$work/wineboot.txt" "$work/wineboot-err.txt" env WINELOADER="$VC_WINE" \
    WINEDLLOVERRIDES="mscoree,mshtml=" bash -c "read -r _ <\"\$1\" && exec \"\$2\" wineboot -i" _ "$work/go" "$VC_WINE"
  maker=$job
  waits_for_the_prefix
  echo go >"$work/go"
  ended "$run"
  listing=$status
  ended "$maker"
  [ "$listing" = 0 ] || fail "status $listing: $(cat "$work/err.txt")"
  cmp -s "$work/out.txt" "$work/stock.txt" || fail "not the stock report:$(diff "$work/stock.txt" "$work/out.txt"): $(cat "$work/err.txt")"
'
test_expect_success 'a loader in its first moments, before it has set WINELOADER, is known by its file' '
  # Here a stand-in by the loader'"'"'s name (a copy of sleep): the run waits
  # while it runs, and, once it has ended with no prefix made, says so.
  prefix="$work/first prefix" given="$work/first prefix"
  mkdir -p "$work/fake"
  cp /bin/sleep "$work/fake/wine64"
  in_background "$work/maker.txt" "$work/maker-err.txt" env WINEPREFIX="$prefix" "$work/fake/wine64" 3005
  maker=$job
  waits_for_the_prefix
  kill "$maker"
  ended "$maker"
  ended "$run"
  [ "$status" = 1 ] || fail "status $status: $(cat "$work/err.txt")"
  grep -qF "vidcodecs: there is no Wine prefix at $prefix; nothing was done." "$work/err.txt" ||
    fail "not the refusal: $(cat "$work/err.txt")"
'
test_expect_success 'a prefix whose wineboot -i was cut short: said as such, and its steps, followed, mend it' '
  # Ended (its loader, then its server: wineserver -k) as soon as it has
  # stamped the prefix (.update-timestamp), before it has laid out Wine'"'"'s
  # files, wineboot -i leaves a prefix where Wine ends with status 53.
  prefix="$work/cut prefix" given="$work/cut prefix"
  making .update-timestamp
  kill -KILL "$maker" 2>/dev/null || true
  vc_prefix_stop "$prefix"
  ended "$maker"
  vidcodecs
  [ "$status" = 1 ] || fail "status $status: $(cat "$work/err.txt")"
  grep -qF "vidcodecs: the Wine prefix $prefix was never finished by Wine, it seems (its wineboot -i cut short)" \
    "$work/err.txt" || fail "not what it says: $(cat "$work/err.txt")"
  steps=$(sed -n "s/.*To set it up anew, which updates the prefix: \(.*\); then vidcodecs again\.$/\1/p" "$work/err.txt")
  [ "$steps" = "rm -f $(printf "%q" "$prefix")/.update-timestamp && WINEPREFIX=$(printf "%q" "$prefix") $VC_WINE wineboot" ] ||
    fail "not the steps: $steps"
  (as_user sh -c "$steps") >"$work/steps.txt" 2>&1 || fail "the steps failed: $(cat "$work/steps.txt")"
  vidcodecs
  [ "$status" = 0 ] || fail "then: status $status: $(cat "$work/err.txt")"
  cmp -s "$work/out.txt" "$work/stock.txt" || fail "then: not the stock report:$(diff "$work/stock.txt" "$work/out.txt")"
'
test_done
