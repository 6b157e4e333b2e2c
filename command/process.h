// Processes and signals: the one place where the command takes signals
// (through a signalfd), starts programs and collects them. Every child
// starts with an empty signal mask, default dispositions (but for the
// signals that the caller had ignored), SIGKILL as its parent-death signal,
// in a session of its own, and with no descriptor of the command's beyond
// its standard three. The command is a child subreaper: what its children
// leave behind (Wine's server, its background processes) becomes its own
// child and is collected here too.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// take_signals: the first step of main. Blocks SIGINT, SIGTERM and SIGHUP
// (those that the caller did not ignore) and SIGCHLD, for the signalfd;
// ignores SIGPIPE, so that a write to a reader that has gone fails instead.
void take_signals();
// Whether the caller started the command with standard output closed.
extern bool stdout_was_closed;
// The first of SIGINT, SIGTERM, SIGHUP that came, or 0.
extern int signalled;
// caller_ignored_signal: whether the caller started the command with SIG
// ignored.
bool caller_ignored_signal(int sig);
// end_by: ends the command by SIG as the shell's tools end by it, or, for a
// signal that the caller ignored, with status 1.
[[noreturn]] void end_by(int sig);

// A deadline for poll, in milliseconds of CLOCK_MONOTONIC; 0 is none.
long long now_ms();
long long after_s(int seconds);

// wait_events: waits until one of FDS is ready, a signal or a child's end
// comes, or DEADLINE (0: none) passes. Ends of children are collected here
// (ended()), whichever child it is.
void wait_events(std::vector<pollfd> &fds, long long deadline);
// ended: whether the child PID has been collected, and its wait status.
bool ended(pid_t pid, int *status = nullptr);
// forget: drops a collected child from the table.
void forget(pid_t pid);

struct Start {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  int in = -1, out = -1, err = -1;  // -1: /dev/null for in, the command's own for out and err
};
// start: starts a child; -1, with errno set and what failed in WHAT, when
// the process could not be made or its program not run.
pid_t start(const Start &what, std::string *failed);
// stop: SIGTERM to the child PID, then SIGKILL if it has not ended GRACE
// seconds on; returns once it has been collected.
void stop(pid_t pid, int grace);
// exit_status: a wait status as the shell gives it (128 + signal).
int exit_status(int status);

// The environment, as a list of NAME=VALUE, with NAMES removed and SET
// (NAME=VALUE each) added after.
std::vector<std::string> environment(const std::vector<std::string> &unset,
                                     const std::vector<std::string> &set);
// getenv as a string; SET tells whether it was set at all.
std::string env(const char *name, bool *set = nullptr);

// make_pipe: a pipe whose ends no child gets; errno says why not.
bool make_pipe(int fds[2]);

// run_captured: runs WHAT to its end, with its standard error (or, with
// OUT, its output) caught in TEXT (up to 64 KiB) and the other to
// /dev/null; false, with signalled set, when a signal to the command came
// first (the child is then killed). A child that runs past BOUND seconds is
// killed; its status says so.
bool run_captured(Start what, bool out, int bound, std::string *text, int *status, std::string *failed);
