#!/bin/sh
# For every named pair: the number of factorizations, the wall time and peak
# memory of its text report (written to a file), and what --verify says.
#
#   bench/catalogue.sh [BUILD_DIR] [THREADS]    (default: build, all cores)
set -eu
build=${1:-build}
threads=${2:-$(nproc)}
program="$build/morvaxin-factor"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-8s %14s %9s %9s  %s\n' pair factorizations seconds "peak MB" "--verify"
for pair in $("$program" --list | awk 'NR > 1 {print $1}'); do
  rm -f "$work/report"
  /usr/bin/time -f '%e %M' -o "$work/time" "$program" "$pair" -q --threads "$threads" -o "$work/report"
  read -r seconds kbytes <"$work/time"
  count=$(grep -c '^\*\*\* [0-9]*:$' "$work/report" || true)
  verify=$("$program" "$pair" -q --verify 2>&1 | sed 's/^morvaxin-factor: verify: //; s/ factorizations reproduce the polyphase matrix;/ reproduce;/; s/ (tolerance.*//' || true)
  printf '%-8s %14s %9s %9.1f  %s\n' "$pair" "$count" "$seconds" "$(echo "$kbytes" | awk '{print $1 / 1024}')" "$verify"
done
