#!/bin/sh
# Every pair of PyWavelets with at most 20 taps (tests/pywt_taps.inc) typed
# at 17 (or 8) significant digits, factored as a user would, in the default
# arithmetic: the exit status, the count of factorizations and how many were
# left out, beside the named pair's count; one line a pair, pairs side by side
# on all cores. Any build of morvaxin-factor, old or new, runs it.
#
#   bench/pywt_pairs.sh [BUILD_DIR] [17|8]
set -eu
build=${1:-build}
digits=${2:-17}
program="$build/morvaxin-factor"
[ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 2; }
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-8s %6s %12s %12s %12s %s\n' pair status count "left out" named "repair (standard error)"
sh "$here/pywt_pair.sh" --list "$digits" |
  xargs -P "$(nproc)" -I{} sh -c '
    p="$1"; w="$2"; n="$3"; here="$4"; digits="$5"
    sh "$here/pywt_pair.sh" "$n" "$digits" > "$w/$n.txt"
    status=0
    "$p" --file "$w/$n.txt" --format summary --threads 1 -q -o "$w/$n.out" 2> "$w/$n.err" || status=$?
    count=$(awk "/^\*\*\* factorizations: /{print \$3}" "$w/$n.out" 2>/dev/null)
    left=$(awk "/^\*\*\* not written: /{print \$4}" "$w/$n.out" 2>/dev/null)
    named=$("$p" "$n" --format summary --threads 1 -q | awk "/^\*\*\* factorizations: /{print \$3}")
    change=$(sed -n "s/.*largest change of a tap [^ ]* (\([^ ]*\) of the largest tap).*/changed \1/p" "$w/$n.err")
    refused=$(grep -q "not a perfect-reconstruction pair" "$w/$n.err" && echo refused || true)
    printf "%-8s %6s %12s %12s %12s %s\n" "$n" "$status" "${count:--}" "${left:-0}" "$named" "$change$refused"
    rm -f "$w/$n.txt" "$w/$n.out" "$w/$n.err"' sh "$program" "$work" {} "$here" "$digits" | sort -V
