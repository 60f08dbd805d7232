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
# Debian's interpreter has mpmath; another python3 first on PATH may not.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-5s %18s %9s %10s  %s\n' pair factorizations seconds "peak MB" "checked against the report"
n=$first
while [ "$n" -le "$last" ]; do
  "$python" "$here/../scripts/gen_catalogue.py" --pair "db$n" >"$work/db$n.txt"
  status=0
  /usr/bin/time -f '%e %M' -o "$work/time" timeout "$limit" "$build/morvaxin-factor" --file "$work/db$n.txt" \
    ${NUMERICS:+--numerics "$NUMERICS"} --no-pr-check --format summary -q >"$work/summary" 2>"$work/errors" || status=$?
  if [ "$status" -eq 124 ]; then  # timeout's own status: the limit ran out
    printf '%-5s %18s %9s\n' "db$n" "-" ">$limit"
    break
  elif [ "$status" -ne 0 ]; then
    printf '%-5s failed with status %s: %s\n' "db$n" "$status" "$(head -c 300 "$work/errors")" >&2
    exit 1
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
