#!/bin/sh
# Installs the Debian packages that building and testing MORVAXIN need,
# skipping those already present. Runs apt as root, through sudo otherwise.
set -eu
# clang and its libFuzzer runtime build the fuzz targets (scripts/fuzz.sh), MPFR
# checks the scheme target's fractions (FLINT brings it; named as the target links it);
# Python's headers, pybind11, NumPy and pytest the Python module and its tests;
# PyWavelets and Dask the tests of its PyWavelets-style API and of batches.
packages="g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev time \
libgmp-dev libflint-dev libflint-arb-dev libmpfr-dev librsvg2-bin clang libclang-rt-dev \
python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-pywt python3-dask"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
as_root=""
[ "$(id -u)" -eq 0 ] || as_root="sudo"
echo "installing:$missing" >&2
$as_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $missing >/dev/null
