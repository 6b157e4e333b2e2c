#include "guard.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "messages.h"
#include "processes.h"

namespace {

// One guard for the command's whole life, which each of its ways to end
// (exit included, for a refusal) tells.
struct Guard {
  pid_t pid = -1;
  int socket = -1;
  bool (*server_runs)(const std::string &prefix) = nullptr;
} guard;

// nftw stops at the first nonzero return, so one entry that cannot be removed leaves the rest in
// place.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// The guard's requests and replies are NUL-terminated: a path may hold a
// newline. 'd' DIR: make a directory in DIR (reply: its path, or '!' and
// errno); 'p' PREFIX: the run's prefix; '.': the run has ended, its
// programs with it.
// serve: the command's requests, until its socket ends; whether its last
// word was "." (its programs have all ended). MADE: the directories made;
// PREFIX: the run's prefix.
bool serve(int channel, std::vector<std::string> *made, std::string *prefix) {
  std::string request;
  bool done = false;
  char c;
  ssize_t n;
  while ((n = read(channel, &c, 1)) == 1 || (n < 0 && errno == EINTR)) {
    if (n < 0)
      continue;
    if (c != '\0') {
      request += c;
      continue;
    }
    if (request.empty()) {
    } else if (request[0] == 'p') {
      *prefix = request.substr(1);
    } else if (request[0] == '.') {
      done = true;
    } else if (request[0] == 'd') {
      std::string dir = request.substr(1) + "/vidcodecs.XXXXXX", reply;
      if (mkdtemp(&dir[0])) {
        made->push_back(dir);
        reply = dir;
      } else {
        reply = "!" + std::to_string(errno);
      }
      reply += '\0';
      write_all(channel, reply);
    }
    request.clear();
  }
  return done;
}

[[noreturn]] void be_guard(int channel) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    signal(sig, SIG_IGN);
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of the command's: the prefix's lock above all, and its
  // signalfd.
  if (dup2(channel, 3) == 3)
    channel = 3;
  if (close_range(static_cast<unsigned>(channel) + 1, ~0U, 0) != 0)
    for (int fd = channel + 1; fd < 65536; ++fd)
      close(fd);
  as_guard();
  int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd)
    dup2(null, fd);
  if (null > 3)
    close(null);
  std::vector<std::string> made;
  std::string prefix;
  bool done = serve(channel, &made, &prefix);
  if (!done) {
    // Only a command that was killed leaves its programs running.
    kill_programs();
    end_strays();
  }
  for (auto &dir : made)
    remove_tree(dir);
  if (!done)
    end_run(prefix, true, guard.server_runs);
  _exit(0);
}

void end_guard() {
  if (guard.pid < 0)
    return;
  write_all(guard.socket, std::string(".") + '\0');
  close(guard.socket);
  std::vector<pollfd> none;
  while (!ended(guard.pid))
    wait_events(none, 0);
  guard.pid = -1;
}

// die_by: SIG as the command's end, for its parent to see.
[[noreturn]] void die_by(int sig) {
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

// The last moments: a signal that came is the command's end; one that
// comes from now on ends it by default.
void last_moments() {
  if (int sig = signalled())
    die_by(sig);
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (!caller_ignored_signal(sig)) {
      signal(sig, SIG_DFL);
      sigaddset(&set, sig);
    }
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void at_exit() {
  end_guard();
  last_moments();
}

}  // namespace

void start_guard(bool (*server_runs)(const std::string &prefix)) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    refuse_errno("cannot make a socket pair for the run's guard");
  guard.server_runs = server_runs;
  guard.pid = fork();
  if (guard.pid < 0)
    refuse_errno("cannot start the run's guard");
  if (guard.pid == 0) {
    close(pair[0]);
    be_guard(pair[1]);
  }
  spare(guard.pid);
  close(pair[1]);
  guard.socket = pair[0];
  // A refusal ends the command by exit(1), with nothing of the run running.
  atexit(at_exit);
}

void guard_prefix(const std::string &prefix) { write_all(guard.socket, "p" + prefix + '\0'); }

std::string guarded_dir(const std::string &dir) {
  if (!write_all(guard.socket, "d" + dir + '\0'))
    return "";
  std::string reply;
  char c;
  for (;;) {
    std::vector<pollfd> fds{{guard.socket, POLLIN, 0}};
    wait_events(fds, 0);
    if (int sig = signalled())
      end_by(sig);
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    ssize_t n = read(guard.socket, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n != 1 || c == '\0')
      break;
    reply += c;
  }
  if (reply.empty() || reply[0] == '!') {
    errno = reply.empty() ? EPIPE : atoi(reply.c_str() + 1);
    return "";
  }
  return reply;
}

// FTW_DEPTH gives a directory after its contents, when remove can take it; FTW_PHYS removes
// symbolic links without following them.
void remove_tree(const std::string &path) { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

void end_by(int sig) {
  end_guard();
  die_by(sig);
}

void end_command(int status) {
  end_guard();
  last_moments();
  _exit(status);
}
