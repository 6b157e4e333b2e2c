#!/usr/bin/env bash
# The benchmark: what vidcodecs.exe costs beyond the platform's own calls.
#
# For each source (VCM codecs, DMOs, filters in DirectShow's compressor
# category) and each size N, a Wine prefix with N entries of that source is
# made once; then the program and its limit (bench/null_report.cpp: the same
# passes, forming and writing nothing) are run alternately, after one
# warm-up run each. Each report is checked to hold every entry once, in the
# groups where the platform lists it; a wrong count fails the benchmark. The
# table also gives the report's size and what the program took beyond its
# limit per byte of it: the report leaves one character per write.
#
#   bench/run.sh [N...]     sizes (default 10 100 1000 10000)
#   VC_BENCH_REPEATS        timed runs of each program per size (default 3)
#   VC_BENCH_VCM_MAX        largest N for the VCM source (default 1000:
#                           Wine's ICInfo reads the Drivers32 list from its
#                           start for every position, so a run over 10000
#                           codecs takes hours)
#
# Prints the table and writes it to bench/results/latest.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# GNU time, for the peak memory, is one of the tests' tools.
"$root/tools/deps.sh" tests
"$root/tools/build.sh"
# shellcheck source=../tools/wine.sh
. "$root/tools/wine.sh"

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 100 1000 10000)
repeats=${VC_BENCH_REPEATS:-3}
vcm_max=${VC_BENCH_VCM_MAX:-1000}
build="$root/build"
work="$build/bench-prefixes"
program="$build/vidcodecs.exe"
limit="$build/bench/vidcodecs-limit.exe"
results="$root/bench/results/latest.md"

vc_need_wine
vc_remove "$work"
mkdir -p "$work" "$(dirname "$results")"
template="$work/template"
trap 'vc_prefixes_stop "$work"; vc_remove "$work"' EXIT
vc_prefix_create "$template"
cp "$build"/fixtures/*.dll "$template/drive_c/windows/system32/"

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run PREFIX EXE OUT: one run; prints "seconds peak-KiB".
run() {
  local start end
  start=$(date +%s%N)
  VC_MEMORY_FILE="$work/memory" vc_wine "$1" "$2" >"$3"
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))e-3 $(tail -n 1 "$work/memory")"
}

# check REPORT EXPECTED: EXPECTED lists "TAG<tab>DIRECTION count" lines.
check() {
  local got
  got=$(cut -f 1,2 "$1" | sort | uniq -c | awk '{ print $2 "\t" $3 " " $1 }')
  if [ "$got" != "$2" ]; then
    echo "FAIL: the report of $(basename "$(dirname "$1")") does not hold every entry once:" >&2
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$got") >&2 || true
    exit 1
  fi
}

table="| N | source | program s | limit s | ratio | report KiB | µs a byte beyond the limit | program peak MiB | limit peak MiB |
|---:|---|---:|---:|---:|---:|---:|---:|---:|"
echo "$table"
for source in vcm dmo dsf; do
  for n in "${sizes[@]}"; do
    if [ "$source" = vcm ] && [ "$n" -gt "$vcm_max" ]; then
      row="| $n | $source | not run | not run | | | | | |"
      echo "$row"
      table+=$'\n'"$row"
      continue
    fi
    prefix="$work/$source-$n"
    vc_prefix_clone "$template" "$prefix"
    vc_prefix_hold "$prefix"
    case $source in
      vcm) setup="vcm-many $n vcmfix.dll"; expected=$(printf 'DSF\t1 %s\nVCM\t0 %s\nVCM\t1 %s' "$n" "$n" "$n") ;;
      dmo) setup="dmo-many $n"; expected=$(printf 'DMO\t0 %s\nDMO\t1 %s\nDSF\t1 %s' "$n" "$n" "$n") ;;
      dsf) setup="filter-many $n"; expected=$(printf 'DSF\t1 %s' "$n") ;;
    esac
    printf 'clean\n%s\n' "$setup" >"$prefix/setup.txt"
    vc_wine "$prefix" "$build/fixtures/vcsetup.exe" "$(vc_winpath "$prefix/setup.txt")"

    run "$prefix" "$program" "$prefix/report.txt" >/dev/null
    check "$prefix/report.txt" "$expected"
    run "$prefix" "$limit" /dev/null >/dev/null
    : >"$prefix/program.times"
    : >"$prefix/limit.times"
    for _ in $(seq "$repeats"); do
      run "$prefix" "$program" "$prefix/report.txt" >>"$prefix/program.times"
      run "$prefix" "$limit" /dev/null >>"$prefix/limit.times"
    done
    check "$prefix/report.txt" "$expected"

    pt=$(cut -d' ' -f1 "$prefix/program.times" | median)
    lt=$(cut -d' ' -f1 "$prefix/limit.times" | median)
    pm=$(cut -d' ' -f2 "$prefix/program.times" | sort -n | tail -n 1)
    lm=$(cut -d' ' -f2 "$prefix/limit.times" | sort -n | tail -n 1)
    bytes=$(wc -c <"$prefix/report.txt")
    row=$(awk -v n="$n" -v s="$source" -v pt="$pt" -v lt="$lt" -v pm="$pm" -v lm="$lm" -v b="$bytes" \
      'BEGIN { printf "| %d | %s | %.3f | %.3f | %.2f | %.1f | %.2f | %.1f | %.1f |", n, s, pt, lt, pt / lt, b / 1024, (pt - lt) * 1e6 / b, pm / 1024, lm / 1024 }')
    echo "$row"
    table+=$'\n'"$row"
    vc_prefix_stop "$prefix"
    vc_remove "$prefix"
  done
done

{
  echo "# Benchmark results"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $("$VC_WINE" --version), median of $repeats runs after a warm-up."
  echo "Program: build/vidcodecs.exe; limit: the same passes with a report module that does nothing."
  echo
  echo "$table"
} >"$results"
echo "Written to $results"
