#!/bin/sh
# The factorization stream through Python beside the program's JSON lines, in
# the same run: the time per factorization of `for f in morvaxin.factorize(P)`
# (the loop alone, timed inside the interpreter, and the whole process), and
# of `morvaxin-factor P --format jsonl --threads 1 -o /dev/null` (the whole
# process). Runs alternate; medians of ROUNDS (default 5) and the ratio
# stream / program.
#
#   bench/python_stream.sh BUILD_DIR [PAIR]     (a Release build; PAIR defaults to db8)
#   ROUNDS=N   runs of each
set -eu
build=${1:?usage: bench/python_stream.sh BUILD_DIR [PAIR]}
pair=${2:-db8}
rounds=${ROUNDS:-5}
python=${PYTHON:-/usr/bin/python3}
program="$build/morvaxin-factor"
[ -x "$program" ] || { echo "no $program: build first (cmake --build $build)" >&2; exit 2; }
ls "$build"/python/morvaxin/_morvaxin*.so >/dev/null 2>&1 || { echo "no Python module in $build/python" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/stream.py" <<'EOF'
import sys, time
import morvaxin
t = time.perf_counter()
n = 0
for f in morvaxin.factorize(sys.argv[1]):
    n += 1
print(n, time.perf_counter() - t)
EOF

now_us() { echo $(($(date +%s%N) / 1000)); }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

: >"$work/loop" ; : >"$work/process" ; : >"$work/program"
for _ in $(seq "$rounds"); do
  start=$(now_us)
  PYTHONPATH="$build/python" "$python" "$work/stream.py" "$pair" >"$work/out"
  end=$(now_us)
  read -r items loop <"$work/out"
  echo "$loop $items" | awk '{print $1 / $2 * 1e6}' >>"$work/loop"
  echo "$((end - start)) $items" | awk '{print $1 / $2}' >>"$work/process"
  start=$(now_us)
  "$program" "$pair" --format jsonl --threads 1 -q -o /dev/null
  end=$(now_us)
  echo "$((end - start)) $items" | awk '{print $1 / $2}' >>"$work/program"
done
loop=$(median <"$work/loop")
process=$(median <"$work/process")
program_us=$(median <"$work/program")
printf '%s: %s factorizations, medians of %s runs, microseconds per factorization\n' "$pair" "$items" "$rounds"
printf '%-58s %8.2f\n' "Python: for f in morvaxin.factorize(\"$pair\") (the loop)" "$loop"
printf '%-58s %8.2f\n' "Python: the same, the whole process" "$process"
printf '%-58s %8.2f\n' "morvaxin-factor $pair --format jsonl --threads 1" "$program_us"
awk -v a="$loop" -v b="$process" -v c="$program_us" 'BEGIN {printf "ratio stream / program: %.2f (the loop), %.2f (the whole process)\n", a / c, b / c}'
