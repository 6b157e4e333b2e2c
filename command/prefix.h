// The prefix: which one, whether Wine can run the program there as it is,
// its lock, and its server's directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "wine.h"

struct Prefix {
  std::string path;      // absolute
  std::string make_one;  // the command that makes a prefix there
  bool win32 = false;    // a 32-bit-only prefix
  std::string again;     // how a way on names the prefix: WINEPREFIX=PATH and a space, where the user gave it
  std::vector<std::string> unfit;  // the Wines found to have set it up that cannot run here
  std::string unfit_said;          // what a refusal says of them
  std::string taken;     // which Wine its_wine took and why, said once the checks pass
};

// find_prefix: the prefix that Wine would use, which must be one; waits
// while Wine is still making it.
Prefix find_prefix();
// its_wine: where WINE is unset, the Wine that set PREFIX up, where another
// than WINE's and found (see kept.h), noting in PREFIX which it took and
// why; else WINE (noting what was found but cannot run).
Wine its_wine(Prefix &prefix, const Wine &wine);
// check_prefix: refuses where the run of KIND by WINE would fail there or
// change the prefix (UPDATE: the user lets Wine update it); whether Wine
// will (or may) update it as the run starts.
bool check_prefix(const Prefix &prefix, const Wine &wine, Kind kind, bool update, const std::string &tmp);
// lock_prefix: the prefix's lock (flock on its directory), waiting while
// another run holds it, saying so. The descriptor holds it until the end.
int lock_prefix(const Prefix &prefix);

// server_runs: whether a server runs for PREFIX, whoever started it: one
// holds the lock in the prefix's server directory, where Wine's programs
// look for it (Debian's Wine: the directory that the prefix's file
// wineserver names, in TMPDIR or /tmp; Wine's own: /tmp/.wine-UID).
bool server_runs(const std::string &prefix);
