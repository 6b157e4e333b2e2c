#!/usr/bin/env bash
# Where WINE is unset and another Wine set the prefix up (its stamp is that
# Wine's wine.inf's date), the command finds that Wine where Wine users keep
# theirs, lists the prefix with it and says so in one line: in the record
# of the manager that owns the prefix (Steam's for compatdata/N/pfx, a
# bottle's bottle.yml, Lutris' game files, Heroic's game settings), then in
# the runner folders. The Wines are trees made here from Debian's Wine files
# (wine_tree), each dated days apart from Debian's, in the layouts of each
# manager, under the test's HOME.
# shellcheck source=../command-lib.sh
. "$(dirname "$0")/../command-lib.sh"

h=$work/home
steam=$h/.local/share/Steam/steamapps
bottles=$h/.var/app/com.usebottles.bottles/data/bottles
lutris=$h/.local/share/lutris
heroic=$h/.config/heroic
# shellcheck disable=SC2034 # for the checks
tree_date=$(date -u -d "@$(($(stat -c %Y /usr/share/wine/wine.inf) - 3 * 86400))" '+%Y-%m-%d %H:%M:%S UTC')

# kept_at PLACE: the prefix moves to PLACE for the check, and back after it;
# the command's runs take it there.
kept_at() {
  mkdir -p "$(dirname "$1")"
  mv "$prefix" "$1"
  test_when_finished "mv \"$1\" \"$prefix\""
  given=$1
}
# a_wine PLACE: the suite's Wine tree at PLACE (a link to it), for the check.
a_wine() {
  mkdir -p "$(dirname "$1")"
  ln -s "$work/tree" "$1"
  test_when_finished "rm -f \"$1\""
}
# found LOADER HOW [--32]: the command lists the prefix with LOADER, the
# report that Wine gives it (32-bit programs' with --32), saying that it
# took LOADER, found HOW.
found() {
  saying="listing the Wine prefix $given with the Wine $1, which set it up: its wine.inf is dated $tree_date, as the prefix's stamp ($2)." \
    listed "$work/tree-direct${3:+32}.txt" ${3:+"$3"}
}

test_expect_success 'a prefix set up by a Wine of its own, made from Debian'"'"'s files' '
  warm "vcm vidc.BOTH vcmfix.dll"
  own_copy
  wine_tree "$work/tree" 3
  # The tree'"'"'s Wine sets the prefix up to its own version, then gives
  # the report that the command must give with it.
  (as_user "$work/tree/bin/wine" wineboot -u) >/dev/null 2>&1 || fail "the tree'"'"'s Wine did not update the prefix"
  vc_prefix_stop "$prefix"
  [ "$(tr -d "\r\n" <"$prefix/.update-timestamp")" = "$(stat -c %Y "$work/tree/share/wine/wine.inf")" ] ||
    fail "the prefix does not have the tree'"'"'s stamp: $(cat "$prefix/.update-timestamp")"
  (as_user "$work/tree/bin/wine" "$build/vidcodecs.exe") >"$work/tree-direct.txt" 2>/dev/null ||
    fail "the program did not run with the tree'"'"'s Wine"
  (as_user "$work/tree/bin/wine" "$build/x86/vidcodecs32.exe") >"$work/tree-direct32.txt" 2>/dev/null ||
    fail "the 32-bit program did not run with the tree'"'"'s Wine"
  vc_prefix_stop "$prefix"
  grep -q "Fixture both modes" "$work/tree-direct.txt" || fail "not the prefix'"'"'s report: $(cat "$work/tree-direct.txt")"
  # Debian'"'"'s Wine would update it: refused.
  refused 1 "the Wine prefix $prefix was last set up by a Wine whose wine.inf is dated $tree_date"
'
test_expect_success 'Steam: the Proton that its record (compatdata/N/config_info) names' '
  a_wine "$steam/common/Proton 8.0/files"
  kept_at "$steam/compatdata/4242/pfx"
  printf "8.0-105\n%s\n%s\n" "$steam/common/Proton 8.0/files/share/fonts/" "$steam/common/Proton 8.0/files/lib/" \
    >"$steam/compatdata/4242/config_info"
  test_when_finished "rm \"$steam/compatdata/4242/config_info\""
  found "$steam/common/Proton 8.0/files/bin/wine" "named by Steam'"'"'s record $steam/compatdata/4242/config_info"
  # Through a link to it, the prefix is the same.
  ln -s "$given" "$h/game-prefix"
  test_when_finished "rm \"$h/game-prefix\""
  given=$h/game-prefix
  found "$steam/common/Proton 8.0/files/bin/wine" "named by Steam'"'"'s record $steam/compatdata/4242/config_info"
'
# Each of the runner folders, with no record that names the Wine:
# PLACE OF THE WINE|WHERE THE PREFIX IS|HOW IT IS FOUND
# shellcheck disable=SC2034 # for the checks
folders="$steam/common/Proton 7.0/files|$steam/compatdata/4242/pfx|found in Steam's library $steam/common
$h/.local/share/Steam/compatibilitytools.d/GE-Proton9-1/files|$h/pfx|found in Steam's compatibility tools $h/.local/share/Steam/compatibilitytools.d
$lutris/runners/wine/lutris-8.0|$h/Games/game|found in Lutris' runners $lutris/runners/wine
$h/.local/share/bottles/runners/caffe-8.0|$h/.local/share/bottles/bottles/Game|found in Bottles' runners $h/.local/share/bottles/runners
$bottles/runners/soda-8.0|$bottles/bottles/Game|found in Bottles' runners $bottles/runners
$heroic/tools/wine/Wine-GE-8|$h/Games/Heroic/Prefixes/game|found in Heroic's Wines $heroic/tools/wine"
test_expect_success 'each runner folder: the Wine in it with the prefix'"'"'s stamp' '
  test_when_finished "[ -d \"\$prefix\" ] || mv \"\$given\" \"\$prefix\""
  while IFS="|" read -r wine place how; do
    echo "# $how"
    mkdir -p "$(dirname "$wine")" "$(dirname "$place")"
    ln -s "$work/tree" "$wine"
    mv "$prefix" "$place"
    given=$place
    found "$wine/bin/wine" "$how"
    mv "$place" "$prefix"
    rm "$wine"
  done <<<"$folders"
'
test_expect_success 'a Lutris game'"'"'s file names its Wine: both views listed with it' '
  a_wine "$lutris/runners/wine/lutris-GE-8"
  mkdir -p "$lutris/games"
  printf "game:\n  exe: /x/game.exe\n  prefix: %s\nname: Game\nwine:\n  version: lutris-GE-8\n" "$h/Games/game" \
    >"$lutris/games/game-1700000000.yml"
  kept_at "$h/Games/game"
  found "$lutris/runners/wine/lutris-GE-8/bin/wine" "named by Lutris'"'"' game file $lutris/games/game-1700000000.yml"
  found "$lutris/runners/wine/lutris-GE-8/bin/wine" "named by Lutris'"'"' game file $lutris/games/game-1700000000.yml" --32
'
test_expect_success 'a bottle'"'"'s bottle.yml names its runner (Bottles from Flathub)' '
  a_wine "$bottles/runners/caffe-8.0"
  kept_at "$bottles/bottles/Game"
  printf "Name: Game\nRunner: caffe-8.0\nArch: win64\n" >"$given/bottle.yml"
  test_when_finished "rm -f \"$given/bottle.yml\""
  found "$bottles/runners/caffe-8.0/bin/wine" "named by the bottle'"'"'s $given/bottle.yml"
'
test_expect_success 'Heroic'"'"'s game settings name the prefix'"'"'s Wine' '
  a_wine "$h/wines/Wine-GE-8"
  kept_at "$h/Games/Heroic/Prefixes/game"
  mkdir -p "$heroic/GamesConfig"
  printf "{\n  \"game\": {\n    \"winePrefix\": \"%s\",\n    \"wineVersion\": {\n      \"bin\": \"%s\",\n      \"name\": \"Wine-GE\",\n      \"type\": \"wine\"\n    }\n  }\n}\n" \
    "$given" "$h/wines/Wine-GE-8/bin/wine" >"$heroic/GamesConfig/game.json"
  test_when_finished "rm -rf \"$heroic\""
  found "$h/wines/Wine-GE-8/bin/wine" "named by Heroic'"'"'s game settings $heroic/GamesConfig/game.json"
'
test_expect_success 'a record that names a runner that is gone: the runner folders are looked in' '
  a_wine "$lutris/runners/wine/lutris-8.0"
  mkdir -p "$lutris/games"
  printf "game:\n  prefix: %s\nwine:\n  version: lutris-7.2\n" "$h/Games/game" >"$lutris/games/game.yml"
  test_when_finished "rm -rf \"$lutris/games\""
  kept_at "$h/Games/game"
  found "$lutris/runners/wine/lutris-8.0/bin/wine" "found in Lutris'"'"' runners $lutris/runners/wine"
'
test_expect_success 'two Wines with the prefix'"'"'s stamp: the first in the order, Steam'"'"'s before Lutris'"'"'' '
  wine_tree "$work/tree2" 3
  ln -s "$work/tree2" "$lutris/runners/wine/lutris-8.0"
  test_when_finished "rm -f \"$lutris/runners/wine/lutris-8.0\""
  a_wine "$steam/common/Proton 8.0/files"
  kept_at "$h/Games/game"
  found "$steam/common/Proton 8.0/files/bin/wine" "found in Steam'"'"'s library $steam/common"
'
test_expect_success 'a Wine of another date before it in the order is passed over' '
  wine_tree "$work/tree5" 5
  mkdir -p "$steam/common/Proton 5.0"
  ln -s "$work/tree5" "$steam/common/Proton 5.0/files"
  test_when_finished "rm -r \"$steam/common/Proton 5.0\""
  a_wine "$lutris/runners/wine/lutris-8.0"
  kept_at "$h/Games/game"
  found "$lutris/runners/wine/lutris-8.0/bin/wine" "found in Lutris'"'"' runners $lutris/runners/wine"
'
test_expect_success 'a found Wine that cannot run here (as Proton outside Steam'"'"'s runtime): what was tried and what failed' '
  mkdir -p "$h/.local/share/Steam/compatibilitytools.d/GE-Proton9/files/bin"
  cp -a "$work/tree/share" "$h/.local/share/Steam/compatibilitytools.d/GE-Proton9/files/"
  printf "#!/bin/sh\necho \"wine: error while loading shared libraries: libSDL2-2.0.so.0: cannot open shared object file\" >&2\nexit 127\n" \
    >"$h/.local/share/Steam/compatibilitytools.d/GE-Proton9/files/bin/wine"
  chmod +x "$h/.local/share/Steam/compatibilitytools.d/GE-Proton9/files/bin/wine"
  test_when_finished "rm -rf \"$h/.local/share/Steam\""
  kept_at "$h/pfx"
  refused 1 "The Wine $h/.local/share/Steam/compatibilitytools.d/GE-Proton9/files/bin/wine, which set it up (found in Steam'"'"'s compatibility tools $h/.local/share/Steam/compatibilitytools.d), cannot run here: asked its version ($h/.local/share/Steam/compatibilitytools.d/GE-Proton9/files/bin/wine --version), it ended with status 127, saying: wine: error while loading shared libraries: libSDL2-2.0.so.0: cannot open shared object file"
  # Its way on looks past it.
  pasted "and list the prefix with it: "
  [ "$status" = 0 ] && [ ! -s "$work/err.txt" ] || fail "status $status: $(cat "$work/err.txt")"
  [ "$(cat "$work/out.txt")" = "no Wine whose wine.inf is dated $tree_date in your home, /opt, /usr/local or /srv" ] ||
    fail "not that none was found: $(cat "$work/out.txt")"
'
test_expect_success 'a stamp that no Wine at hand has: refused, saying where it looked; the way on finds it in the home' '
  kept_at "$h/Games/game"
  refused 1 ". No Wine whose wine.inf is dated so was found (looked in "
  grep -qF "wine and wine64 on PATH)." "$work/err.txt" || fail "not where it looked: $(cat "$work/err.txt")"
  lead="To look for it in your home, /opt, /usr/local or /srv, and list the prefix with it: "
  cp "$work/err.txt" "$work/refusal.txt"
  pasted "$lead"
  [ "$status" = 0 ] && [ ! -s "$work/err.txt" ] || fail "status $status: $(cat "$work/err.txt")"
  [ "$(cat "$work/out.txt")" = "no Wine whose wine.inf is dated $tree_date in your home, /opt, /usr/local or /srv" ] ||
    fail "not that none was found: $(cat "$work/out.txt")"
  # A Wine kept where no manager keeps one.
  mkdir -p "$h/my wines"
  cp -a "$work/tree" "$h/my wines/wine-8"
  cp "$work/refusal.txt" "$work/err.txt"
  pasted "$lead"
  [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
  [ ! -s "$work/err.txt" ] || fail "it said: $(cat "$work/err.txt")"
  cmp -s "$work/out.txt" "$work/tree-direct.txt" || fail "not the report: $(diff "$work/tree-direct.txt" "$work/out.txt")"
'
test_expect_success 'WINE set wins: Debian'"'"'s Wine is refused, naming the Wine that set the prefix up; each way on does what it says' '
  a_wine "$lutris/runners/wine/lutris-8.0"
  kept_at "$h/Games/game"
  with=(WINE="$VC_WINE")
  refused 1 "It is the Wine $lutris/runners/wine/lutris-8.0/bin/wine (found in Lutris'"'"' runners $lutris/runners/wine), it seems."
  with=()
  pasted "To list it with that Wine: "
  [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
  [ ! -s "$work/err.txt" ] || fail "it said: $(cat "$work/err.txt")"
  cmp -s "$work/out.txt" "$work/tree-direct.txt" || fail "not the report: $(diff "$work/tree-direct.txt" "$work/out.txt")"
  # Its other way on lets that WINE update the prefix (a copy), not the
  # Wine that would be found without it.
  cp -a "$given" "$h/Games/copy"
  test_when_finished "rm -rf \"$h/Games/copy\""
  given=$h/Games/copy
  with=(WINE="$VC_WINE")
  refused 1 "It is the Wine $lutris/runners/wine/lutris-8.0/bin/wine"
  with=()
  pasted "update it to its own version first (which the Wine that set it up then finds changed): "
  [ "$status" = 0 ] || fail "status $status: $(cat "$work/err.txt")"
  [ "$(cat "$work/err.txt")" = "vidcodecs: Wine updates the prefix $given to its own version first, as asked (--update-prefix); that takes some seconds..." ] ||
    fail "not what it does: $(cat "$work/err.txt")"
  [ "$(tr -d "\r\n" <"$given/.update-timestamp")" = "$(stat -c %Y /usr/share/wine/wine.inf)" ] || fail "the copy was not updated"
  cmp -s "$work/out.txt" "$work/direct.txt" || fail "not the report: $(diff "$work/direct.txt" "$work/out.txt")"
'
test_done
