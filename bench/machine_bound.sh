#!/bin/bash
# How far this machine lets the report scale at all: the time of REPEAT
# single-threaded runs in a row, alone, and then N such rows at once (N =
# cores, separate processes, nothing shared), to /dev/null. When the N rows
# take longer than one alone, the cores get in each other's way (shared
# caches and memory, a busy host), and no N-thread run can be more than
#     bound = N x (time of one row alone) / (time of the N rows at once)
# times faster than one thread.
#
#   bench/machine_bound.sh [BUILD_DIR] [PAIR]    (default: build db9)
#   ROUNDS=N   measurements (default 3), REPEAT=N   runs in a row (default 3)
set -euo pipefail
build=${1:-build}
pair=${2:-db9}
rounds=${ROUNDS:-3}
repeat=${REPEAT:-3}
program="$build/morvaxin-factor"
[ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 2; }
threads=$(nproc)

row() {
  for ((r = 0; r < repeat; ++r)); do "$program" "$pair" ${NUMERICS:+--numerics "$NUMERICS"} -q --threads 1 -o /dev/null; done
}

now_us() { echo $(($(date +%s%N) / 1000)); }

printf '%-7s %14s %16s %8s\n' pair "one row ms" "$threads rows ms" bound
for ((k = 0; k < rounds; ++k)); do
  start=$(now_us)
  row
  alone=$(($(now_us) - start))
  start=$(now_us)
  for ((i = 0; i < threads; ++i)); do row & done
  wait
  together=$(($(now_us) - start))
  awk -v p="$pair" -v a="$alone" -v t="$together" -v n="$threads" 'BEGIN {
    printf "%-7s %14.1f %16.1f %7.2fx\n", p, a / 1000, t / 1000, n * a / t }'
done
echo "a row: $repeat single-threaded runs one after the other; bound: the most an $threads-thread run could gain over one thread"
