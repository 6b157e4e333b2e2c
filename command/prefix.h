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
// is_server: whether it is the prefix's server, which the run started.
bool is_server(const Marked &process);
// run_server_alone: the server that the run started, where it runs with no
// program of the user's in it; else 0. What holds such a server a few
// seconds after the run's programs have ended will not let it end: a
// wineboot --init whose program was stopped as it began waits for good, and
// a server whose first program was stopped before it connected waits for
// one for good. END_THE_REST sends SIGKILL to the run's other processes
// there (Wine's background processes, which end with the server anyway);
// END_THE_SERVER asks the server to end (SIGTERM), as nothing is left in it.
enum Ending { look, end_the_rest, end_the_server };
pid_t run_server_alone(const std::string &prefix, Ending ending);
