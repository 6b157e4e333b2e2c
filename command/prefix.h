// The prefix: which one, whether Wine can run the program there as it is,
// its lock, and the Wine processes that run in it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "wine.h"

struct Prefix {
  std::string path;      // absolute
  std::string make_one;  // the command that makes a prefix there
  bool win32 = false;    // a 32-bit-only prefix
};

// find_prefix: the prefix that Wine would use, which must be one; waits
// while Wine is still making it.
Prefix find_prefix();
// check_prefix: refuses where the run of KIND by WINE would fail there or
// change the prefix (UPDATE: the user lets Wine update it).
void check_prefix(const Prefix &prefix, const Wine &wine, Kind kind, bool update, const std::string &tmp);
// lock_prefix: the prefix's lock (flock on its directory), waiting while
// another run holds it, saying so. The descriptor holds it until the end.
int lock_prefix(const Prefix &prefix);

// wine_processes: this user's Wine processes of the prefix (their
// WINEPREFIX names it or, unset, their HOME holds it as .wine), but for the
// command's own (its descendants).
std::vector<pid_t> wine_processes(const std::string &prefix);
// own_server_runs: whether a Wine server that a program of the command's
// started runs (it is the command's descendant).
bool own_server_runs();
