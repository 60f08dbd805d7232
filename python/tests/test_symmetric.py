"""Symmetric boundaries against symmetric extension and filtering, for every
named pair with symmetric filters: a scheme whose steps keep the symmetry
gives the symmetric-extension transform exactly; one whose steps do not
(the best delay-free schemes of bior3.x and rbio3.x) differs only in the
ceil(L/4) samples at each end of each band, L the longer filter's length,
and still inverts exactly."""

import math

import numpy as np
import pytest

import morvaxin


def extension_filter(taps, first, x, whole, count):
    n = len(x)
    period = 2 * n - 2 if whole else 2 * n

    def at(i):
        r = i % period
        if r >= n:
            r = period - r if whole else period - 1 - r
        return x[r]

    return np.array([sum(t * at(2 * i - (first + k)) for k, t in enumerate(taps)) for i in range(count)])


def symmetric_pairs():
    out = []
    for e in morvaxin.catalogue():
        p = morvaxin.pair(e["name"])
        if np.allclose(p.h, p.h[::-1], atol=1e-12) and len(p.g) > 1 and \
                (np.allclose(p.g, p.g[::-1], atol=1e-12) or np.allclose(p.g, -p.g[::-1], atol=1e-12)):
            out.append(e["name"])
    return out


@pytest.mark.parametrize("name", symmetric_pairs())
def test_symmetric_boundaries_are_the_extension_transform_up_to_the_documented_ends(name):
    try:
        s = morvaxin.scheme(name, delay_free=True)
    except morvaxin.Error:
        pytest.skip(f"{name} has no delay-free scheme")
    f = s.filters()
    (hf, h), (gf, g) = f["h"], f["g"]
    whole = len(h) % 2 == 1
    ends = 0 if s.measures["symmetric"] else math.ceil(max(len(h), len(g)) / 4)
    for n in (40, 41):
        x = np.random.default_rng(n).standard_normal(n)
        c = s.forward(x, boundary="symmetric").data
        ne = (n + 1) // 2
        for band, want in ((c[:ne], extension_filter(h, hf, x, whole, ne)), (c[ne:], extension_filter(g, gf, x, whole, n // 2))):
            inner = slice(ends, len(band) - ends)
            np.testing.assert_allclose(band[inner], want[inner], rtol=0, atol=1e-9, err_msg=name)
        np.testing.assert_allclose(s.inverse(c, boundary="symmetric"), x, rtol=0, atol=1e-9)
    if name in ("bior3.1", "bior3.3", "rbio3.3"):
        assert ends > 0  # the pairs whose band ends are documented to differ
