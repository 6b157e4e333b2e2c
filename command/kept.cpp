#include "kept.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "messages.h"
#include "processes.h"
#include "wine.h"

namespace {

std::string text_of(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_dir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool runs(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string real(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "";
}

std::string without_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// names_in: the names in DIR that KEEP takes, sorted.
template <typename Keep> std::vector<std::string> names_in(const std::string &dir, Keep keep) {
  std::vector<std::string> found;
  DIR *d = opendir(dir.c_str());
  if (!d)
    return found;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && keep(name))
      found.push_back(name);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

// entries: the directories in DIR.
std::vector<std::string> entries(const std::string &dir) {
  return names_in(dir, [&](const std::string &name) { return is_dir(dir + "/" + name); });
}

// files_in: the names in DIR that end in SUFFIX.
std::vector<std::string> files_in(const std::string &dir, const std::string &suffix) {
  return names_in(dir, [&](const std::string &name) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  });
}

// Where a user's data and settings lie, as the XDG layout and Flatpak's
// put them.
std::string home() { return env("HOME"); }
std::string data_home() {
  std::string d = env("XDG_DATA_HOME");
  return d.empty() || d[0] != '/' ? home() + "/.local/share" : d;
}
std::string config_home() {
  std::string d = env("XDG_CONFIG_HOME");
  return d.empty() || d[0] != '/' ? home() + "/.config" : d;
}
std::string flatpak(const std::string &app, const std::string &sub) { return home() + "/.var/app/" + app + "/" + sub; }

// unquoted: a value of a YAML or JSON line, without its quotes; JSON's
// escapes of / and of quotes undone.
std::string unquoted(std::string value) {
  size_t from = value.find_first_not_of(" \t"), to = value.find_last_not_of(" \t\r,");
  if (from == std::string::npos)
    return "";
  value = value.substr(from, to - from + 1);
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    value = value.substr(1, value.size() - 2);
  std::string plain;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '/' || value[i + 1] == '"' || value[i + 1] == '\\'))
      ++i;
    plain += value[i];
  }
  if (plain.rfind("~/", 0) == 0)
    plain = home() + plain.substr(1);
  return plain;
}

// json_string: the value of the first "KEY": "..." in TEXT from AT.
std::string json_string(const std::string &text, const std::string &key, size_t at = 0) {
  size_t k = text.find("\"" + key + "\"", at);
  if (k == std::string::npos)
    return "";
  size_t colon = text.find(':', k + key.size() + 2);
  size_t open = colon == std::string::npos ? colon : text.find('"', colon);
  if (open == std::string::npos)
    return "";
  size_t close = open + 1;
  while (close < text.size() && text[close] != '"')
    close += text[close] == '\\' ? 2 : 1;
  return unquoted(text.substr(open, close - open + 1));
}

// names: whether PATH, as a record gives it, is the prefix AT (a real path).
bool names(const std::string &path, const std::string &at) {
  return !path.empty() && (without_slash(path) == at || real(path) == at);
}

struct Search {
  std::string prefix;
  long long stamp;
  Kept kept;
  std::vector<std::string> seen;  // the loaders already tried, as real paths
};

// loader_of: the Wine of a tree: bin/wine, else bin/wine64; "" for none.
std::string loader_of(const std::string &tree) {
  for (const char *name : {"/bin/wine", "/bin/wine64"})
    if (runs(tree + name))
      return tree + name;
  return "";
}

// inf_of: the wine.inf of LOADER's Wine: that of its tree, else the one
// beside its own binary.
std::string inf_of(const std::string &loader) {
  std::string tree = loader.substr(0, loader.rfind("/bin/"));
  if (loader.find("/bin/") != std::string::npos && dated(tree + "/share/wine/wine.inf") >= 0)
    return tree + "/share/wine/wine.inf";
  return wine_inf(real(loader));
}

// offer: LOADER, found HOW, where its wine.inf has the stamp.
bool offer(Search &s, const std::string &loader, const std::string &how) {
  std::string same = real(loader);
  if (loader.empty() || same.empty() || std::find(s.seen.begin(), s.seen.end(), same) != s.seen.end())
    return false;
  s.seen.push_back(same);
  if (dated(inf_of(loader)) != s.stamp)
    return false;
  if (s.kept.loaders.empty())
    s.kept.how = how;
  s.kept.loaders.push_back(loader);
  return true;
}

// named: the Wine of TREE, which RECORD names for the prefix.
void named(Search &s, const std::string &tree, const std::string &record) {
  s.kept.looked.push_back(record);
  std::string loader = loader_of(tree);
  if (offer(s, loader, "named by " + record))
    return;
  if (!s.kept.record.empty())
    return;
  if (loader.empty())
    s.kept.record = record + " names the Wine " + tree + ", which is not there";
  else
    s.kept.record = record + " names the Wine " + loader + ", whose wine.inf is dated " + utc(dated(inf_of(loader))) +
                    ", not as the prefix's stamp";
}

// Steam: LIBRARY/steamapps/compatdata/N/pfx, whose record config_info
// names the Proton's lib/ directory on its third line.
void steam_record(Search &s) {
  const std::string &p = s.prefix;
  std::string data = p.substr(0, p.rfind('/'));
  size_t slash = data.rfind('/');
  if (p.size() < 4 || p.compare(p.size() - 4, 4, "/pfx") != 0 || slash == std::string::npos || slash < 11 ||
      data.compare(slash - 11, 11, "/compatdata") != 0)
    return;
  std::istringstream lines(text_of(data + "/config_info"));
  std::string version, fonts, lib;
  std::getline(lines, version);
  std::getline(lines, fonts);
  std::getline(lines, lib);
  lib = without_slash(lib);
  if (lib.size() > 4 && lib.compare(lib.size() - 4, 4, "/lib") == 0)
    named(s, lib.substr(0, lib.size() - 4), "Steam's record " + data + "/config_info");
}

// Bottles: BOTTLES/bottles/NAME/bottle.yml, its Runner: in BOTTLES/runners.
void bottle_record(Search &s) {
  const std::string &p = s.prefix;
  std::istringstream bottle(text_of(p + "/bottle.yml"));
  for (std::string line; std::getline(bottle, line);)
    if (line.rfind("Runner:", 0) == 0) {
      std::string runner = unquoted(line.substr(7)), root = p.substr(0, p.rfind('/'));
      if (!runner.empty() && runner.find('/') == std::string::npos)
        named(s, root.substr(0, root.rfind('/')) + "/runners/" + runner, "the bottle's " + p + "/bottle.yml");
    }
}

// Lutris: a game's file names its prefix (game: prefix:) and its Wine
// (wine: version:), which Lutris keeps in its data folder.
void lutris_records(Search &s) {
  for (const std::string &games : {config_home() + "/lutris/games", data_home() + "/lutris/games",
                                   flatpak("net.lutris.Lutris", "config/lutris/games"),
                                   flatpak("net.lutris.Lutris", "data/lutris/games")}) {
    std::string data = games.find("/net.lutris.Lutris/") != std::string::npos
                           ? flatpak("net.lutris.Lutris", "data/lutris")
                           : data_home() + "/lutris";
    for (auto &file : files_in(games, ".yml")) {
      std::istringstream yml(text_of(games + "/" + file));
      std::string section, prefix, version;
      for (std::string line; std::getline(yml, line);) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
          continue;
        if (line[0] != ' ' && line.back() == ':')
          section = line.substr(0, colon);
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(' '));
        if (section == "game" && key == "prefix")
          prefix = unquoted(line.substr(colon + 1));
        if (section == "wine" && key == "version")
          version = unquoted(line.substr(colon + 1));
      }
      if (names(prefix, s.prefix) && !version.empty() && version.find('/') == std::string::npos)
        named(s, data + "/runners/wine/" + version, "Lutris' game file " + games + "/" + file);
    }
  }
}

// Heroic: GamesConfig/APP.json names its prefix and its Wine's binary (a
// Proton's: its script, beside its files/ tree).
void heroic_records(Search &s) {
  for (const std::string &heroic :
       {config_home() + "/heroic", flatpak("com.heroicgameslauncher.hgl", "config/heroic")}) {
    std::string dir = heroic + "/GamesConfig";
    for (auto &file : files_in(dir, ".json")) {
      std::string json = text_of(dir + "/" + file);
      if (!names(json_string(json, "winePrefix"), s.prefix))
        continue;
      size_t version = json.find("\"wineVersion\"");
      std::string bin = version == std::string::npos ? "" : json_string(json, "bin", version);
      if (bin.empty())
        continue;
      std::string at = bin.substr(0, bin.rfind('/'));
      std::string tree = bin.substr(bin.rfind('/') + 1) == "proton" ? at + "/files" : at.substr(0, at.rfind('/'));
      named(s, tree, "Heroic's game settings " + dir + "/" + file);
    }
  }
}

// in: each tree in DIR (each of its folders, or SUB in each), WHAT it is.
void in(Search &s, const std::string &dir, const std::string &what, const std::vector<std::string> &subs = {""}) {
  if (!is_dir(dir))
    return;
  s.kept.looked.push_back(what + " " + dir);
  for (auto &name : entries(dir))
    for (auto &sub : subs)
      offer(s, loader_of(dir + "/" + name + sub), "found in " + what + " " + dir);
}

// steam_libraries: each Steam library: each root, and the paths that its
// libraryfolders.vdf names.
std::vector<std::string> steam_libraries() {
  std::vector<std::string> libraries;
  auto add = [&](const std::string &path) {
    std::string r = real(path);
    if (!r.empty() && is_dir(r + "/steamapps") && std::find(libraries.begin(), libraries.end(), r) == libraries.end())
      libraries.push_back(r);
  };
  for (const std::string &root : {home() + "/.steam/steam", data_home() + "/Steam",
                                  flatpak("com.valvesoftware.Steam", "data/Steam")}) {
    add(root);
    std::istringstream vdf(text_of(root + "/steamapps/libraryfolders.vdf"));
    for (std::string line; std::getline(vdf, line);) {
      size_t key = line.find("\"path\"");
      if (key == std::string::npos)
        continue;
      size_t open = line.find('"', key + 6), close = line.rfind('"');
      if (open != std::string::npos && close > open)
        add(line.substr(open + 1, close - open - 1));
    }
  }
  return libraries;
}

// folders: the runner folders, in order.
void folders(Search &s) {
  // The library that holds a Steam prefix first, though Steam may not list
  // it (a library that it no longer knows).
  std::vector<std::string> libraries;
  size_t compat = s.prefix.rfind("/steamapps/compatdata/");
  if (compat != std::string::npos)
    libraries.push_back(s.prefix.substr(0, compat));
  for (auto &library : steam_libraries())
    if (std::find(libraries.begin(), libraries.end(), library) == libraries.end())
      libraries.push_back(library);
  for (auto &library : libraries)
    in(s, library + "/steamapps/common", "Steam's library", {"/files", "/dist"});
  std::vector<std::string> roots;
  for (const std::string &root : {home() + "/.steam/root", home() + "/.steam/steam", data_home() + "/Steam",
                                  flatpak("com.valvesoftware.Steam", "data/Steam")}) {
    std::string r = real(root);
    if (!r.empty() && std::find(roots.begin(), roots.end(), r) == roots.end()) {
      roots.push_back(r);
      in(s, r + "/compatibilitytools.d", "Steam's compatibility tools", {"/files", ""});
    }
  }
  in(s, data_home() + "/lutris/runners/wine", "Lutris' runners");
  in(s, flatpak("net.lutris.Lutris", "data/lutris/runners/wine"), "Lutris' runners");
  in(s, data_home() + "/bottles/runners", "Bottles' runners");
  in(s, flatpak("com.usebottles.bottles", "data/bottles/runners"), "Bottles' runners");
  in(s, config_home() + "/heroic/tools/wine", "Heroic's Wines");
  in(s, config_home() + "/heroic/tools/proton", "Heroic's Protons", {"/files"});
  in(s, flatpak("com.heroicgameslauncher.hgl", "config/heroic/tools/wine"), "Heroic's Wines");
  in(s, flatpak("com.heroicgameslauncher.hgl", "config/heroic/tools/proton"), "Heroic's Protons", {"/files"});
  for (auto &name : entries("/opt"))
    if (name.rfind("wine-", 0) == 0) {
      s.kept.looked.push_back("/opt/" + name);
      offer(s, loader_of("/opt/" + name), "found in /opt");
    }
  s.kept.looked.push_back("wine and wine64 on PATH");
  for (const char *name : {"wine", "wine64"})
    offer(s, program_path(name), "found on PATH");
}

}  // namespace

Kept find_kept(const std::string &prefix, long long stamp) {
  // The prefix as its manager knows it: through whatever links lead to it.
  std::string at = real(prefix);
  Search s{at.empty() ? without_slash(prefix) : at, stamp, {}, {}};
  steam_record(s);
  bottle_record(s);
  lutris_records(s);
  heroic_records(s);
  folders(s);
  return s.kept;
}
