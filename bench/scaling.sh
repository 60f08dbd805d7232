#!/bin/bash
# How much faster morvaxin-factor is with all cores than with one thread,
# writing the report to a fresh file, into a pipe (read by cat) and to
# /dev/null. Runs alternate between one thread and all cores, so that both see
# the same machine; each starts after `sync`, with no earlier report still
# being written back to disk. Prints the median wall times and their ratio,
# and checks that both reports are identical.
#
#   bench/scaling.sh [BUILD_DIR] [PAIR ...]    (default: build db9 coif3 db10)
#   ROUNDS=N   runs of each kind (default 7)
#   NUMERICS=legacy|exact|certified   the arithmetic (default: the pair's own)
set -euo pipefail
build=${1:-build}
[ $# -gt 0 ] && shift
pairs=${*:-db9 coif3 db10}
rounds=${ROUNDS:-7}
program="$build/morvaxin-factor"
[ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 2; }
threads=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/morvaxin-scaling.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs one report of pair with the given threads into the given sink; prints
# the wall time in microseconds.
run() {
  local pair=$1 n=$2 sink=$3 start end
  rm -f "$work/$n.txt"
  sync
  start=$(date +%s%N)
  case $sink in
    file) "$program" "$pair" ${NUMERICS:+--numerics "$NUMERICS"} -q --threads "$n" -o "$work/$n.txt" ;;
    pipe) "$program" "$pair" ${NUMERICS:+--numerics "$NUMERICS"} -q --threads "$n" | cat >/dev/null ;;
    null) "$program" "$pair" ${NUMERICS:+--numerics "$NUMERICS"} -q --threads "$n" -o /dev/null ;;
  esac
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

printf '%-7s %-5s %12s %12s %8s %8s\n' pair sink "1 thr ms" "$threads thr ms" ratio target
for pair in $pairs; do
  "$program" "$pair" ${NUMERICS:+--numerics "$NUMERICS"} -q --threads 1 -o "$work/one.txt"
  "$program" "$pair" ${NUMERICS:+--numerics "$NUMERICS"} -q --threads "$threads" -o "$work/all.txt"
  cmp -s "$work/one.txt" "$work/all.txt" || { echo "$pair: the reports differ" >&2; exit 1; }
  for sink in file pipe null; do
    one=() all=()
    for ((k = 0; k < rounds; ++k)); do
      one+=("$(run "$pair" 1 "$sink")")
      all+=("$(run "$pair" "$threads" "$sink")")
    done
    m1=$(printf '%s\n' "${one[@]}" | median)
    mn=$(printf '%s\n' "${all[@]}" | median)
    awk -v p="$pair" -v s="$sink" -v a="$m1" -v b="$mn" -v t="$threads" 'BEGIN {
      printf "%-7s %-5s %12.1f %12.1f %7.2fx %7.1fx\n", p, s, a / 1000, b / 1000, a / b, 0.6 * t }'
  done
done
echo "ratio: median one-thread time / median $threads-thread time, $rounds runs each, alternating; target 0.6 x $threads"
