#!/usr/bin/env python3
"""Generates lib/pairs/catalogue_table.inc, the coefficient table of the named filter
pairs of morvaxin-factor, every tap written to 60 significant digits. Run by
hand with Debian's python3 and its packages python3-mpmath and python3-pywt;
building and running never need it:

  /usr/bin/python3 scripts/gen_catalogue.py              # writes lib/pairs/catalogue_table.inc
  /usr/bin/python3 scripts/gen_catalogue.py -o FILE      # writes FILE instead

Every filter is computed from its defining equations with mpmath at
WORK_DPS significant digits, then computed again at CHECK_DPS; the table is
written only when both give the same 60-digit strings, so every written digit
is right. Each string is the correctly rounded value of the computed number
(exact rational rounding, not a float format), in plain decimal or, below
1e-4, in the form d.ddd...e-05. The families:

  haar, db1..db20
         Daubechies' extremal-phase scaling filters: spectral factorization of
         (1 + z)^N Q(y), Q(y) = sum_{k<N} C(N-1+k, k) y^k, y = (2 - z - 1/z)/4,
         every zero of Q taken inside the unit circle; the decomposition
         low-pass is the time reverse of that minimum-phase filter.
  sym2..sym20
         Least-asymmetric factorizations of the same Q(y): every split of its
         zeros between inside and outside the unit circle is formed (in double
         precision, a conjugate pair moving together) and the one matching a
         published least-asymmetric table to 1e-9 is kept, then computed at
         full precision. sym2 and sym3 have no other split than db's. For
         sym4..sym8 the table is SYMLET_TABLE below (Daubechies, Ten Lectures
         on Wavelets, ch. 8); for sym9..sym20 it is pywt's sym dec_lo. Exactly
         one split must match.
  coif1..coif5
         Coiflets: Gauss-Newton (exact Jacobian) on orthonormality, sum sqrt 2,
         2N vanishing wavelet moments and 2N-1 vanishing scaling moments
         about the filter's centre, started from published values
         (COIFLET_START for coif1..coif3, pywt's dec_lo for coif4 and coif5)
         and iterated until every residual is below 10^-(dps-15).
  bior1.x, bior2.x, bior3.x
         Cohen-Daubechies-Feauveau spline pairs: synthesis low-pass the B-spline
         (1 + z)^Nr, analysis low-pass (1 + z)^Nd Q(y) with K = (Nr + Nd)/2. The
         taps are rational times sqrt 2 and are formed with exact fractions.
  bior4.4, bior5.5, bior6.8
         Cohen-Daubechies-Feauveau pairs that split the zeros of Q(y), and the
         zeros at z = -1, between both filters. Every split is formed (in double
         precision) and the one matching pywt's published dec_lo and rec_lo to
         1e-9 is kept; exactly one must match. The matches: 4.4 (the 9/7 pair,
         K = 4) gives the real zero of Q and (1 + z)^4 to the synthesis filter;
         5.5 (K = 5) gives the analysis filter (1 + z)^4 and the pair of zeros
         with positive real part, the synthesis filter (1 + z)^6 and the other
         pair (lengths 9 and 11); 6.8 (K = 7) gives the synthesis filter
         (1 + z)^6 and the pair with real part near -0.125, the analysis filter
         (1 + z)^8 and the two other pairs (lengths 17 and 11).
  rbio   bior with analysis and synthesis filters exchanged.
  cdf53  bior2.2 scaled to unit DC gain: exactly rational, written exactly.
  cdf97  bior4.4 scaled to unit DC gain.

Alignment (see docs/pairs.md): h holds the analysis low-pass taps from power
-floor(L/2); the synthesis low-pass f is placed so that h(z) f(z) is centred
on z^0; the analysis high-pass is g(z) = -z^-1 f(-z).

Before the table is written, all of these must hold (the script exits with a
message naming the entry otherwise) and a summary goes to standard error:
  - both precisions give the same 60-digit strings;
  - every entry that pywt knows agrees with pywt's dec_lo, dec_hi, rec_lo and
    rec_hi to PYWT_TOLERANCE, leading and trailing zeros stripped, a high-pass
    up to its sign (cdf53 and cdf97 are compared with pywt's bior2.2 and
    bior4.4 divided by sqrt 2);
  - from the 60-digit taps read back as exact fractions: every orthogonal h
    has sum_k h_k h_{k+2m} = delta_m and sum h = sqrt 2 to within 1e-55; the
    determinant of every pair's polyphase matrix [[h_e, h_o], [g_e, g_o]],
    h(z) = h_e(z^2) + z^-1 h_o(z^2), is a single term at power 0, every other
    term below 1e-55 times it; for an exact pair it is exactly one term;
  - every pair that the table as it stands holds keeps its name, order and
    first powers, and each of its doubles is what strtod (Python's float) of
    the new 60-digit string gives.

With --pair NAME (dbN for any N, or any name of the table) it prints that
pair as a morvaxin-factor pair file instead, with each tap rounded to the
nearest double (computed at WORK_DPS, without the checks), for pairs beyond
the table or to feed the program directly:
  python3 scripts/gen_catalogue.py --pair db24 > db24.txt
dbN, haar and the pairs that need no published table (bior1.x to 3.x, 4.4,
rbio likewise, cdf53, cdf97, sym2..sym8, coif1..coif3) need only mpmath; the
others need pywt too.
"""
import itertools
import math
import os
import re
import sys
import time
from fractions import Fraction

from mpmath import binomial, lu_solve, matrix, mp, mpf, polyroots, sqrt

WORK_DPS = 120
CHECK_DPS = 180
DIGITS = 60
PR_TOLERANCE = mpf(10) ** -55
PYWT_TOLERANCE = 1e-10
SELECT_TOLERANCE = 1e-9

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
NEW_TABLE = os.path.join(ROOT, "lib", "pairs", "catalogue_table.inc")
# The table as it stands, read before it is replaced: what the new one must keep.
OLD_TABLE = NEW_TABLE

mp.dps = WORK_DPS


WRITING_TABLE = False  # set while the table is made, for the messages of fail


def fail(message):
    raise SystemExit(f"gen_catalogue.py: {message}" + ("; the table was not written" if WRITING_TABLE else ""))


def pywt_wavelet(name):
    try:
        import pywt
    except ImportError:
        fail(f"{name} needs pywt (Debian's python3-pywt; run with /usr/bin/python3)")
    return pywt.Wavelet(name)


def polymul(a, b):
    r = [0] * (len(a) + len(b) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            r[i + j] += x * y
    return r


def normalised(h, total):
    h = [mp.re(x) for x in h]
    s = sum(h)
    return [x * total / s for x in h]


def binomial_filter(n, one=mpf(1)):
    """(1 + z)^n, its taps of the type of one."""
    h = [one]
    for _ in range(n):
        h = polymul(h, [one, one])
    return h


_ROOTS = {}


def q_roots(K):
    """Zeros of Q(y) = sum_{k<K} C(K-1+k, k) y^k, grouped in conjugate pairs.

    The groups are sorted by real part, then by the size of the imaginary
    part, so that a choice made group by group means the same zeros at every
    precision."""
    key = (K, mp.prec)
    if key in _ROOTS:
        return _ROOTS[key]
    if K < 2:
        return []
    ys = polyroots([binomial(K - 1 + k, k) for k in range(K)][::-1], maxsteps=800, extraprec=2 * mp.prec)
    tiny = mpf(10) ** -(mp.dps // 2)
    groups, used = [], [False] * len(ys)
    for i, y in enumerate(ys):
        if used[i]:
            continue
        used[i] = True
        if abs(mp.im(y)) < tiny:
            groups.append([mp.re(y)])
            continue
        j = next(j for j in range(i + 1, len(ys)) if not used[j] and abs(ys[j] - mp.conj(y)) < tiny)
        used[j] = True
        groups.append(sorted([y, ys[j]], key=lambda v: float(mp.im(v))))
    groups.sort(key=lambda g: (float(mp.re(g[0])), abs(float(mp.im(g[0])))))
    for a, b in zip(groups, groups[1:]):
        if abs(complex(a[0]) - complex(b[0])) < 1e-6:
            fail(f"zeros of Q(y) for K = {K} too close to order")
    _ROOTS[key] = groups
    return groups


def z_factor(y, inside):
    """The factor (1 - r z) of one zero r of y(z) = (2 - z - 1/z)/4."""
    b = 2 - 4 * y
    d = (b * b - 4) ** 0.5 if isinstance(y, complex) else mp.sqrt(b * b - 4)
    z1, z2 = (b + d) / 2, (b - d) / 2
    small, large = (z1, z2) if abs(z1) < 1 else (z2, z1)
    return [1, -(small if inside else large)]


def y_factor(y):
    """The factor (1 - y/r) written in z, times z: symmetric, three taps."""
    # y = (2 - z - 1/z)/4, so z (1 - y/r) = 1/(4r) + (1 - 1/(2r)) z + z^2/(4r)
    return [1 / (4 * y), 1 - 1 / (2 * y), 1 / (4 * y)]


def spectral(N, choice, groups=None):
    """(1 + z)^N times one factor (1 - r z) per zero of Q, inside the unit
    circle where choice says so; normalised to sum sqrt 2. With groups given
    as Python complex numbers it runs in double precision, for selection."""
    if groups is None:
        h, groups = binomial_filter(N), q_roots(N)
    else:
        h = binomial_filter(N, 1 + 0j)
    for inside, group in zip(choice, groups):
        for y in group:
            h = polymul(h, z_factor(y, inside))
    if isinstance(h[0], complex):
        s = sum(h)
        return [(x * math.sqrt(2) / s).real for x in h]
    return normalised(h, sqrt(2))


def daubechies(N):
    """Decomposition low-pass: the time reverse of the minimum-phase filter."""
    return spectral(N, [True] * len(q_roots(N)))[::-1]


def strip_zeros(taps):
    taps = [float(x) for x in taps]
    while taps and taps[0] == 0:
        taps.pop(0)
    while taps and taps[-1] == 0:
        taps.pop()
    return taps


def distance(a, b):
    if len(a) != len(b):
        return math.inf
    return max(abs(x - y) for x, y in zip(a, b))


def select(name, candidates, want):
    """The one candidate key whose double-precision filters match the
    published ones to SELECT_TOLERANCE; candidates yields (key, filters)."""
    found, best = [], math.inf
    for key, filters in candidates:
        d = max(distance(f, w) for f, w in zip(filters, want))
        best = min(best, d)
        if d < SELECT_TOLERANCE:
            found.append(key)
    if len(found) != 1:
        fail(f"{name}: {len(found)} factorizations match the published taps (closest {best:.3g})")
    return found[0]


def complex_groups(K):
    return [[complex(y) for y in g] for g in q_roots(K)]


# Published least-asymmetric decomposition filters, to about 12 digits; they
# only select one of the factorizations, whose exact values are then used.
SYMLET_TABLE = {
    4: [-0.0757657147893, -0.0296355276460, 0.497618667632, 0.803738751806, 0.297857795605, -0.0992195435768, -0.0126039672620, 0.0322231006040],
    5: [0.0273330683451, 0.0295194909258, -0.0391342493024, 0.199397533977, 0.723407690402, 0.633978963458, 0.0166021057645, -0.175328089908, -0.0211018340248, 0.0195388827353],
    6: [0.0154041093270, 0.00349071208422, -0.117990111148, -0.0483117425856, 0.491055941927, 0.787641141030, 0.337929421728, -0.0726375227865, -0.0210602925123, 0.0447249017707, 0.00176771186424, -0.00780070832503],
    7: [0.00268181456826, -0.00104738488868, -0.0126363034033, 0.0305155131660, 0.0678926935014, -0.0495528349371, 0.0174412550869, 0.536101917092, 0.767764317003, 0.288629631752, -0.140047240443, -0.107808237704, 0.00401024487153, 0.0102681767085],
    8: [-0.00338241595101, -0.000542132331791, 0.0316950878115, 0.00760748732492, -0.143294238351, -0.0612733590677, 0.481359651258, 0.777185751701, 0.364441894835, -0.0519458381077, -0.0272190299171, 0.0491371796736, 0.00380875201389, -0.0149522583370, -0.000302920514721, 0.00188995033276],
}

_SYMLET_CHOICE = {}


def symlet(N):
    if N < 4:
        return daubechies(N)
    if N not in _SYMLET_CHOICE:
        want = SYMLET_TABLE[N] if N in SYMLET_TABLE else strip_zeros(pywt_wavelet(f"sym{N}").dec_lo)
        groups = complex_groups(N)
        # A split and its complement give time-reversed filters, so one
        # orientation covers both.
        candidates = ((c, [spectral(N, c, groups)]) for c in itertools.product([True, False], repeat=len(groups)))
        _SYMLET_CHOICE[N] = select(f"sym{N}", candidates, [want])
    return spectral(N, _SYMLET_CHOICE[N])


# Published coiflet decomposition filters, to about 12 digits: the starting
# points of the Gauss-Newton iteration (coif4 and coif5 start from pywt's).
COIFLET_START = {
    1: [-0.0156557281355, -0.0727326195129, 0.384864846864, 0.852572020212, 0.337897662458, -0.0727326195129],
    2: [-0.000720549445365, -0.00182320887070, 0.00561143481939, 0.0236801719463, -0.0594344186465, -0.0764885990783, 0.417005184422, 0.812723635446, 0.386110066821, -0.0673725547220, -0.0414649367818, 0.0163873364635],
    3: [-3.45997728362e-05, -7.09833031381e-05, 0.000466216960113, 0.00111751877089, -0.00257451768875, -0.00900797613666, 0.0158805448636, 0.0345550275731, -0.0823019271069, -0.0717998216193, 0.428483476378, 0.793777222626, 0.405176902410, -0.0611233900027, -0.0657719112819, 0.0234526961418, 0.00778259642733, -0.00379351286449],
}


def coiflet_system(h, N, centre):
    """Residuals of the coiflet equations at h and their Jacobian rows."""
    L = len(h)
    r, J = [], []
    for m in range(3 * N):
        r.append(sum(h[k] * h[k + 2 * m] for k in range(L - 2 * m)) - (1 if m == 0 else 0))
        J.append([(h[j + 2 * m] if j + 2 * m < L else 0) + (h[j - 2 * m] if j - 2 * m >= 0 else 0) for j in range(L)])
    r.append(sum(h) - sqrt(2))
    J.append([mpf(1)] * L)
    # The moment l = 0 follows from the others, but only quadratically:
    # (sum h)^2 + (sum (-1)^k h_k)^2 = 2 for an orthonormal h. Without it the
    # Jacobian is singular at the solution and the iteration slows to a rate
    # of 1/4 a step.
    for l in range(2 * N):
        row = [(-1) ** k * mpf(k) ** l for k in range(L)]
        r.append(sum(c * x for c, x in zip(row, h)))
        J.append(row)
    for l in range(1, 2 * N):
        row = [(mpf(k) - centre) ** l for k in range(L)]
        r.append(sum(c * x for c, x in zip(row, h)))
        J.append(row)
    return r, J


def coiflet(N):
    start = COIFLET_START[N] if N in COIFLET_START else pywt_wavelet(f"coif{N}").dec_lo
    h = [mpf(x) for x in start]
    centre = mpf(round(float(sum(k * x for k, x in enumerate(h)) / sum(h))))
    goal = mpf(10) ** -(mp.dps - 15)
    for _ in range(100):
        r, J = coiflet_system(h, N, centre)
        if max(abs(x) for x in r) < goal:
            break
        J = matrix(J)
        step = lu_solve(J.T * J, -(J.T * matrix(r)))
        h = [h[j] + step[j] for j in range(len(h))]
    worst = max(abs(x) for x in coiflet_system(h, N, centre)[0])
    if worst > goal:
        fail(f"coif{N}: Gauss-Newton did not converge ({mp.nstr(worst, 5)})")
    return h


def spline_pair_exact(Nr, Nd):
    """(decomposition, reconstruction) low-pass of bior Nr.Nd as fractions,
    each with sum 1."""
    K = (Nr + Nd) // 2
    y = [Fraction(-1, 4), Fraction(1, 2), Fraction(-1, 4)]  # (2 - z - 1/z)/4, times z
    # Q(y) in z, as a symmetric filter: z^(K-1) sum_k C(K-1+k, k) y^k.
    q = [Fraction(0)] * (2 * K - 1)
    power = [Fraction(1)]
    for k in range(K):
        c = math.comb(K - 1 + k, k)
        offset = (K - 1) - k
        for i, p in enumerate(power):
            q[offset + i] += c * p
        power = polymul(power, y)
    dec = polymul(binomial_filter(Nd, Fraction(1)), q)
    rec = binomial_filter(Nr, Fraction(1))
    return [x / sum(dec) for x in dec], [x / sum(rec) for x in rec]


def times_sqrt2(taps):
    return [sqrt(2) * mpf(x.numerator) / x.denominator for x in taps]


def spline_pair(Nr, Nd):
    dec, rec = spline_pair_exact(Nr, Nd)
    return times_sqrt2(dec), times_sqrt2(rec)


def split_filters(K, at_minus_one, to_dec, groups=None):
    """(1 + z)^at_minus_one and the zeros of Q(y) in the groups where to_dec
    says so make the analysis low-pass; (1 + z)^(2K - at_minus_one) and the
    other zeros the synthesis low-pass; both normalised to sum sqrt 2."""
    exact = groups is None
    if exact:
        groups = q_roots(K)
    one = mpf(1) if exact else 1 + 0j
    dec = binomial_filter(at_minus_one, one)
    rec = binomial_filter(2 * K - at_minus_one, one)
    for d, group in zip(to_dec, groups):
        for y in group:
            if d:
                dec = polymul(dec, y_factor(y))
            else:
                rec = polymul(rec, y_factor(y))
    if exact:
        return normalised(dec, sqrt(2)), normalised(rec, sqrt(2))
    return [[(x * math.sqrt(2) / sum(f)).real for x in f] for f in (dec, rec)]


CDF_SPLIT_K = {"4.4": 4, "5.5": 5, "6.8": 7}
_CDF_CHOICE = {}


def cdf_split(name):
    """bior 4.4, 5.5 or 6.8: the split of the zeros that matches pywt's taps
    (for 4.4 without pywt: the real zero and (1 + z)^4 to the synthesis)."""
    K = CDF_SPLIT_K[name]
    if name not in _CDF_CHOICE:
        groups = complex_groups(K)
        try:
            import pywt  # noqa: F401
            have_pywt = True
        except ImportError:
            have_pywt = False
        if name == "4.4" and not have_pywt:
            _CDF_CHOICE[name] = (4, tuple(len(g) == 2 for g in groups))
        else:
            w = pywt_wavelet(f"bior{name}")
            want = [strip_zeros(w.dec_lo), strip_zeros(w.rec_lo)]
            candidates = (((a, c), split_filters(K, a, c, groups))
                          for a in range(2 * K + 1) for c in itertools.product([True, False], repeat=len(groups)))
            _CDF_CHOICE[name] = select(f"bior{name}", candidates, want)
    a, choice = _CDF_CHOICE[name]
    return split_filters(K, a, choice)


def aligned(dec, rec):
    """(h first power, h, g first power, g) under the alignment rule."""
    h_first = -(len(dec) // 2)
    h_last = h_first + len(dec) - 1
    f_first = (-(h_first + h_last) - (len(rec) - 1)) // 2
    g = [(-1) ** (f_first + j + 1) * c for j, c in enumerate(rec)]
    return h_first, dec, f_first - 1, g


ORTHOGONAL = "orthogonal"
BIORTHOGONAL = "biorthogonal"
SOURCES = {
    "db": "Daubechies extremal phase: spectral factorization of Q(y), zeros inside the unit circle",
    "sym": "least-asymmetric spectral factorization of Q(y), selected by the published table",
    "coif": "coiflet: Gauss-Newton on orthonormality and vanishing moments, from published values",
    "bior": "Cohen-Daubechies-Feauveau biorthogonal spline pair",
    "bior4.4": "Cohen-Daubechies-Feauveau 9/7: zeros of Q(y) split between both filters",
    "bior5.5": "Cohen-Daubechies-Feauveau 9/11: zeros of Q(y) and at z = -1 split between both filters, "
               "the split selected by the published taps",
    "bior6.8": "Cohen-Daubechies-Feauveau 17/11: zeros of Q(y) split between both filters, "
               "the split selected by the published taps",
}
SWAPPED = ", analysis and synthesis exchanged"
BIOR_NAMES = [f"{Nr}.{Nd}" for Nr, Nds in ((1, (1, 3, 5)), (2, (2, 4, 6, 8)), (3, (1, 3, 5, 7, 9))) for Nd in Nds]
BIOR_NAMES += ["4.4", "5.5", "6.8"]


def bior(name):
    if name in CDF_SPLIT_K:
        return cdf_split(name)
    Nr, Nd = (int(x) for x in name.split("."))
    return spline_pair(Nr, Nd)


def orthogonal(dec):
    return dec, dec[::-1]


def catalogue():
    """(name, family, source, exact, build) in table order; build() gives
    the (analysis, synthesis) low-pass filters at the current precision."""
    out = [("haar", ORTHOGONAL, SOURCES["db"], False, lambda: orthogonal(daubechies(1)))]
    for N in range(2, 21):
        out.append((f"db{N}", ORTHOGONAL, SOURCES["db"], False, lambda N=N: orthogonal(daubechies(N))))
    for N in range(2, 21):
        out.append((f"sym{N}", ORTHOGONAL, SOURCES["sym"], False, lambda N=N: orthogonal(symlet(N))))
    for N in range(1, 6):
        out.append((f"coif{N}", ORTHOGONAL, SOURCES["coif"], False, lambda N=N: orthogonal(coiflet(N))))
    for name in BIOR_NAMES:
        source = SOURCES.get(f"bior{name}", SOURCES["bior"])
        out.append((f"bior{name}", BIORTHOGONAL, source, False, lambda name=name: bior(name)))
    for name in BIOR_NAMES:
        source = SOURCES.get(f"bior{name}", SOURCES["bior"]) + SWAPPED
        out.append((f"rbio{name}", BIORTHOGONAL, source, False, lambda name=name: bior(name)[::-1]))
    out.append(("cdf53", BIORTHOGONAL, SOURCES["bior"] + " 2.2, scaled to unit DC gain", True,
                lambda: spline_pair_exact(2, 2)))
    out.append(("cdf97", BIORTHOGONAL, SOURCES["bior4.4"] + ", scaled to unit DC gain", False,
                lambda: tuple([c / sqrt(2) for c in f] for f in cdf_split("4.4"))))
    return out


# ---------------------------------------------------------------- writing


def as_fraction(x):
    """The exact value of an mpf (or a Fraction) as a Fraction."""
    if isinstance(x, Fraction):
        return x
    sign, man, exp, _ = mpf(x)._mpf_  # x = (-1)^sign man 2^exp
    if man == 0:
        return Fraction(0)
    if sign:
        man = -man
    return Fraction(man * 2 ** exp) if exp >= 0 else Fraction(man, 2 ** -exp)


def floor_log10(q):
    """The e with 10^e <= q < 10^(e+1), for a Fraction q > 0."""
    e = len(str(q.numerator)) - len(str(q.denominator))
    while Fraction(10) ** e > q:
        e -= 1
    while Fraction(10) ** (e + 1) <= q:
        e += 1
    return e


def decimal_string(x, digits=DIGITS):
    """x correctly rounded to the given significant digits (ties to even),
    in plain decimal from 1e-4 up and as d.ddd...e-05 below."""
    q = as_fraction(x)
    if q == 0:
        return "0"
    sign = "-" if q < 0 else ""
    q = abs(q)
    e = floor_log10(q)
    n = round(q * Fraction(10) ** (digits - 1 - e))
    if n == 10 ** digits:
        n //= 10
        e += 1
    s = str(n)
    if e < -4:
        return f"{sign}{s[0]}.{s[1:]}e-{-e:02d}"
    if e < 0:
        return f"{sign}0.{'0' * (-e - 1)}{s}"
    return f"{sign}{s[:e + 1]}.{s[e + 1:]}" if e + 1 < len(s) else f"{sign}{s}{'0' * (e + 1 - len(s))}"


def exact_string(q):
    """A rational tap exactly: terminating decimal where there is one, p/q
    otherwise."""
    d = q.denominator
    twos = fives = 0
    while d % 2 == 0:
        d //= 2
        twos += 1
    while d % 5 == 0:
        d //= 5
        fives += 1
    if d != 1:
        return f"{q.numerator}/{q.denominator}"
    places = max(twos, fives)
    n = abs(q.numerator) * 10 ** places // q.denominator
    s = str(n).rjust(places + 1, "0")
    body = s if places == 0 else f"{s[:-places]}.{s[-places:]}"
    return ("-" if q < 0 else "") + body


def tap_strings(taps, exact):
    if exact:
        if not all(isinstance(x, Fraction) for x in taps):
            fail("an exact entry holds a tap that is not a fraction")
        return [exact_string(x) for x in taps]
    return [decimal_string(x) for x in taps]


def build(entries, dps):
    """name -> (h first, h strings, g first, g strings) at dps digits."""
    out = {}
    with mp.workdps(dps):
        for name, _, _, exact, make in entries:
            dec, rec = make()
            h_first, h, g_first, g = aligned(dec, rec)
            out[name] = (h_first, tap_strings(h, exact), g_first, tap_strings(g, exact))
    return out


def table_text(entries, built):
    lines = ["// Generated by scripts/gen_catalogue.py; do not edit by hand.",
             "// name, family, source, exact, first power of h, taps of h, first power of g, taps of g"]
    for name, family, source, exact, _ in entries:
        h_first, h, g_first, g = built[name]
        lines.append(f'{{"{name}", "{family}", "{source}", {"true" if exact else "false"},')
        lines.append(f" {h_first}, {{{', '.join(chr(34) + s + chr(34) for s in h)}}},")
        lines.append(f" {g_first}, {{{', '.join(chr(34) + s + chr(34) for s in g)}}}}},")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- checks


def laurent_mul(a, b):
    r = {}
    for p, x in a.items():
        for q, y in b.items():
            r[p + q] = r.get(p + q, 0) + x * y
    return r


def polyphase(first, taps):
    """(even, odd) parts: h(z) = h_e(z^2) + z^-1 h_o(z^2)."""
    even, odd = {}, {}
    for k, c in enumerate(taps):
        n = first + k
        if n % 2 == 0:
            even[n // 2] = c
        else:
            odd[(n + 1) // 2] = c
    return even, odd


def determinant(h_first, h, g_first, g):
    he, ho = polyphase(h_first, h)
    ge, go = polyphase(g_first, g)
    det = laurent_mul(he, go)
    for p, x in laurent_mul(ho, ge).items():
        det[p] = det.get(p, 0) - x
    return det


def pr_residue(name, det, exact):
    """Largest term of det other than the main one, relative to it."""
    main = max(det, key=lambda p: abs(det[p]))
    if main != 0:
        fail(f"{name}: the polyphase determinant's main term is at power {main}, not 0")
    rest = max((abs(x) for p, x in det.items() if p != main), default=Fraction(0))
    residue = rest / abs(det[main])
    if exact and residue != 0:
        fail(f"{name}: the exact pair is not exactly perfect-reconstruction")
    if mpf(residue.numerator) / residue.denominator > PR_TOLERANCE:
        fail(f"{name}: polyphase determinant residue {float(residue):.3g}")
    return residue


def orthonormality_residue(name, h):
    worst = Fraction(0)
    for m in range(len(h) // 2 + 1):
        s = sum(h[k] * h[k + 2 * m] for k in range(len(h) - 2 * m)) - (1 if m == 0 else 0)
        worst = max(worst, abs(s))
    total = sum(h)
    with mp.workdps(CHECK_DPS):
        sum_error = abs(mpf(total.numerator) / total.denominator - sqrt(2))
        worst_mp = mpf(worst.numerator) / worst.denominator
        if worst_mp > PR_TOLERANCE or sum_error > PR_TOLERANCE:
            fail(f"{name}: orthonormality residue {mp.nstr(worst_mp, 3)}, sum h - sqrt 2 = {mp.nstr(sum_error, 3)}")
        return max(worst_mp, sum_error)


def pywt_deviation(name, h_first, h, g_first, g, rec):
    """Largest deviation from pywt's four filters, or None if pywt has no
    such pair. rec is the synthesis low-pass (as floats)."""
    import pywt
    base, scale = name, 1.0
    if name == "cdf53":
        base, scale = "bior2.2", 1 / math.sqrt(2)
    elif name == "cdf97":
        base, scale = "bior4.4", 1 / math.sqrt(2)
    if base not in pywt.wavelist():
        return None
    w = pywt.Wavelet(base)
    mine_lo = {"dec_lo": h, "rec_lo": rec}
    mine_hi = {"dec_hi": g, "rec_hi": [(-1) ** k * x for k, x in enumerate(h)]}
    worst = 0.0
    for key, mine in mine_lo.items():
        worst = max(worst, distance(mine, [x * scale for x in strip_zeros(getattr(w, key))]))
    for key, mine in mine_hi.items():
        theirs = [x * scale for x in strip_zeros(getattr(w, key))]
        worst = max(worst, min(distance(mine, theirs), distance(mine, [-x for x in theirs])))
    if worst > PYWT_TOLERANCE:
        fail(f"{name}: differs from pywt's {base} by {worst:.3g}")
    return worst


def old_table():
    """name -> (h first, h doubles, g first, g doubles) of the table as it stands, in order."""
    with open(OLD_TABLE) as f:
        text = f.read()
    # Entries as this script writes them (60-digit strings, an exact flag);
    # a table of doubles without the flag reads too.
    found = re.findall(r'\{"([^"]+)", "[^"]*", "[^"]*",\s*(?:(?:true|false),\s*)?(-?\d+), \{([^}]*)\},'
                       r'\s*(-?\d+), \{([^}]*)\}\}', text)
    if not found:
        fail(f"no entry read from {OLD_TABLE}")

    def doubles(taps):
        return [float(x.strip().strip('"')) for x in taps.split(",")]

    return [(n, int(hf), doubles(h), int(gf), doubles(g)) for n, hf, h, gf, g in found]


def family_of(name):
    return re.match(r"[a-z]+", name).group(0)


def check(entries, built, other):
    """Every check on the strings built at WORK_DPS (other: at CHECK_DPS);
    returns the report lines."""
    for name in built:
        if built[name] != other[name]:
            for side, a, b in ((1, built[name][1], other[name][1]), (3, built[name][3], other[name][3])):
                for k, (x, y) in enumerate(zip(a, b)):
                    if x != y:
                        fail(f"{name}: tap {k} of {'hg'[side // 2]} differs between {WORK_DPS} and "
                             f"{CHECK_DPS} digits: {x} / {y}")
            fail(f"{name}: first powers differ between {WORK_DPS} and {CHECK_DPS} digits")

    stats = {}
    for name, family, _, exact, _ in entries:
        h_first, hs, g_first, gs = built[name]
        h = [Fraction(s) for s in hs]
        g = [Fraction(s) for s in gs]
        fam = stats.setdefault(family_of(name), {"pr": 0, "orth": None, "pywt": None, "n": 0})
        fam["n"] += 1
        fam["pr"] = max(fam["pr"], pr_residue(name, determinant(h_first, h, g_first, g), exact))
        if family == ORTHOGONAL:
            fam["orth"] = max(fam["orth"] or 0, orthonormality_residue(name, h))
        f_first = g_first + 1
        rec = [float((-1) ** (f_first + j + 1) * c) for j, c in enumerate(g)]
        dev = pywt_deviation(name, h_first, [float(x) for x in h], g_first, [float(x) for x in g], rec)
        if dev is not None:
            fam["pywt"] = max(fam["pywt"] or 0, dev)

    names = [e[0] for e in entries]
    old = old_table()
    if [n for n in names if n in {o[0] for o in old}] != [o[0] for o in old]:
        fail("the pairs of the table as it stands are not all kept in their order")
    moved = []
    for name, h_first, h, g_first, g in old:
        nh_first, nh, ng_first, ng = built[name]
        if (nh_first, len(nh), ng_first, len(ng)) != (h_first, len(h), g_first, len(g)):
            fail(f"{name}: alignment or length differs from the table as it stands")
        for side, new, was in (("h", nh, h), ("g", ng, g)):
            for k, (s, d) in enumerate(zip(new, was)):
                if float(Fraction(s)) != d or float(s) != d:
                    moved.append(f"{name} {side}[{k}]: old {d!r}, 60 digits {s} -> {float(s)!r}")
    if moved:
        fail("doubles of the table as it stands are not the rounded 60-digit values:\n  " + "\n  ".join(moved))

    report = [f"{'family':7} {'pairs':>5} {'PR residue':>11} {'orthonorm.':>11} {'vs pywt':>9}"]
    for fam, s in stats.items():
        orth = "-" if s["orth"] is None else mp.nstr(s["orth"], 3)
        dev = "-" if s["pywt"] is None else f"{s['pywt']:.3g}"
        report.append(f"{fam:7} {s['n']:5} {float(s['pr']):11.3g} {orth:>11} {dev:>9}")
    report.append(f"all {sum(len(o[2]) + len(o[4]) for o in old)} doubles of the {len(old)} pairs of "
                  f"the table as it stands reproduced")
    return report


# ---------------------------------------------------------------- main


def c_double(x):
    return repr(float(x))


def print_pair(name):
    if name.startswith("db") and name[2:].isdigit() and int(name[2:]) >= 1:
        found = [(name, ORTHOGONAL, SOURCES["db"], False, lambda: orthogonal(daubechies(int(name[2:]))))]
    else:
        found = [e for e in catalogue() if e[0] == name]
    if not found:
        raise SystemExit(f"unknown pair {name}")
    _, _, source, _, make = found[0]
    h_first, h, g_first, g = aligned(*make())
    print(f"# {name}: {source}")
    print(f"h: {', '.join(c_double(c) for c in h)} @ {h_first}")
    print(f"g: {', '.join(c_double(c) for c in g)} @ {g_first}")


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--pair":
        print_pair(args[1])
        return
    out = NEW_TABLE
    if len(args) == 2 and args[0] in ("-o", "--output"):
        out = args[1]
    elif args:
        raise SystemExit(__doc__)
    global WRITING_TABLE
    WRITING_TABLE = True
    pywt_wavelet("haar")
    start = time.time()
    entries = catalogue()
    built = build(entries, WORK_DPS)
    other = build(entries, CHECK_DPS)
    report = check(entries, built, other)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out + ".tmp", "w") as f:
        f.write(table_text(entries, built))
    os.replace(out + ".tmp", out)
    report.append(f"{len(entries)} pairs written to {out} in {time.time() - start:.1f} s")
    sys.stderr.write("\n".join(report) + "\n")


if __name__ == "__main__":
    main()
