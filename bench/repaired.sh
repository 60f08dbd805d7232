#!/bin/sh
# A typed pair that is repaired against the named pair it stands for: the
# same report, and the time of both, one thread, side by side. The typed
# pair is PyWavelets' taps at 17 digits (bench/pywt_pair.sh); each run is timed by /usr/bin/time, the two
# alternate RUNS times (default 5) and the medians are compared.
#
#   bench/repaired.sh [BUILD_DIR] [PAIR ...]     (default: build db10)
#   FORMAT=summary|text                          the report (default summary)
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
pairs=${*:-db10}
runs=${RUNS:-5}
format=${FORMAT:-summary}
program="$build/morvaxin-factor"
[ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 2; }
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {
  awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$1"
}

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

printf '%-8s %14s %10s %12s %12s %7s\n' pair factorizations same "typed s" "named s" ratio
for pair in $pairs; do
  sh "$here/pywt_pair.sh" "$pair" > "$work/$pair.txt"
  : > "$work/typed.s"
  : > "$work/named.s"
  i=0
  while [ "$i" -lt "$runs" ]; do
    /usr/bin/time -v "$program" --file "$work/$pair.txt" --format "$format" --threads 1 -q -o "$work/typed.out" \
      2>"$work/time" || { cat "$work/time" >&2; exit 1; }
    seconds "$work/time" >> "$work/typed.s"
    /usr/bin/time -v "$program" "$pair" --format "$format" --threads 1 -q -o "$work/named.out" 2>"$work/time" ||
      { cat "$work/time" >&2; exit 1; }
    seconds "$work/time" >> "$work/named.s"
    i=$((i + 1))
  done
  # The reports agree but for the lines that say the pair was repaired and
  # the pair's own taps.
  strip() { grep -v '^\*\*\* \(repaired\|repair\|typed [hg]\|h(z)\|g(z)\|determinant\):\? ' "$1" | grep -v '^$'; }
  if [ "$format" = summary ] && [ "$(strip "$work/typed.out")" = "$(strip "$work/named.out")" ]; then same=yes
  elif [ "$format" = summary ]; then same=NO
  else same=-; fi
  count=$(grep -m1 '^\*\*\* factorizations: ' "$work/named.out" | awk '{print $3}')
  [ -n "$count" ] || count=$(grep -c '^\*\*\* [0-9]*:$' "$work/named.out")
  typed_s=$(median < "$work/typed.s")
  named_s=$(median < "$work/named.s")
  printf '%-8s %14s %10s %12s %12s %7.3f\n' "$pair" "$count" "$same" "$typed_s" "$named_s" \
    "$(echo "$typed_s $named_s" | awk '{print $1 / $2}')"
done
