#!/bin/bash
# The reports of one pair on 1, 2, 4, ... threads, in the same run: for each
# format (summary, text, JSON lines, JSON) the median wall time and peak
# memory of each thread count, written to a file on a RAM disk, runs of all
# the counts alternating, and the speed-up over one thread beside the
# summary's own. First, how far this machine lets any run scale at all, now:
# the time of one single-threaded run alone against that of as many of them
# at once as the most threads (separate processes sharing nothing), which
# bounds every speed-up below by that count times their ratio.
#
#   bench/threads.sh [BUILD_DIR] [PAIR] [THREADS ...]   (default: build db10 1 2 4 8 and all cores)
#   ROUNDS=N   runs of each (default 3)    DIR=PATH   where the reports go (default /dev/shm)
#   FORMATS="summary text jsonl json"     NUMERICS=...  the arithmetic (default the pair's own)
set -euo pipefail
build=${1:-build}
pair=${2:-db10}
[ $# -gt 2 ] && shift 2 || set --
counts=${*:-1 2 4 8 $(nproc)}
rounds=${ROUNDS:-3}
formats=${FORMATS:-summary text jsonl json}
program="$build/morvaxin-factor"
[ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 2; }
work=$(mktemp -d "${DIR:-/dev/shm}/morvaxin-threads.XXXXXX")
trap 'rm -rf "$work"' EXIT
numerics=()
[ -n "${NUMERICS:-}" ] && numerics=(--numerics "$NUMERICS")

# Runs one report; prints its wall seconds and peak kilobytes.
run() {
  local format=$1 threads=$2 out=$3
  rm -f "$out"
  /usr/bin/time -f '%e %M' -o "$work/time" "$program" "$pair" "${numerics[@]}" --format "$format" \
    --threads "$threads" -q -o "$out"
  cat "$work/time"
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

most=0
for t in $counts; do [ "$t" -gt "$most" ] && most=$t; done
# The machine's bound: one single-threaded summary alone, then $most at once.
alone=$(run summary 1 "$work/alone" | awk '{print $1}')
start=$(date +%s%N)
for ((k = 0; k < most; ++k)); do run summary 1 "$work/many.$k" >/dev/null & done
wait
together=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN {print ns / 1e9}')
bound=$(awk -v a="$alone" -v b="$together" -v n="$most" 'BEGIN {printf "%.1f", n * a / b}')
printf '%s: one single-threaded summary %.2f s alone, %d at once %.2f s: no run can scale past %sx now\n\n' \
  "$pair" "$alone" "$most" "$together" "$bound"

printf '%-8s' threads
for t in $counts; do printf ' %17s' "$t"; done
printf '\n'
for format in $formats; do
  for t in $counts; do : >"$work/$format.$t"; done
  for _ in $(seq "$rounds"); do
    for t in $counts; do run "$format" "$t" "$work/report" >>"$work/$format.$t"; done
  done
  one=$(awk '{print $1}' "$work/$format.1" | median)
  printf '%-8s' "$format"
  for t in $counts; do
    s=$(awk '{print $1}' "$work/$format.$t" | median)
    m=$(awk '{print $2}' "$work/$format.$t" | median)
    printf ' %5.2fs %5.1fx %3.0fMB' "$s" "$(awk -v a="$one" -v b="$s" 'BEGIN {print a / b}')" \
      "$(awk -v k="$m" 'BEGIN {print k / 1024}')"
    echo "$t $(awk -v a="$one" -v b="$s" 'BEGIN {print a / b}')" >>"$work/speedups.$format"
  done
  printf '\n'
done
if [[ " $formats " == *" summary "* ]]; then
  printf '\nspeed-up as a share of the summary'"'"'s at the same threads:\n'
  for format in $formats; do
    [ "$format" = summary ] && continue
    printf '%-8s' "$format"
    paste "$work/speedups.$format" "$work/speedups.summary" | awk '{printf " %5s: %.2f", $1, $2 / $4}'
    printf '\n'
  done
fi
