// The guard (see processes.h, which tells the whole tree), and the
// command's ways to end, each of which tells the guard first.
#pragma once

#include <string>

// start_guard: forks it, first of the command's children; SERVER_RUNS
// tells, for a prefix, whether a server runs for it, whoever started it
// (prefix.h). A refusal after this, by exit(1), tells it too.
void start_guard(bool (*server_runs)(const std::string &prefix));
// guard_prefix: the prefix of the run, for the guard's end_run.
void guard_prefix(const std::string &prefix);
// guarded_dir: a new private directory in DIR, which the guard removes at
// the end; empty, with errno set, when it cannot be made. A signal meanwhile
// ends the command.
std::string guarded_dir(const std::string &dir);
// remove_tree: removes PATH and all below it.
void remove_tree(const std::string &path);
// end_by: ends the command by SIG as the shell's tools end by it (128 + SIG
// for its parent), or with status 1 for a signal that the caller ignored.
[[noreturn]] void end_by(int sig);
// end_command: the command's last step; a signal that came, or comes from
// now on, ends it by that signal; else it exits with STATUS.
[[noreturn]] void end_command(int status);
