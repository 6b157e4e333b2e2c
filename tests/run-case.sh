#!/usr/bin/env bash
# run-case.sh BUILD TEMPLATE CASES-FILE CASE [PROGRAM]: runs one case of a
# .cases file in a private clone of the template prefix and compares the
# exact bytes of the report and the exit status. PROGRAM is the build of the
# program to run (BUILD/vidcodecs.exe unless given); the fixtures are BUILD's
# of the program's bitness (BUILD/fixtures for 64-bit programs,
# BUILD/x86/fixtures for 32-bit ones), so that they land in its view.
#
# A case is a block of lines in its file:
#   case NAME                  starts the case
#   setup COMMAND              a line for the fixture setup helper (fixtures/setup.cpp)
#                              of the program's bitness
#   setup-other COMMAND        a line for the helper of the other bitness, which
#                              registers in the other view of a 64-bit prefix
#   args WORDS                 arguments given to vidcodecs.exe
#   stdout file|pipe|closed|head N|strace
#                              where the report goes: a file (the default), a pipe
#                              read to its end, no handle at all, a pipe whose
#                              reader stops after N bytes, or a file with the run
#                              watched by strace: the report must reach it one byte
#                              per write, each line feed as one CR LF write
#   expect BYTES               the next bytes of the report, with printf %b escapes
#                              (\t \r \n \xHH); a case without expect lines expects
#                              an empty report
#   status N|any               the exit status (default 0)
#   kill-after N               the program is killed (SIGKILL) after N seconds,
#                              as it is expected to hang; the report is what it
#                              had handed over by then
#   locale NAME                the locale of the run, in place of C (code page 1252)
#   standin DLL                the program runs with the fixture stand-in for the
#                              system's DLL (fixtures/standins/DLL.dll, loaded through
#                              a native DLL override)
#   also-in win32              the 32-bit program runs the case in a 32-bit-only
#                              prefix too (read by tests/CMakeLists.txt)
#
# A report that grows past four times the expected size (and 4 KiB) stops
# the program at once, so that a listing that never ends fails fast.
#
# With VC_KEEP set, the case's folder (report.bin, expected.bin) is kept.
set -u
build=$1 template=$2 cases=$3 name=$4 exe=${5:-$1/vidcodecs.exe}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tools/wine.sh"

setup=() other=() args=() expect="" stdout=file status_want=0 locale=C kill_after="" standins=() found=0
while IFS= read -r line || [ -n "$line" ]; do
  line=${line#"${line%%[![:space:]]*}"}
  keyword=${line%% *}
  value=""
  [ "$keyword" != "$line" ] && value=${line#* }
  if [ "$keyword" = case ]; then
    [ $found -eq 1 ] && break
    [ "$value" = "$name" ] && found=1
    continue
  fi
  [ $found -eq 1 ] || continue
  case "$keyword" in
    setup) setup+=("$value") ;;
    setup-other) other+=("$value") ;;
    args) read -r -a args <<<"$value" ;;
    stdout) stdout=$value ;;
    expect) expect+=$value ;;
    status) status_want=$value ;;
    locale) locale=$value ;;
    kill-after) kill_after=$value ;;
    standin) standins+=("$value") ;;
    also-in) ;;
    ""|"#"*) ;;
    *) echo "unknown line in case $name: $line" >&2; exit 2 ;;
  esac
done <"$cases"
[ $found -eq 1 ] || { echo "no case $name in $cases" >&2; exit 2; }

bits=$(vc_pe_bits "$exe") || exit 2
fixtures="$build/fixtures" other_fixtures="$build/x86/fixtures"
[ "$bits" = 32 ] && fixtures="$build/x86/fixtures" other_fixtures="$build/fixtures"
# The case's folder is named for the program's build and the template.
tag=$(dirname "${exe#"$build"/}")
tag=${tag//\//.}.
[ "$tag" != .. ] || tag=""
[ "$(basename "$template")" = template ] || tag+="$(basename "$template")."
work="$build/test-prefixes/$tag$(basename "$cases" .cases).$name"
prefix="$work/prefix"
rm -rf "$work"
mkdir -p "$work"
trap 'vc_prefix_stop "$prefix"; [ -n "${VC_KEEP:-}" ] || rm -rf "$work"' EXIT
vc_prefix_clone "$template" "$prefix"

system="$prefix/drive_c/windows/system32"
if [ "$bits" = 32 ] && ! vc_prefix_is_win32 "$prefix"; then
  system="$prefix/drive_c/windows/syswow64"
fi

export VC_TIMEOUT=60
# run_setup NAME HELPER COMMAND...
run_setup() {
  local name=$1 helper=$2
  shift 2
  printf '%s\n' "$@" >"$work/$name.txt"
  if ! vc_wine "$prefix" "$helper" "$(vc_winpath "$work/$name.txt")"; then
    echo "FAIL: the fixture setup failed ($name)" >&2
    exit 1
  fi
}
[ ${#setup[@]} -eq 0 ] || run_setup setup "$fixtures/vcsetup.exe" "${setup[@]}"
[ ${#other[@]} -eq 0 ] || run_setup setup-other "$other_fixtures/vcsetup.exe" "${other[@]}"

export VC_LOCALE=$locale
overrides=()
for dll in "${standins[@]}"; do
  # A new file, not a write through the template's hard link.
  rm -f "$system/$dll.dll"
  cp "$fixtures/standins/$dll.dll" "$system/"
  overrides+=("$dll=n")
done
export VC_DLLOVERRIDES=$(IFS=';'; echo "${overrides[*]}")
if [ -n "$kill_after" ]; then
  VC_TIMEOUT=$kill_after VC_TIMEOUT_SIGNAL=KILL
  status_want=137
fi
out="$work/report.bin"
: >"$out"
printf '%b' "$expect" >"$work/expected.bin"
cap=$(( $(wc -c <"$work/expected.bin") * 4 + 4096 ))

# Stops every process of the prefix once the report passes the cap.
watch_report() {
  while sleep 0.2; do
    if [ "$(stat -c %s "$out")" -gt "$cap" ]; then
      : >"$work/overrun"
      vc_prefix_stop "$prefix"
      return
    fi
  done
}
watch_report &
watcher=$!

case "$stdout" in
  file) vc_wine "$prefix" "$exe" "${args[@]}" >"$out"; status=$? ;;
  pipe) vc_wine "$prefix" "$exe" "${args[@]}" | cat >"$out"; status=${PIPESTATUS[0]} ;;
  closed) vc_wine "$prefix" "$exe" "${args[@]}" >&-; status=$? ;;
  head\ *) vc_wine "$prefix" "$exe" "${args[@]}" | head -c "${stdout#head }" >"$out"; status=${PIPESTATUS[0]} ;;
  strace)
    # One trace file per thread, so that no write is split in the trace.
    mkdir "$work/trace"
    VC_TRACE="strace -ff -qq -y -xx -s 8 -e trace=write -o $work/trace/t" vc_wine "$prefix" "$exe" "${args[@]}" >"$out"
    status=$? ;;
  *) echo "unknown stdout: $stdout" >&2; exit 2 ;;
esac
kill "$watcher" 2>/dev/null
wait "$watcher" 2>/dev/null

failed=0
if [ -e "$work/overrun" ]; then
  echo "FAIL: the report grew past $cap bytes, four times what was expected; the program was stopped" >&2
  echo "--- its first bytes:" >&2
  head -c 512 "$out" | od -An -c >&2
  exit 1
fi
if [ "$status" = 124 ] || { [ -z "$kill_after" ] && [ "$status" = 137 ]; }; then
  echo "FAIL: $(basename "$exe") did not end within ${VC_TIMEOUT}s" >&2
  failed=1
elif [ "$status_want" != any ] && [ "$status" != "$status_want" ]; then
  echo "FAIL: exit status $status, expected $status_want" >&2
  failed=1
fi
if [ "$stdout" = strace ]; then
  # The writes to the report file, as "LENGTH HEX-ESCAPED-BYTES RESULT";
  # strace writes the file's path in hex escapes too.
  path=$(printf '%s' "$(cd "$work" && pwd -P)/report.bin" | od -An -tx1 -v | tr -d ' \n' | sed 's/../\\x&/g')
  grep -hF "<$path>, \"" "$work"/trace/t.* |
    sed -E 's/^[^"]*"([^"]*)"(\.\.\.)?, ([0-9]+)\) += (-?[0-9]+).*$/\3 \1\2 \4/' >"$work/writes.txt"
  writers=$(grep -lF "<$path>, \"" "$work"/trace/t.* | wc -l)
  bad=$(awk '!(($1 == 1 && length($2) == 4 && $2 != "\\x0a") || ($1 == 2 && $2 == "\\x0d\\x0a")) || $3 != $1' \
    "$work/writes.txt")
  if [ "$writers" -gt 1 ] || [ -n "$bad" ]; then
    echo "FAIL: the report did not leave one byte per write (and a line feed as one CR LF write)," \
      "from one thread ($writers wrote); the writes that break it:" >&2
    head -n 20 <<<"$bad" >&2
    failed=1
  fi
  printf '%b' "$(cut -d' ' -f2 "$work/writes.txt" | tr -d '\n')" >"$work/written.bin"
  if ! cmp -s "$work/written.bin" "$out"; then
    echo "FAIL: the traced writes, joined, are not the report" >&2
    failed=1
  fi
fi
if ! cmp -s "$work/expected.bin" "$out"; then
  echo "FAIL: the report differs from what was expected" >&2
  echo "--- expected:" >&2
  od -An -c "$work/expected.bin" >&2
  echo "--- got:" >&2
  head -c "$cap" "$out" | od -An -c >&2
  failed=1
fi
exit $failed
