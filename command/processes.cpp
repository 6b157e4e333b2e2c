#include "processes.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "messages.h"

extern char **environ;

namespace {

// One process has one signal disposition table and one set of children:
// what the signalfd takes and what it has brought, and what waitpid has
// collected, are the process's own, not any one run step's.
struct Signals {
  sigset_t taken;           // what the signalfd takes
  sigset_t caller_ignored;  // what the caller had ignored, and children keep so
  int fd = -1;
  int first = 0;            // the first ending signal that came
  unsigned count = 0;
} signals;
struct Collected {
  std::map<pid_t, int> status;
  unsigned count = 0;
} collected;
// The run's mark, the same for its whole life: made once, in take_signals;
// and the command's child that is not the run's, the guard.
std::string mark;
pid_t spared = -1;

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

bool is_ignored(int sig) {
  struct sigaction old;
  return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

// collect: every child that has ended, whichever it is; the subreaper's
// orphans among them.
void collect() {
  int status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    collected.status[pid] = status;
    ++collected.count;
  }
}

// read_signals: what the signalfd holds. A SIGCHLD read here is not lost:
// each wait collects children before it blocks.
void read_signals() {
  if (signals.fd < 0)
    return;
  signalfd_siginfo info;
  while (read(signals.fd, &info, sizeof info) == sizeof info) {
    int sig = static_cast<int>(info.ssi_signo);
    if (sig == SIGCHLD)
      continue;
    ++signals.count;
    if (!signals.first)
      signals.first = sig;
  }
}

// take_pending: the signals, and the children that have ended.
void take_pending() {
  read_signals();
  collect();
}

// In the child, between fork and exec: only async-signal-safe calls. What
// fails is written to REPORT, as errno.
[[noreturn]] void become(const Start &what, char *const *argv, char *const *envp, int report) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP || sigismember(&signals.caller_ignored, sig) == 1)
      continue;
    sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();
  int e = 0;
  int in = what.in >= 0 ? what.in : open("/dev/null", O_RDONLY | O_CLOEXEC);
  int fds[3] = {in, what.out, what.err};
  for (int i = 0; i < 3 && !e; ++i) {
    if (fds[i] < 0)
      continue;
    if (fds[i] == i) {
      int flags = fcntl(i, F_GETFD);
      if (flags < 0 || fcntl(i, F_SETFD, flags & ~FD_CLOEXEC) < 0)
        e = errno;
    } else if (dup2(fds[i], i) < 0) {
      e = errno;
    }
  }
  if (!e) {
    execve(argv[0], argv, envp);
    e = errno;
  }
  if (write(report, &e, sizeof e) < 0) {
  }
  _exit(127);
}

std::string base_lower(std::string path) {
  path = path.substr(path.find_last_of("\\/") + 1);
  for (auto &c : path)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return path;
}

std::vector<std::string> proc_entries(pid_t pid, const char *file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  std::vector<std::string> out;
  std::string entry;
  while (std::getline(in, entry, '\0'))
    out.push_back(entry);
  return out;
}

// From /proc/PID/stat: after the name (which may hold anything but ends at
// the last ')'), the state, the parent, and 18 fields on its start time.
// False when the process has gone.
bool stat_of(pid_t pid, pid_t *parent, unsigned long long *started, std::string *name = nullptr,
             bool *ended = nullptr) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  size_t open_paren = stat.find('('), close_paren = stat.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos || close_paren + 4 > stat.size())
    return false;
  if (name)
    *name = base_lower(stat.substr(open_paren + 1, close_paren - open_paren - 1));
  const char *field = stat.c_str() + close_paren + 2;
  // Ended: a zombie with no thread left, which only its parent's wait
  // takes away (one whose leader has ended while a thread hangs still runs).
  if (ended)
    *ended = *field == 'Z';
  for (int i = 3; i < 22 && field; ++i) {
    if (i == 4)
      *parent = static_cast<pid_t>(atol(field));
    if (i == 20 && ended)
      *ended = *ended && atol(field) <= 1;
    field = strchr(field, ' ');
    if (field)
      ++field;
  }
  if (!field)
    return false;
  *started = strtoull(field, nullptr, 10);
  return true;
}

pid_t parent_of(pid_t pid) {
  pid_t parent = 0;
  unsigned long long started = 0;
  return stat_of(pid, &parent, &started) ? parent : 0;
}

std::string real_or_same(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

bool starts(const std::string &text, const char *with) { return text.rfind(with, 0) == 0; }

// open_seen: a pidfd of the process that a look saw, or -1 where it has
// gone. Opened after the look, it must still be that process: one started
// since under the same pid has another start time.
int open_seen(const Seen &process) {
  int fd = pidfd_open(process.pid, 0);
  if (fd < 0)
    return -1;
  pid_t parent = 0;
  unsigned long long started = 0;
  if (!stat_of(process.pid, &parent, &started) || started != process.started) {
    close(fd);
    return -1;
  }
  return fd;
}

// end_set: SIG to each of PROCESSES, through a pidfd, so that a pid reused
// since the look is never hit; then waits, until DEADLINE, for each to end.
void end_set(const std::vector<Seen> &processes, int sig, long long deadline) {
  std::vector<pollfd> fds;
  for (auto &process : processes) {
    int fd = open_seen(process);
    if (fd >= 0 && pidfd_send_signal(fd, sig, nullptr, 0) == 0)
      fds.push_back({fd, POLLIN, 0});
    else if (fd >= 0)
      close(fd);
  }
  std::vector<pollfd> left = fds;
  while (!left.empty() && now_ms() < deadline) {
    std::vector<pollfd> waiting = left;
    wait_events(waiting, deadline);
    left.clear();
    for (auto &fd : waiting)
      if (!(fd.revents & (POLLIN | POLLHUP | POLLERR)))
        left.push_back(fd);
  }
  for (auto &fd : fds)
    close(fd.fd);
}

bool is_server(const Seen &process) { return starts(process.name, "wineserver"); }

bool is_program(const Seen &process) {
  return process.name == "vidcodecs.exe" || process.name == "vidcodecs32.exe" || process.name == "cmd.exe" ||
         process.name == "start.exe";
}

}  // namespace

bool take_signals() {
  sigemptyset(&signals.taken);
  sigemptyset(&signals.caller_ignored);
  sigaddset(&signals.taken, SIGCHLD);
  // One that the caller ignored stays so, unblocked, so that the kernel
  // drops it as it comes.
  for (int sig : ending_signals) {
    if (is_ignored(sig))
      sigaddset(&signals.caller_ignored, sig);
    else
      sigaddset(&signals.taken, sig);
  }
  if (sigprocmask(SIG_BLOCK, &signals.taken, nullptr) != 0)
    refuse_errno("cannot block the signals that end a run");
  if (is_ignored(SIGPIPE))
    sigaddset(&signals.caller_ignored, SIGPIPE);
  // A standard descriptor that the caller closed gets /dev/null, so that no
  // descriptor of the command's takes its number (and, on standard output,
  // Wine's writes).
  bool stdout_closed = false;
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      stdout_closed = stdout_closed || fd == 1;
      if (open("/dev/null", O_RDWR) != fd)
        refuse_errno("cannot open /dev/null for a closed standard descriptor");
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signals.fd = signalfd(-1, &signals.taken, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals.fd < 0)
    refuse_errno("cannot take signals through a signalfd");
  // No descriptor that the caller passed on beyond the standard three goes
  // to a child: Wine's processes that outlive the run would hold it open.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0 && close_range(3, INT_MAX, CLOSE_RANGE_CLOEXEC) != 0) {
    // Kernels before 5.11: each one by hand.
    for (int fd = 3; fd < static_cast<int>(sysconf(_SC_OPEN_MAX)) && fd < 65536; ++fd)
      if (fd != signals.fd && fcntl(fd, F_GETFD) >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    refuse_errno("cannot become the subreaper of the run's processes");
  mark = "VIDCODECS_RUN=" + std::to_string(getpid()) + "-" + std::to_string(now_ms());
  return stdout_closed;
}

void as_guard() {
  signals.fd = -1;
  collected = Collected();
  spared = -1;
}

void spare(pid_t pid) { spared = pid; }

// Children are collected only in wait_events, which then returns at once:
// one collected here, between a caller's look at its children and its
// wait, would leave that wait with nothing to end it.
int signalled() {
  read_signals();
  return signals.first;
}

bool caller_ignored_signal(int sig) { return sigismember(&signals.caller_ignored, sig) == 1; }

long long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void wait_events(std::vector<pollfd> &fds, long long deadline) {
  for (auto &fd : fds)
    fd.revents = 0;
  unsigned signal_count = signals.count, children = collected.count;
  take_pending();
  // What came before the wait is the caller's to look at first.
  if (signal_count != signals.count || children != collected.count)
    return;
  if (signals.fd >= 0)
    fds.push_back({signals.fd, POLLIN, 0});
  int timeout = -1;
  if (deadline) {
    long long left = deadline - now_ms();
    timeout = left < 0 ? 0 : static_cast<int>(left);
  }
  int n = poll(fds.data(), fds.size(), timeout);
  if (signals.fd >= 0)
    fds.pop_back();
  if (n < 0)
    for (auto &fd : fds)
      fd.revents = 0;
  take_pending();
}

bool ended(pid_t pid, int *status) {
  auto found = collected.status.find(pid);
  if (found == collected.status.end())
    return false;
  if (status)
    *status = found->second;
  return true;
}

int exit_status(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return 1;
}

std::string env(const char *name, bool *set) {
  const char *value = getenv(name);
  if (set)
    *set = value != nullptr;
  return value ? value : "";
}

std::vector<std::string> environment(const std::vector<std::string> &unset,
                                     const std::vector<std::string> &set) {
  std::vector<std::string> out;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (auto &u : unset)
      drop = drop || u == name;
    for (auto &s : set)
      drop = drop || s.substr(0, s.find('=')) == name;
    if (!drop)
      out.push_back(entry);
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

bool make_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

pid_t start(const Start &what, std::string *failed) {
  std::vector<std::string> envs = what.env;
  envs.push_back(mark);
  std::vector<char *> argv, envp;
  for (auto &a : what.argv)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (auto &e : envs)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  int report[2];
  if (!make_pipe(report)) {
    *failed = "cannot make a pipe";
    return -1;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      int e = errno;
      if (write(report[1], &e, sizeof e) < 0) {
      }
      _exit(127);
    }
    // The command may have ended before the line above.
    if (getppid() != parent)
      _exit(127);
    become(what, argv.data(), envp.data(), report[1]);
  }
  int e = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    errno = e;
    *failed = "cannot start a process";
    return -1;
  }
  int child_errno = 0;
  ssize_t n;
  do
    n = read(report[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status;
    waitpid(pid, &status, 0);
    errno = child_errno;
    *failed = "cannot run " + what.argv[0];
    return -1;
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0 || ended(pid))
    return;
  // Not yet collected, the child's pid is still its own.
  int fd = pidfd_open(pid, 0);
  if (fd < 0)
    return;
  pidfd_send_signal(fd, SIGTERM, nullptr, 0);
  long long deadline = now_ms() + stop_grace_ms;
  std::vector<pollfd> none;
  while (!ended(pid)) {
    if (deadline && now_ms() >= deadline) {
      pidfd_send_signal(fd, SIGKILL, nullptr, 0);
      deadline = 0;
    }
    wait_events(none, deadline);
  }
  close(fd);
}

bool run_captured(Start what, bool out, const std::string &asking, std::string *text, int *status,
                  std::string *failed) {
  int fds[2];
  *status = -1;
  if (!make_pipe(fds)) {
    *failed = "cannot make a pipe";
    return true;
  }
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  what.out = out ? fds[1] : null;
  what.err = out ? null : fds[1];
  pid_t pid = start(what, failed);
  int e = errno;
  close(fds[1]);
  close(null);
  if (pid < 0) {
    close(fds[0]);
    errno = e;
    return true;
  }
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  long long begun = now_ms(), deadline = begun + probe_bound_ms;
  bool open_end = true, told = false;
  std::vector<pollfd> watch;
  while (!ended(pid) || open_end) {
    if (signalled() || now_ms() >= deadline) {
      if (int fd = pidfd_open(pid, 0); fd >= 0) {
        pidfd_send_signal(fd, SIGKILL, nullptr, 0);
        close(fd);
      }
    }
    if (signalled() && ended(pid))
      break;
    if (!told && now_ms() >= begun + say_after_ms && !ended(pid)) {
      say("waiting for " + asking + ", which has not answered in " + std::to_string(say_after_ms / 1000) +
          " seconds (it is killed after " + std::to_string(probe_bound_ms / 1000) + ")...");
      told = true;
    }
    watch.assign(open_end ? 1 : 0, pollfd{fds[0], POLLIN, 0});
    long long next = told ? deadline : std::min(deadline, begun + say_after_ms);
    wait_events(watch, ended(pid) ? now_ms() : next);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
      if (text->size() < 65536)
        text->append(buffer, static_cast<size_t>(n));
    // Done once the child has ended and what it wrote is read: a process
    // that it left may hold the pipe open.
    if (n == 0 || ended(pid))
      open_end = false;
  }
  close(fds[0]);
  ended(pid, status);
  collected.status.erase(pid);
  // What a script left running is the run's, and goes with its answer.
  end_strays();
  return !signalled();
}

std::vector<Seen> look(const std::string &prefix) {
  std::vector<Seen> found;
  DIR *proc = opendir("/proc");
  if (!proc)
    return found;
  pid_t self = getpid(), guard = spared;
  std::string real = prefix.empty() ? "" : real_or_same(prefix);
  std::map<pid_t, pid_t> parents;
  while (dirent *entry = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(atol(entry->d_name));
    if (pid <= 0 || pid == self || pid == guard)
      continue;
    Seen seen;
    seen.pid = pid;
    bool gone = false;
    if (!stat_of(pid, &parents[pid], &seen.started, &seen.name, &gone) || gone)
      continue;
    // Another user's process shows no environment, and neither does one
    // that has ended but for a thread that hangs (seen: a winedevice.exe):
    // such a one is the run's only where it descends from the command.
    auto environment = proc_entries(pid, "environ");
    seen.known = !environment.empty();
    std::string wineprefix, home;
    bool loader = false;
    for (auto &e : environment) {
      if (starts(e, "WINEPREFIX="))
        wineprefix = e.substr(11);
      else if (starts(e, "HOME="))
        home = e.substr(5);
      else if (starts(e, "WINELOADER="))
        loader = true;
      seen.marked = seen.marked || e == mark;
    }
    auto args = proc_entries(pid, "cmdline");
    if (!args.empty())
      seen.name = base_lower(args[0]);
    // A loader in its first moments has not yet set WINELOADER: it is
    // known by its own file, as Wine names its loaders.
    char exe[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    std::string own = n > 0 ? base_lower(std::string(exe, static_cast<size_t>(n))) : "";
    bool wine_file = own == "wine" || own == "wine64" || own == "wine-preloader" || own == "wine64-preloader";
    seen.wine = loader || wine_file || is_server(seen) || !seen.known;
    if (!seen.marked && (loader || wine_file) && !prefix.empty()) {
      if (wineprefix.empty() && !home.empty())
        wineprefix = home + "/.wine";
      seen.user = !wineprefix.empty() && (wineprefix == prefix || real_or_same(wineprefix) == real);
    }
    found.push_back(seen);
  }
  closedir(proc);
  for (auto &seen : found) {
    pid_t up = parents[seen.pid];
    for (int depth = 0; up > 1 && up != guard && depth < 64 && !seen.descends; ++depth) {
      seen.descends = up == self;
      auto above = parents.find(up);
      up = above == parents.end() ? parent_of(up) : above->second;
    }
    // What the command started is the run's, not the user's.
    seen.user = seen.user && !seen.descends;
  }
  std::vector<Seen> kept;
  for (auto &seen : found)
    if (seen.known || seen.descends)
      kept.push_back(seen);
  return kept;
}

std::vector<pid_t> users_programs(const std::string &prefix) {
  std::vector<pid_t> found;
  for (auto &process : look(prefix))
    if (process.user)
      found.push_back(process.pid);
  return found;
}

void kill_programs() {
  std::vector<Seen> programs;
  for (auto &process : look(""))
    if (process.marked && is_program(process))
      programs.push_back(process);
  end_set(programs, SIGKILL, now_ms() + serverless_ms);
}

void end_strays() {
  std::vector<Seen> strays;
  for (auto &process : look(""))
    if ((process.marked || process.descends) && !process.wine)
      strays.push_back(process);
  end_set(strays, SIGKILL, now_ms() + serverless_ms);
}

namespace {

// What is left of the run, at one look: by kind.
struct Left {
  bool shared = false;  // a program of the user's runs in the prefix
  std::vector<Seen> strays, rest, servers;  // not Wine's; Wine's; the servers
};

Left left_of_run(const std::string &prefix) {
  Left left;
  for (auto &process : look(prefix)) {
    left.shared = left.shared || process.user;
    if (!process.marked && !process.descends)
      continue;
    if (is_server(process))
      left.servers.push_back(process);
    else if (!process.wine)
      left.strays.push_back(process);
    else
      left.rest.push_back(process);
  }
  return left;
}

// wait_for_an_end: until one of PROCESSES ends, a child's end or a signal
// comes, or DEADLINE.
void wait_for_an_end(const std::vector<Seen> &processes, long long deadline) {
  std::vector<pollfd> fds;
  for (auto &process : processes)
    if (int fd = open_seen(process); fd >= 0)
      fds.push_back({fd, POLLIN, 0});
  std::vector<pollfd> waiting = fds;
  wait_events(waiting, deadline);
  for (auto &fd : fds)
    close(fd.fd);
}

}  // namespace

void end_run(const std::string &prefix, bool hurried, bool (*server_runs)(const std::string &)) {
  long long begun = now_ms();
  long long deadline = begun + (hurried || signalled() ? hurried_bound_ms : end_bound_ms);
  long long stuck_at = begun + (hurried ? 0 : stray_grace_ms);
  pid_t asked = 0;      // the server process asked to end
  bool served = false;  // the run's own server has been seen
  bool told = false;
  for (;;) {
    if (!hurried && signalled()) {
      hurried = true;
      deadline = std::min(deadline, now_ms() + hurried_bound_ms);
      stuck_at = now_ms();
    }
    Left left = left_of_run(prefix);
    bool shared = left.shared;
    std::vector<Seen> &strays = left.strays, &rest = left.rest, &servers = left.servers;
    // What is not Wine's (a WINE script's) is of no use once the programs
    // have ended, whoever's server runs.
    end_set(strays, SIGKILL, now_ms() + serverless_ms);
    // The server, and what the run started in it, are the user's programs'
    // too: they live on.
    if (shared && !servers.empty())
      return;
    if (now_ms() >= deadline) {
      std::string after = std::to_string((deadline - begun) / 1000) + " seconds after the run";
      if (!servers.empty())
        say("Wine's server for " + prefix + " has not ended " + after + "; it is left running.");
      else
        say(std::to_string(rest.size()) + " of Wine's processes that the run started in " + prefix +
            " have not ended " + after + ", killed; they are left as they are.");
      return;
    }
    if (servers.empty()) {
      // No server of the run's: one that the run did not start (the user's,
      // wineserver -p) serves what the run started there; else what is left
      // is of no use, and some of it hangs without a server (seen: an
      // rpcss.exe caught in Wine's start; a winedevice.exe whose last thread
      // waited for good).
      if (rest.empty() || (!served && (shared || server_runs(prefix))))
        return;
      end_set(rest, SIGKILL, std::min(deadline, now_ms() + serverless_ms));
      continue;
    }
    served = true;
    const Seen &server = servers.back();
    // Asked once for each server process: the one first seen may be the
    // server's start, which then leaves its daemon.
    if (asked != server.pid && (rest.empty() || now_ms() >= stuck_at)) {
      end_set(rest, SIGKILL, 0);
      end_set(servers, SIGTERM, 0);
      asked = server.pid;
    }
    if (!told && now_ms() >= begun + say_after_ms) {
      say("waiting for Wine's server for " + prefix + ", which the run started, to end (it is left running after " +
          std::to_string((deadline - begun) / 1000) + " seconds)...");
      told = true;
    }
    // Each end of the server or of what it serves is a moment to look
    // again; and so is the moment when what still holds it is ended.
    long long next = deadline;
    if (asked != server.pid)
      next = std::min(next, stuck_at);
    if (!told)
      next = std::min(next, begun + say_after_ms);
    rest.insert(rest.end(), servers.begin(), servers.end());
    wait_for_an_end(rest, next);
  }
}
