#!/bin/sh
# The schemes of a pair listed through the Python module beside the program
# writing them, in the same run: wall time and peak memory of each, the
# program's --format jsonl --schemes and --format scheme to /dev/null, the
# module's morvaxin.schemes() (a list of Scheme objects), the best 10 both
# ways, and every scheme turned into its JSON-line dict.
#   bench/python.sh BUILD_DIR [PAIR]   (a Release build; PAIR defaults to db10)
set -eu
build=${1:?usage: bench/python.sh BUILD_DIR [PAIR]}
pair=${2:-db10}
python=${PYTHON:-/usr/bin/python3}
program="$build/morvaxin-factor"
[ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 2; }
ls "$build"/python/morvaxin/_morvaxin*.so >/dev/null 2>&1 || { echo "no Python module in $build/python" >&2; exit 2; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs a command with /usr/bin/time -v; prints the label, seconds and peak memory.
measure() {
  label=$1
  shift
  /usr/bin/time -v "$@" 2>"$log" >/dev/null
  seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")
  memory=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  printf '%-58s %10s %10s KB\n' "$label" "$seconds" "$memory"
}

printf '%-58s %10s %13s\n' run wall "peak memory"
measure "morvaxin-factor $pair --format jsonl --schemes --all" "$program" "$pair" --format jsonl --schemes --all -q
measure "morvaxin-factor $pair --format scheme --all" "$program" "$pair" --format scheme --all -q
measure "python: morvaxin.schemes('$pair', best=None)" env PYTHONPATH="$build/python" "$python" -c \
  "import morvaxin, sys; s = morvaxin.schemes('$pair', best=None); print(len(s), file=sys.stderr)"
measure "morvaxin-factor $pair --format scheme --best 10" "$program" "$pair" --format scheme --best 10 -q
measure "python: morvaxin.schemes('$pair', best=10)" env PYTHONPATH="$build/python" "$python" -c \
  "import morvaxin; s = morvaxin.schemes('$pair', best=10)"
measure "python: morvaxin.schemes('$pair', best=None) and to_dict() of each" env PYTHONPATH="$build/python" "$python" -c \
  "import morvaxin; d = [s.to_dict() for s in morvaxin.schemes('$pair', best=None)]"
