#!/bin/sh
# Builds MORVAXIN three times, plainly, with AddressSanitizer and
# UndefinedBehaviorSanitizer, and with ThreadSanitizer, and runs the tests in
# each build (the Python module's in the plain one; under ThreadSanitizer
# those of the programs, the engine and the scheme search that run threads;
# the slow single-threaded progress test only in the plain build; sanitized
# builds take some of the largest cases smaller); then fuzzes the parser and
# the search for 30 s each (scripts/fuzz.sh, docs/fuzzing.md).
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
# clang, so that the same build holds the libFuzzer targets fuzzed at the end.
# The sanitized builds keep assertions but optimise a little (-O1) and carry
# line tables only: their tests run three times faster than at -O0, and the
# reports still name file and line.
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVAXIN_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DMORVAXIN_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure -E ProgressLineOnATerminalOnly
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DMORVAXIN_SANITIZE=thread >/dev/null
threaded="engine_test factor_cli_test robustness_cli_test fault_test scheme_test"
cmake --build build-tsan -j "$jobs" --target morvaxin-factor $threaded
ctest --test-dir build-tsan -j "$jobs" --output-on-failure \
  -R '^(LegacyArithmetic|ExactArithmetic|CertifiedArithmetic|Counts|PerfectReconstruction|FactorCli|Robustness|LibraryAllocationFailure|Schemes)\.' \
  -E ProgressLineOnATerminalOnly
FUZZ_BUILD=build-asan sh scripts/fuzz.sh 30
