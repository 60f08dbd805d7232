#!/bin/sh
# Builds MORVAXIN three times and tests each build: plainly, where it runs the
# tests that need the full sizes the sanitizers cannot afford (the
# allocation-failure loops, the address-space limit, the longest filters:
# the label full-size) and the Python module's; with AddressSanitizer and
# UndefinedBehaviorSanitizer, where it runs every test (some of the largest
# cases smaller); and with ThreadSanitizer, where it runs those of the
# programs, the engine, the scheme search and the transforms that run
# threads. Then it fuzzes the parser, the search, the scheme-file reader and
# the readers of samples and images for 30 s each (scripts/fuzz.sh,
# docs/fuzzing.md).
set -eu
cd "$(dirname "$0")/.."
jobs=${MORVAXIN_JOBS:-$(nproc)}
# Release, the default build type, so that the README's build in build/ is
# this one and is not built again.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" --target morvaxin morvaxin-factor morvaxin-transform full-size-tests
ctest --test-dir build -j "$jobs" --output-on-failure -L full-size
# clang, so that the same build holds the libFuzzer targets fuzzed at the end.
# The sanitized builds keep assertions but optimise a little (-O1) and carry
# line tables only: their tests run three times faster than at -O0, and the
# reports still name file and line.
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVAXIN_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DMORVAXIN_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DMORVAXIN_SANITIZE=thread >/dev/null
threaded="engine_test factor_cli_test robustness_cli_test fault_test scheme_test transform_test"
cmake --build build-tsan -j "$jobs" --target morvaxin-factor $threaded
ctest --test-dir build-tsan -j "$jobs" --output-on-failure \
  -R '^(LegacyArithmetic|ExactArithmetic|CertifiedArithmetic|Counts|PerfectReconstruction|FactorCli|Robustness|LibraryAllocationFailure|Schemes)\.|^(OneDimensional|TwoDimensional)\.EveryThreadCount'
FUZZ_BUILD=build-asan sh scripts/fuzz.sh 30
