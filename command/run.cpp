#include "run.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "guard.h"
#include "messages.h"
#include "process.h"

namespace {

// Against a hang only: a first start of Wine's server and background
// processes takes seconds, many more on a busy machine.
const int answer_bound = 600, end_bound = 120, signal_bound = 10, grace = 3;
// What of the run's still holds its server this long after its programs
// have ended will not end by itself.
const int stray_grace = 2;

struct Children {
  pid_t hold = -1, lister = -1;
  int hold_in = -1, hold_out = -1;
};
Children children;
const Prefix *run_prefix;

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

// collecting: once the run's own server has gone, or where none runs at
// all, whether what the run started (the command's descendants) is still
// there, until each has been collected, or DEADLINE: the command is their
// subreaper, and nothing would collect what outlived it. Without a server
// they are of no use, and some hang (seen: a winedevice.exe whose last
// thread waited for good; an rpcss.exe caught in Wine's start): each look,
// the last one too, gives SIGKILL to all it finds, so that what one of them
// started as the look before passed goes too. Where a server that the run
// did not start runs (one that the user keeps, wineserver -p), what the run
// started there serves the user's programs too, and lives on.
bool collecting(ServerEnd &end, long long deadline) {
  if (end.shared || (!end.served && server_runs(run_prefix->path)))
    return false;
  return descendants_left(guard_pid(), true) && now_ms() < deadline;
}

// settle: waits, once the run's programs have ended, for the end of the
// server that a program of the run started (a second or two on), and with
// it of Wine's background processes, so that nothing that the run started
// outlives it; what will not end by itself is ended (ServerEnd). A server
// that the run did not start (one that the user keeps, wineserver -p, say)
// lives on, and with it the background processes that the run started
// there. Not while a program that is not the run's runs in the prefix
// either: the server is then that program's too. A signal that comes
// meanwhile shortens the wait.
void settle(int bound) {
  int seen = signalled;
  if (seen)
    bound = std::min(bound, signal_bound);
  long long deadline = after_s(bound);
  ServerEnd end{after_s(seen ? 1 : stray_grace)};
  std::vector<pollfd> none;
  while (end.step(run_prefix->path) || collecting(end, deadline)) {
    if (signalled != seen) {
      seen = signalled;
      bound = std::min(bound, signal_bound);
      deadline = std::min(deadline, after_s(signal_bound));
      end.stuck_at = std::min(end.stuck_at, after_s(1));
    }
    if (now_ms() >= deadline) {
      say("Wine's server for " + run_prefix->path + " has not ended " + std::to_string(bound) +
          " seconds after the run; it is left running.");
      return;
    }
    // Each end of a child of the command's (the background processes, the
    // server) is a moment to look again.
    long long next = end.next();
    wait_events(none, next ? std::min(next, deadline) : deadline);
  }
}

// finish: the end of every run, however it comes: nothing of its own is
// left running, and the guard removes what it made.
void finish(int bound) {
  if (children.lister > 0)
    stop(children.lister, grace);
  close_fd(children.hold_in);
  if (children.hold > 0)
    stop(children.hold, grace);
  close_fd(children.hold_out);
  end_strangers();
  settle(bound);
  end_guard(false);
}

[[noreturn]] void fail(const std::string &text) {
  int error = errno;
  finish(signal_bound);
  refuse(text + ": " + why(error) + ".");
}

[[noreturn]] void end_by_signal(int sig) {
  finish(signal_bound);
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

// hold: holds the prefix's Wine server for the run, so that its end under
// the listing (wineserver -k, say) is seen: a program of no interest
// (cmd.exe, reading its commands from a pipe of the command's) runs there
// until the listing has ended. It has answered before the listing starts:
// a server shuts down only once the last of its programs has ended, so the
// one that took the hold serves the listing too, until the hold ends or the
// server is ended. (A server that has begun to shut down takes no new
// program: the hold waits for its end, and starts a new one.) Named by its
// path, cmd.exe runs in the loader's own process, the command's child.
void hold(const Runner &runner, const std::vector<std::string> &env) {
  int in[2], out[2];
  if (!make_pipe(in) || !make_pipe(out))
    fail("cannot make a pipe");
  Start what;
  what.argv = {runner.loader, "C:\\windows\\system32\\cmd.exe", "/q", "/k", "rem"};
  what.env = env;
  what.in = in[0];
  what.out = what.err = out[1];
  std::string failed;
  children.hold = start(what, &failed);
  close(in[0]);
  close(out[1]);
  children.hold_in = in[1];
  children.hold_out = out[0];
  if (children.hold < 0)
    fail(failed);
  fcntl(children.hold_out, F_SETFL, O_NONBLOCK);
  // One line at a time: cmd.exe reads a pipe in blocks, and runs only the
  // first line of a block.
  const std::string ask = "echo vc-joined\r\n";
  if (write(children.hold_in, ask.data(), ask.size()) < 0) {
  }
  std::string said;
  long long deadline = after_s(answer_bound);
  std::vector<pollfd> fds;
  bool open_end = true;
  for (;;) {
    bool answered = said.rfind("vc-joined", 0) == 0 || said.find("\nvc-joined") != std::string::npos;
    if (answered)
      return;
    if (signalled)
      end_by_signal(signalled);
    if (ended(children.hold) || now_ms() >= deadline || !open_end)
      break;
    fds.assign(1, pollfd{children.hold_out, POLLIN, 0});
    wait_events(fds, deadline);
    open_end = take_in(children.hold_out, &said);
  }
  take_in(children.hold_out, &said);
  stop(children.hold, grace);
  int status = 0;
  ended(children.hold, &status);
  children.hold = -1;
  finish(signal_bound);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
    said.pop_back();
  std::string code = std::to_string(exit_status(status));
  if (!said.empty())
    refuse("Wine did not start cmd.exe in " + run_prefix->path + " (status " + code + "); it said: " + said.substr(0, 2000));
  refuse("Wine did not start cmd.exe in " + run_prefix->path + ": it ended with status " + code +
         " and said nothing. Run the command again.");
}

// leave: ends the run's hold of the server; true when the server lived
// through the run. The held cmd.exe is told to end with status 7, which it
// can only do through a server that still answers: the processes of a
// server that ends get status 1 or 0 from Wine, never that one. It is told
// only once the program has ended, so its status shows that the server
// lived until then, whatever the order in which a server's end reached its
// processes.
bool leave() {
  const std::string bye = "exit 7\r\n";
  if (write(children.hold_in, bye.data(), bye.size()) < 0) {
  }
  close_fd(children.hold_in);
  long long deadline = after_s(end_bound);
  std::vector<pollfd> fds;
  while (!ended(children.hold)) {
    if (signalled)
      end_by_signal(signalled);
    if (now_ms() >= deadline)
      break;
    fds.assign(1, pollfd{children.hold_out, POLLIN, 0});
    wait_events(fds, deadline);
    std::string ignored;
    if (!take_in(children.hold_out, &ignored))
      close_fd(children.hold_out);
    if (children.hold_out < 0)
      fds.clear();
  }
  stop(children.hold, grace);
  int status = 0;
  ended(children.hold, &status);
  children.hold = -1;
  close_fd(children.hold_out);
  return WIFEXITED(status) && WEXITSTATUS(status) == 7;
}

// The copy of the report to standard output, as it comes. Standard output
// is written only when poll says that it takes data, and in pieces that a
// pipe takes whole, so that the command never blocks in a write; and it is
// watched all along, so that a reader that goes is seen at once, whatever
// the program is doing.
struct Copy {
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
    if (children.hold_out >= 0)
      fds.push_back({children.hold_out, POLLIN, 0});
    wait_events(fds, deadline);
    std::string ignored;
    if (children.hold_out >= 0 && !take_in(children.hold_out, &ignored))
      close_fd(children.hold_out);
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
    refuse("cannot make a temporary directory in TMPDIR, " + tmpdir + ": " + why(errno) + ".");
  Start ask;
  ask.argv = {runner.server, "-k0"};
  ask.env = environment({}, {"WINEPREFIX=" + probe});
  std::string said, failed;
  int status = 0;
  if (!run_captured(ask, false, 120, &said, &status, &failed))
    end_by(signalled);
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

std::vector<std::string> wine_environment(const Prefix &prefix, bool keep_tmpdir, const std::string &mark) {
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
      refuse("cannot make a temporary directory in " + tmp + ": " + why(errno) + ".");
  }
  bool debug = false;
  env("WINEDEBUG", &debug);
  std::vector<std::string> set{"WINEPREFIX=" + prefix.path, "XDG_RUNTIME_DIR=" + runtime, mark};
  if (!debug)
    set.push_back("WINEDEBUG=-all");
  return environment(keep_tmpdir ? std::vector<std::string>{} : std::vector<std::string>{"TMPDIR"}, set);
}

int run(const Prefix &prefix, const Runner &runner, const std::string &program, std::vector<std::string> env) {
  run_prefix = &prefix;
  hold(runner, env);

  // Wine's crash debugger is not started for the program: it writes into
  // the program's standard output, the report's, and a crashed program's
  // status is then now and then 0 (measured: 3 of 24 runs under Wine 8, 9
  // of 160 under Wine 10); without it, a crash ends the program with the
  // low byte of the crash's code. Disabled, the debugger is not found, and
  // Wine says so.
  std::string overrides = ::env("WINEDLLOVERRIDES");
  int report[2];
  if (!make_pipe(report))
    fail("cannot make a pipe");
  Start what;
  what.argv = {runner.loader, program};
  what.env = with(env, "WINEDLLOVERRIDES=" + (overrides.empty() ? "" : overrides + ";") + "winedbg.exe=d");
  what.in = 0;
  what.out = report[1];
  std::string failed;
  children.lister = start(what, &failed);
  close(report[1]);
  if (children.lister < 0) {
    close(report[0]);
    fail(failed);
  }
  fcntl(report[0], F_SETFL, O_NONBLOCK);

  // The report, until the program ends: what it wrote is then all in the
  // pipe, which Wine's processes that it started may still hold open.
  Copy copy{report[0], {}};
  while (!ended(children.lister) && !copy.stopped() && !signalled)
    copy.step(0);
  if (!copy.stopped() && !signalled) {
    copy.open_end = take_in(report[0], &copy.pending);
    copy.open_end = false;
    while (!copy.pending.empty() && !copy.stopped() && !signalled)
      copy.step(0);
  }
  int status = 0;
  if (ended(children.lister, &status))
    children.lister = -1;
  if (signalled) {
    // What the program wrote before its end still goes out.
    stop(children.lister, grace);
    children.lister = -1;
    take_in(report[0], &copy.pending);
    copy.open_end = false;
    long long deadline = after_s(grace);
    while (!copy.pending.empty() && !copy.stopped() && now_ms() < deadline)
      copy.step(deadline);
    end_by_signal(signalled);
  }
  close(report[0]);
  if (copy.gone) {
    // A reader that has gone: the command ends as the shell's tools do, by
    // SIGPIPE, or, where the caller ignores it, saying so.
    if (caller_ignored_signal(SIGPIPE)) {
      finish(signal_bound);
      refuse("cannot write the report: " + why(EPIPE));
    }
    end_by_signal(SIGPIPE);
  }
  if (copy.error) {
    finish(signal_bound);
    refuse("cannot write the report: " + why(copy.error));
  }
  bool lived = leave();
  end_strangers();
  settle(end_bound);
  if (signalled)
    end_by_signal(signalled);
  end_guard(true);
  status = exit_status(status);
  if (!lived) {
    say("Wine's server for " + prefix.path + " ended while the program ran (another program ended it: "
        "wineserver -k, say): the report may be cut short. Run the command again.");
    if (status == 0)
      status = 1;
  } else if (status == 1 && !copy.wrote) {
    // The program ends with 0, or with a crash's code: 1 before its first
    // line is Wine's, which now and then ends a program as it starts.
    say("Wine ended the program with status 1 before it wrote anything; nothing was listed. Run the command "
        "again.");
  }
  return status;
}
