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
#   readme cmd N | readme bat N
#                              the program is run by the README's own command for
#                              Windows users under Wine's cmd.exe, in place of a
#                              stdout line: the Nth line of its ```cmd blocks, typed
#                              at cmd's prompt, or its Nth ```bat block, run as a
#                              batch file (see run_readme below)
#   expect BYTES               the next bytes of the report, with printf %b escapes
#                              (\t \r \n \xHH); a case without expect lines expects
#                              an empty report
#   expect-case GROUP NAME     the next bytes are those that case NAME of
#                              GROUP.cases expects
#   status N|any               the exit status (default 0)
#   stderr any                 the run may write on standard error, which must
#                              otherwise stay empty
#   kill-after N               the program is expected to hang: it is killed
#                              (SIGKILL) N seconds after its report has reached
#                              the expected size, and the report is what it had
#                              handed over by then
#   locale NAME                the locale of the run, in place of C (code page 1252)
#   standin DLL                the program runs with the fixture stand-in for the
#                              system's DLL (fixtures/standins/DLL.dll, loaded through
#                              a native DLL override)
#   also-in win32              the 32-bit program runs the case in a 32-bit-only
#                              prefix too (read by tests/CMakeLists.txt)
#   wine VERSION...            the Wine versions whose platform this case knows (as
#                              "wine --version" gives them, 8.0, 10.0); on any other
#                              the case fails and says what to add. Needed where
#                              the expected report depends on the Wine version
#   on VERSION[,VERSION] LINE  LINE holds on those Wine versions only: a difference
#                              of their platform, marked where it occurs; each must
#                              be on the case's wine line, given before
#
# A report that grows past four times the expected size (and 4 KiB) stops
# the program at once, so that a listing that never ends fails fast.
#
# With VC_KEEP set, the case's folder (report.bin, expected.bin) is kept,
# until the next ./tools/test.sh.
# run-case.sh --expect CASES-FILE CASE: prints the bytes that the case
# expects under this Wine, and runs nothing.
set -u
arguments=("$@")
expect_only=""
[ "$1" != --expect ] || { expect_only=1; set -- "" "" "$2" "$3"; }
build=$1 template=$2 cases=$3 name=$4 exe=${5:-$1/vidcodecs.exe}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../tools/wine.sh
. "$here/../tools/wine.sh"

# A template that could not be made here says why; its cases are skipped.
[ -n "$expect_only" ] || ! vc_template_skipped "$template" || exit 77
vc_need_wine || exit 2
wine_version=$(vc_wine_version) || { echo "FAIL: $VC_WINE does not say its version" >&2; exit 2; }

setup=() other=() args=() expect="" stdout=file readme="" status_want=0 stderr_want=empty locale=C
kill_after="" standins=()
# read_case FILE NAME [expect]: takes the lines of case NAME of FILE into the
# settings above; with "expect", only what it expects.
# shellcheck disable=SC2094 # the messages name the file that it reads
read_case() {
  local file=$1 case_name=$2 only=${3:-} line keyword value versions version found=0 known=""
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line#"${line%%[![:space:]]*}"}
    if [ "${line%% *}" = case ]; then
      [ $found -eq 1 ] && break
      [ "${line#case }" = "$case_name" ] && found=1
      continue
    fi
    [ $found -eq 1 ] || continue
    # "on VERSIONS LINE": LINE, on those versions only.
    if [ "${line%% *}" = on ]; then
      line=${line#on }
      versions=${line%% *}
      for version in ${versions//,/ }; do
        if [[ " $known " != *" $version "* ]]; then
          echo "case $case_name: 'on $versions' names $version, which its wine line does not" >&2
          exit 2
        fi
      done
      [[ ",$versions," == *",$wine_version,"* ]] || continue
      line=${line#"$versions" }
    fi
    keyword=${line%% *}
    value=""
    [ "$keyword" != "$line" ] && value=${line#* }
    case "$keyword" in
      wine)
        known=$value
        if [[ " $known " != *" $wine_version "* ]]; then
          echo "FAIL: case $case_name of $(basename "$file") knows what Wine ${known// /, } give, not" \
            "this Wine, $wine_version. Add $wine_version to the case's wine line and run it again:" \
            "check the report it then shows line by line, and mark each line that only some" \
            "versions give with 'on' and those versions (on $wine_version LINE, on ${known// /,} LINE)." >&2
          exit 1
        fi ;;
      expect) expect+=$value ;;
      expect-case) read_case "$here/cases/${value%% *}.cases" "${value#* }" expect ;;
      ""|"#"*) ;;
      *)
        [ -z "$only" ] || continue
        case "$keyword" in
          setup) setup+=("$value") ;;
          setup-other) other+=("$value") ;;
          args) read -r -a args <<<"$value" ;;
          stdout) stdout=$value ;;
          readme) readme=$value stdout=readme ;;
          status) status_want=$value ;;
          stderr) stderr_want=$value ;;
          locale) locale=$value ;;
          kill-after) kill_after=$value ;;
          standin) standins+=("$value") ;;
          also-in) ;;
          *) echo "unknown line in case $case_name: $line" >&2; exit 2 ;;
        esac ;;
    esac
  done <"$file"
  [ $found -eq 1 ] || { echo "no case $case_name in $file" >&2; exit 2; }
}
read_case "$cases" "$name"
[ -z "$expect_only" ] || { printf '%b' "$expect"; exit 0; }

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
vc_remove "$work" || exit 2
mkdir -p "$work"
trap 'vc_prefix_stop "$prefix"; [ -n "${VC_KEEP:-}" ] || vc_remove "$work"' EXIT
vc_prefix_clone "$template" "$prefix"
# One server for the case's every run, until the EXIT trap stops it: without
# it, each run after another has ended would start a new server (and Wine's
# background processes with it), or wait for the end of one that is
# shutting down.
vc_prefix_hold "$prefix" || exit 2
# The first program run in the prefix starts Wine's background processes
# (its services, device host, plug and play and desktop); they run until
# the prefix is stopped, and keep that program's standard output and error:
# what they write would show as the program's. Wine 8's device host now and
# then faults as it starts ("wine: Unhandled page fault ... at address"
# inside its ntoskrnl.exe), on that standard error too. So a program of no
# interest starts them, and what they write goes to wine.txt, shown when the
# case fails; the runs after it start nothing more of Wine's.
vc_wine "$prefix" cmd /c rem >"$work/wine.txt" 2>&1

system="$prefix/drive_c/windows/system32"
if [ "$bits" = 32 ] && ! vc_prefix_is_win32 "$prefix"; then
  system="$prefix/drive_c/windows/syswow64"
fi

# Each Wine run's bound, against a hang only: a run takes a second or two,
# a few more on a busy machine.
export VC_TIMEOUT=120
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
  vc_remove "$system/$dll.dll"
  cp "$fixtures/standins/$dll.dll" "$system/"
  overrides+=("$dll=n")
done
VC_DLLOVERRIDES=$(IFS=';'; echo "${overrides[*]}")
export VC_DLLOVERRIDES
if [ -n "$kill_after" ]; then
  VC_TIMEOUT_SIGNAL=KILL
  # The shell reports the kill on standard error.
  status_want=137 stderr_want=any
fi
out="$work/report.bin"
: >"$out"
printf '%b' "$expect" >"$work/expected.bin"
cap=$(( $(wc -c <"$work/expected.bin") * 4 + 4096 ))

# A case run by a README command for Windows users: the command, as the
# README gives it, runs under Wine's cmd.exe in C:\, with the program beside
# it (vidcodecs32.exe for the 32-bit program, as the README says). A ```cmd
# line is typed at cmd's prompt: cmd reads it from a file, and the next line
# typed copies the file that the command wrote, so that what is checked is
# what that file held when the prompt came back. A ```bat block runs as a
# batch file. The report is the file that the command redirects it to (its
# last "> FILE"), or else what cmd wrote.
drive="$prefix/drive_c" watched=$out
if [ -n "$readme" ]; then
  read -r -a words <<<"$readme"
  command=$(bash "$here/readme-commands.sh" "${words[@]}")
  if [ -z "$command" ]; then
    echo "FAIL: the README has no command 'readme $readme' (its ${readme% *} blocks have fewer)" >&2
    exit 1
  fi
  program=$(basename "$exe")
  command=${command//vidcodecs.exe/$program}
  cp "$exe" "$drive/$program"
  report_file=$(grep -oE '>[[:space:]]*[^[:space:]>|&]+[[:space:]]*$' <<<"$command" | tail -n 1 | tr -d '> \r')
  watched="$work/cmd-output.bin"
  [ -z "$report_file" ] || watched="$drive/$report_file"
fi
run_readme() {
  local file=$report_file
  if [ "${readme% *}" = cmd ]; then
    { printf '%s\r\n' "$command"; [ -z "$file" ] || printf 'copy /b %s vc-snapshot.bin > nul\r\n' "$file"; } \
      >"$drive/vc-typed.txt"
    # /k rem: no banner; /q: no prompt and no echo of the typed lines.
    (cd "$drive" && vc_wine "$prefix" cmd /q /k rem <vc-typed.txt >"$work/cmd-output.bin" 2>"$err")
    status=$?
    [ -z "$file" ] || file=vc-snapshot.bin
  else
    printf '%s\r\n' "$command" >"$drive/vc-readme.bat"
    (cd "$drive" && vc_wine "$prefix" cmd /c vc-readme.bat >"$work/cmd-output.bin" 2>"$err")
    status=$?
  fi
  if [ -z "$file" ]; then
    cp "$work/cmd-output.bin" "$out"
  elif [ -f "$drive/$file" ]; then
    cp "$drive/$file" "$out"
  else
    echo "FAIL: C:\\$report_file could not be read once the command had returned:" \
      "$(tr -d '\r' <<<"$command" | tr '\n' ' ')" >&2
  fi
}

# written: the size of the report so far.
written() { stat -c %s "$watched" 2>/dev/null || echo 0; }
# Stops every process of the prefix once the report passes the cap; looks
# five times a second, as every case runs one.
watch_report() {
  overrun() { [ "$(written)" -gt "$cap" ]; }
  VC_WAIT_STEP=0.2 vc_wait 0 overrun
  : >"$work/overrun"
  vc_prefix_stop "$prefix"
}
watch_report >/dev/null 2>&1 &
watcher=$!
# A case that hangs: N seconds after the report has reached the size that
# the case expects (however long the machine took to get there), the run's
# time limit is made to act at once (timeout acts on SIGALRM), which kills
# the program. timeout is found by its command line, which names the prefix.
watch_hang() {
  local size cmdline args
  size=$(wc -c <"$work/expected.bin")
  reached() { [ "$(written)" -ge "$size" ]; }
  VC_WAIT_STEP=0.2 vc_wait 0 reached
  sleep "$kill_after"
  for cmdline in /proc/[0-9]*/cmdline; do
    args=$(tr '\0' '\n' <"$cmdline" 2>/dev/null) || continue
    if [ "${args%%$'\n'*}" = timeout ] && grep -qxF "WINEPREFIX=$prefix" <<<"$args"; then
      cmdline=${cmdline#/proc/}
      kill -ALRM "${cmdline%/cmdline}" 2>/dev/null
    fi
  done
}
hang_watcher=""
if [ -n "$kill_after" ]; then
  watch_hang >/dev/null 2>&1 &
  hang_watcher=$!
fi

err="$work/stderr.txt"
case "$stdout" in
  file) vc_wine "$prefix" "$exe" "${args[@]}" >"$out" 2>"$err"; status=$? ;;
  pipe) vc_wine "$prefix" "$exe" "${args[@]}" 2>"$err" | cat >"$out"; status=${PIPESTATUS[0]} ;;
  closed) vc_wine "$prefix" "$exe" "${args[@]}" >&- 2>"$err"; status=$? ;;
  head\ *) vc_wine "$prefix" "$exe" "${args[@]}" 2>"$err" | head -c "${stdout#head }" >"$out"; status=${PIPESTATUS[0]} ;;
  strace)
    # One trace file per thread, so that no write is split in the trace.
    mkdir "$work/trace"
    VC_TRACE=(strace -ff -qq -y -xx -s 8 -e trace=write -o "$work/trace/t")
    vc_wine "$prefix" "$exe" "${args[@]}" >"$out" 2>"$err"
    status=$?
    unset VC_TRACE ;;
  readme) run_readme ;;
  *) echo "unknown stdout: $stdout" >&2; exit 2 ;;
esac
kill "$watcher" $hang_watcher 2>/dev/null
wait "$watcher" $hang_watcher 2>/dev/null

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
if [ "$stderr_want" = empty ] && [ -s "$err" ]; then
  echo "FAIL: the run wrote on standard error:" >&2
  head -c 2048 "$err" >&2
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
# The failures that are run again, once, each saying so:
# - the Wine process that hosted the program fails in the C library's exit
#   path, after the program has ended ("Inconsistency detected by ld.so:
#   dl-fini.c: 87: _dl_fini: Assertion 'ns != LM_ID_BASE || i == nloaded'
#   failed!", status 127), a fault of glibc's with Wine's threads, seen now
#   and then in runs as a normal user;
# - the program's Wine process ends with status 1 having written nothing at
#   all, on either stream: what Wine gives a process that its server ends,
#   seen now and then on a busy machine although the case holds its server.
#   The program itself ends only with 0 (its WinMain returns nothing else),
#   a crash with the crash's code, a failed start with Wine's message; so a
#   program that did end that way would do so again, and fail.
ldso="Inconsistency detected by ld.so: dl-fini.c"
why=""
if grep -qF "$ldso" "$err"; then
  why="the Wine process that ran the program failed in glibc's exit path ($(grep -F "$ldso" "$err" | head -n 1))"
elif [ "$status" = 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ] && [ "$status_want" != 1 ]; then
  why="Wine ended the program's process with status 1 before it wrote anything"
fi
if [ $failed -ne 0 ] && [ -z "${VC_RETRIED:-}" ] && [ -n "$why" ]; then
  echo "RETRY: $why; running the case once more"
  trap - EXIT
  vc_prefix_stop "$prefix"
  vc_remove "$work"
  VC_RETRIED=1 exec bash "$0" "${arguments[@]}"
fi
[ $failed -eq 0 ] || [ ! -s "$work/wine.txt" ] || { echo "--- what Wine's own processes wrote:" >&2; cat "$work/wine.txt" >&2; }
exit $failed
