#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz (or in FUZZ_BUILD, see below), and
# runs each for SECONDS (default 30), as many at once as there are cores, on a
# temporary copy of its seed corpus
# fuzz/corpus/<target>/, so that the committed corpus does not grow. Fails on
# any finding: a crash, a sanitizer report, a leak, an input slower than 10 s,
# a single allocation above 1 GiB, an exception other than InputError. (The
# process may grow to 4 GiB: under AddressSanitizer and libFuzzer's
# bookkeeping the search target grows some 4 KB an execution in long runs,
# which the library alone does not.) What a finding left is in
# <build>/findings/<target>/; running the target on that file reproduces it.
# docs/fuzzing.md tells more.
#
#   FUZZ_BUILD=DIR   build there instead (scripts/test.sh fuzzes in its clang
#                    build with the sanitizers, configured the same way)
set -eu
seconds=${1:-30}
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=${FUZZ_BUILD:-build-fuzz}
if [ -z "${FUZZ_BUILD:-}" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVAXIN_FUZZ=ON \
    -DMORVAXIN_TESTS=OFF -DMORVAXIN_SANITIZE=address,undefined >/dev/null
fi
targets="parse_fuzz search_fuzz scheme_fuzz reader_fuzz"
cmake --build "$build" -j "$jobs" --target $targets
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The targets in batches of as many as there are cores (each takes one),
# then their outcomes in turn.
running=0
for target in $targets; do
  mkdir -p "$work/$target" "$build/findings/$target"
  cp fuzz/corpus/$target/* "$work/$target/"
  dict=""
  [ -f fuzz/$target.dict ] && dict="-dict=fuzz/$target.dict"
  ( if "$build"/fuzz/$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=1024 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$target/" $dict "$work/$target" \
        >"$work/$target.log" 2>&1; then
      echo 0 >"$work/$target.status"
    else
      echo 1 >"$work/$target.status"
    fi ) &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait
failed=""
for target in $targets; do
  if [ "$(cat "$work/$target.status")" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    echo "$target: ${runs:-?} executions in $seconds s, no findings"
  else
    tail -n 40 "$work/$target.log" >&2
    echo "$target: FINDING, see $build/findings/$target/ (rerun: $build/fuzz/$target FILE)" >&2
    failed="$failed $target"
  fi
done
[ -z "$failed" ]
