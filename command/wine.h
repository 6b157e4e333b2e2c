// Finding the user's Wine, and what it can do: the only place of the
// command that knows how Wine is packaged.
//
// Debian has packaged Wine in two ways:
//   Debian 12 and 13: /usr/lib/wine/wine64 (package wine64) runs 64-bit
//     programs, /usr/lib/wine/wine (wine32:i386) 32-bit ones, in a 32-bit
//     process of their own; one server, /usr/lib/wine/wineserver, serves
//     both.
//   From 10.0~repack-12 (unstable): /usr/lib/x86_64-linux-gnu/wine/wine
//     (wine64) runs 64-bit and 32-bit programs of a 64-bit prefix itself,
//     through Wine's WoW64; /usr/lib/i386-linux-gnu/wine/wine (wine32:i386,
//     optional) runs a 32-bit-only prefix. Each loader has its own server
//     beside it, and a prefix works with one of them only.
// The user's own Wine comes first: WINE, a loader or a script that runs one,
// as winetricks takes it; then Debian's; then wine on PATH. WINESERVER,
// where set, is always the server.
#pragma once

#include <string>

// The kinds of run: 64-bit programs, 32-bit programs of a 64-bit prefix,
// a 32-bit-only prefix.
enum Kind { kind64, kind32, kind_win32 };

struct Runner {
  std::string loader;   // what the run starts
  std::string needs;    // the file that it needs: itself, or the loader it hands the program to
  std::string package;  // Debian's package that gives NEEDS, where it is Debian's
  std::string server;   // the server of a prefix of this kind; empty where none was found
};

struct Wine {
  std::string named;  // WINE, where the user named one
  std::string real;   // the loader's own binary, beside which Wine's data lies
  Runner runs[3];     // by Kind
};

// find_wine: the user's Wine; refuses where there is none.
Wine find_wine();
// probe_wine: WINE, the Wine whose loader is LOADER (a loader, a link to
// one, or a script that runs one), asked its version; false, FAILED saying
// why, where it started no Wine.
bool probe_wine(const std::string &loader, Wine *wine, std::string *failed);
// wine_inf: the wine.inf of the Wine whose loader's own binary is REAL;
// "" where it has none.
std::string wine_inf(const std::string &real);
// dated: the time of PATH (a wine.inf: the stamp that its Wine gives the
// prefixes it sets up), in seconds; -1 where there is none.
long long dated(const std::string &path);
// program_path: NAME as the shell's command -v finds it; empty when none.
std::string program_path(const std::string &name);
