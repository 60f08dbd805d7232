#!/bin/sh
# Runs every named pair of at most MAX taps (default 20, db10's length) in the
# default arithmetic and multiplies each factorization out in exact rational
# arithmetic, with its coefficients exactly as the report writes them, against
# the pair's exact polyphase matrix (tests/truth_check.cpp, which shares no
# arithmetic with the engine). One line a pair: name, arithmetic,
# factorizations, largest relative deviation, how many exceed 1e-12. Pairs run
# side by side on all cores.
#
#   bench/truth.sh [BUILD_DIR] [MAX]
set -eu
build=${1:-build}
max=${2:-20}
check="$build/tests/morvaxin_truth_check"
[ -x "$check" ] || { echo "no $check: build the tests first (cmake --build $build)" >&2; exit 2; }
"$build/morvaxin-factor" --list | awk -v m="$max" 'NR > 1 && $3 <= m && $4 <= m {print $1}' |
  xargs -P "$(nproc)" -n 1 "$check" | sort -k3 -n
