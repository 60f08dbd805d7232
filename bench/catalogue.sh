#!/bin/sh
# For every named pair: the arithmetic it runs in by default, the number of
# factorizations, the wall time and peak memory of its text report (written
# to a file, with --verify), and the largest deviation bound it reports.
#
#   bench/catalogue.sh [BUILD_DIR] [THREADS]    (default: build, all cores)
set -eu
build=${1:-build}
threads=${2:-$(nproc)}
program="$build/morvaxin-factor"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-8s %-9s %14s %9s %9s  %s\n' pair numerics factorizations seconds "peak MB" "largest bound"
for pair in $("$program" --list | awk 'NR > 1 {print $1}'); do
  rm -f "$work/report"
  /usr/bin/time -f '%e %M' -o "$work/time" "$program" "$pair" -q --verify --threads "$threads" -o "$work/report" || true
  read -r seconds kbytes <"$work/time"
  count=$(grep -c '^\*\*\* [0-9]*:$' "$work/report" || true)
  numerics=exact
  grep -q '^\*\*\* checked: .*exactly$' "$work/report" || numerics=certified
  bound=$(sed -n 's/^\*\*\* checked: .*largest deviation bound \([^ ]*\) .*/\1/p' "$work/report")
  printf '%-8s %-9s %14s %9s %9.1f  %s\n' "$pair" "$numerics" "$count" "$seconds" "$(echo "$kbytes" | awk '{print $1 / 1024}')" "${bound:-0}"
done
