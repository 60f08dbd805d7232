#!/bin/sh
# Whole-program figures of the scheme view: time and peak memory of
# --format scheme --best 10 (pruned, and searching every subtree) beside the
# plain text report of the same pair, the memory of the unpruned runs over
# pairs of growing size (flat: bounded by N, not by the factorizations), and
# the pruned runs of long pairs with how much of the tree they skipped.
#   bench/schemes.sh BUILD_DIR [OUT_DIR]
set -eu
build=${1:?usage: bench/schemes.sh BUILD_DIR [OUT_DIR]}
out=${2:-$(mktemp -d)}
program="$build/morvaxin-factor"
[ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 2; }
mkdir -p "$out"

# Runs the program with /usr/bin/time -v; prints the label, seconds, peak
# memory and what the program said on standard error.
measure() {
  label=$1
  shift
  sync
  /usr/bin/time -v "$program" "$@" 2>"$out/time.txt" >/dev/null || true
  seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$out/time.txt")
  memory=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out/time.txt")
  said=$(grep '^morvaxin-factor:' "$out/time.txt" || true)
  printf '%-44s %10s %9s KB  %s\n' "$label" "$seconds" "$memory" "$said"
}

printf '%-44s %10s %12s\n' run "wall" "peak memory"
measure "db10 text report" db10 -q -o "$out/db10.txt"
measure "db10 --format scheme --best 10" db10 --format scheme --best 10 -o "$out/db10-best.txt"
measure "db10 --format scheme --best 10 --no-prune" db10 --format scheme --best 10 --no-prune -o "$out/db10-all.txt"
measure "db10 --format jsonl (per factorization)" db10 --format jsonl -q -o "$out/db10.jsonl"
for pair in db8 db9 db10 db11; do
  measure "$pair --format scheme --best 10 --no-prune" $pair --format scheme --best 10 --no-prune -o "$out/$pair-all.txt"
done
for pair in db12 db16 db20 sym20 coif5; do
  measure "$pair --format scheme --best 10" $pair --format scheme --best 10 -o "$out/$pair-best.txt"
  measure "$pair --format scheme --best 10 --threads 1" $pair --format scheme --best 10 --threads 1 -o "$out/$pair-best1.txt"
done
for n in 100 1000; do
  measure "db20 --format scheme --best $n" db20 --format scheme --best $n -o "$out/db20-best$n.txt"
done
echo "outputs in $out"
