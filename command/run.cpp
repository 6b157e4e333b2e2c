#include "run.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "guard.h"
#include "messages.h"
#include "processes.h"

namespace {

// The run's own children and their pipes.
struct Run {
  const Prefix &prefix;
  std::string loader;  // the Wine loader that the run starts
  pid_t hold = -1, lister = -1;
  int hold_in = -1, hold_out = -1;
};

void close_fd(int &fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// take_in: what FD holds now, added to TEXT; false once it has ended.
bool take_in(int fd, std::string *text) {
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text->append(buffer, static_cast<size_t>(n));
  return n != 0;
}

// finish: the end of every run, however it comes: its programs stopped,
// then the end of what they started (HURRIED but for a whole run).
void finish(Run &run, bool hurried) {
  stop(run.lister);
  run.lister = -1;
  close_fd(run.hold_in);
  stop(run.hold);
  run.hold = -1;
  close_fd(run.hold_out);
  end_run(run.prefix.path, hurried, server_runs);
}

[[noreturn]] void fail(Run &run, const std::string &text) {
  int error = errno;
  finish(run, true);
  refuse(text + ": " + why(error) + ".");
}

[[noreturn]] void end_by_signal(Run &run, int sig) {
  finish(run, true);
  end_by(sig);
}

std::vector<std::string> with(std::vector<std::string> env, const std::string &entry) {
  std::string name = entry.substr(0, entry.find('=') + 1);
  for (auto &e : env)
    if (e.rfind(name, 0) == 0) {
      e = entry;
      return env;
    }
  env.push_back(entry);
  return env;
}

// What serves the prefix now: the run's own server (starting, maybe), or
// one that the run did not start; none.
enum Served { none_serves, own_serves, other_serves };
Served serving(const std::string &prefix) {
  for (auto &process : look(""))
    if (process.marked && process.name.rfind("wineserver", 0) == 0)
      return own_serves;
  return server_runs(prefix) ? other_serves : none_serves;
}

// few_files: where the limit on open files is low, what it is, and how to
// run with more: with too few, Wine's server can spin and its first program
// wait for good (seen with 20 and 23).
std::string few_files() {
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= 1024)
    return "";
  std::string text = " The limit on open files is " + std::to_string(files.rlim_cur) +
                     " (ulimit -n), which may be too few for Wine";
  if (files.rlim_max < 1024)
    return text + "; only root can raise it above " + std::to_string(files.rlim_max) + ".";
  return text + ": (ulimit -n 1024 && " + me + ") runs with more.";
}

// hold_failed: the end of a run whose hold did not answer: its server GONE
// as it started (OWN_SEEN: the run's own had been seen), or Wine ended or
// hung, having SAID what it said.
[[noreturn]] void hold_failed(Run &run, std::string said, bool gone, bool own_seen) {
  const std::string &p = run.prefix.path;
  bool hung = !ended(run.hold);
  stop(run.hold);
  int status = 0;
  ended(run.hold, &status);
  run.hold = -1;
  finish(run, true);
  if (gone && own_seen)
    refuse("Wine's server for " + p + " ended as the run started Wine there (another program ended it: "
           "wineserver -k, say), and Wine waits for good then; nothing was listed. Run the command again.");
  if (gone)
    refuse("Wine has started no server for " + p + " in " + std::to_string(say_after_ms / 1000) + " seconds, "
           "and a Wine loader without one waits for good; nothing was listed. Run the command again.");
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
    said.pop_back();
  if (hung)
    refuse("Wine did not start cmd.exe in " + p + " in " + std::to_string(answer_bound_ms / 1000) +
           " seconds, though its server ran; nothing was listed." + (said.empty() ? "" : " Wine said: " +
           said.substr(0, 2000)) + few_files());
  std::string code = std::to_string(exit_status(status));
  // Wine's 53 there: it found no cmd.exe (c0000135), which its wineboot -i
  // makes; run again, it fails again. Set up anew, the prefix works.
  if (exit_status(status) == 53)
    refuse("the Wine prefix " + p + " was never finished by Wine, it seems (its wineboot -i cut short): Wine "
           "cannot start a program there (status 53" + (said.empty() ? "" : ", saying: " + said.substr(0, 500)) +
           "); nothing was listed. To set it up anew, which updates the prefix: rm -f " + quoted(p) +
           "/.update-timestamp && WINEPREFIX=" + quoted(p) + " " + quoted(run.loader) + " wineboot; then " + me +
           " again.");
  if (WIFSIGNALED(status))
    refuse("the Wine " + run.loader + " was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ") as it started in " + p + ": that Wine fails here, not the prefix; "
           "nothing was listed.");
  if (!said.empty())
    refuse("Wine did not start cmd.exe in " + p + " (status " + code + "); it said: " + said.substr(0, 2000) +
           few_files());
  refuse("Wine did not start cmd.exe in " + p + ": it ended with status " + code + " and said nothing." +
         (few_files().empty() ? " Run the command again." : few_files()));
}

// hold: holds the prefix's Wine server for the run, so that its end under
// the listing (wineserver -k, say) is seen: a program of no interest
// (cmd.exe, reading its commands from a pipe of the command's) runs there
// until the listing has ended. It has answered before the listing starts:
// a server shuts down only once the last of its programs has ended, so the
// one that took the hold serves the listing too, until the hold ends or the
// server is ended. (A server that has begun to shut down takes no new
// program: the hold waits for its end, and starts a new one.) Named by its
// path, cmd.exe runs in the loader's own process, the command's child.
// Its start is watched: Wine's loader waits for good for a server that was
// ended as it started, so a server that goes before the answer, or none at
// all say_after_ms on, ends the run; a wait that goes on is said.
void hold(Run &run, const Runner &runner, const std::vector<std::string> &env, bool updates) {
  int in[2], out[2];
  if (!make_pipe(in) || !make_pipe(out))
    fail(run, "cannot make a pipe");
  Start what;
  what.argv = {runner.loader, "C:\\windows\\system32\\cmd.exe", "/q", "/k", "rem"};
  what.env = env;
  what.in = in[0];
  what.out = what.err = out[1];
  std::string failed;
  run.hold = start(what, &failed);
  close(in[0]);
  close(out[1]);
  run.hold_in = in[1];
  run.hold_out = out[0];
  if (run.hold < 0)
    fail(run, failed);
  fcntl(run.hold_out, F_SETFL, O_NONBLOCK);
  // One line at a time: cmd.exe reads a pipe in blocks, and runs only the
  // first line of a block.
  write_all(run.hold_in, "echo vc-joined\r\n");
  const std::string &p = run.prefix.path;
  std::string said;
  long long begun = now_ms(), deadline = begun + answer_bound_ms;
  std::vector<pollfd> fds;
  bool open_end = true, told = updates, own_seen = false, gone = false;
  long long serverless_since = 0;
  for (;;) {
    bool answered = said.rfind("vc-joined", 0) == 0 || said.find("\nvc-joined") != std::string::npos;
    if (answered)
      return;
    if (int sig = signalled())
      end_by_signal(run, sig);
    if (ended(run.hold) || now_ms() >= deadline || !open_end)
      break;
    // Each child's end (the server's, which the command adopts, among
    // them) is a moment to look. No server, where the run's own had
    // started, or none at all say_after_ms on, for a second on end (the
    // loader starts a new one where the last went as it shut down): the
    // loader waits for good.
    long long now = now_ms();
    Served served = serving(p);
    own_seen = own_seen || served == own_serves;
    if (served != none_serves || !(own_seen || now >= begun + say_after_ms))
      serverless_since = 0;
    else if (!serverless_since)
      serverless_since = now;
    if (serverless_since && now >= serverless_since + 1000) {
      gone = true;
      break;
    }
    if (!told && !serverless_since && now >= begun + say_after_ms) {
      say("waiting for Wine to start cmd.exe in " + p + ": it has not in " + std::to_string(say_after_ms / 1000) +
          " seconds, though its server runs (a first start there takes seconds, many more on a busy machine; "
          "the wait ends after " + std::to_string(answer_bound_ms / 1000) + " seconds)..." + few_files());
      told = true;
    }
    long long next = serverless_since ? serverless_since + 1000 : told ? deadline : begun + say_after_ms;
    fds.assign(1, pollfd{run.hold_out, POLLIN, 0});
    wait_events(fds, next);
    open_end = take_in(run.hold_out, &said);
  }
  take_in(run.hold_out, &said);
  hold_failed(run, said, gone, own_seen);
}

// leave: ends the run's hold of the server; true when the server lived
// through the run. The held cmd.exe is told to end with status 7, which it
// can only do through a server that still answers: the processes of a
// server that ends get status 1 or 0 from Wine, never that one. It is told
// only once the program has ended, so its status shows that the server
// lived until then, whatever the order in which a server's end reached its
// processes.
bool leave(Run &run) {
  write_all(run.hold_in, "exit 7\r\n");
  close_fd(run.hold_in);
  long long deadline = now_ms() + end_bound_ms;
  std::vector<pollfd> fds;
  while (!ended(run.hold)) {
    if (int sig = signalled())
      end_by_signal(run, sig);
    if (now_ms() >= deadline)
      break;
    fds.assign(run.hold_out >= 0 ? 1 : 0, pollfd{run.hold_out, POLLIN, 0});
    wait_events(fds, deadline);
    std::string ignored;
    if (run.hold_out >= 0 && !take_in(run.hold_out, &ignored))
      close_fd(run.hold_out);
  }
  stop(run.hold);
  int status = 0;
  ended(run.hold, &status);
  run.hold = -1;
  close_fd(run.hold_out);
  return WIFEXITED(status) && WEXITSTATUS(status) == 7;
}

// The copy of the report to standard output, as it comes. Standard output
// is written only when poll says that it takes data, and in pieces that a
// pipe takes whole, so that the command never blocks in a write; and it is
// watched all along, so that a reader that goes is seen at once, whatever
// the program is doing.
struct Copy {
  Run &run;
  int from;
  std::string pending;
  bool open_end = true, gone = false, wrote = false;
  int error = 0;

  void put() {
    while (!pending.empty()) {
      ssize_t n = write(1, pending.data(), std::min(pending.size(), static_cast<size_t>(PIPE_BUF)));
      if (n > 0) {
        pending.erase(0, static_cast<size_t>(n));
        wrote = true;
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && errno == EPIPE)
        gone = true;
      else if (n < 0 && errno != EAGAIN)
        error = errno;
      return;
    }
  }
  bool stopped() const { return gone || error; }
  // step: waits for the report, for room on standard output, or for
  // anything else that the run waits for, until DEADLINE.
  void step(long long deadline) {
    std::vector<pollfd> fds{{1, static_cast<short>(pending.empty() ? 0 : POLLOUT), 0}};
    if (open_end && pending.size() < 65536)
      fds.push_back({from, POLLIN, 0});
    // What the held cmd.exe, and Wine's processes that it started, write
    // is of no interest now, but must not fill their pipe.
    if (run.hold_out >= 0)
      fds.push_back({run.hold_out, POLLIN, 0});
    wait_events(fds, deadline);
    std::string ignored;
    if (run.hold_out >= 0 && !take_in(run.hold_out, &ignored))
      close_fd(run.hold_out);
    if (fds[0].revents & (POLLERR | POLLHUP))
      gone = true;
    if (open_end && !take_in(from, &pending))
      open_end = false;
    if (fds[0].revents & POLLOUT)
      put();
  }
};

}  // namespace

bool wine_takes_tmpdir(const Runner &runner) {
  bool set = false;
  std::string tmpdir = env("TMPDIR", &set);
  if (!set)
    return true;
  // Set but empty, it names no directory: Wine takes /tmp then, and so
  // does the run, without it.
  if (tmpdir.empty())
    return false;
  // Debian 13's and unstable's Wine 10 abort at once when TMPDIR is set
  // (status 134, "free(): invalid pointer"), so none of the user's own Wine
  // runs has it there: the run's don't either. Elsewhere it is passed on:
  // Debian's Wine keeps a prefix's server in TMPDIR, and every run in a
  // prefix must find the same one. The server is asked about a directory of
  // the run's own, as asking makes a server's directory in TMPDIR and names
  // it in the prefix (its file wineserver); both are removed.
  if (runner.server.empty())
    refuse("no wineserver found for the Wine " + runner.loader + ": set WINESERVER to its path.");
  std::string probe = guarded_dir(tmpdir);
  if (probe.empty())
    refuse_errno("cannot make a temporary directory in TMPDIR, " + tmpdir);
  Start ask;
  ask.argv = {runner.server, "-k0"};
  ask.env = environment({}, {"WINEPREFIX=" + probe});
  std::string said, failed;
  int status = 0;
  if (!run_captured(ask, false, runner.server + " -k0", &said, &status, &failed))
    end_by(signalled());
  std::string tag;
  if (int fd = open((probe + "/wineserver").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    char text[64];
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    tag.assign(text, n > 0 ? static_cast<size_t>(n) : 0);
  }
  struct stat st;
  std::string made = tmpdir + "/" + tag;
  if (tag.rfind("wine-", 0) == 0 && tag.find('/') == std::string::npos && stat(made.c_str(), &st) == 0 &&
      st.st_uid == geteuid())
    remove_tree(made);
  remove_tree(probe);
  return status == -1 || !WIFSIGNALED(status);
}

std::vector<std::string> wine_environment(const Prefix &prefix, bool keep_tmpdir) {
  // The caller's runtime directory, or one of the run's own (in TMPDIR
  // where Wine takes it, else in /tmp): without one, Wine 10's first
  // process in a prefix (its desktop, probing for a display) complains on
  // standard error.
  std::string runtime = env("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime.empty() || stat(runtime.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::string tmp = keep_tmpdir && !env("TMPDIR").empty() ? env("TMPDIR") : "/tmp";
    runtime = guarded_dir(tmp);
    if (runtime.empty())
      refuse_errno("cannot make a temporary directory in " + tmp);
  }
  bool debug = false;
  env("WINEDEBUG", &debug);
  std::vector<std::string> set{"WINEPREFIX=" + prefix.path, "XDG_RUNTIME_DIR=" + runtime};
  if (!debug)
    set.push_back("WINEDEBUG=-all");
  return environment(keep_tmpdir ? std::vector<std::string>{} : std::vector<std::string>{"TMPDIR"}, set);
}

namespace {

// start_listing: the program, by RUNNER, with ENV; the read end of its
// standard output.
int start_listing(Run &run, const Runner &runner, const std::string &program, const std::vector<std::string> &env) {
  // Wine's crash debugger is not started for the program: it writes into
  // the program's standard output, the report's, and a crashed program's
  // status is then now and then 0 (measured: 3 of 24 runs under Wine 8, 9
  // of 160 under Wine 10); without it, a crash ends the program with the
  // low byte of the crash's code. Disabled, the debugger is not found, and
  // Wine says so.
  std::string overrides = ::env("WINEDLLOVERRIDES");
  int report[2];
  if (!make_pipe(report))
    fail(run, "cannot make a pipe");
  Start what;
  what.argv = {runner.loader, program};
  what.env = with(env, "WINEDLLOVERRIDES=" + (overrides.empty() ? "" : overrides + ";") + "winedbg.exe=d");
  what.in = 0;
  what.out = report[1];
  std::string failed;
  run.lister = start(what, &failed);
  close(report[1]);
  if (run.lister < 0) {
    close(report[0]);
    fail(run, failed);
  }
  fcntl(report[0], F_SETFL, O_NONBLOCK);
  return report[0];
}

// copy_report: the report, until the program ends: what it wrote is then
// all in the pipe, which Wine's processes that it started may still hold
// open. A listing that writes nothing for long is held by a codec, it
// seems: that is said, once. A signal ends the command here, the report so
// far written.
void copy_report(Copy &copy) {
  Run &run = copy.run;
  long long quiet_since = now_ms();
  size_t copied = 0;
  bool told = false;
  while (!ended(run.lister) && !copy.stopped() && !signalled()) {
    copy.step(told ? 0 : quiet_since + silent_ms);
    if (copy.pending.size() != copied) {
      copied = copy.pending.size();
      quiet_since = now_ms();
    }
    if (!told && now_ms() >= quiet_since + silent_ms && !ended(run.lister)) {
      say("the program has written nothing for " + std::to_string(silent_ms / 1000) + " seconds: a codec that "
          "it opens does not answer, it seems; it is waited for (Ctrl-C ends the run, the report so far "
          "written).");
      told = true;
    }
  }
  if (!copy.stopped() && !signalled()) {
    copy.open_end = take_in(copy.from, &copy.pending);
    copy.open_end = false;
    while (!copy.pending.empty() && !copy.stopped() && !signalled())
      copy.step(0);
  }
  if (int sig = signalled()) {
    // What the program wrote before its end still goes out.
    stop(run.lister);
    run.lister = -1;
    take_in(copy.from, &copy.pending);
    copy.open_end = false;
    long long deadline = now_ms() + stop_grace_ms;
    while (!copy.pending.empty() && !copy.stopped() && now_ms() < deadline)
      copy.step(deadline);
    end_by_signal(run, sig);
  }
  if (copy.gone) {
    // A reader that has gone: the command ends as the shell's tools do, by
    // SIGPIPE, or, where the caller ignores it, saying so.
    if (caller_ignored_signal(SIGPIPE)) {
      finish(run, true);
      refuse("cannot write the report: " + why(EPIPE));
    }
    end_by_signal(run, SIGPIPE);
  }
  if (copy.error) {
    finish(run, true);
    refuse("cannot write the report: " + why(copy.error));
  }
}

}  // namespace

int run(const Prefix &prefix, const Runner &runner, const std::string &program, std::vector<std::string> env,
        bool updates) {
  Run run{prefix, runner.loader};
  hold(run, runner, env, updates);
  Copy copy{run, start_listing(run, runner, program, env), {}};
  copy_report(copy);
  close(copy.from);
  int status = 0;
  ended(run.lister, &status);
  run.lister = -1;
  bool lived = leave(run);
  end_run(prefix.path, false, server_runs);
  status = exit_status(status);
  if (!lived) {
    // Whatever the program's own status (0, 1, or a signal's, as Wine's
    // processes end when their server goes): the report may be cut.
    say("Wine's server for " + prefix.path + " ended while the program ran (another program ended it: "
        "wineserver -k, say): the report may be cut short. Run the command again.");
    status = 1;
  } else if (status == 1 && !copy.wrote) {
    // The program ends with 0, or with a crash's code: 1 before its first
    // line is Wine's, which now and then ends a program as it starts.
    say("Wine ended the program with status 1 before it wrote anything; nothing was listed. Run the command "
        "again.");
  }
  return status;
}
