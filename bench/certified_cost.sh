#!/bin/bash
# What a certified factorization costs beside a legacy one, in the same run:
# for each pair, --format summary and text on one thread pinned to one core
# (taskset -c CPU), certified and legacy alternating, the median wall time of
# each per factorization written (start-up taken out: the time of the same
# run with --max-steps 0, which writes one), and their ratio. With
# INSTRUCTIONS=1 also the instructions per factorization of each, counted
# under valgrind (exact whatever the load; start-up taken out the same way).
#
#   bench/certified_cost.sh [BUILD_DIR] [PAIR ...]   (default: build db6 db8 db9 coif3 sym8)
#   ROUNDS=N   runs of each (default 5)    CPU=K   the core (default 2)
#   FORMATS="summary text"                 the formats
# The instructions of certified summaries alone over a family (flat from
# db5 to db11?): FORMATS=summary LEGACY=0 INSTRUCTIONS=1 bench/certified_cost.sh build db5 db6 ... db11
set -euo pipefail
build=${1:-build}
[ $# -gt 0 ] && shift
pairs=${*:-db6 db8 db9 coif3 sym8}
rounds=${ROUNDS:-5}
cpu=${CPU:-2}
formats=${FORMATS:-summary text}
legacy=${LEGACY:-1}
program="$build/morvaxin-factor"
[ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 2; }

# The wall time of one run in microseconds.
run() {
  local start end
  start=$(date +%s%N)
  taskset -c "$cpu" "$program" "$@" -q --threads 1 -o /dev/null || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$program" "$@" -q --threads 1 -o /dev/null 2>&1 |
    awk '/Collected/ {print $4}'
}
# Factorizations the report writes.
count() { "$program" "$@" --format summary -q | awk '/^\*\*\* factorizations:/ {print $3}'; }

printf '%-7s %-8s %10s %9s %9s' pair format written "cert us" "leg us"
[ "$legacy" = 1 ] && printf ' %7s' ratio
[ "${INSTRUCTIONS:-0}" = 1 ] && printf ' %11s %11s %7s' "cert instr" "leg instr" ratio
printf '\n'
for pair in $pairs; do
  certified=$(count "$pair" --numerics certified)
  old=0
  [ "$legacy" = 1 ] && old=$("$program" "$pair" --numerics legacy --no-pr-check --format summary -q |
    awk '/^\*\*\* factorizations:/ {print $3}')
  for format in $formats; do
    : >/tmp/cc.$$.c; : >/tmp/cc.$$.c0; : >/tmp/cc.$$.l; : >/tmp/cc.$$.l0
    for _ in $(seq "$rounds"); do
      run "$pair" --numerics certified --format "$format" >>/tmp/cc.$$.c
      run "$pair" --numerics certified --format "$format" --max-steps 0 >>/tmp/cc.$$.c0
      if [ "$legacy" = 1 ]; then
        run "$pair" --numerics legacy --no-pr-check --format "$format" >>/tmp/cc.$$.l
        run "$pair" --numerics legacy --no-pr-check --format "$format" --max-steps 0 >>/tmp/cc.$$.l0
      fi
    done
    c=$(awk -v a="$(median </tmp/cc.$$.c)" -v b="$(median </tmp/cc.$$.c0)" -v n="$certified" 'BEGIN {printf "%.2f", (a - b) / (n - 1)}')
    printf '%-7s %-8s %10s %9s' "$pair" "$format" "$certified" "$c"
    if [ "$legacy" = 1 ]; then
      l=$(awk -v a="$(median </tmp/cc.$$.l)" -v b="$(median </tmp/cc.$$.l0)" -v n="$old" 'BEGIN {printf "%.2f", (a - b) / (n - 1)}')
      printf ' %9s %6.2fx' "$l" "$(awk -v c="$c" -v l="$l" 'BEGIN {print c / l}')"
    else
      printf ' %9s' -
    fi
    if [ "${INSTRUCTIONS:-0}" = 1 ]; then
      ci=$(awk -v a="$(instructions "$pair" --numerics certified --format "$format")" \
        -v b="$(instructions "$pair" --numerics certified --format "$format" --max-steps 0)" -v n="$certified" \
        'BEGIN {printf "%.0f", (a - b) / (n - 1)}')
      if [ "$legacy" = 1 ]; then
        li=$(awk -v a="$(instructions "$pair" --numerics legacy --no-pr-check --format "$format")" \
          -v b="$(instructions "$pair" --numerics legacy --no-pr-check --format "$format" --max-steps 0)" -v n="$old" \
          'BEGIN {printf "%.0f", (a - b) / (n - 1)}')
        printf ' %11s %11s %6.2fx' "$ci" "$li" "$(awk -v c="$ci" -v l="$li" 'BEGIN {print c / l}')"
      else
        printf ' %11s' "$ci"
      fi
    fi
    printf '\n'
  done
done
rm -f /tmp/cc.$$.*
