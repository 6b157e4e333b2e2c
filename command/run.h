// The run: the listing program in the prefix, its report copied to
// standard output as it comes, the prefix's server held for it, and the end
// of everything that the run started.
#pragma once

#include <string>
#include <vector>

#include "prefix.h"
#include "wine.h"

// wine_takes_tmpdir: whether this Wine runs with TMPDIR set (asked of the
// runner's server, in a directory of the run's); refuses where it cannot
// tell.
bool wine_takes_tmpdir(const Runner &runner);
// wine_environment: what every Wine process of the run gets: the caller's
// environment with the prefix, a runtime directory and Wine's debug output
// off unless asked for; without TMPDIR unless KEEP_TMPDIR.
std::vector<std::string> wine_environment(const Prefix &prefix, bool keep_tmpdir);
// run: runs PROGRAM by RUNNER in the prefix, with ENV (UPDATES: Wine updates
// the prefix first, which has been said); the command's exit status. A signal, the reader's end or a failure ends the command here.
int run(const Prefix &prefix, const Runner &runner, const std::string &program, std::vector<std::string> env,
        bool updates);
