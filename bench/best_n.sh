#!/bin/bash
# The best N schemes of a long pair, from one or more builds side by side in
# the same run: the median wall time and peak memory of
# `morvaxin-factor PAIR --format scheme --best N` for each N, on all cores
# and on one thread, runs of the builds alternating.
#
#   bench/best_n.sh BUILD_DIR [BUILD_DIR ...]     (each a Release build)
#   PAIR=db20   BEST="10 100 1000"   ROUNDS=5   THREADS="all 1"
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: bench/best_n.sh BUILD_DIR [BUILD_DIR ...]" >&2; exit 2; }
pair=${PAIR:-db20}
bests=${BEST:-10 100 1000}
rounds=${ROUNDS:-5}
threads=${THREADS:-all 1}
for build in "$@"; do
  [ -x "$build/morvaxin-factor" ] || { echo "no $build/morvaxin-factor: build first" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

printf '%-28s %-8s' "$pair --best N" threads
for build in "$@"; do printf ' %22s' "$build"; done
printf '\n'
for n in $bests; do
  for t in $threads; do
    [ "$t" = all ] && tn=$(nproc) || tn=$t
    for ((b = 1; b <= $#; ++b)); do : >"$work/$b"; done
    for _ in $(seq "$rounds"); do
      b=0
      for build in "$@"; do
        b=$((b + 1))
        /usr/bin/time -f '%e %M' -o "$work/time" "$build/morvaxin-factor" "$pair" --format scheme --best "$n" \
          --threads "$tn" -q -o /dev/null
        cat "$work/time" >>"$work/$b"
      done
    done
    printf '%-28s %-8s' "--best $n" "$tn"
    for ((b = 1; b <= $#; ++b)); do
      printf ' %9.2f s %8.1f MB' "$(awk '{print $1}' "$work/$b" | median)" \
        "$(awk '{print $2 / 1024}' "$work/$b" | median)"
    done
    printf '\n'
  done
done
