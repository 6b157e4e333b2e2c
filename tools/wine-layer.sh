# shellcheck shell=bash
# Sourced by the vidcodecs command, beside which it is installed, and by the
# project's scripts (through tools/wine.sh): where Wine is and what it can
# do, a prefix's processes and server, its lock, waiting, and temporary
# folders. Nothing here ends a Wine server or writes into a prefix.

VC_TEMPDIRS=()

# vc_find_wine debian|user: finds Wine and says what it can do; the only place
# that knows how Wine is packaged. Sets, for each kind of run, the loader
# that runs it and the file that loader needs (itself, or the loader of the
# other bitness that it hands the program to), with the Debian package that
# gives that file where it is Debian's:
#   VC_WINE, VC_WINE_NEEDS, VC_WINE_PACKAGE              64-bit programs
#   VC_WINE32, VC_WINE32_NEEDS, VC_WINE32_PACKAGE        32-bit programs of a 64-bit prefix
#   VC_WINE_WIN32, VC_WINE_WIN32_NEEDS, VC_WINE_WIN32_PACKAGE
#                                                        a 32-bit-only prefix
# and the server of a 64-bit prefix and of a 32-bit-only one
# (VC_WINESERVER, VC_WINESERVER_WIN32). VC_WINE_REAL is the loader's own
# binary, where Wine's data lies beside it. VC_WINE is empty when no Wine
# was found.
#
# Debian has packaged Wine in two ways:
#   Debian 12 and 13: /usr/lib/wine/wine64 (package wine64) runs 64-bit
#     programs, /usr/lib/wine/wine (wine32:i386) 32-bit ones, in a 32-bit
#     process of their own; one server, /usr/lib/wine/wineserver, serves
#     both.
#   From 10.0~repack-12 (unstable): /usr/lib/x86_64-linux-gnu/wine/wine
#     (wine64) runs 64-bit and 32-bit programs of a 64-bit prefix itself,
#     through Wine's WoW64; /usr/lib/i386-linux-gnu/wine/wine (wine32:i386,
#     optional) runs a 32-bit-only prefix. Each loader has its own server
#     beside it, and a prefix works with one of them only.
# Given "user" (the vidcodecs command), the user's own Wine comes first:
# WINE, a loader or a script that runs one, as winetricks takes it; then
# Debian's; then wine on PATH. WINESERVER, where set, is always the server.
# shellcheck disable=SC2034 # what it sets is for its callers
vc_find_wine() {
  local d64=/usr/lib/x86_64-linux-gnu/wine d32=/usr/lib/i386-linux-gnu/wine loader=""
  VC_WINE="" VC_WINE_REAL=""
  if [ "${1:-}" = user ] && [ -n "${WINE:-}" ]; then
    loader=$(command -v -- "$WINE") || return 0
  elif [ -x /usr/lib/wine/wine64 ]; then
    vc_wine_is /usr/lib/wine/wine64 /usr/lib/wine/wine64 /usr/lib/wine/wine /usr/lib/wine/wine \
      /usr/lib/wine/wineserver /usr/lib/wine/wineserver
  elif [ -x $d64/wine ]; then
    vc_wine_is $d64/wine $d64/wine $d64/wine $d32/wine $d64/wineserver $d32/wineserver
  elif [ "${1:-}" = user ]; then
    loader=$(command -v wine) || return 0
  fi
  [ -z "$loader" ] || vc_wine_of "$loader"
  if [ "${1:-}" = user ] && [ -n "${WINESERVER:-}" ]; then
    VC_WINESERVER=$(command -v -- "$WINESERVER") || VC_WINESERVER=""
    VC_WINESERVER_WIN32=$VC_WINESERVER
  fi
}

# vc_runner KIND: the Wine that vc_find_wine found for one kind of run (64:
# 64-bit programs; 32: 32-bit programs of a 64-bit prefix; win32: a
# 32-bit-only prefix): sets VC_RUN_LOADER, VC_RUN_NEEDS, VC_RUN_PACKAGE and
# VC_RUN_SERVER.
# shellcheck disable=SC2034 # what it sets is for its callers
vc_runner() {
  local name=VC_WINE needs package
  case "$1" in
    32) name=VC_WINE32 ;;
    win32) name=VC_WINE_WIN32 ;;
  esac
  needs=${name}_NEEDS package=${name}_PACKAGE
  VC_RUN_LOADER=${!name} VC_RUN_NEEDS=${!needs} VC_RUN_PACKAGE=${!package} VC_RUN_SERVER=$VC_WINESERVER
  [ "$1" != win32 ] || VC_RUN_SERVER=$VC_WINESERVER_WIN32
}

# vc_wine_is LOADER64 NEEDS64 LOADER32 NEEDS_WIN32 SERVER SERVER_WIN32: one
# of Debian's packagings (see vc_find_wine); each loader needs itself.
# shellcheck disable=SC2034 # what it sets is for its callers
vc_wine_is() {
  VC_WINE=$1 VC_WINE_NEEDS=$2 VC_WINE32=$3 VC_WINE32_NEEDS=$3 VC_WINE_WIN32=$4 VC_WINE_WIN32_NEEDS=$4
  VC_WINESERVER=$5 VC_WINESERVER_WIN32=$6 VC_WINE_REAL=$1
  vc_packages
}

# vc_wine_of LOADER: a Wine that the user names, a loader or a script that
# runs one. The loader that it runs is found by asking it its version with
# the dynamic linker's trace on, which names the binary that loads Wine's
# ntdll.so: no prefix is touched. What that binary can do follows from its
# name and bitness, as Wine's own builds lay them out: a 64-bit wine64 hands
# 32-bit programs to the 32-bit wine beside it; a 64-bit wine runs both
# (WoW64); a 32-bit wine hands 64-bit programs to the wine64 beside it.
# shellcheck disable=SC2034 # what it sets is for its callers
vc_wine_of() {
  local loader=$1 real dir server
  real=$(LD_DEBUG=files "$loader" --version 2>&1 >/dev/null </dev/null |
    sed -n 's|.*file=.*/ntdll\.so .*dynamically loaded by \(/.*\) \[[0-9]*\]$|\1|p' | head -n 1) || true
  [ -n "$real" ] && [ -x "$real" ] || real=$(realpath -- "$loader")
  dir=$(dirname -- "$real")
  VC_WINE=$loader VC_WINE32=$loader VC_WINE_WIN32=$loader VC_WINE_REAL=$real
  VC_WINE_NEEDS=$real VC_WINE32_NEEDS=$real VC_WINE_WIN32_NEEDS=$real
  if [ "$(vc_elf_bits "$real")" = 32 ]; then
    VC_WINE_NEEDS=$dir/wine64
  elif [ "${real##*/}" = wine64 ]; then
    VC_WINE32_NEEDS=$dir/wine VC_WINE_WIN32_NEEDS=$dir/wine
  fi
  vc_packages
  # Its server: beside the loader as named, then as it is, then on PATH.
  server=""
  for dir in "$(dirname -- "$loader")" "$dir"; do
    [ -n "$server" ] || [ ! -x "$dir/wineserver" ] || server=$dir/wineserver
  done
  [ -n "$server" ] || server=$(command -v wineserver) || server=""
  VC_WINESERVER=$server VC_WINESERVER_WIN32=$server
}

# vc_packages: the Debian package that gives each loader's need, where it
# is one of Debian's.
# shellcheck disable=SC2034 # for vc_find_wine's callers
vc_packages() {
  local need name
  for name in VC_WINE VC_WINE32 VC_WINE_WIN32; do
    need=${name}_NEEDS
    case "${!need}" in
      /usr/lib/wine/wine64 | /usr/lib/x86_64-linux-gnu/wine/*) printf -v "${name}_PACKAGE" wine64 ;;
      /usr/lib/wine/wine | /usr/lib/i386-linux-gnu/wine/*) printf -v "${name}_PACKAGE" wine32:i386 ;;
      *) printf -v "${name}_PACKAGE" '' ;;
    esac
  done
}

# vc_elf_bits FILE: 32 or 64, the class of a Linux program; nothing for a
# script.
vc_elf_bits() {
  case "$(od -An -tx1 -N5 -- "$1" 2>/dev/null | tr -d ' ')" in
    7f454c4601) echo 32 ;;
    7f454c4602) echo 64 ;;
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
# VC_WAIT_STEP seconds (a fiftieth of a second unless set); false once
# SECONDS have passed (0: no bound). A signal that the caller traps with
# vc_trap is acted on between two looks.
# It pauses with read's time limit on a pipe of its own that never gets
# data, not with sleep: a signal to the process group would end a sleep,
# and bash would report that on standard error.
VC_PAUSED="" VC_PENDING=()
vc_wait() {
  local bound=$1 end=$((SECONDS + $1))
  shift
  [ -n "${VC_PAUSE_FD:-}" ] || exec {VC_PAUSE_FD}<> <(:)
  until "$@"; do
    [ "$bound" -eq 0 ] || [ "$SECONDS" -lt "$end" ] || return 1
    VC_PAUSED=1
    read -r -t "${VC_WAIT_STEP:-0.02}" -u "$VC_PAUSE_FD" _ || true
    VC_PAUSED=""
    vc_pending
  done
}

# vc_trap HANDLER SIGNAL...: traps each SIGNAL, running HANDLER SIGNAL; one
# that comes during vc_wait's pause, once the pause has ended. bash runs a
# trap at once inside read -t, and there, when read's own time limit comes,
# leaves it half done and goes back into read (seen: a run's end cut off
# after its first steps, then the run going on as if no signal had come).
vc_trap() {
  local handler=$1 signal
  shift
  for signal; do
    # shellcheck disable=SC2064 # the handler and the signal, now
    trap "vc_signalled $handler $signal" "$signal"
  done
}
vc_signalled() {
  if [ -n "$VC_PAUSED" ]; then VC_PENDING=("$@"); else "$@"; fi
}
# vc_pending: runs the handler of a signal that came during a pause.
vc_pending() {
  local pending=("${VC_PENDING[@]}")
  VC_PENDING=()
  [ "${#pending[@]}" -eq 0 ] || "${pending[@]}"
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

# vc_lock PREFIX [WHO]: takes the lock of a prefix's folder (flock, on file
# descriptor 9, which writes nothing into the folder), waiting while another
# run holds it and saying so. The lock is released when the shell ends or
# opens 9 again.
vc_lock() {
  exec 9<"$1"
  flock -n 9 && return 0
  echo "${2:+$2: }another run is using the Wine prefix $1; waiting for it to end..." >&2
  vc_wait 0 flock -n 9
}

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
# vc_removable PATH: what vc_remove may remove; tools/wine.sh adds the
# project's build folder.
vc_removable() { vc_made "$1"; }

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
