#include "wine.h"

#include <ctype.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "guard.h"
#include "messages.h"
#include "processes.h"

namespace {

const std::string d64 = "/usr/lib/x86_64-linux-gnu/wine", d32 = "/usr/lib/i386-linux-gnu/wine";

bool executable(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

std::string real_path(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "";
}

// elf_bits: 32 or 64, the class of a Linux program; 0 for anything else.
int elf_bits(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  unsigned char head[5] = {};
  bool read_it = fd >= 0 && read(fd, head, sizeof head) == sizeof head;
  if (fd >= 0)
    close(fd);
  if (!read_it || head[0] != 0x7f || head[1] != 'E' || head[2] != 'L' || head[3] != 'F')
    return 0;
  return head[4] == 1 ? 32 : head[4] == 2 ? 64 : 0;
}

// The Debian package that gives a loader, where it is one of Debian's.
std::string package_of(const std::string &needs) {
  if (needs == "/usr/lib/wine/wine64" || needs.rfind(d64 + "/", 0) == 0)
    return "wine64";
  if (needs == "/usr/lib/wine/wine" || needs.rfind(d32 + "/", 0) == 0)
    return "wine32:i386";
  return "";
}

void set(Runner &run, const std::string &loader, const std::string &needs, const std::string &server) {
  run = Runner{loader, needs, package_of(needs), server};
}

// traced_loader: the binary that loads Wine's ntdll.so when LOADER (a
// loader, or a script that runs one) is asked its version with the dynamic
// linker's trace on; no prefix is touched. Empty when it loads none, with
// FAILED saying what went wrong: what it could not run, or its last words.
std::string traced_loader(const std::string &loader, std::string *failed) {
  Start probe;
  probe.argv = {loader, "--version"};
  // Without TMPDIR: some Wines abort when it is set (see run.cpp).
  probe.env = environment({"TMPDIR"}, {"LD_DEBUG=files"});
  std::string trace;
  int status = 0;
  if (!run_captured(probe, false, loader + " --version", &trace, &status, failed))
    end_by(signalled());
  if (status == -1) {
    *failed = "it cannot be run: " + *failed;
    return "";
  }
  const std::string by = "dynamically loaded by ";
  size_t at = 0;
  while ((at = trace.find("/ntdll.so ", at)) != std::string::npos) {
    size_t line_end = trace.find('\n', at);
    std::string line = trace.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at);
    at += 1;
    size_t from = line.find(by);
    size_t to = line.rfind(" [");
    if (from == std::string::npos || to == std::string::npos || to < from)
      continue;
    std::string binary = line.substr(from + by.size(), to - from - by.size());
    // The loader as it was started: through a link, say, or by its name.
    std::string real = real_path(binary);
    return real.empty() ? real_path(loader) : real;
  }
  // Its own last words, without the linker's trace ("  PID:\t...").
  std::string said, line;
  for (size_t from = 0; from < trace.size();) {
    size_t to = trace.find('\n', from);
    line = trace.substr(from, to == std::string::npos ? std::string::npos : to - from);
    from = to == std::string::npos ? trace.size() : to + 1;
    size_t digits = line.find_first_not_of(' ');
    if (!line.empty() && !(digits != std::string::npos && isdigit(static_cast<unsigned char>(line[digits])) &&
                           line.find(":\t", digits) != std::string::npos))
      said = line;
  }
  *failed = "it ended with status " + std::to_string(exit_status(status)) + (said.empty() ? " and said nothing" : ", saying: " + said);
  return "";
}

}  // namespace

bool probe_wine(const std::string &named, Wine *wine, std::string *failed) {
  wine->named = named;
  // A link is run as the loader that it names: Wine looks for its
  // preloader and libraries beside the path that it was started by.
  std::string loader = named;
  struct stat st;
  if (lstat(named.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !real_path(named).empty())
    loader = real_path(named);
  wine->real = traced_loader(loader, failed);
  if (wine->real.empty())
    return false;
  // What its loader can do follows from its name and bitness, as Wine's
  // own builds lay them out: a 64-bit wine64 hands 32-bit programs to the
  // 32-bit wine beside it; a 64-bit wine runs both (WoW64); a 32-bit wine
  // hands 64-bit programs to the wine64 beside it.
  std::string dir = dir_of(wine->real), n64 = wine->real, n32 = wine->real, nwin32 = wine->real;
  if (elf_bits(wine->real) == 32)
    n64 = dir + "/wine64";
  else if (base_of(wine->real) == "wine64")
    n32 = nwin32 = dir + "/wine";
  // Its server: beside the loader as named, then beside the loader itself,
  // then on PATH.
  std::string server;
  for (auto &beside : {dir_of(loader), dir})
    if (server.empty() && executable(beside + "/wineserver"))
      server = beside + "/wineserver";
  if (server.empty())
    server = program_path("wineserver");
  set(wine->runs[kind64], loader, n64, server);
  set(wine->runs[kind32], loader, n32, server);
  set(wine->runs[kind_win32], loader, nwin32, server);
  return true;
}

std::string wine_inf(const std::string &real) {
  // In its share/wine directory, beside its bin or lib directory.
  std::string dir = dir_of(real);
  for (const char *up : {"/../share/wine", "/../../share/wine", "/../../../share/wine"}) {
    std::string inf = real_path(dir + up + "/wine.inf");
    struct stat st;
    if (!inf.empty() && stat(inf.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return inf;
  }
  return "";
}

long long dated(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

std::string program_path(const std::string &name) {
  if (name.empty())
    return "";
  if (name.find('/') != std::string::npos)
    return executable(name) ? name : "";
  std::string path = env("PATH");
  size_t from = 0;
  while (from <= path.size()) {
    size_t to = path.find(':', from);
    if (to == std::string::npos)
      to = path.size();
    std::string dir = path.substr(from, to - from);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (executable(candidate))
      return candidate;
    from = to + 1;
  }
  return "";
}

Wine find_wine() {
  Wine wine;
  bool named = false;
  std::string wine_var = env("WINE", &named);
  named = named && !wine_var.empty();
  if (named) {
    std::string loader = program_path(wine_var);
    if (loader.empty())
      refuse("WINE names " + wine_var + ", which is not a program here. Set WINE to the path of a Wine loader "
             "(wine, wine64) or of a script that runs one, or unset it to take Debian's Wine (or wine on PATH).");
    std::string failed;
    if (!probe_wine(loader, &wine, &failed))
      refuse("WINE names " + wine_var + ", which did not start as Wine: asked its version (" + loader + " --version), " +
             failed + ". WINE must name Wine's loader (wine, wine64) or a script that runs it.");
    wine.named = wine_var;
  } else if (executable("/usr/lib/wine/wine64")) {
    const std::string w64 = "/usr/lib/wine/wine64", w32 = "/usr/lib/wine/wine", server = "/usr/lib/wine/wineserver";
    wine.real = w64;
    set(wine.runs[kind64], w64, w64, server);
    set(wine.runs[kind32], w32, w32, server);
    set(wine.runs[kind_win32], w32, w32, server);
  } else if (executable(d64 + "/wine")) {
    wine.real = d64 + "/wine";
    set(wine.runs[kind64], d64 + "/wine", d64 + "/wine", d64 + "/wineserver");
    set(wine.runs[kind32], d64 + "/wine", d64 + "/wine", d64 + "/wineserver");
    set(wine.runs[kind_win32], d32 + "/wine", d32 + "/wine", d32 + "/wineserver");
  } else {
    std::string loader = program_path("wine");
    if (loader.empty())
      refuse("no Wine found: neither WINE is set, nor is Debian's Wine installed, nor is wine on PATH. "
             "To install Debian's Wine, as root: apt install wine wine64");
    std::string failed;
    if (!probe_wine(loader, &wine, &failed))
      refuse("wine on PATH, " + loader + ", did not start as Wine: asked its version, " + failed +
             ". Set WINE to the path of a Wine loader (wine, wine64), or install Debian's Wine, as root: apt "
             "install wine wine64");
  }
  bool server_named = false;
  std::string server_var = env("WINESERVER", &server_named);
  if (server_named && !server_var.empty()) {
    std::string server = program_path(server_var);
    if (server.empty())
      refuse("WINESERVER names " + server_var + ", which is not a program here.");
    for (auto &run : wine.runs)
      run.server = server;
  }
  return wine;
}
