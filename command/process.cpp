#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <dirent.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

int signalled = 0;
bool stdout_was_closed = false;

namespace {

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t taken;           // what the signalfd takes
sigset_t caller_ignored;  // what the caller had ignored, and children keep so
int signal_fd = -1;
std::map<pid_t, int> collected;
unsigned collected_count = 0;
unsigned signal_count = 0;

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
    collected[pid] = status;
    ++collected_count;
  }
}

// take_pending: what the signalfd holds.
void take_pending() {
  signalfd_siginfo info;
  while (read(signal_fd, &info, sizeof info) == sizeof info) {
    int sig = static_cast<int>(info.ssi_signo);
    if (sig == SIGCHLD)
      continue;
    ++signal_count;
    if (!signalled)
      signalled = sig;
  }
  collect();
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void become(const Start &what, char *const *argv, char *const *envp, int report) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP)
      continue;
    if (sigismember(&caller_ignored, sig) == 1)
      continue;
    sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();
  int in = what.in >= 0 ? what.in : open("/dev/null", O_RDONLY | O_CLOEXEC);
  int fds[3] = {in, what.out, what.err};
  for (int i = 0; i < 3; ++i) {
    if (fds[i] < 0)
      continue;
    if (fds[i] == i) {
      int flags = fcntl(i, F_GETFD);
      if (flags >= 0)
        fcntl(i, F_SETFD, flags & ~FD_CLOEXEC);
    } else if (dup2(fds[i], i) < 0) {
      int e = errno;
      if (write(report, &e, sizeof e) < 0) {
      }
      _exit(127);
    }
  }
  execve(argv[0], argv, envp);
  int e = errno;
  if (write(report, &e, sizeof e) < 0) {
  }
  _exit(127);
}

}  // namespace

void take_signals() {
  sigemptyset(&taken);
  sigemptyset(&caller_ignored);
  sigaddset(&taken, SIGCHLD);
  // One that the caller ignored stays so, unblocked, so that the kernel
  // drops it as it comes; one that comes before it is blocked just ends the
  // command by it, as nothing has been started yet.
  for (int sig : ending_signals) {
    if (is_ignored(sig))
      sigaddset(&caller_ignored, sig);
    else
      sigaddset(&taken, sig);
  }
  sigprocmask(SIG_BLOCK, &taken, nullptr);
  if (is_ignored(SIGPIPE))
    sigaddset(&caller_ignored, SIGPIPE);
  // A standard descriptor that the caller closed gets /dev/null, so that no
  // descriptor of the command's takes its number (and, on standard output,
  // Wine's writes).
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      if (fd == 1)
        stdout_was_closed = true;
      open("/dev/null", O_RDWR);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signal_fd = signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
  // No descriptor that the caller passed on beyond the standard three goes
  // to a child: Wine's processes that outlive the run would hold it open.
  if (DIR *fds = opendir("/proc/self/fd")) {
    while (dirent *entry = readdir(fds)) {
      int fd = atoi(entry->d_name);
      if (fd > 2 && fd != dirfd(fds))
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    closedir(fds);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

bool caller_ignored_signal(int sig) { return sigismember(&caller_ignored, sig) == 1; }

void end_by(int sig) {
  if (caller_ignored_signal(sig))
    _exit(1);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + sig);
}

long long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

long long after_s(int seconds) { return now_ms() + static_cast<long long>(seconds) * 1000; }

void wait_events(std::vector<pollfd> &fds, long long deadline) {
  for (auto &fd : fds)
    fd.revents = 0;
  unsigned signals = signal_count, children = collected_count;
  take_pending();
  // What came before the wait is the caller's to look at first.
  if (signals != signal_count || children != collected_count)
    return;
  fds.push_back({signal_fd, POLLIN, 0});
  int timeout = -1;
  if (deadline) {
    long long left = deadline - now_ms();
    timeout = left < 0 ? 0 : static_cast<int>(left);
  }
  int n = poll(fds.data(), fds.size(), timeout);
  fds.pop_back();
  if (n < 0)
    for (auto &fd : fds)
      fd.revents = 0;
  take_pending();
}

bool ended(pid_t pid, int *status) {
  auto found = collected.find(pid);
  if (found == collected.end())
    return false;
  if (status)
    *status = found->second;
  return true;
}

void forget(pid_t pid) { collected.erase(pid); }

pid_t start(const Start &what, std::string *failed) {
  std::vector<char *> argv, envp;
  for (auto &a : what.argv)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (auto &e : what.env)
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
    prctl(PR_SET_PDEATHSIG, SIGKILL);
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

void stop(pid_t pid, int grace) {
  if (pid <= 0 || ended(pid))
    return;
  kill(pid, SIGTERM);
  long long deadline = after_s(grace);
  std::vector<pollfd> none;
  while (!ended(pid)) {
    if (deadline && now_ms() >= deadline) {
      kill(pid, SIGKILL);
      deadline = 0;
    }
    wait_events(none, deadline);
  }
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


bool run_captured(Start what, bool out, int bound, std::string *text, int *status, std::string *failed) {
  int fds[2];
  if (!make_pipe(fds)) {
    *failed = "cannot make a pipe";
    return false;
  }
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  what.out = out ? fds[1] : null;
  what.err = out ? null : fds[1];
  pid_t pid = start(what, failed);
  close(fds[1]);
  close(null);
  if (pid < 0) {
    close(fds[0]);
    *status = -1;
    return true;
  }
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  long long deadline = after_s(bound);
  std::vector<pollfd> watch;
  bool open_end = true;
  while (!ended(pid) || open_end) {
    if (signalled) {
      kill(pid, SIGKILL);
      while (!ended(pid)) {
        std::vector<pollfd> none;
        wait_events(none, 0);
      }
      break;
    }
    if (now_ms() >= deadline)
      kill(pid, SIGKILL);
    watch.assign(open_end ? 1 : 0, pollfd{fds[0], POLLIN, 0});
    wait_events(watch, ended(pid) ? now_ms() : deadline);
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
  forget(pid);
  return !signalled;
}
