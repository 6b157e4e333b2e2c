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

// The run's mark (VIDCODECS_RUN=...), in the environment of every Wine
// process of the run, which the processes that Wine starts for it
// inherit; empty until the run has one.
extern std::string run_mark;
// wine_processes: this user's Wine processes of the prefix (their
// WINEPREFIX names it or, unset, their HOME holds it as .wine), but for
// the run's own and the command's descendants: the user's programs.
std::vector<pid_t> wine_processes(const std::string &prefix);
// run_processes: the run's Wine processes, with their programs' names (the
// last part of the path, in lower case).
struct Marked {
  pid_t pid;
  std::string name;
  bool wine;  // one of Wine's (WINELOADER is in its environment), or the server
};
std::vector<Marked> run_processes();
// end_strangers: SIGKILL to the run's processes that are not Wine's: what a
// script named by WINE left running (Wine's loaders that it ran are Wine's),
// which nothing else would end. For the end of a run, once its programs
// have ended or been stopped.
void end_strangers();
// server_runs: whether a server runs for PREFIX, whoever started it: one
// holds the lock in the prefix's server directory, where Wine's programs
// look for it (Debian's Wine: the directory that the prefix's file
// wineserver names, in TMPDIR or /tmp; Wine's own: /tmp/.wine-UID).
bool server_runs(const std::string &prefix);
// end_serverless: where no server runs for PREFIX, SIGKILL to what is left
// of the run: without one, its processes can but start one anew, or hang
// in Wine's start (seen: an rpcss.exe that waited for good). Looks again
// once those have ended, for what they started meanwhile.
void end_serverless(const std::string &prefix);
// is_server: whether it is the prefix's server, which the run started.
bool is_server(const Marked &process);
// ServerEnd: lets the server that the run started end, once the run's
// programs have ended. Where no program of the user's runs in it, and
// nothing of the run's is left in it either, it is asked to end (SIGTERM):
// a server whose first program was stopped before it joined waits for one
// for good. What of the run's still holds it at STUCK_AT will not end by
// itself (a wineboot --init whose program was stopped as it began waits for
// good): it gets SIGKILL, and the server is asked to end then.
struct ServerEnd {
  long long stuck_at;
  pid_t asked = 0;  // the server process asked to end
  bool shared = false;  // a program of the user's runs in the server
  bool served = false;  // the server has been seen running for the run alone
  // step: looks, and does what is due; the server while it still runs for
  // the run alone, else 0.
  pid_t step(const std::string &prefix);
  // next: the moment to look again at the latest; 0 when only the server's
  // end is awaited.
  long long next() const { return asked ? 0 : stuck_at; }
};
// descendants_left: whether a process that descends from the command runs,
// but for EXCEPT; with END_THEM, each gets SIGKILL.
bool descendants_left(pid_t except, bool end_them);
