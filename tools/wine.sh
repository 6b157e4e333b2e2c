# shellcheck shell=bash
# Sourced by the project's own scripts (the tests, the benchmarks, the
# build's tools): where Debian's Wine is, the project's own Wine prefixes,
# made, cloned, held and stopped, its pinned runs of Windows programs there
# (vc_wine: code page 1252, no Wine debug output), waiting, and temporary
# folders. The vidcodecs command finds the user's Wine by itself
# (command/wine.cpp); the suite checks that both take the same loader and
# server for each kind of run (tests/command/wine.sh).
#
# Removing and stopping happen here only. vc_remove removes only what this
# project made: what lies inside its build folder (VC_OWN: build/ of this
# checkout, or the build folder that the test suite names) or a temporary
# folder that vc_tempdir made in this process. vc_prefix_stop, the only
# function that ends a wineserver, refuses any prefix outside VC_OWN. A
# prefix that a user names is therefore only ever read and run in.
#
# Wine servers: one per prefix serves all its processes. The project's own
# prefixes (templates and test clones) get a persistent one for as long as
# Wine runs in them (vc_prefix_hold), which vc_prefix_stop ends.

VC_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VC_OWN=${VC_OWN:-$VC_ROOT/build}
VC_TEMPDIRS=()

# vc_find_wine: finds Debian's Wine. Sets, for each kind of run, the loader
# that runs it and the Debian package that gives it:
#   VC_WINE, VC_WINE_PACKAGE              64-bit programs
#   VC_WINE32, VC_WINE32_PACKAGE          32-bit programs of a 64-bit prefix
#   VC_WINE_WIN32, VC_WINE_WIN32_PACKAGE  a 32-bit-only prefix
# and the server of a 64-bit prefix and of a 32-bit-only one
# (VC_WINESERVER, VC_WINESERVER_WIN32). VC_WINE is empty when there is none.
# Debian has packaged Wine in two ways:
#   Debian 12 and 13: /usr/lib/wine/wine64 (package wine64) runs 64-bit
#     programs, /usr/lib/wine/wine (wine32:i386) 32-bit ones; one server,
#     /usr/lib/wine/wineserver, serves both.
#   From 10.0~repack-12 (unstable): /usr/lib/x86_64-linux-gnu/wine/wine
#     (wine64) runs 64-bit and 32-bit programs of a 64-bit prefix itself
#     (WoW64); /usr/lib/i386-linux-gnu/wine/wine (wine32:i386, optional)
#     runs a 32-bit-only prefix. Each loader has its own server beside it.
# shellcheck disable=SC2034 # what it sets is for its callers
vc_find_wine() {
  local d64=/usr/lib/x86_64-linux-gnu/wine d32=/usr/lib/i386-linux-gnu/wine
  VC_WINE="" VC_WINE_PACKAGE=wine64 VC_WINE32_PACKAGE=wine32:i386 VC_WINE_WIN32_PACKAGE=wine32:i386
  if [ -x /usr/lib/wine/wine64 ]; then
    VC_WINE=/usr/lib/wine/wine64 VC_WINE32=/usr/lib/wine/wine VC_WINE_WIN32=/usr/lib/wine/wine
    VC_WINESERVER=/usr/lib/wine/wineserver VC_WINESERVER_WIN32=/usr/lib/wine/wineserver
  elif [ -x $d64/wine ]; then
    VC_WINE=$d64/wine VC_WINE32=$d64/wine VC_WINE_WIN32=$d32/wine VC_WINE32_PACKAGE=wine64
    VC_WINESERVER=$d64/wineserver VC_WINESERVER_WIN32=$d32/wineserver
  fi
}
vc_find_wine

# vc_runner KIND: the Wine that vc_find_wine found for one kind of run (64:
# 64-bit programs; 32: 32-bit programs of a 64-bit prefix; win32: a
# 32-bit-only prefix): sets VC_RUN_LOADER, VC_RUN_PACKAGE and VC_RUN_SERVER.
# shellcheck disable=SC2034 # what it sets is for its callers
vc_runner() {
  case "$1" in
    64) VC_RUN_LOADER=$VC_WINE VC_RUN_PACKAGE=$VC_WINE_PACKAGE VC_RUN_SERVER=$VC_WINESERVER ;;
    32) VC_RUN_LOADER=$VC_WINE32 VC_RUN_PACKAGE=$VC_WINE32_PACKAGE VC_RUN_SERVER=$VC_WINESERVER ;;
    win32) VC_RUN_LOADER=$VC_WINE_WIN32 VC_RUN_PACKAGE=$VC_WINE_WIN32_PACKAGE VC_RUN_SERVER=$VC_WINESERVER_WIN32 ;;
  esac
}

# vc_prefix_is_win32 PREFIX: true for a 32-bit-only prefix.
vc_prefix_is_win32() {
  grep -qs '^#arch=win32' "$1/system.reg"
}

# vc_wineserver PREFIX: the server of the loader that runs PREFIX's programs
# (or, with VC_WINEARCH=win32, of the one that is making it).
vc_wineserver() {
  if [ "${VC_WINEARCH:-}" = win32 ] || vc_prefix_is_win32 "$1"; then
    printf '%s\n' "$VC_WINESERVER_WIN32"
  else
    printf '%s\n' "$VC_WINESERVER"
  fi
}

# vc_prefix_processes PREFIX [ENTRY]: the pids of this user's Wine processes
# of PREFIX (their WINEPREFIX names it or, unset, their HOME holds it as
# .wine), but for those whose environment holds ENTRY (NAME=VALUE). Every
# process that a Wine loader starts has WINELOADER in its environment.
vc_prefix_processes() {
  local prefix skip=${2:-} environ entry wineprefix home marked
  prefix=$(realpath -m -- "$1")
  while IFS= read -r environ; do
    wineprefix="" home="" marked=""
    while IFS= read -r -d '' entry; do
      case "$entry" in
        WINEPREFIX=*) wineprefix=${entry#*=} ;;
        HOME=*) home=${entry#*=} ;;
      esac
      [ "$entry" != "$skip" ] || marked=1
    done 2>/dev/null <"$environ" || true
    [ -z "$marked" ] || continue
    [ -n "$wineprefix" ] || [ -z "$home" ] || wineprefix=$home/.wine
    [ -n "$wineprefix" ] || continue
    [ "$wineprefix" = "$prefix" ] || [ "$(realpath -m -- "$wineprefix")" = "$prefix" ] || continue
    environ=${environ#/proc/}
    echo "${environ%/environ}"
  done < <(grep -lzs '^WINELOADER=' /proc/[0-9]*/environ)
}

# vc_wait SECONDS COMMAND...: waits until COMMAND is true, looking every
# fiftieth of a second; false once SECONDS have passed (0: no bound). It
# pauses with read's time limit on a pipe of its own that never gets data,
# not with sleep: a signal to the process group would end a sleep, and bash
# would report that on standard error.
vc_wait() {
  local bound=$1 end=$((SECONDS + $1))
  shift
  [ -n "${VC_PAUSE_FD:-}" ] || exec {VC_PAUSE_FD}<> <(:)
  until "$@"; do
    [ "$bound" -eq 0 ] || [ "$SECONDS" -lt "$end" ] || return 1
    read -r -t 0.02 -u "$VC_PAUSE_FD" _ || true
  done
}

# vc_running PID: true while PID, a background job of this shell, runs. The
# shell's own list of its jobs says so, not kill -0: an ended job is not in
# it, even where another process has since been given its number.
vc_running() {
  jobs -rp 2>/dev/null | grep -qx "$1"
}

# vc_alive PID: true while process PID exists and has not ended (a process
# that has ended but is not yet collected is a zombie, state Z).
vc_alive() {
  local stat
  read -r stat 2>/dev/null </proc/"$1"/stat || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# vc_reap PID SECONDS: waits up to SECONDS for PID, a background job of
# this shell, to end, then kills it with SIGKILL if it still runs, and
# collects it: VC_REAPED is its status.
# shellcheck disable=SC2034 # VC_REAPED is for its callers
vc_reap() {
  local pid=$1
  vc_wait "$2" vc_ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
  VC_REAPED=0
  wait "$pid" 2>/dev/null || VC_REAPED=$?
}
vc_ended() { ! vc_running "$1"; }

# vc_tempdir NAME [FOLDER]: makes a private temporary folder in FOLDER
# (TMPDIR, or /tmp, unless given) and sets the variable NAME to its path;
# vc_remove takes such a folder, made in this process.
vc_tempdir() {
  local made
  made=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/vidcodecs.XXXXXX") || return 1
  VC_TEMPDIRS+=("$made")
  printf -v "$1" '%s' "$made"
}

# vc_made PATH: true for a folder that vc_tempdir made in this process.
vc_made() {
  local made
  for made in "${VC_TEMPDIRS[@]}"; do
    [ "$(realpath -m -- "$1")" != "$made" ] || return 0
  done
  return 1
}
# vc_removable PATH: what vc_remove may remove: what lies inside the
# project's build folder, or a folder that vc_tempdir made.
vc_removable() { vc_own "$1" || vc_made "$1"; }

# vc_remove PATH...: removes each PATH (a folder or file) that vc_removable
# takes; refuses any other, saying so.
vc_remove() {
  local path
  for path; do
    if ! vc_removable "$path"; then
      echo "refusing to remove $path: it is not a folder that this project made" >&2
      return 1
    fi
    rm -rf -- "$path"
  done
}

# vc_need_wine: true when Wine's 64-bit loader is there and runs; otherwise
# says what is missing, and from which package, on standard error. It looks
# again, as Wine may have been installed since this file was sourced.
vc_need_wine() {
  local said
  vc_find_wine debian
  if [ -z "$VC_WINE" ]; then
    echo "No Wine here: neither /usr/lib/wine/wine64 (Debian 12 and 13) nor" \
      "/usr/lib/x86_64-linux-gnu/wine/wine (Debian's newer packaging) exists." \
      "Install Debian's package wine64 (./tools/deps.sh does)." >&2
    return 1
  fi
  if ! said=$("$VC_WINE" --version 2>&1); then
    echo "Wine's loader $VC_WINE (package wine64) does not run; it said:" >&2
    printf '%s\n' "$said" >&2
    return 1
  fi
}

# vc_pe_bits FILE: 32 or 64, the bitness of a Windows program or DLL (from
# the machine field of its PE header).
vc_pe_bits() {
  local offset machine
  offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j$((offset + 4)) -N2 "$1" | tr -d ' ')
  case "$machine" in
    014c) echo 32 ;;
    8664) echo 64 ;;
    *) echo "not a Windows x86 or x64 program: $1" >&2; return 1 ;;
  esac
}

# vc_wine_version: the version of this Wine, as its loader states it
# ("wine-10.0 (Debian 10.0~repack-6)" gives 10.0).
vc_wine_version() {
  local version
  version=$("$VC_WINE" --version) || return 1
  version=${version#wine-}
  printf '%s\n' "${version%% *}"
}

# vc_loader PREFIX PROGRAM: the Wine loader that runs PROGRAM in PREFIX
# (vc_find_wine says which). Where the file that it needs is missing, Wine
# would fail in ways that differ between versions (Wine 8's wine64 prints
# nothing and ends with status 0 for a 32-bit program, Wine 10's writes
# "Application could not be started" on standard output), so this refuses,
# saying why, and a test of a 32-bit run asserts its output.
vc_loader() {
  local prefix=$1 program=$2 kind=64 package
  if [ "${VC_WINEARCH:-}" = win32 ] || vc_prefix_is_win32 "$prefix"; then
    kind=win32
  elif [ -f "$program" ] && [ "$(vc_pe_bits "$program")" = 32 ]; then
    kind=32
  fi
  vc_runner "$kind"
  package=${VC_RUN_PACKAGE:+, from Debian\'s package $VC_RUN_PACKAGE}
  if [ ! -x "$VC_RUN_LOADER" ]; then
    echo "running $program in $prefix needs Wine's loader $VC_RUN_LOADER$package" \
      "(./tools/deps.sh installs it where it can be had)" >&2
    return 1
  fi
  printf '%s\n' "$VC_RUN_LOADER"
}

# vc_wine PREFIX PROGRAM [ARGS...]: runs a Windows program in PREFIX, with
# the loader that vc_loader names.
# VC_DLLOVERRIDES adds WINEDLLOVERRIDES entries; VC_LOCALE replaces the C
# locale (and so the ANSI code page 1252); VC_TIMEOUT (seconds) ends a
# run that takes longer, with status 124, or with VC_TIMEOUT_SIGNAL=KILL
# kills it at once (status 137); VC_MEMORY_FILE names a file that gets the
# run's peak resident memory in KiB (GNU time's %M); VC_TRACE, an array, is
# a command (strace and its options) that the Wine loader runs under.
# VC_RUNTIME_DIR is the run's XDG_RUNTIME_DIR: without one, Wine 10's first
# process in a prefix (its desktop, probing for a display) complains on
# standard error. Unset, it is a folder xdg-runtime in PREFIX, which only
# the project's own prefixes may get.
# File descriptor 9 holds the project's locks (vc_lock, build.sh, test.sh):
# no Wine process gets it, as Wine's server and background processes may
# outlive the script and would hold its lock.
vc_wine() {
  local prefix=$1 loader runtime=${VC_RUNTIME_DIR:-} run=()
  shift
  loader=$(vc_loader "$prefix" "$1") || return 127
  if [ -z "$runtime" ]; then
    runtime=$prefix/xdg-runtime
    [ -d "$runtime" ] || mkdir -m 0700 "$runtime"
  fi
  [ -z "${VC_TIMEOUT:-}" ] || run+=(timeout -k 5 -s "${VC_TIMEOUT_SIGNAL:-TERM}" "$VC_TIMEOUT")
  [ -z "${VC_MEMORY_FILE:-}" ] || run+=(/usr/bin/time -f %M -o "$VC_MEMORY_FILE")
  run+=(env -i PATH=/usr/bin:/bin HOME="${HOME:-/root}" LANG="${VC_LOCALE:-C}" LC_ALL="${VC_LOCALE:-C}"
    WINEDEBUG=-all XDG_RUNTIME_DIR="$runtime" WINEPREFIX="$prefix"
    WINEDLLOVERRIDES="mscoree,mshtml=${VC_DLLOVERRIDES:+;$VC_DLLOVERRIDES}")
  [ -z "${VC_WINEARCH:-}" ] || run+=(WINEARCH="$VC_WINEARCH")
  "${run[@]}" ${VC_TRACE+"${VC_TRACE[@]}"} "$loader" "$@" 9<&-
}

# vc_server PREFIX: sets the array VC_SERVER to PREFIX's wineserver command,
# in the environment of vc_wine's runs. Neither has TMPDIR: Debian's Wine
# keeps a prefix's server socket in TMPDIR (a folder wine-XXXXXX that the
# prefix's file "wineserver" names), so all runs in a prefix must agree on
# it, and Debian 13's wineserver aborts when TMPDIR is set. "${VC_SERVER[@]}"
# -k0 is true while a server runs for the prefix (signal 0: it is only
# asked); -w waits until that server has ended.
vc_server() {
  VC_SERVER=(env -i PATH=/usr/bin:/bin HOME="${HOME:-/root}" WINEPREFIX="$1" "$(vc_wineserver "$1")")
}

# vc_own PATH: true when PATH lies inside the project's build folder.
vc_own() {
  local path own
  path=$(realpath -m -- "$1") own=$(realpath -m -- "$VC_OWN")
  [[ $path == "$own"/?* ]]
}

# vc_prefix_hold PREFIX: one Wine server for one of the project's own
# prefixes for as long as the project runs Wine in it; vc_prefix_stop ends
# it. Debian 12's and 13's /usr/lib/wine/wineserver is a script that starts
# the server with -p0, so that it shuts down as soon as the prefix's last
# process ends; unstable's is the server itself, which lingers 3 seconds.
# Either way, each run after another has ended would start a new server,
# and Wine's background processes with it, or wait for the end of one that
# is shutting down, which takes no new process. Started persistent (-p, which wins over the script's
# -p0), the server serves every run until vc_prefix_stop.
vc_prefix_hold() {
  local prefix=$1 status=0
  if ! vc_own "$prefix"; then
    echo "refusing to hold a server for $prefix: it is not a prefix that this project made (inside $VC_OWN)" >&2
    return 1
  fi
  vc_server "$prefix"
  # The server lives on after this shell: none of its descriptors. Status 2:
  # a server still runs, one that is shutting down, say; it is waited for.
  "${VC_SERVER[@]}" -p </dev/null >/dev/null 2>&1 9<&- || status=$?
  if [ $status -eq 2 ]; then
    timeout 120 "${VC_SERVER[@]}" -w 2>/dev/null || true
    status=0
    "${VC_SERVER[@]}" -p </dev/null >/dev/null 2>&1 9<&- || status=$?
  fi
  [ $status -eq 0 ] || { echo "Wine's server did not start for $prefix (status $status)" >&2; return 1; }
}

# vc_prefix_stop PREFIX: ends one of the project's own prefixes: stops its
# wineserver, waits for it, and removes the socket folder that Debian's Wine
# names in the prefix's file "wineserver", unless a server that started
# since (a Wine process that came late) has its socket there: removed, that
# server could no longer be reached, nor stopped.
vc_prefix_stop() {
  local prefix=$1 tag=""
  if ! vc_own "$prefix"; then
    echo "refusing to stop $prefix: it is not a prefix that this project made (inside $VC_OWN)" >&2
    return 1
  fi
  vc_server "$prefix"
  "${VC_SERVER[@]}" -k 2>/dev/null || true
  "${VC_SERVER[@]}" -w 2>/dev/null || true
  [ -f "$prefix/wineserver" ] && tag=$(cat "$prefix/wineserver")
  case "$tag" in
    wine-[A-Za-z0-9]*) [ -n "$(find "/tmp/$tag" -type s 2>/dev/null)" ] || rm -rf "/tmp/$tag" ;;
  esac
}

# vc_prefixes_stop FOLDER: vc_prefix_stop for every prefix in FOLDER, up to
# two levels down.
vc_prefixes_stop() {
  local prefix
  while IFS= read -r prefix; do
    vc_prefix_stop "$prefix"
  done < <(find "$1" -mindepth 2 -maxdepth 3 -name system.reg -printf '%h\n' 2>/dev/null)
}

# vc_prefix_step COMMAND...: one step of vc_prefix_create, in its prefix,
# writing to its log.
vc_prefix_step() {
  local status=0
  vc_wine "$prefix" "$@" >>"$log" 2>&1 || status=$?
  [ $status -eq 0 ] || echo "($* ended with status $status)" >>"$log"
  return $status
}

# vc_prefix_create PREFIX [win32]: a new prefix of the project's own, as
# wineboot makes it, with Wine's crash debugger off so that a crashing
# program ends instead of waiting: a 64-bit one, with Wine's 32-bit support
# (WoW64) where it is installed, or, given win32, one for 32-bit programs
# only, like 32-bit Windows. When Wine fails, what it said is shown, with
# the machine's free space, load and number of processes then, and the
# prefix is made anew once: wineboot -i failed once in CI, 28 s into a
# suite, saying "ShellExecuteEx failed: Internal error" (what Wine says of a
# program whose server went as it started), which 24 prefixes made here 6 at
# a time, and the suite's runs, never did.
vc_prefix_create() {
  local prefix=$1 try
  for try in 1 2; do
    if vc_prefix_try "$prefix" "${2:-}"; then
      [ "$try" -eq 1 ] || echo "(the prefix $prefix was made at the second try)" >&2
      return 0
    fi
    [ "$try" -eq 2 ] || echo "Making it again." >&2
  done
  return 1
}

# vc_prefix_try PREFIX [win32]: one try of vc_prefix_create.
vc_prefix_try() {
  local prefix=$1 VC_WINEARCH=${2:-} log=$1.boot.log failed=""
  vc_remove "$prefix" || return 1
  mkdir -p "$prefix"
  # A file, not a pipe: the background processes that wineboot starts
  # outlive it. Each step that fails says so there. wineboot makes the
  # prefix as Wine does, with a server of its own; the registry steps then
  # share one.
  : >"$log"
  if ! vc_prefix_step wineboot -i || ! vc_prefix_hold "$prefix" 2>>"$log" ||
    ! vc_prefix_step reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f ||
    ! vc_prefix_step reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f ||
    # 32-bit programs of a 64-bit prefix read the 32-bit view of the key.
    { [ -z "$VC_WINEARCH" ] && [ -d "$prefix/drive_c/windows/syswow64" ] &&
      ! vc_prefix_step reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f /reg:32; }; then
    failed=1
  fi
  # Settled: the registry is on disk and no server is left.
  vc_prefix_stop "$prefix"
  # Nothing of the runs that made it: the runtime folder is each run's own.
  vc_remove "$prefix/wineserver" "$prefix/xdg-runtime"
  if [ -n "$failed" ] || [ ! -f "$prefix/system.reg" ]; then
    echo "Wine could not make the prefix $prefix; it said:" >&2
    cat "$log" >&2
    # What the machine had then, for a failure that Wine's words do not explain.
    echo "(free there: $(df -Ph -- "$(dirname "$prefix")" | awk 'NR == 2 { print $4 }')," \
      "load: $(cut -d' ' -f1-3 /proc/loadavg), processes: $(find /proc -maxdepth 1 -name '[0-9]*' | wc -l))" >&2
    vc_remove "$log"
    return 1
  fi
  vc_remove "$log"
}

# vc_prefix_clone TEMPLATE PREFIX: a private copy of a settled template.
# What Wine rewrites in place gets real copies, as a write through a hard
# link would change the template: the registry files, the .ini files, and
# the setup information folder inf/, whose precompiled .pnf files plug and
# play rewrites when it installs a device (seen: winehid.pnf). The rest are
# hard links.
VC_PREFIX_OWN_FILES=(system.reg user.reg userdef.reg .update-timestamp
  drive_c/windows/system.ini drive_c/windows/win.ini drive_c/windows/inf)
vc_prefix_clone() {
  local template=$1 prefix=$2 file
  vc_remove "$prefix" || return 1
  mkdir -p "$prefix"
  (cd "$template" && find . -mindepth 1 -maxdepth 1 ! -name wineserver -exec cp -al {} "$prefix"/ \;)
  for file in "${VC_PREFIX_OWN_FILES[@]}"; do
    vc_remove "$prefix/$file"
    cp -a "$template/$file" "$prefix/$file"
  done
}

# vc_template_skipped TEMPLATE: true, saying why, when the suite could not
# make TEMPLATE here (make-template.sh leaves its reason in TEMPLATE.skipped);
# a test of it then exits 77, ctest's skip.
vc_template_skipped() {
  [ -f "$1.skipped" ] || return 1
  echo "SKIPPED: $(cat "$1.skipped")"
}

# vc_winpath PATH: the Windows form of an absolute Unix path (drive Z: is /).
vc_winpath() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}
