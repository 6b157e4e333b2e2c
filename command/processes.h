// The run's processes: the one room that starts them, marks them, looks at
// what runs in the prefix and on its server, and ends them. Nothing else
// of the command forks, kills or collects.
//
// The tree, as it grows (each child of the command's starts with an empty
// signal mask, default dispositions but for the signals that the caller
// ignored, SIGKILL as its parent-death signal, in a session of its own, no
// descriptor of the command's beyond its standard three, and the run's
// mark VIDCODECS_RUN=<pid>-<ms> in its environment):
//
//   vidcodecs (the command: a child subreaper, signals through a signalfd)
//   |- the guard      forked first, before any other child and before the
//   |                 lock's thread exists (a fork copies one thread only);
//   |                 in a session of its own, deaf to the ending signals.
//   |                 Makes the run's temporary directories on request.
//   |- probes         WINE --version (and that of each Wine found to have
//   |                 set the prefix up, where WINE is unset: kept.h),
//   |                 wineserver -k0: each run to its end (run_captured)
//   |                 before the next step.
//   |- the hold       the loader with cmd.exe, holding the prefix's server
//   |                 for the run; must answer before the listing starts.
//   |- the listing    the loader with the program; its report is copied.
//   `- adopted        what those leave behind once their parent ends: Wine's
//                     server (the run's own, where none ran before), Wine's
//                     background processes, what a WINE script left running.
//
// Who waits for whom: the command collects every child, adopted ones too
// (wait_events); it waits for the hold's answer, the listing's end and the
// copy's, then the hold's end (its status tells whether the server lived),
// then settles (end_run), then tells the guard "." and waits for it. The
// guard waits for the command's word, or its socket's end.
//
// What ends what, at each kind of end:
//   a whole run    end_run: what is not Wine's of the run gets SIGKILL; the
//                  server that the run started, once nothing of the run's
//                  is left in it but what still holds it stray_grace_ms
//                  after the programs (SIGKILL), gets SIGTERM; a server
//                  that the run did not start, or in which a program of
//                  the user's runs, lives on with what the run started
//                  there. Then the guard is told "." and removes its
//                  directories.
//   a signal       the listing and the hold get SIGTERM, then SIGKILL
//                  stop_grace_ms on; end_run hurried (no grace); the guard;
//                  then the command raises the same signal. Until the
//                  command exits, a signal ends it so (guard.h).
//   the reader     as a signal, by SIGPIPE (or status 1, saying so, where
//   gone           the caller ignores SIGPIPE).
//   a refusal      nothing of the run runs by then; exit(1) tells the
//                  guard "." (atexit), which removes its directories.
//   SIGKILL to     the hold and the listing die by their parent-death
//   the command    signal; the guard sees its socket end without ".", kills
//                  the run's programs (a program that Wine runs apart, in a
//                  start.exe's stead, does not die with its parent), removes
//                  its directories and does end_run hurried by the mark.
//   SIGKILL to the the parent-death signal alone: the hold and the listing
//   command and    die, and the server that the run started ends by itself
//   its guard      once they have gone; one that no program had joined yet,
//                  or that a wineboot --init holds (the server's first
//                  moments), waits for the next Wine program in the prefix.
#pragma once

#include <poll.h>
#include <sys/types.h>
// Some glibc releases (2.43) declare these C functions without C linkage
// for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <string>
#include <vector>

// The run's time bounds, all in milliseconds. The long ones guard only
// against a hang, far above what a busy machine needs; a wait longer than
// say_after_ms is said, with what it waits for.
constexpr long long say_after_ms = 5000;       // a wait that goes on is said
constexpr long long stop_grace_ms = 3000;      // SIGTERM, then SIGKILL
constexpr long long stray_grace_ms = 2000;     // what holds the run's server this long after its programs will not end
constexpr long long serverless_ms = 3000;      // what is left without a server: its end, after SIGKILL
constexpr long long end_bound_ms = 120000;     // a whole run's end_run
constexpr long long hurried_bound_ms = 10000;  // end_run after a signal, the reader's end, a refusal
constexpr long long probe_bound_ms = 120000;   // WINE --version, wineserver -k0
constexpr long long answer_bound_ms = 600000;  // the hold's answer (a prefix that Wine updates takes long)
constexpr long long made_bound_ms = 600000;    // a prefix that Wine is still making
constexpr long long silent_ms = 10000;         // a listing that writes nothing this long is said

// Signals. take_signals is the first step of main: SIGINT, SIGTERM and
// SIGHUP (those that the caller did not ignore) and SIGCHLD are blocked and
// taken through one signalfd; SIGPIPE is ignored, so that a write to a
// reader that has gone fails instead; a closed standard descriptor gets
// /dev/null; the caller's other descriptors are made close-on-exec; the
// command becomes a child subreaper. Each step that fails is refused at
// once. Returns whether standard output was closed.
bool take_signals();
// The first of SIGINT, SIGTERM, SIGHUP that came, or 0.
int signalled();
bool caller_ignored_signal(int sig);
long long now_ms();

// wait_events: waits until one of FDS is ready, a signal or a child's end
// comes, or DEADLINE (ms of now_ms(); 0: none) passes. Ends of children are
// collected here, whichever child it is.
void wait_events(std::vector<pollfd> &fds, long long deadline);
// ended: whether the child PID has been collected, and its wait status.
bool ended(pid_t pid, int *status = nullptr);
// exit_status: a wait status as the shell gives it (128 + signal).
int exit_status(int status);

// The environment, as a list of NAME=VALUE, with NAMES removed and SET
// (NAME=VALUE each) added after; the run's mark is added to every child's.
std::vector<std::string> environment(const std::vector<std::string> &unset,
                                     const std::vector<std::string> &set);
// getenv as a string; SET tells whether it was set at all.
std::string env(const char *name, bool *set = nullptr);
// make_pipe: a pipe whose ends no child gets; errno says why not.
bool make_pipe(int fds[2]);

struct Start {
  std::vector<std::string> argv;
  std::vector<std::string> env;     // the run's mark is added
  int in = -1, out = -1, err = -1;  // -1: /dev/null for in, the command's own for out and err
};
// start: starts a child; -1, with errno set and what failed in FAILED,
// when the process could not be made or its program not run.
pid_t start(const Start &what, std::string *failed);
// stop: SIGTERM to the child PID, then SIGKILL stop_grace_ms on; returns
// once it has been collected.
void stop(pid_t pid);
// run_captured: a probe: runs WHAT to its end, its standard error (or, with
// OUT, its output) caught in TEXT (up to 64 KiB), the other to /dev/null;
// saying, after say_after_ms, that it waits for ASKING; killed past
// probe_bound_ms, which its status then shows. What it left running that is
// not Wine's goes with it. Its wait status in STATUS, or -1 with errno set
// and FAILED saying what, when it did not start. False when a signal came
// first: the probe has then been killed.
bool run_captured(Start what, bool out, const std::string &asking, std::string *text, int *status,
                  std::string *failed);
// spare: PID, a child of the command's that is not the run's (the guard):
// never looked at as the run's.
void spare(pid_t pid);
// as_guard: in the guard, which has closed the command's descriptors: it
// takes no signals, and has no children.
void as_guard();

// What runs: one scan of /proc, for one look.
struct Seen {
  pid_t pid = 0;
  unsigned long long started = 0;  // its start time, which tells it from a later one of the same pid
  std::string name;     // the program's name: the last part of its path, in lower case
  bool marked = false;  // the run's
  bool wine = false;    // one of Wine's: its loader, its server, or what they run
  bool user = false;    // a Wine process of the prefix's that is not the run's: the user's
  bool descends = false;  // from the command, but for the guard
  bool known = true;      // its environment could be read
};
// look: what runs, of the run's (marked or descending from the command) and
// of the user's in PREFIX (their WINEPREFIX names it or, unset, their HOME
// holds it as .wine; "": none are looked for).
std::vector<Seen> look(const std::string &prefix);
// users_programs: the user's Wine processes in PREFIX.
std::vector<pid_t> users_programs(const std::string &prefix);
// end_run: the end of the run's processes in PREFIX once its programs have
// ended (see above); HURRIED after a signal, the reader's end, or SIGKILL.
// SERVER_RUNS as for start_guard.
void end_run(const std::string &prefix, bool hurried, bool (*server_runs)(const std::string &prefix));
// end_strays: SIGKILL to what of the run's is not Wine's: what a script
// named by WINE left running, which nothing else would end.
void end_strays();
// kill_programs: SIGKILL to the run's programs (the listing, the held
// cmd.exe, and start.exe, which stands for a program that Wine runs in a
// process of its own), by their mark.
void kill_programs();
