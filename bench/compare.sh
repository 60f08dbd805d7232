#!/bin/sh
# Three comparisons, each measured by /usr/bin/time -v in the same run:
#  1. the literal path of the legacy core (the whole factorization list in
#     memory, every write flushed: morvaxin-factor --literal) against the
#     engine's streaming legacy arithmetic, with one thread and with all cores:
#     the three reports must be identical; wall-time and peak-memory ratios
#     (single runs: bench/scaling.sh measures the thread scaling more closely);
#  2. certified arithmetic against legacy, one thread each, as time per
#     factorization written, and peak memory;
#  3. exact arithmetic on the rational named pairs: wall time of the report.
#
#   bench/compare.sh [BUILD_DIR] [PAIR ...]      (default: build db8 sym8 coif3 db9)
#   CERTIFIED="db8 db9 coif3"                    pairs of the second table
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
pairs=${*:-db8 sym8 coif3 db9}
program="$build/morvaxin-factor"
[ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 2; }
threads=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the program, report into a fresh file; sets seconds and kbytes.
measure() {
  out=$1
  shift
  rm -f "$out"
  sync  # nothing earlier still being written back
  /usr/bin/time -v "$program" "$@" -o "$out" 2>"$work/time" || { cat "$work/time" >&2; exit 1; }
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time")
  kbytes=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
}

printf '%-7s %14s %12s %10s | %9s %9s %9s | %10s %10s | %6s %6s %7s\n' pair factorizations "report MB" identical \
  "literal s" "1 thr s" "$threads thr s" "literal MB" "1 thr MB" speed1 speedN memory
for pair in $pairs; do
  measure "$work/literal.txt" "$pair" --literal -q
  literal_s=$seconds literal_kb=$kbytes
  measure "$work/one.txt" "$pair" --threads 1 -q --numerics legacy
  one_s=$seconds one_kb=$kbytes
  measure "$work/all.txt" "$pair" --threads "$threads" -q --numerics legacy
  all_s=$seconds
  same=yes
  cmp -s "$work/literal.txt" "$work/one.txt" && cmp -s "$work/literal.txt" "$work/all.txt" || same=NO
  count=$(grep -c '^\*\*\* [0-9]*:$' "$work/literal.txt" || true)
  size=$(wc -c <"$work/literal.txt")
  awk -v p="$pair" -v c="$count" -v b="$size" -v same="$same" -v ls="$literal_s" -v os="$one_s" -v as="$all_s" \
      -v lk="$literal_kb" -v ok="$one_kb" -v t="$threads" 'BEGIN {
    d = (as > 0 ? as : 0.01)
    printf "%-7s %14d %12.1f %10s | %9.2f %9.2f %9.2f | %10.1f %10.1f | %5.1fx %5.1fx %6.0fx\n",
      p, c, b / 1e6, same, ls, os, as, lk / 1024, ok / 1024, ls / (os > 0 ? os : 0.01), os / d, lk / ok
  }'
  [ "$same" = yes ] || exit 1
done
echo "speed1: literal / one thread; speedN: one thread / $threads threads; memory: literal peak / one-thread peak"
echo

printf '%-7s | %12s %9s %9s %8s | %12s %9s %9s %8s | %9s\n' pair "legacy" "s" "us each" "MB" "certified" "s" "us each" "MB" "cost"
for pair in ${CERTIFIED:-db8 db9 coif3}; do
  measure "$work/legacy.txt" "$pair" --threads 1 -q --numerics legacy
  legacy_s=$seconds legacy_kb=$kbytes
  legacy_n=$(grep -c '^\*\*\* [0-9]*:$' "$work/legacy.txt" || true)
  measure "$work/certified.txt" "$pair" --threads 1 -q --numerics certified
  certified_s=$seconds certified_kb=$kbytes
  certified_n=$(grep -c '^\*\*\* [0-9]*:$' "$work/certified.txt" || true)
  awk -v p="$pair" -v ln="$legacy_n" -v ls="$legacy_s" -v lk="$legacy_kb" -v cn="$certified_n" -v cs="$certified_s" \
      -v ck="$certified_kb" 'BEGIN {
    lu = ls * 1e6 / ln; cu = cs * 1e6 / cn
    printf "%-7s | %12d %9.2f %9.2f %8.1f | %12d %9.2f %9.2f %8.1f | %8.1fx\n", p, ln, ls, lu, lk / 1024, cn, cs, cu, ck / 1024, cu / lu
  }'
done
echo "us each: wall time per factorization written; cost: certified / legacy time per factorization"
echo

printf '%-7s %14s %9s\n' pair factorizations "exact ms"
for pair in DD22 CDF42 cdf53; do
  measure "$work/exact.txt" "$pair" --threads 1 -q --numerics exact
  n=$(grep -c '^\*\*\* [0-9]*:$' "$work/exact.txt" || true)
  awk -v p="$pair" -v n="$n" -v s="$seconds" 'BEGIN { printf "%-7s %14d %9.0f\n", p, n, s * 1000 }'
done
