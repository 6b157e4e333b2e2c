/*
 * Forks a helper process joined to the command by a socket pair, and speaks a small line protocol
 * over it. Each request is a parent directory ended by a newline, and the answer is the new
 * directory's path or "!" and an errno. The socket's closing is what starts the helper's cleanup,
 * so it needs no signal or exit status from the command. start_guard has to come before
 * guarded_dir, which uses the socket it sets up.
 */
#include "guard.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "messages.h"
#include "prefix.h"
#include "process.h"

namespace {

pid_t guard = -1;
int guard_socket = -1;

// nftw stops at the first nonzero return, so one entry that cannot be removed leaves the rest in
// place.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// The run's programs that still run: the listing, the held cmd.exe, and
// start.exe, which stands for a program that Wine runs in a process of its
// own.
void kill_programs() {
  for (auto &process : run_processes())
    if (process.name == "vidcodecs.exe" || process.name == "vidcodecs32.exe" || process.name == "cmd.exe" ||
        process.name == "start.exe")
      kill(process.pid, SIGKILL);
}

// let_server_end: as the command's own end does, once it has gone, whose
// programs have died with it.
void let_server_end(const std::string &prefix) {
  long long deadline = now_ms() + 10000;
  ServerEnd end{now_ms() + 1000};
  while (pid_t server = end.step(prefix)) {
    // A next() of 0 sets no earlier time, so the wait then runs to the ten-second deadline.
    long long until = end.next() ? std::min(end.next(), deadline) : deadline;
    if (now_ms() >= deadline)
      return;
    int fd = static_cast<int>(syscall(SYS_pidfd_open, server, 0));
    if (fd < 0 && errno == ESRCH)
      continue;
    if (fd < 0)
      return;
    pollfd gone{fd, POLLIN, 0};
    // Clamped at 0, since poll takes a negative timeout as a wait without end.
    poll(&gone, 1, static_cast<int>(std::max(0LL, until - now_ms())));
    close(fd);
  }
}

[[noreturn]] void be_guard(int channel, const std::string &prefix) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    signal(sig, SIG_IGN);
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of the command's: its lock above all.
  if (DIR *fds = opendir("/proc/self/fd")) {
    // The numbers are gathered first, so that nothing is closed while the listing is still being
    // read; the listing's own descriptor is left to closedir.
    std::vector<int> open_fds;
    while (dirent *entry = readdir(fds))
      open_fds.push_back(atoi(entry->d_name));
    int own = dirfd(fds);
    for (int fd : open_fds)
      if (fd > 2 && fd != channel && fd != own)
        close(fd);
    closedir(fds);
  }
  int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd)
    dup2(null, fd);
  if (null > 2)
    close(null);
  std::vector<std::string> made;
  std::string request;
  char c;
  ssize_t n;
  while ((n = read(channel, &c, 1)) == 1 || (n < 0 && errno == EINTR)) {
    if (n < 0)
      continue;
    if (c != '\n') {
      request += c;
      continue;
    }
    std::string dir = request + "/vidcodecs.XXXXXX", reply;
    request.clear();
    if (mkdtemp(&dir[0])) {
      made.push_back(dir);
      reply = dir + "\n";
    } else {
      // With errno 13, for example, the reply is "!13", which guarded_dir turns back into errno
      // 13.
      reply = "!" + std::to_string(errno) + "\n";
    }
    if (write(channel, reply.data(), reply.size()) < 0) {
    }
  }
  // A request left unfinished is the command's word that its programs have
  // all ended ("."): only a command that was killed leaves them running.
  if (request == ".") {
    for (auto &dir : made)
      remove_tree(dir);
    _exit(0);
  }
  kill_programs();
  end_strangers();
  for (auto &dir : made)
    remove_tree(dir);
  let_server_end(prefix);
  end_serverless(prefix);
  _exit(0);
}

}  // namespace

void start_guard(const std::string &prefix) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    refuse("cannot make a socket pair for the run's guard: " + why(errno) + ".");
  guard = fork();
  if (guard < 0)
    refuse("cannot start the run's guard: " + why(errno) + ".");
  if (guard == 0) {
    // The guard's own copy of the command's end would keep its read from ever seeing the end of
    // the stream.
    close(pair[0]);
    be_guard(pair[1], prefix);
  }
  close(pair[1]);
  guard_socket = pair[0];
}

std::string guarded_dir(const std::string &dir) {
  std::string request = dir + "\n", reply;
  if (write(guard_socket, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
    return "";
  char c;
  while (read(guard_socket, &c, 1) == 1 && c != '\n')
    reply += c;
  if (reply.empty() || reply[0] == '!') {
    errno = reply.empty() ? EPIPE : atoi(reply.c_str() + 1);
    return "";
  }
  return reply;
}

pid_t guard_pid() { return guard; }

// FTW_DEPTH gives a directory after its contents, when remove can take it; FTW_PHYS removes
// symbolic links without following them.
void remove_tree(const std::string &path) { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

void end_guard(bool all_ended) {
  if (guard < 0)
    return;
  // Sent without a newline, so it stays in the guard's request when the stream ends.
  if (all_ended && write(guard_socket, ".", 1) < 0) {
  }
  // Closed before the wait: the guard leaves its read loop only then, and waiting first would hang
  // both.
  close(guard_socket);
  std::vector<pollfd> none;
  while (!ended(guard))
    wait_events(none, 0);
  forget(guard);
  guard = -1;
}
