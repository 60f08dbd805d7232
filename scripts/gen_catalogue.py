#!/usr/bin/env python3
"""Generates api/catalogue_table.inc, the coefficient table of the named filter
pairs of morvaxin-factor. Run once by hand (needs mpmath); building and running
never need it:  python3 scripts/gen_catalogue.py > api/catalogue_table.inc

Every filter is computed from its defining equations at 60 significant digits
and rounded once to the nearest double:
  db     Daubechies' extremal-phase scaling filters: spectral factorization of
         Q(y) = sum_k C(N-1+k, k) y^k, every zero inside the unit circle.
  sym    Least-asymmetric factorizations of the same Q(y): every choice of
         zeros is formed and the one matching the published least-asymmetric
         table (Daubechies, Ten Lectures on Wavelets, ch. 8) is kept.
  coif   Coiflets: Gauss-Newton on orthonormality, 2N vanishing wavelet
         moments and 2N-1 vanishing scaling moments, from published values.
  bior   Cohen-Daubechies-Feauveau biorthogonal filters: B-spline synthesis
         filters with their dual analysis filters (orders 1 to 3), and the
         9/7 pair (4.4) that splits the zeros of Q(y) between both filters.
  rbio   bior with analysis and synthesis filters exchanged.

With --pair NAME (dbN for any N, or any name of the table) it prints that
pair as a morvaxin-factor pair file instead, for pairs beyond the table:
  python3 scripts/gen_catalogue.py --pair db14 > db14.txt

Alignment (see README): h holds the analysis low-pass taps from power
-floor(L/2); the synthesis low-pass f is placed so that h(z) f(z) is centred
on z^0; the analysis high-pass is g(z) = -z^-1 f(-z).
"""
import itertools
import sys

from mpmath import binomial, lu_solve, matrix, mp, mpf, polyroots, sqrt

mp.dps = 60


def polymul(a, b):
    r = [mpf(0)] * (len(a) + len(b) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            r[i + j] += x * y
    return r


def normalised(h, total):
    h = [mp.re(x) for x in h]
    s = sum(h)
    return [x * total / s for x in h]


def binomial_filter(n):
    h = [mpf(1)]
    for _ in range(n):
        h = polymul(h, [mpf(1), mpf(1)])
    return h


def q_roots(K):
    """Zeros of Q(y) = sum_{k<K} C(K-1+k, k) y^k, grouped in conjugate pairs."""
    if K < 2:
        return []
    ys = polyroots([binomial(K - 1 + k, k) for k in range(K)][::-1], maxsteps=400, extraprec=400)
    groups, used = [], [False] * len(ys)
    for i, y in enumerate(ys):
        if used[i]:
            continue
        used[i] = True
        if abs(mp.im(y)) < mpf(10) ** -40:
            groups.append([mp.re(y)])
            continue
        j = next(j for j in range(i + 1, len(ys)) if not used[j] and abs(ys[j] - mp.conj(y)) < mpf(10) ** -40)
        used[j] = True
        groups.append([y, ys[j]])
    return groups


def z_factor(y, inside):
    """The factor (1 - r z) of one zero r of y(z) = (2 - z - 1/z)/4."""
    b = 2 - 4 * y
    d = mp.sqrt(b * b - 4)
    z1, z2 = (b + d) / 2, (b - d) / 2
    small, large = (z1, z2) if abs(z1) < 1 else (z2, z1)
    return [mpf(1), -(small if inside else large)]


def y_factor(y):
    """The factor (1 - y/r) written in z, times z: symmetric, three taps."""
    # y = (2 - z - 1/z)/4, so z (1 - y/r) = 1/(4r) + (1 - 1/(2r)) z + z^2/(4r)
    return [1 / (4 * y), 1 - 1 / (2 * y), 1 / (4 * y)]


def spectral(N, choice):
    h = binomial_filter(N)
    for inside, group in zip(choice, q_roots(N)):
        for y in group:
            h = polymul(h, z_factor(y, inside))
    return normalised(h, sqrt(2))


def daubechies(N):
    """Decomposition low-pass: the time reverse of the minimum-phase filter."""
    return spectral(N, [True] * len(q_roots(N)))[::-1]


# Published least-asymmetric decomposition filters, to about 12 digits; they
# only select one of the factorizations, whose exact values are then used.
SYMLET_TABLE = {
    4: [-0.0757657147893, -0.0296355276460, 0.497618667632, 0.803738751806, 0.297857795605, -0.0992195435768, -0.0126039672620, 0.0322231006040],
    5: [0.0273330683451, 0.0295194909258, -0.0391342493024, 0.199397533977, 0.723407690402, 0.633978963458, 0.0166021057645, -0.175328089908, -0.0211018340248, 0.0195388827353],
    6: [0.0154041093270, 0.00349071208422, -0.117990111148, -0.0483117425856, 0.491055941927, 0.787641141030, 0.337929421728, -0.0726375227865, -0.0210602925123, 0.0447249017707, 0.00176771186424, -0.00780070832503],
    7: [0.00268181456826, -0.00104738488868, -0.0126363034033, 0.0305155131660, 0.0678926935014, -0.0495528349371, 0.0174412550869, 0.536101917092, 0.767764317003, 0.288629631752, -0.140047240443, -0.107808237704, 0.00401024487153, 0.0102681767085],
    8: [-0.00338241595101, -0.000542132331791, 0.0316950878115, 0.00760748732492, -0.143294238351, -0.0612733590677, 0.481359651258, 0.777185751701, 0.364441894835, -0.0519458381077, -0.0272190299171, 0.0491371796736, 0.00380875201389, -0.0149522583370, -0.000302920514721, 0.00188995033276],
}


def symlet(N):
    if N < 4:
        return daubechies(N)
    want = SYMLET_TABLE[N]
    for choice in itertools.product([True, False], repeat=len(q_roots(N))):
        for h in (spectral(N, choice), spectral(N, choice)[::-1]):
            if max(abs(float(a) - b) for a, b in zip(h, want)) < 1e-9:
                return h
    raise SystemExit(f"sym{N}: no factorization matches the table")


# Published coiflet decomposition filters, to about 12 digits: the starting
# points of the Gauss-Newton iteration.
COIFLET_START = {
    1: [-0.0156557281355, -0.0727326195129, 0.384864846864, 0.852572020212, 0.337897662458, -0.0727326195129],
    2: [-0.000720549445365, -0.00182320887070, 0.00561143481939, 0.0236801719463, -0.0594344186465, -0.0764885990783, 0.417005184422, 0.812723635446, 0.386110066821, -0.0673725547220, -0.0414649367818, 0.0163873364635],
    3: [-3.45997728362e-05, -7.09833031381e-05, 0.000466216960113, 0.00111751877089, -0.00257451768875, -0.00900797613666, 0.0158805448636, 0.0345550275731, -0.0823019271069, -0.0717998216193, 0.428483476378, 0.793777222626, 0.405176902410, -0.0611233900027, -0.0657719112819, 0.0234526961418, 0.00778259642733, -0.00379351286449],
}


def coiflet_residuals(h, N, centre):
    L = len(h)
    r = [sum(h[k] * h[k + 2 * m] for k in range(L - 2 * m)) - (1 if m == 0 else 0) for m in range(3 * N)]
    r.append(sum(h) - sqrt(2))
    r += [sum((-1) ** k * mpf(k) ** l * h[k] for k in range(L)) for l in range(1, 2 * N)]
    r += [sum((mpf(k) - centre) ** l * h[k] for k in range(L)) for l in range(1, 2 * N)]
    return r


def coiflet(N):
    h = [mpf(x) for x in COIFLET_START[N]]
    centre = mpf(round(float(sum(k * x for k, x in enumerate(h)) / sum(h))))
    eps = mpf(10) ** -35
    for _ in range(60):
        r = coiflet_residuals(h, N, centre)
        if max(abs(x) for x in r) < mpf(10) ** -50:
            break
        J = matrix(len(r), len(h))
        for j in range(len(h)):
            moved = list(h)
            moved[j] += eps
            rr = coiflet_residuals(moved, N, centre)
            for i in range(len(r)):
                J[i, j] = (rr[i] - r[i]) / eps
        step = lu_solve(J.T * J, -(J.T * matrix(r)))
        h = [h[j] + step[j] for j in range(len(h))]
    worst = max(abs(x) for x in coiflet_residuals(h, N, centre))
    if worst > mpf(10) ** -30:
        raise SystemExit(f"coif{N}: Gauss-Newton did not converge ({worst})")
    return h


def spline_pair(Nr, Nd):
    """(decomposition, reconstruction) low-pass of bior Nr.Nd, orders 1 to 3."""
    K = (Nr + Nd) // 2
    y = [mpf(-1) / 4, mpf(1) / 2, mpf(-1) / 4]  # (2 - z - 1/z)/4, times z
    # Q(y) in z, as a symmetric filter: z^(K-1) sum_k C(K-1+k, k) y^k.
    q = [mpf(0)] * (2 * K - 1)
    power = [mpf(1)]
    for k in range(K):
        c = binomial(K - 1 + k, k)
        offset = (K - 1) - k
        for i, p in enumerate(power):
            q[offset + i] += c * p
        power = polymul(power, y)
    dec = normalised(polymul(binomial_filter(Nd), q), sqrt(2))
    rec = normalised(binomial_filter(Nr), sqrt(2))
    return dec, rec


def cdf97():
    """bior 4.4: the real zero of Q(y) goes to the synthesis filter."""
    groups = q_roots(4)
    real = [g[0] for g in groups if len(g) == 1]
    pair = [g for g in groups if len(g) == 2][0]
    rec = binomial_filter(4)
    for y in real:
        rec = polymul(rec, y_factor(y))
    dec = binomial_filter(4)
    for y in pair:
        dec = polymul(dec, y_factor(y))
    return normalised(dec, sqrt(2)), normalised(rec, sqrt(2))


def aligned(dec, rec):
    """(h first power, h, g first power, g) under the alignment rule."""
    h_first = -(len(dec) // 2)
    h_last = h_first + len(dec) - 1
    f_first = (-(h_first + h_last) - (len(rec) - 1)) // 2
    g = [(-1) ** (f_first + j + 1) * c for j, c in enumerate(rec)]
    return h_first, dec, f_first - 1, g


ORTHOGONAL = "orthogonal"
SOURCES = {
    "db": "Daubechies extremal phase: spectral factorization of Q(y), zeros inside the unit circle",
    "sym": "least-asymmetric spectral factorization of Q(y), selected by the published table",
    "coif": "coiflet: Gauss-Newton on orthonormality and vanishing moments, from published values",
    "bior": "Cohen-Daubechies-Feauveau biorthogonal spline pair",
    "bior4.4": "Cohen-Daubechies-Feauveau 9/7: zeros of Q(y) split between both filters",
}


def pairs():
    out = []
    out.append(("haar", ORTHOGONAL, SOURCES["db"], daubechies(1), None))
    for N in range(2, 11):
        out.append((f"db{N}", ORTHOGONAL, SOURCES["db"], daubechies(N), None))
    for N in range(2, 9):
        out.append((f"sym{N}", ORTHOGONAL, SOURCES["sym"], symlet(N), None))
    for N in range(1, 4):
        out.append((f"coif{N}", ORTHOGONAL, SOURCES["coif"], coiflet(N), None))
    bior = []
    for Nr, Nds in ((1, (1, 3, 5)), (2, (2, 4, 6, 8)), (3, (1, 3, 5, 7, 9))):
        for Nd in Nds:
            dec, rec = spline_pair(Nr, Nd)
            bior.append((f"{Nr}.{Nd}", SOURCES["bior"], dec, rec))
    dec, rec = cdf97()
    bior.append(("4.4", SOURCES["bior4.4"], dec, rec))
    for name, source, dec, rec in bior:
        out.append((f"bior{name}", "biorthogonal", source, dec, rec))
    for name, source, dec, rec in bior:
        out.append((f"rbio{name}", "biorthogonal", source + ", analysis and synthesis exchanged", rec, dec))
    out.append(("cdf53", "biorthogonal", SOURCES["bior"] + " 2.2, scaled to unit DC gain",
                [c / sqrt(2) for c in spline_pair(2, 2)[0]], [c / sqrt(2) for c in spline_pair(2, 2)[1]]))
    out.append(("cdf97", "biorthogonal", SOURCES["bior4.4"] + ", scaled to unit DC gain",
                [c / sqrt(2) for c in cdf97()[0]], [c / sqrt(2) for c in cdf97()[1]]))
    return out


def c_double(x):
    return repr(float(x))


def print_pair(name):
    if name.startswith("db") and name[2:].isdigit():
        found = [(name, ORTHOGONAL, SOURCES["db"], daubechies(int(name[2:])), None)]
    else:
        found = [p for p in pairs() if p[0] == name]
    if not found:
        raise SystemExit(f"unknown pair {name}")
    _, _, source, dec, rec = found[0]
    h_first, h, g_first, g = aligned(dec, dec[::-1] if rec is None else rec)
    print(f"# {name}: {source}")
    print(f"h: {', '.join(c_double(c) for c in h)} @ {h_first}")
    print(f"g: {', '.join(c_double(c) for c in g)} @ {g_first}")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--pair":
        print_pair(sys.argv[2])
        return
    w = sys.stdout.write
    w("// Generated by scripts/gen_catalogue.py; do not edit by hand.\n")
    w("// name, family, source, first power of h, taps of h, first power of g, taps of g\n")
    for name, family, source, dec, rec in pairs():
        if rec is None:
            rec = dec[::-1]
        h_first, h, g_first, g = aligned(dec, rec)
        w(f'{{"{name}", "{family}", "{source}",\n')
        w(f" {h_first}, {{{', '.join(c_double(c) for c in h)}}},\n")
        w(f" {g_first}, {{{', '.join(c_double(c) for c in g)}}}}},\n")


if __name__ == "__main__":
    main()
