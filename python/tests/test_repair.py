"""Typed pairs that are perfect-reconstruction only within their floats:
PyWavelets' taps, passed as a user passes them, are repaired to the nearest
exactly perfect-reconstruction pair and factor as the named pairs."""

import numpy as np
import pytest

import morvaxin
from pywt_taps import PYWT_TAPS


def typed(name, **kwargs):
    h_first, h, g_first, g = PYWT_TAPS[name]
    return morvaxin.pair(h=h, g=g, h_first=h_first, g_first=g_first, **kwargs)


@pytest.mark.parametrize("name", sorted(PYWT_TAPS))
def test_pywt_pair_factors_as_the_named_pair(name):
    p = typed(name)
    got, named = morvaxin.count(p, threads=2), morvaxin.count(name, threads=2)
    assert got["total"] == named["total"] and got["by_steps"] == named["by_steps"]
    assert got["complete"] and got["not_written"] == 0 and got["undecided"] == 0
    if p.repaired:
        r = p.repair
        assert 0 < r["defect"] < 1e-11 and 0 <= r["relative_change"] < 1e-11 and 0 < r["bound"] < 1e-100
        assert [t for t in r["typed_h"]] == [(p.h_first + k, repr(x)) for k, x in enumerate(PYWT_TAPS[name][1])]
        assert p.numerics == "certified" and p.rounded
        # The held taps are decimals of up to 60 digits within the change of the floats.
        assert max(len(text.lstrip("-").split("e")[0]) for _, text in p.h_terms) >= 60
        np.testing.assert_allclose(p.h, PYWT_TAPS[name][1], rtol=0, atol=r["largest_change"] * 2 + 1e-300)
    else:
        assert p.repair is None
    assert name in [p.recognised["name"]] + p.recognised["also"]


def test_numpy_arrays_and_floats_give_the_same_repair():
    h_first, h, g_first, g = PYWT_TAPS["bior4.4"]
    a = morvaxin.pair(h=np.array(h), g=np.array(g), h_first=h_first, g_first=g_first)
    b = typed("bior4.4")
    assert a.repaired and a.h_terms == b.h_terms and a.g_terms == b.g_terms
    assert a.repair["structure"] == "h symmetric, g symmetric"
    best = morvaxin.scheme(a)
    assert len(best.steps) == 4 and best.measures["symmetric"]


def test_repair_can_be_refused_and_bounded():
    with pytest.raises(ValueError, match=r"off a single term by 2\.3e-13 .*repair=True factors the nearest pair"):
        typed("bior4.4", repair=False)
    with pytest.raises(ValueError, match=r"more than the repair tolerance 1e-14"):
        typed("bior4.4", repair_tol=1e-14)
    with pytest.raises(ValueError, match=r"cannot be repaired: .*changes a tap by 3\.8e-13"):
        typed("bior4.4", repair_tol=3e-13)
    with pytest.raises(ValueError, match="repair_tol"):
        typed("bior4.4", repair_tol=0)
    # check=False uses the typed floats as they are.
    assert not typed("bior4.4", check=False).repaired


def test_exact_pairs_are_not_repaired():
    p = morvaxin.pair(h=["-1/8", "1/4", "3/4", "1/4", "-1/8"], g=["1/4", "-1/2", "1/4"], h_first=-2, g_first=-2)
    assert not p.repaired and p.repair is None and p.numerics == "exact"
    assert not morvaxin.pair("db4").repaired and morvaxin.pair("db4").recognised is None


def test_count_matches_factorize():
    p = typed("db3")
    c = morvaxin.count(p)
    assert c["total"] == sum(1 for _ in morvaxin.factorize(p)) == sum(c["by_steps"].values())
    assert morvaxin.count("db4", max_steps=2)["by_steps"] == {0: 1, 1: 4, 2: 12}


def test_a_repaired_pair_pickles_as_typed_and_repairs_again():
    import pickle
    p = typed("bior4.4", repair_tol=1e-9)
    q = pickle.loads(pickle.dumps(p))
    assert q.repaired and q.h_terms == p.h_terms and q.g_terms == p.g_terms
    assert q.repair == p.repair
    assert morvaxin.count(q)["total"] == 200
    plain = morvaxin.pair(h=[1, 1], g=[-1, 1])
    r = pickle.loads(pickle.dumps(plain))
    assert not r.repaired and r.h_terms == plain.h_terms
