#!/bin/bash
# Two builds of morvaxin-factor side by side: the same reports (one thread,
# to /dev/null) run alternately, old then new, so that both see the same
# machine. Prints the median wall times of each and their ratio per report;
# with INSTRUCTIONS=1 also the instructions each executes, counted once under
# valgrind (exact, whatever the machine's load; slow).
#
#   bench/two_builds.sh OLD_BUILD NEW_BUILD [PAIR ...]   (default: db6 db8 coif3)
#   ROUNDS=N      runs of each (default 7)
#   FORMATS="..." the formats (default: "summary text")
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 OLD_BUILD NEW_BUILD [PAIR ...]" >&2; exit 2; }
old="$1/morvaxin-factor" new="$2/morvaxin-factor"
shift 2
pairs=${*:-db6 db8 coif3}
rounds=${ROUNDS:-7}
formats=${FORMATS:-summary text}
for p in "$old" "$new"; do [ -x "$p" ] || { echo "no $p: build it first" >&2; exit 2; }; done

# The wall time of one run in microseconds.
run() {
  local start end
  start=$(date +%s%N)
  "$@" -q --threads 1 -o /dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" -q --threads 1 -o /dev/null 2>&1 |
    awk '/Collected/ {print $4}'
}

printf '%-7s %-8s %10s %10s %7s' pair format "old ms" "new ms" ratio
[ "${INSTRUCTIONS:-0}" = 1 ] && printf ' %14s %14s %7s' "old instr" "new instr" ratio
printf '\n'
for pair in $pairs; do
  for format in $formats; do
    a=() b=()
    for ((k = 0; k < rounds; ++k)); do
      a+=("$(run "$old" "$pair" --format "$format")")
      b+=("$(run "$new" "$pair" --format "$format")")
    done
    ma=$(printf '%s\n' "${a[@]}" | median)
    mb=$(printf '%s\n' "${b[@]}" | median)
    awk -v p="$pair" -v f="$format" -v a="$ma" -v b="$mb" 'BEGIN {
      printf "%-7s %-8s %10.1f %10.1f %6.3fx", p, f, a / 1000, b / 1000, b / a }'
    if [ "${INSTRUCTIONS:-0}" = 1 ]; then
      ia=$(instructions "$old" "$pair" --format "$format")
      ib=$(instructions "$new" "$pair" --format "$format")
      awk -v a="${ia//,/}" -v b="${ib//,/}" 'BEGIN { printf " %14.0f %14.0f %6.3fx", a, b, b / a }'
    fi
    printf '\n'
  done
done
echo "ratio: new / old, medians of $rounds alternating runs, one thread each"
