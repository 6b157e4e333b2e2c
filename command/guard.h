// The guard: a small process of the command's own, in a session of its
// own and deaf to the signals that end runs, that outlives the command
// however it ends (SIGKILL to it or to its group included). It makes the
// run's temporary directories, and removes them once the command has gone.
// Where the command was killed, it then kills what of the run's programs
// still runs (one that Wine handed to a process of its own does not end
// with the command), and lets the server that the run started end as the
// command would have.
#pragma once

#include <sys/types.h>

#include <string>

// start_guard: starts it, for a run in PREFIX (whose processes carry the
// run's mark).
void start_guard(const std::string &prefix);
// guarded_dir: a new private directory in DIR, which the guard removes at
// the end; empty, with errno set, when it cannot be made.
std::string guarded_dir(const std::string &dir);
// guard_pid: the guard's process; -1 when there is none.
pid_t guard_pid();
// remove_tree: removes PATH and all below it.
void remove_tree(const std::string &path);
// end_guard: tells the guard that the command ends, and whether its run's
// programs all ended by themselves (else it looks for any that Wine runs
// apart, and kills them); waits for it to have removed what it made.
void end_guard(bool all_ended);
