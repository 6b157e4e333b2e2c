// The Wines that users keep beside Debian's, and the one that set a prefix
// up: where game runners, prefix managers, Steam and WineHQ's packages put
// their Wines, and the records in which they note a prefix's own.
//
// A Wine that sets a prefix up writes the time of its wine.inf into the
// prefix's .update-timestamp (Proton copies its template prefix and writes
// the same), so the Wine whose wine.inf has that time is the one. Looked
// for, in this order:
//   the record of the manager that owns the prefix:
//     Steam's (Proton): compatdata/N/config_info beside compatdata/N/pfx,
//       whose third line is the Proton's lib/ directory;
//     Bottles: the bottle's bottle.yml, whose Runner: names runners/NAME;
//     Lutris: the game's games/*.yml whose prefix: is the prefix, whose
//       wine: version: names runners/wine/NAME;
//     Heroic: GamesConfig/*.json whose winePrefix is the prefix, whose
//       wineVersion's bin is the Wine (or the Proton script);
//   then the runner folders:
//     Steam's libraries (each root's steamapps/libraryfolders.vdf):
//       steamapps/common/*/files (and dist), compatibilitytools.d/*/files;
//     Lutris: runners/wine/*; Bottles: runners/*; Heroic: tools/wine/*,
//       tools/proton/*/files; each also in its Flatpak's folder;
//     /opt/wine-* (WineHQ's packages);
//     wine and wine64 on PATH.
// A Wine's tree holds bin/wine (or bin/wine64) and share/wine/wine.inf.
#pragma once

#include <string>
#include <vector>

struct Kept {
  std::vector<std::string> loaders;  // the Wines with the stamp, the first taken
  std::string how;                   // how the first was found
  std::string record;                // a record's word on a Wine that has not the stamp
  std::vector<std::string> looked;   // the records and folders looked in
};

// find_kept: the Wines whose wine.inf is dated STAMP, for PREFIX.
Kept find_kept(const std::string &prefix, long long stamp);
