#!/bin/sh
# Two builds of morvaxin-factor must write the same bytes: every named pair of
# at most MAX taps (default 16), in its default arithmetic, in certified
# arithmetic (at its own precision and from 64 bits, where zero tests are
# redone higher) and in legacy arithmetic (where the pair runs there), in
# every report format
# (text, json, jsonl, summary, the scheme view's table and JSON lines, --best
# 10), on one thread and on THREADS (default 4), with --verify. The standard
# error of both must match as well (messages, not progress: -q). A pruned
# scheme view on several threads counts what it visited, checked and skipped
# as the threads' timing has it, and its searches as its plan has them:
# those lines are left out of the comparison. One
# line per pair and arithmetic: the runs compared and any that differ.
#
#   bench/same_reports.sh BEFORE_PROGRAM AFTER_PROGRAM [MAX] [THREADS]
set -eu
before=${1:?usage: bench/same_reports.sh BEFORE_PROGRAM AFTER_PROGRAM [MAX] [THREADS]}
after=${2:?usage: bench/same_reports.sh BEFORE_PROGRAM AFTER_PROGRAM [MAX] [THREADS]}
max=${3:-16}
threads=${4:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$after" --list | awk -v m="$max" 'NR > 1 && $3 <= m && $4 <= m {print $1}' >"$work/pairs"
for numerics in default certified certified64 legacy; do
  while read -r pair; do echo "$pair $numerics"; done <"$work/pairs"
done | xargs -P "$(nproc)" -L 1 sh -c '
  before=$1; after=$2; threads=$3; pair=$5; numerics=$6; w=$4/$5.$6
  mkdir -p "$w"
  set -- --verify -q
  case $numerics in
    default) ;;
    certified64) set -- "$@" --numerics certified --precision 64 ;;
    *) set -- "$@" --numerics "$numerics" ;;
  esac
  runs=0; differ=""
  for view in "--format text" "--format json" "--format jsonl" "--format summary" "--format scheme --best 10" \
              "--format jsonl --schemes --best 10"; do
    for t in 1 "$threads"; do
      # shellcheck disable=SC2086
      "$before" "$pair" "$@" $view --threads "$t" >"$w/b.out" 2>"$w/b.err"; sb=$?
      # shellcheck disable=SC2086
      "$after" "$pair" "$@" $view --threads "$t" >"$w/a.out" 2>"$w/a.err"; sa=$?
      if [ "$view" = "--format scheme --best 10" ]; then
        for f in "$w/b.out" "$w/a.out"; do grep -v -e "^\*\*\* pruning:" -e "^\*\*\* [0-9]* factorizations, " -e "^\*\*\* [0-9]* searches" -e "^\*\*\* verify:" -e "^\*\*\* checked:" "$f" >"$f.kept" || true; mv "$f.kept" "$f"; done
      fi
      runs=$((runs + 1))
      if [ "$sb" != "$sa" ] || ! cmp -s "$w/b.out" "$w/a.out" || ! cmp -s "$w/b.err" "$w/a.err"; then
        differ="$differ [$view --threads $t: status $sb/$sa]"
      fi
    done
  done
  rm -rf "$w"
  printf "%-9s %-9s %3d runs %s\n" "$pair" "$numerics" "$runs" "${differ:-same}"' sh "$before" "$after" "$threads" "$work" |
  sort
