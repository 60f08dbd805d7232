#!/bin/sh
# Certified arithmetic at the default working precision, at 128 bits (below
# the named pairs' 60 digits, so that zero tests are redone higher) and at
# 512 bits must write the same report. Runs every named pair of at most MAX
# taps (default 20), pairs side by side on all cores; one line a pair.
#
#   bench/precisions.sh [BUILD_DIR] [MAX]
set -eu
build=${1:-build}
max=${2:-20}
program="$build/morvaxin-factor"
[ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" --list | awk -v m="$max" 'NR > 1 && $3 <= m && $4 <= m {print $1}' |
  xargs -P "$(nproc)" -I{} sh -c '
    p="$1"; w="$2"; n="$3"
    "$p" "$n" --numerics certified -q --threads 1 -o "$w/$n.default"
    "$p" "$n" --numerics certified -q --threads 1 --precision 128 -o "$w/$n.128"
    "$p" "$n" --numerics certified -q --threads 1 --precision 512 -o "$w/$n.512"
    if cmp -s "$w/$n.default" "$w/$n.128" && cmp -s "$w/$n.default" "$w/$n.512"; then r=same; else r=DIFFERENT; fi
    echo "$n $(grep -c "^\*\*\* [0-9]*:$" "$w/$n.default") $r"
    rm -f "$w/$n.default" "$w/$n.128" "$w/$n.512"' sh "$program" "$work" {} | sort -k2 -n
