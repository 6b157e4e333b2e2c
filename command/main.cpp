// vidcodecs [--32 | --64] [--update-prefix]: lists the video codecs that
// programs of a Wine prefix can open, by running vidcodecs.exe (or, for the
// 32-bit view, vidcodecs32.exe) there. Standard output gets exactly the
// program's report, and the status is 0 only when all of it got there. The
// prefix is the one Wine would use (WINEPREFIX, else ~/.wine), the Wine the
// user's (WINE, else Debian's, else wine on PATH). See vidcodecs(1).
//
// It only reads and runs in the prefix: it never makes one, never lets Wine
// update one unless asked (--update-prefix), and writes nothing there of its
// own. Runs on one prefix take turns (a lock on the prefix's directory). It
// ends no Wine server and no program but its own, and waits for none but
// its own.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "guard.h"
#include "messages.h"
#include "prefix.h"
#include "processes.h"
#include "run.h"
#include "wine.h"

namespace {

const char usage_text[] =
    "Usage: vidcodecs [--32 | --64] [--update-prefix]\n"
    "List the video codecs that programs of a Wine prefix can open, one line each:\n"
    "source, direction, name and identifier, separated by tabs.\n"
    "\n"
    "  --32             the codecs that 32-bit programs can open\n"
    "  --64             the codecs that 64-bit programs can open\n"
    "                   (default: the prefix's own: 64-bit, or 32-bit in a\n"
    "                   32-bit-only prefix)\n"
    "  --update-prefix  let Wine update a prefix that an older Wine set up\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "The prefix is WINEPREFIX, or ~/.wine; the Wine is WINE, or Debian's.\n"
    "Full documentation: man vidcodecs\n";

[[noreturn]] void misused(const std::string &text) {
  say(text);
  write_all(2, usage_text);
  _exit(2);
}

// The programs lie in ../lib/vidcodecs beside the command's own directory.
std::string lib_dir() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    refuse_errno("cannot find the command's own file (/proc/self/exe)");
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/')) + "/../lib/vidcodecs";
}

}  // namespace

int main(int argc, char **argv) {
  bool stdout_closed = take_signals();
  std::string view;
  bool update = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--32" || arg == "--64") {
      if (!view.empty() && view != arg.substr(2))
        misused("--32 and --64 cannot be given together");
      view = arg.substr(2);
    } else if (arg == "--update-prefix") {
      update = true;
    } else if (arg == "--help") {
      write_all(1, usage_text);
      return 0;
    } else if (arg == "--version") {
      write_all(1, std::string(me) + " " VIDCODECS_VERSION "\n");
      return 0;
    } else {
      misused("unrecognized argument '" + arg + "'");
    }
  }
  // Nowhere to write the report to: nothing is run.
  if (stdout_closed)
    refuse("cannot write the report: standard output is closed (Bad file descriptor); nothing was done.");

  // The guard first: before the lock's thread, and before the probe of
  // WINE, whose leftovers it ends after a SIGKILL.
  start_guard(server_runs);
  Wine wine = find_wine();
  Prefix prefix = find_prefix();
  guard_prefix(prefix.path);
  if (env("WINE").empty())
    wine = its_wine(prefix, wine);
  Kind kind = view == "32" ? kind32 : kind64;
  if (prefix.win32) {
    if (view == "64")
      refuse(prefix.path + " is a 32-bit-only Wine prefix (WINEARCH=win32), where 64-bit programs cannot run; " +
             me + " (or " + me + " --32) lists it.");
    kind = kind_win32;
  }
  const Runner &runner = wine.runs[kind];
  std::string program = lib_dir() + (kind == kind64 ? "/vidcodecs.exe" : "/vidcodecs32.exe");

  bool keep_tmpdir = wine_takes_tmpdir(runner);
  bool updates =
      check_prefix(prefix, wine, kind, update, keep_tmpdir && !env("TMPDIR").empty() ? env("TMPDIR") : "/tmp");
  if (!prefix.taken.empty())
    say(prefix.taken);
  // Held until the command exits.
  lock_prefix(prefix);
  if (updates)
    say("Wine updates the prefix " + prefix.path + " to its own version first, as asked (--update-prefix); that "
        "takes some seconds...");
  end_command(run(prefix, runner, program, wine_environment(prefix, keep_tmpdir), updates));
}
