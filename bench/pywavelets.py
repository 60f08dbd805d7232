"""Side by side in one run, alternating, medians: the PyWavelets-style API
against PyWavelets itself (python3-pywt), the 2-D transform on one core and
on every core, dwt2 against PyWavelets' for a few wavelets, and the
integer 5/3 of a 16-bit image against a copy of it.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/pywavelets.py [--names db4,sym8] [--names2 haar,db4] [--rounds 5]
"""

import argparse
import os
import statistics
import time

import numpy as np

import morvaxin


def median_seconds(functions, rounds):
    times = [[] for _ in functions]
    for _ in range(rounds):
        for k, f in enumerate(functions):
            start = time.perf_counter()
            f()
            times[k].append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--names", help="comma-separated wavelets (default: every one both know)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--length", type=int, default=10_000_000)
    parser.add_argument("--names2", default="haar,db4,sym8,bior2.2,bior4.4", help="wavelets of the dwt2 rows")
    args = parser.parse_args()
    print("load average %.2f %.2f %.2f at the start" % os.getloadavg())
    try:
        import pywt
    except ImportError:
        pywt = None
    rounds = args.rounds
    x = np.random.default_rng(1).standard_normal(args.length)
    if pywt is not None:
        ours = {e["name"] for e in morvaxin.catalogue()} | {"db1"}  # db1 is the catalogue's haar
        names = args.names.split(",") if args.names else sorted(n for n in pywt.wavelist(kind="discrete") if n in ours)
        print(f"1-D, {args.length} doubles, medians of {rounds}; ratio = PyWavelets' time / ours")
        print(f"{'wavelet':10} {'periodization ms':>17} {'pywt ms':>9} {'ratio':>6}   {'symmetric ms':>13} {'pywt ms':>9} {'ratio':>6}")
        worst = {"periodization": None, "symmetric": None}
        for name in names:
            morvaxin.dwt(x[:1000], name, "periodization")  # the scheme found once
            row = []
            for mode in ("periodization", "symmetric"):
                ours_s, theirs_s = median_seconds([lambda: morvaxin.dwt(x, name, mode), lambda: pywt.dwt(x, name, mode)],
                                                  rounds)
                ratio = theirs_s / ours_s
                row += [ours_s * 1e3, theirs_s * 1e3, ratio]
                if worst[mode] is None or ratio < worst[mode][1]:
                    worst[mode] = (name, ratio)
            print(f"{name:10} {row[0]:17.1f} {row[1]:9.1f} {row[2]:5.2f}x   {row[3]:13.1f} {row[4]:9.1f} {row[5]:5.2f}x")
        print("lowest ratio: " + ", ".join(f"{m} {w[0]} {w[1]:.2f}x" for m, w in worst.items() if w))

    side = 4096
    img = np.random.default_rng(2).standard_normal((side, side))
    if pywt is not None:
        names2 = args.names2.split(",")
        print(f"\ndwt2 of {side} x {side} float64, medians of {rounds}; ratio = PyWavelets' time / ours")
        print(f"{'wavelet':10} {'periodization ms':>17} {'pywt ms':>9} {'ratio':>6}   {'symmetric ms':>13} {'pywt ms':>9} {'ratio':>6}")
        for name in names2:
            row = []
            for mode in ("periodization", "symmetric"):
                morvaxin.dwt2(img[:64, :64], name, mode)
                ours_s, theirs_s = median_seconds([lambda: morvaxin.dwt2(img, name, mode),
                                                   lambda: pywt.dwt2(img, name, mode)], rounds)
                row += [ours_s * 1e3, theirs_s * 1e3, theirs_s / ours_s]
            print(f"{name:10} {row[0]:17.1f} {row[1]:9.1f} {row[2]:5.2f}x   {row[3]:13.1f} {row[4]:9.1f} {row[5]:5.2f}x")
    s97 = morvaxin.scheme("cdf97")
    out = np.empty_like(img)
    one, every, copy = median_seconds([lambda: s97.forward(img, threads=1), lambda: s97.forward(img),
                                       lambda: np.copyto(out, img)], rounds)
    n = side * side
    print(f"\n2-D {side} x {side} float64, cdf97 one level through Python, {os.cpu_count()} cores:")
    print(f"  one thread {one * 1e3:.1f} ms ({n / one / 1e9:.2f} G samples/s), every core {every * 1e3:.1f} ms "
          f"({n / every / 1e9:.2f} G samples/s): {one / every:.2f}x; NumPy copy {copy * 1e3:.1f} ms")

    s53 = morvaxin.scheme("cdf53")
    u16 = np.random.default_rng(3).integers(0, 65536, (side, side)).astype(np.uint16)
    t53, t53one, tcopy = median_seconds([lambda: s53.forward(u16, integer=True),
                                         lambda: s53.forward(u16, integer=True, threads=1), lambda: u16.copy()], rounds)
    print(f"\nInteger 5/3 of a {side} x {side} uint16 image through Python (int32 coefficients):")
    print(f"  every core {t53 * 1e3:.1f} ms, one thread {t53one * 1e3:.1f} ms, u16.copy() {tcopy * 1e3:.1f} ms: "
          f"{t53 / tcopy:.2f}x and {t53one / tcopy:.2f}x the copy")
    print("load average %.2f %.2f %.2f at the end" % os.getloadavg())


if __name__ == "__main__":
    main()
