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
#   CPUS=0-7   every run pinned to these cores (taskset), on a machine others share
#   BEFORE=DIR a second build, timed the same way in the same rounds, alternating
#              with the first; its rows are marked "(before)"
#
# The final figures on a quiet machine: bench/threads.sh build db10 1 2 15
set -euo pipefail
build=${1:-build}
pair=${2:-db10}
[ $# -gt 2 ] && shift 2 || set --
counts=${*:-1 2 4 8 $(nproc)}
rounds=${ROUNDS:-3}
formats=${FORMATS:-summary text jsonl json}
program="$build/morvaxin-factor"
[ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 2; }
builds=(after)
declare -A programs=([after]=$program)
if [ -n "${BEFORE:-}" ]; then
  [ -x "$BEFORE/morvaxin-factor" ] || { echo "no $BEFORE/morvaxin-factor" >&2; exit 2; }
  builds=(before after)
  programs[before]="$BEFORE/morvaxin-factor"
fi
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
work=$(mktemp -d "${DIR:-/dev/shm}/morvaxin-threads.XXXXXX")
trap 'rm -rf "$work"' EXIT
numerics=()
[ -n "${NUMERICS:-}" ] && numerics=(--numerics "$NUMERICS")

# Runs one report of a build; prints its wall seconds and peak kilobytes.
run() {
  local which=$1 format=$2 threads=$3 out=$4
  rm -f "$out"
  "${pin[@]}" /usr/bin/time -f '%e %M' -o "$work/time" "${programs[$which]}" "$pair" "${numerics[@]}" \
    --format "$format" --threads "$threads" -q -o "$out"
  cat "$work/time"
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "$(uptime)"
[ -n "${CPUS:-}" ] && echo "pinned to cores $CPUS"
most=0
for t in $counts; do [ "$t" -gt "$most" ] && most=$t; done
# The machine's bound: one single-threaded summary alone, then $most at once.
alone=$(run after summary 1 "$work/alone" | awk '{print $1}')
start=$(date +%s%N)
for ((k = 0; k < most; ++k)); do run after summary 1 "$work/many.$k" >/dev/null & done
wait
together=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN {print ns / 1e9}')
bound=$(awk -v a="$alone" -v b="$together" -v n="$most" 'BEGIN {printf "%.1f", n * a / b}')
printf '%s: one single-threaded summary %.2f s alone, %d at once %.2f s: no run can scale past %sx now\n\n' \
  "$pair" "$alone" "$most" "$together" "$bound"

label() { if [ "$1" = before ]; then echo "$2 (before)"; else echo "$2"; fi; }
printf '%-17s' threads
for t in $counts; do printf ' %17s' "$t"; done
printf '\n'
for format in $formats; do
  for b in "${builds[@]}"; do for t in $counts; do : >"$work/$b.$format.$t"; done; done
  for _ in $(seq "$rounds"); do
    for t in $counts; do
      for b in "${builds[@]}"; do run "$b" "$format" "$t" "$work/report" >>"$work/$b.$format.$t"; done
    done
  done
  for b in "${builds[@]}"; do
    one=$(awk '{print $1}' "$work/$b.$format.1" | median)
    printf '%-17s' "$(label "$b" "$format")"
    for t in $counts; do
      s=$(awk '{print $1}' "$work/$b.$format.$t" | median)
      m=$(awk '{print $2}' "$work/$b.$format.$t" | median)
      printf ' %5.2fs %5.1fx %3.0fMB' "$s" "$(awk -v a="$one" -v b="$s" 'BEGIN {print a / b}')" \
        "$(awk -v k="$m" 'BEGIN {print k / 1024}')"
      echo "$t $(awk -v a="$one" -v b="$s" 'BEGIN {print a / b}')" >>"$work/speedups.$b.$format"
    done
    printf '\n'
  done
done
if [[ " $formats " == *" summary "* ]]; then
  printf '\nspeed-up as a share of the summary'"'"'s at the same threads (same build):\n'
  for format in $formats; do
    [ "$format" = summary ] && continue
    for b in "${builds[@]}"; do
      printf '%-17s' "$(label "$b" "$format")"
      paste "$work/speedups.$b.$format" "$work/speedups.$b.summary" | awk '{printf " %5s: %.2f", $1, $2 / $4}'
      printf '\n'
    done
  done
fi
echo "$(uptime)"
