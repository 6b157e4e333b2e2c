#include "prefix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "guard.h"
#include "kept.h"
#include "messages.h"
#include "processes.h"

namespace {

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool is_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string head_of(const std::string &path, size_t bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "";
  std::string text(bytes, '\0');
  ssize_t n = read(fd, &text[0], bytes);
  close(fd);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

std::string owner_name(uid_t uid) {
  passwd *pw = getpwuid(uid);
  return pw ? pw->pw_name : std::to_string(uid);
}

// stamp_of: what the prefix's .update-timestamp holds, its first line
// (Wine ends the number with CR LF).
std::string stamp_of(const std::string &prefix) {
  std::string stamp = head_of(prefix + "/.update-timestamp", 64);
  return stamp.substr(0, stamp.find_first_of("\r\n"));
}

bool is_number(const std::string &text) {
  return !text.empty() && text.size() < 19 && text.find_first_not_of("0123456789") == std::string::npos;
}

// wait_for: PATH, which Wine's processes of PREFIX that run now will make
// (or stop without it), waited for while they run, watching DIR, where it
// will appear; "Wine has not yet " + YET is said, and DONE is what they have
// not done in 600 s.
// A prefix that Wine is making has no registry yet: wine wineboot -i
// returns before Wine's server has written it; and just after wineboot
// has started, not even its directory.
void wait_for(const std::string &prefix, const std::string &dir, const std::string &path, const std::string &yet,
              const std::string &done) {
  if (exists(path) || !exists(dir) || users_programs(prefix).empty())
    return;
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
    refuse_errno("cannot watch " + dir + " for what Wine is making there");
  bool told = false;
  long long deadline = now_ms() + made_bound_ms;
  while (!exists(path)) {
    std::vector<pid_t> running = users_programs(prefix);
    if (running.empty())
      break;
    if (now_ms() >= deadline)
      refuse("Wine's processes in " + prefix + " have not " + done + " in " + std::to_string(made_bound_ms / 1000) +
             " seconds; nothing was done. Run the command again once Wine has made the prefix.");
    if (!told)
      say("Wine has not yet " + yet + " " + prefix + "; waiting for it...");
    told = true;
    // Each process's end, seen through a descriptor of its own; the file's
    // arrival through the watch.
    std::vector<pollfd> fds{{watch, POLLIN, 0}};
    for (pid_t pid : running) {
      int fd = pidfd_open(pid, 0);
      if (fd >= 0)
        fds.push_back({fd, POLLIN, 0});
    }
    wait_events(fds, deadline);
    for (size_t i = 1; i < fds.size(); ++i)
      close(fds[i].fd);
    char drain[4096];
    while (read(watch, drain, sizeof drain) > 0) {
    }
    if (int sig = signalled())
      end_by(sig);
  }
  close(watch);
}

// server_tag: the name of the prefix's server directory that Debian's Wine
// keeps in the prefix's file wineserver (wine-XXXXXX), or "".
std::string server_tag(const std::string &prefix) {
  std::string tag = head_of(prefix + "/wineserver", 64);
  bool named = tag.rfind("wine-", 0) == 0 && tag.size() > 5 &&
               tag.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 5) ==
                   std::string::npos;
  return named ? tag : "";
}

}  // namespace

bool server_runs(const std::string &prefix) {
  struct stat st;
  if (stat(prefix.c_str(), &st) != 0)
    return false;
  char name[64];
  snprintf(name, sizeof name, "/server-%llx-%llx/lock", static_cast<unsigned long long>(st.st_dev),
           static_cast<unsigned long long>(st.st_ino));
  std::vector<std::string> dirs{"/tmp/.wine-" + std::to_string(geteuid())};
  std::string tag = server_tag(prefix), tmp = env("TMPDIR");
  if (!tag.empty()) {
    dirs.push_back("/tmp/" + tag);
    if (!tmp.empty())
      dirs.push_back(tmp + "/" + tag);
  }
  for (auto &dir : dirs) {
    int fd = open((dir + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool held = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    if (held)
      return true;
  }
  return false;
}

Prefix find_prefix() {
  Prefix prefix;
  bool given = false;
  std::string named = env("WINEPREFIX", &given);
  given = given && !named.empty();
  prefix.path = given ? named : env("HOME") + "/.wine";
  // A relative WINEPREFIX, which Wine refuses, is taken from the current
  // directory.
  if (prefix.path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
      prefix.path = std::string(cwd) + "/" + prefix.path;
  }
  // Wine makes the directory, then fails there ("could not load
  // kernel32.dll"): no way on can be given.
  if (prefix.path.find('\n') != std::string::npos)
    refuse("the Wine prefix " + quoted(prefix.path) + " has a newline in its path, where Wine can neither make "
           "nor run a prefix; nothing was done.");
  // Debian 13's and unstable's Wine abort whenever TMPDIR is set (see
  // run.cpp), wineboot too: the way on goes without it.
  bool tmpdir = !env("TMPDIR").empty();
  std::string parent = prefix.path.substr(0, prefix.path.find_last_of('/'));
  if (parent.empty())
    parent = "/";
  // Wine makes the prefix's own directory, none above it.
  struct stat st;
  bool no_parent = stat(parent.c_str(), &st) != 0 && errno == ENOENT;
  prefix.make_one = std::string(no_parent ? "mkdir -p " + quoted(parent) + " && " : "") +
                    (tmpdir ? "env -u TMPDIR " : "") + (given ? "WINEPREFIX=" + quoted(prefix.path) + " " : "") +
                    "wine wineboot -i";
  if (given)
    prefix.again = "WINEPREFIX=" + quoted(prefix.path) + " ";
  wait_for(prefix.path, parent, prefix.path, "made the prefix", "made its directory");
  if (stat(prefix.path.c_str(), &st) != 0) {
    if (errno == EACCES)
      refuse("cannot read " + prefix.path + ": a directory on its path is closed to you (permission denied), so "
             "it cannot be listed; nothing was done. Only a user who can run Wine in a prefix, its owner, can list "
             "it.");
    refuse("there is no Wine prefix at " + prefix.path + "; nothing was done. " + me +
           " lists a prefix but never makes one; to make one: " + prefix.make_one);
  }
  if (!S_ISDIR(st.st_mode))
    refuse(prefix.path + " is not a directory, so not a Wine prefix; nothing was done.");
  if (st.st_uid != geteuid())
    refuse("the Wine prefix " + prefix.path + " belongs to another user (" + owner_name(st.st_uid) +
           "); Wine runs only in a prefix of your own. Nothing was done.");
  wait_for(prefix.path, prefix.path, prefix.path + "/system.reg", "written the registry of the prefix",
           "written its registry (system.reg)");
  if (!is_file(prefix.path + "/system.reg"))
    refuse(prefix.path + " is not a Wine prefix (it has no system.reg); nothing was done. To make one there: " +
           prefix.make_one);
  prefix.win32 = head_of(prefix.path + "/system.reg", 4096).find("\n#arch=win32") != std::string::npos;
  return prefix;
}

namespace {

// check_loader: the loader that the run needs is there, and can run the
// prefix.
void check_loader(const Prefix &prefix, const Wine &wine, Kind kind) {
  const Runner &run = wine.runs[kind];
  if (access(run.needs.c_str(), X_OK) != 0) {
    std::string what = prefix.win32 ? "a 32-bit-only prefix" : kind == kind64 ? "64-bit programs" : "32-bit programs";
    std::string how = ", which is not there.";
    if (run.package == "wine32:i386")
      how = ", from Debian's package wine32:i386, which is not installed. To install it, as root: dpkg "
            "--add-architecture i386 && apt update && apt install wine32:i386";
    else if (!run.package.empty())
      how = ", from Debian's package " + run.package + ", which is not installed. To install it, as root: apt install " +
            run.package;
    refuse(what + " need Wine's loader " + run.needs + how);
  }
  // A loader that hands 64-bit programs on cannot run a 32-bit-only prefix.
  if (kind == kind_win32 && run.needs != wine.real && !wine.named.empty())
    refuse("the Wine prefix " + prefix.path + " is 32-bit-only (WINEARCH=win32), which the Wine " + wine.named +
           " cannot run (its loader " + wine.real + " runs 64-bit programs); nothing was done. To list it with "
           "the 32-bit loader beside it: WINE=" + quoted(run.needs) + " " + me);
}

// check_32bit_files: a 64-bit prefix can run 32-bit programs.
void check_32bit_files(const std::string &p, const Runner &run) {
  if (!exists(p + "/drive_c/windows/syswow64"))
    refuse("the Wine prefix " + p + " has no 32-bit support (no drive_c/windows/syswow64), so 32-bit programs "
           "cannot run there.");
  // Made before Wine's 32-bit half was installed, a prefix has an empty
  // syswow64, which wineboot -u leaves so; set up anew, it is filled. But
  // wineboot does nothing while a program of the prefix runs.
  if (exists(p + "/drive_c/windows/syswow64/kernel32.dll"))
    return;
  std::string steps = "rm " + quoted(p) + "/.update-timestamp && WINEPREFIX=" + quoted(p) + " wine wineboot";
  std::string first;
  if (!users_programs(p).empty())
    first = " Wine programs run in the prefix now, and wineboot does nothing while they do: end them first "
            "(WINEPREFIX=" + quoted(p) + " " + (run.server.empty() ? "wineserver" : run.server) +
            " -k ends them all).";
  refuse("the Wine prefix " + p + " lacks Wine's 32-bit files (drive_c/windows/syswow64 has no kernel32.dll): "
         "it was made before Wine could run 32-bit programs, it seems, so they cannot run there; nothing was "
         "done." + first + " To add them, which updates the prefix: " + steps + "; then " + me + " --32 again.");
}

// check_server_dir: a copy of another user's prefix names that user's
// server directory, in TMP.
void check_server_dir(const std::string &p, const std::string &tmp) {
  std::string tag = server_tag(p);
  if (tag.empty())
    return;
  struct stat st;
  std::string dir = tmp + "/" + tag;
  if (stat(dir.c_str(), &st) == 0 && st.st_uid != geteuid())
    refuse("the Wine prefix " + p + " names " + dir + " as its server's directory (in its file wineserver), "
           "and that belongs to another user (" + owner_name(st.st_uid) + "): the prefix was copied from theirs, "
           "it seems, and Wine cannot run there as it is; nothing was done. To let Wine make a directory of your "
           "own for it: rm " + quoted(p + "/wineserver"));
}

// way_to_its_wine: the way on to the Wine whose wine.inf is dated STAMP,
// for a refusal: WINE= the first found that is not LOADER and could run;
// else where it was looked for, and a command that looks further (past the
// Wines found that cannot run), saying so where it finds none.
std::string way_to_its_wine(const Prefix &prefix, long long stamp, const std::string &loader) {
  Kept kept = find_kept(prefix.path, stamp);
  for (auto &found : kept.loaders)
    if (found != loader && std::find(prefix.unfit.begin(), prefix.unfit.end(), found) == prefix.unfit.end())
      return "It is the Wine " + found + " (" + kept.how + "), it seems. To list it with that Wine: WINE=" +
             quoted(found) + " " + prefix.again + me;
  std::string looked, past;
  for (auto &place : kept.looked)
    looked += (looked.empty() ? "" : ", ") + place;
  for (auto &found : prefix.unfit)
    past += " ! -path " + quoted(found.substr(0, found.rfind("/bin/")) + "/share/wine/wine.inf");
  std::string dirs = "your home, /opt, /usr/local or /srv";
  return prefix.unfit_said + (prefix.unfit.empty() ? "No" : "No other") + " Wine whose wine.inf is dated so was found (" +
         (kept.record.empty() ? "" : kept.record + "; ") + "looked in " + looked + "). To look for it in " + dirs +
         ", and list the prefix with it: w=$(find ~ /opt /usr/local /srv -path '*/share/wine/wine.inf'" + past +
         " -exec stat -c '%Y %n' {} + 2>/dev/null | sed -n 's|^" + std::to_string(stamp) +
         " \\(.*\\)/share/wine/wine\\.inf$|\\1/bin/wine|p' | head -n 1); if [ -n \"$w\" ]; then WINE=\"$w\" " +
         prefix.again + me + "; else echo \"no Wine whose wine.inf is dated " + utc(stamp) + " in " + dirs + "\"; fi";
}

// check_update: refuses where Wine would update the prefix as it starts,
// unless UPDATE; whether it will (or may).
bool check_update(const Prefix &prefix, const Wine &wine, const Runner &run, bool update) {
  const std::string &p = prefix.path;
  // The way on to --update-prefix runs the same Wine: WINE as the user
  // gave it, else the one found again without it.
  std::string again = (env("WINE").empty() ? "" : "WINE=" + quoted(env("WINE")) + " ") + prefix.again;
  // Wine updates a prefix to its own version when it starts there and finds
  // in the prefix's .update-timestamp another time than that of its
  // wine.inf; "disable" there turns that off. The loader's wine.inf lies in
  // its share/wine directory, beside its bin or lib directory. (Wine ends
  // the number with CR LF.)
  bool stamped = exists(p + "/.update-timestamp");
  std::string stamp = stamp_of(p);
  if (stamp.rfind("disable", 0) == 0)
    return false;
  std::string inf = wine_inf(wine.real);
  // The Wine as the user named it.
  std::string loader = wine.named.empty() ? run.loader : wine.named;
  if (inf.empty()) {
    if (update)
      return true;
    refuse("cannot tell whether the Wine " + loader + " would update the prefix " + p + " to its own version (no "
           "wine.inf beside " + wine.real + "), so it was not started. To let it: " + again + me +
           " --update-prefix");
  }
  long long own = dated(inf);
  if (stamp == std::to_string(own))
    return false;
  if (!stamped) {
    if (update)
      return true;
    refuse("the Wine prefix " + p + " has no .update-timestamp, so the Wine " + loader + " would set it up anew "
           "(update it) before running anything there; nothing was done. To let it: " + again + me +
           " --update-prefix");
  }
  std::string setup = "another Wine", ways = "";
  if (is_number(stamp)) {
    long long then = atoll(stamp.c_str());
    setup = "a Wine whose wine.inf is dated " + utc(then);
    ways = way_to_its_wine(prefix, then, loader);
    // Wine does not take a prefix back to an older version.
    if (then > own)
      refuse("the Wine prefix " + p + " was last set up by " + setup + ", a newer Wine than " + loader + " (its "
             "wine.inf is dated " + utc(own) + "), and Wine cannot take a prefix back to an older version; nothing "
             "was done, with --update-prefix or without. " + ways);
  }
  if (!update) {
    // Each way on ends its own line, to be pasted whole.
    std::string why = "the Wine prefix " + p + " was last set up by " + setup + ", and the Wine " + loader +
                      " would update it to its own version before running anything there; nothing was done.";
    std::string let = "to let " + loader + " update it to its own version first (which the Wine that set it up "
                      "then finds changed): " + again + me + " --update-prefix";
    if (ways.empty())
      refuse(why + " T" + let.substr(1));
    say(why + " " + ways);
    refuse("or, " + let);
  }
  return true;
}

}  // namespace

bool check_prefix(const Prefix &prefix, const Wine &wine, Kind kind, bool update, const std::string &tmp) {
  check_loader(prefix, wine, kind);
  if (kind == kind32)
    check_32bit_files(prefix.path, wine.runs[kind]);
  check_server_dir(prefix.path, tmp);
  return check_update(prefix, wine, wine.runs[kind], update);
}

Wine its_wine(Prefix &prefix, const Wine &wine) {
  std::string stamp = stamp_of(prefix.path);
  std::string loader = wine.named.empty() ? wine.runs[prefix.win32 ? kind_win32 : kind64].loader : wine.named;
  if (stamp.rfind("disable", 0) == 0) {
    say("the Wine prefix " + prefix.path + " is never updated (\"disable\" in its .update-timestamp), so which Wine "
        "set it up is not known: it is listed with " + loader + ", as it is.");
    return wine;
  }
  long long own = dated(wine_inf(wine.real));
  if (!is_number(stamp) || own < 0 || std::to_string(own) == stamp)
    return wine;
  Kept kept = find_kept(prefix.path, atoll(stamp.c_str()));
  for (auto &found : kept.loaders) {
    Wine its;
    std::string failed;
    if (probe_wine(found, &its, &failed)) {
      prefix.taken = "listing the Wine prefix " + prefix.path + " with the Wine " + found + ", which set it up: its "
                     "wine.inf is dated " + utc(atoll(stamp.c_str())) + ", as the prefix's stamp (" + kept.how + ").";
      return its;
    }
    prefix.unfit.push_back(found);
    prefix.unfit_said += "The Wine " + found + ", which set it up (" + kept.how + "), cannot run here: asked its "
                         "version (" + found + " --version), " + failed + "; a Wine that runs only inside its own "
                         "runtime (Proton's newer builds, in Steam's) fails so. ";
  }
  return wine;
}

int lock_prefix(const Prefix &prefix) {
  int fd = open(prefix.path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0)
    refuse_errno("cannot open " + prefix.path + " to take its lock");
  if (flock(fd, LOCK_EX | LOCK_NB) == 0)
    return fd;
  if (errno != EWOULDBLOCK)
    refuse_errno("cannot lock " + prefix.path);
  say("another run is using the Wine prefix " + prefix.path + "; waiting for it to end...");
  // The wait blocks in a thread of its own, which says through a pipe that
  // it has the lock: the lock is the descriptor's, so the command holds it.
  int done[2];
  if (!make_pipe(done))
    refuse_errno("cannot make a pipe");
  std::thread([fd, done] {
    int error = flock(fd, LOCK_EX) == 0 ? 0 : errno;
    if (write(done[1], &error, sizeof error) < 0) {
    }
  }).detach();
  std::vector<pollfd> fds{{done[0], POLLIN, 0}};
  while (!signalled() && !(fds[0].revents & POLLIN))
    wait_events(fds, 0);
  if (int sig = signalled())
    end_by(sig);
  int error = 0;
  if (read(done[0], &error, sizeof error) != sizeof error || error != 0)
    refuse("cannot lock " + prefix.path + ": " + why(error) + ".");
  close(done[0]);
  close(done[1]);
  return fd;
}
