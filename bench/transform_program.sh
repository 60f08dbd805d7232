#!/bin/sh
# morvaxin-transform on a raw float64 file of 10^7 samples (on /dev/shm when
# there is one) against the transform alone (the module's forward, with the
# same scheme and threads, of the same file's samples in memory, timed inside
# a Python process of its own each round, as the program is one) plus cp of
# the file, side by side in one run, alternating, medians of ROUNDS (default
# 5). A second program (BASELINE, e.g. /work/baseline/morvaxin-transform) is
# timed beside it when given. The load average is shown before and after.
#   bench/transform_program.sh BUILD_DIR [PAIR]      (PAIR defaults to db4)
set -eu
build=${1:?usage: bench/transform_program.sh BUILD_DIR [PAIR]}
pair=${2:-db4}
rounds=${ROUNDS:-5}
python=${PYTHON:-/usr/bin/python3}
program="$build/morvaxin-transform"
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 2; }
base=/tmp
[ -d /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/transform-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
PYTHONPATH="$build/python" "$python" -c "
import numpy as np; np.random.default_rng(1).standard_normal(10_000_000).tofile('$work/x.f64')"
now() { date +%s%N; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
: >"$work/program" ; : >"$work/cp"; : >"$work/baseline"; : >"$work/alone"
echo "before: $(uptime)"
for r in $(seq "$rounds"); do
  t0=$(now); "$program" "$pair" --forward --dtype float64 -i "$work/x.f64" -o "$work/y.f64"; t1=$(now)
  ms "$t0" "$t1" >>"$work/program"
  rm -f "$work/y.f64" "$work/y.f64.json"
  t0=$(now); cp "$work/x.f64" "$work/copy.f64"; t1=$(now)
  ms "$t0" "$t1" >>"$work/cp"
  rm -f "$work/copy.f64"
  if [ -n "${BASELINE:-}" ]; then
    t0=$(now); "$BASELINE" "$pair" --forward --dtype float64 -i "$work/x.f64" -o "$work/z.f64"; t1=$(now)
    ms "$t0" "$t1" >>"$work/baseline"
    rm -f "$work/z.f64"
  fi
  # The median of three forwards, the first one's fresh output pages and threads included.
  PYTHONPATH="$build/python" "$python" -c "
import numpy as np, time, morvaxin
x = np.fromfile('$work/x.f64'); s = morvaxin.scheme('$pair'); s.forward(x[:100])
t = []
for _ in range(3):
    a = time.perf_counter(); s.forward(x); t.append(time.perf_counter() - a)
print(round(sorted(t)[1] * 1000))" >>"$work/alone"
done
echo "after: $(uptime)"
median() { sort -n "$1" | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
p=$(median "$work/program"); c=$(median "$work/cp"); alone=$(median "$work/alone")
echo "morvaxin-transform $pair --forward, 10^7 float64 on $base: program ${p} ms, transform alone ${alone} ms, cp ${c} ms"
awk -v p="$p" -v a="$alone" -v c="$c" 'BEGIN { printf "program / (transform + cp) = %.2f (target at most 1.3)\n", p / (a + c) }'
[ -n "${BASELINE:-}" ] && echo "baseline program: $(median "$work/baseline") ms"
exit 0
