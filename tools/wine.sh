# Sourced by the scripts that run Windows programs under Wine: the report
# command, the tests and the benchmark. Every run gets the same pinned
# environment (code page 1252, no Wine debug output) and a private prefix.

VC_WINE=/usr/lib/wine/wine64
VC_WINE32=/usr/lib/wine/wine
VC_WINESERVER=/usr/lib/wine/wineserver

# Files that Wine rewrites in a prefix; a clone gets real copies of them and
# hard links to everything else.
VC_PREFIX_OWN_FILES=(system.reg user.reg userdef.reg .update-timestamp
  drive_c/windows/system.ini drive_c/windows/win.ini)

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

# vc_prefix_is_win32 PREFIX: true for a 32-bit-only prefix.
vc_prefix_is_win32() {
  grep -qs '^#arch=win32' "$1/system.reg"
}

# vc_wine_version: the version of this Wine, as its loader states it
# ("wine-10.0 (Debian 10.0~repack-6)" gives 10.0).
vc_wine_version() {
  local version
  version=$("$VC_WINE" --version) || return 1
  version=${version#wine-}
  printf '%s\n' "${version%% *}"
}

# vc_wine PREFIX PROGRAM [ARGS...]: runs a Windows program in PREFIX, with
# Wine's 32-bit loader when PROGRAM is a 32-bit program or PREFIX a 32-bit-
# only prefix, or one that VC_WINEARCH=win32 is making. wine64 would start a
# 32-bit program more slowly; and where Wine's 32-bit support (wine32) is
# missing, it runs none: Wine 8 prints nothing and ends with status 0,
# Wine 10 ends with status 1 and writes "Application could not be started"
# on standard output. So a test of a 32-bit run asserts its output.
# VC_DLLOVERRIDES adds WINEDLLOVERRIDES entries; VC_LOCALE replaces the C
# locale (and so the ANSI code page 1252); VC_TIMEOUT (seconds) ends a
# run that takes longer, with status 124, or with VC_TIMEOUT_SIGNAL=KILL
# kills it at once (status 137); VC_MEMORY_FILE names a file that gets the
# run's peak resident memory in KiB (GNU time's %M); VC_TRACE is a command
# (strace and its options) that the Wine loader runs under.
vc_wine() {
  local prefix=$1 loader=$VC_WINE
  shift
  if [ "${VC_WINEARCH:-}" = win32 ] || vc_prefix_is_win32 "$prefix" ||
    { [ -f "$1" ] && [ "$(vc_pe_bits "$1")" = 32 ]; }; then
    loader=$VC_WINE32
  fi
  # Without a runtime folder, Wine 10's first process in a prefix (its
  # desktop, probing for a display) complains on standard error.
  mkdir -p -m 0700 "$prefix/xdg-runtime"
  ${VC_TIMEOUT:+timeout -k 5 -s "${VC_TIMEOUT_SIGNAL:-TERM}" "$VC_TIMEOUT"} \
    ${VC_MEMORY_FILE:+/usr/bin/time -f %M -o "$VC_MEMORY_FILE"} env -i PATH=/usr/bin:/bin HOME="${HOME:-/root}" LANG="${VC_LOCALE:-C}" LC_ALL="${VC_LOCALE:-C}" WINEDEBUG=-all \
    XDG_RUNTIME_DIR="$prefix/xdg-runtime" \
    WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=${VC_DLLOVERRIDES:+;$VC_DLLOVERRIDES}" \
    ${VC_WINEARCH:+WINEARCH=$VC_WINEARCH} ${VC_TRACE:-} "$loader" "$@"
}

# vc_prefix_stop PREFIX: ends the prefix's wineserver, waits for it, and
# removes the socket folder that this Wine names in the prefix's file
# "wineserver".
vc_prefix_stop() {
  local prefix=$1 tag=""
  WINEPREFIX="$prefix" "$VC_WINESERVER" -k 2>/dev/null || true
  WINEPREFIX="$prefix" "$VC_WINESERVER" -w 2>/dev/null || true
  [ -f "$prefix/wineserver" ] && tag=$(cat "$prefix/wineserver")
  case "$tag" in
    wine-[A-Za-z0-9]*) rm -rf "/tmp/$tag" ;;
  esac
}

# vc_prefix_create PREFIX [win32]: a new prefix as wineboot makes it, with
# Wine's crash debugger off so that a crashing program ends instead of
# waiting: a 64-bit one, with Wine's 32-bit support (WoW64) where it is
# installed, or, given win32, one for 32-bit programs only, like 32-bit
# Windows.
vc_prefix_create() {
  local prefix=$1 VC_WINEARCH=${2:-}
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  vc_wine "$prefix" wineboot -i >/dev/null 2>&1
  vc_wine "$prefix" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
  vc_wine "$prefix" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null
  # 32-bit programs of a 64-bit prefix read the 32-bit view of the key.
  if [ -z "$VC_WINEARCH" ] && [ -d "$prefix/drive_c/windows/syswow64" ]; then
    vc_wine "$prefix" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f /reg:32 >/dev/null
  fi
  # Settled: the registry is on disk and no server is left.
  vc_prefix_stop "$prefix"
  rm -f "$prefix/wineserver"
}

# vc_prefix_clone TEMPLATE PREFIX: a private copy of a settled template.
vc_prefix_clone() {
  local template=$1 prefix=$2 file
  rm -rf "$prefix"
  mkdir -p "$prefix"
  (cd "$template" && find . -mindepth 1 -maxdepth 1 ! -name wineserver -exec cp -al {} "$prefix"/ \;)
  for file in "${VC_PREFIX_OWN_FILES[@]}"; do
    rm -f "$prefix/$file"
    cp -p "$template/$file" "$prefix/$file"
  done
}

# vc_winpath PATH: the Windows form of an absolute Unix path (drive Z: is /).
vc_winpath() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}
