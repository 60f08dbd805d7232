#!/bin/sh
# Counts the factorizations of dbN for growing N with --format summary, each
# within a time limit, and checks the counts against the full text report
# where that is small enough to write. Makes the pair files with the generator
# (needs python3 with mpmath). The pair files hold doubles, so the counts are
# those of certified arithmetic (NUMERICS=legacy counts with the legacy
# tolerance, under which the pairs past db10 need --no-pr-check, given here
# either way).
#
#   bench/summary_counts.sh [BUILD_DIR] [FIRST] [LAST] [SECONDS]   (default: build 10 20 60)
set -eu
build=${1:-build}
first=${2:-10}
last=${3:-20}
limit=${4:-60}
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-5s %18s %9s %10s  %s\n' pair factorizations seconds "peak MB" "checked against the report"
n=$first
while [ "$n" -le "$last" ]; do
  python3 "$here/../scripts/gen_catalogue.py" --pair "db$n" >"$work/db$n.txt"
  if ! /usr/bin/time -f '%e %M' -o "$work/time" timeout "$limit" "$build/morvaxin-factor" --file "$work/db$n.txt" \
      ${NUMERICS:+--numerics "$NUMERICS"} --no-pr-check --format summary -q >"$work/summary"; then
    printf '%-5s %18s %9s\n' "db$n" "-" ">$limit"
    break
  fi
  count=$(awk '/^\*\*\* factorizations:/ {print $3}' "$work/summary")
  check="-"
  if [ "$n" -le 11 ]; then
    written=$("$build/morvaxin-factor" --file "$work/db$n.txt" ${NUMERICS:+--numerics "$NUMERICS"} --no-pr-check -q | grep -c '^\*\*\* [0-9]*:$')
    [ "$written" = "$count" ] && check="yes ($written)" || check="NO: the report has $written"
  fi
  read -r seconds kbytes <"$work/time"
  printf '%-5s %18s %9s %10.1f  %s\n' "db$n" "$count" "$seconds" "$(echo "$kbytes" | awk '{print $1 / 1024}')" "$check"
  n=$((n + 1))
done
