"""Schemes: the 5/3 scheme exactly, every scheme multiplied back, and each
scheme's dict against the program's JSON lines."""

import json
import subprocess
from fractions import Fraction

import numpy as np
import pytest

import morvaxin
from conftest import SANITIZED, mat_mul, poly, polyphase, predict, update


def product_of(s):
    """diag(K1 z^a, K2 z^b) S_m ... S_1 in exact fractions."""
    m = [[{0: Fraction(1)}, {}], [{}, {0: Fraction(1)}]]
    for step in s.steps:
        p = poly(step.first, step.coefficients_exact)
        m = mat_mul(predict(p) if step.kind == "predict" else update(p), m)
    scale = [[{s.low_delay: s.k1_exact}, {}], [{}, {s.high_delay: s.k2_exact}]]
    return mat_mul(scale, m)


def test_the_five_three_scheme_exactly():
    p = morvaxin.pair("cdf53")
    found = morvaxin.schemes(p, best=None)
    assert len(found) == 11 and found.result["distinct"] == 11
    s = found[0]
    assert s.rank == 1 and s.complete and s.numerics == "exact"
    assert [st.kind for st in s.steps] == ["predict", "update"]
    assert s.steps[0].first == -1 and s.steps[0].coefficients_exact == (Fraction(-1, 2), Fraction(-1, 2))
    assert s.steps[1].first == 0 and s.steps[1].coefficients_exact == (Fraction(1, 4), Fraction(1, 4))
    np.testing.assert_array_equal(s.steps[0].coefficients, [-0.5, -0.5])
    assert s.steps[0].coefficients.dtype == np.float64
    assert (s.k1, s.k2) == (1.0, -0.5)
    assert (s.k1_exact, s.k2_exact) == (Fraction(1), Fraction(-1, 2))
    assert s.delays == (0, 0)
    assert s.measures["symmetric"] and s.measures["steps"] == 2 and s.measures["taps"] == 5
    assert s.measures["noise"] == 1.375 and s.measures["growth"] == 1
    # Every scheme of the pair multiplies back to its polyphase matrix exactly.
    m = polyphase(p.h_terms, p.g_terms)
    for t in found:
        assert product_of(t) == m, t.rank


def test_schemes_multiply_out_to_the_pair():
    for name in ("cdf97", "db4", "sym4", "haar", "coif1"):
        p = morvaxin.pair(name)
        s = morvaxin.scheme(p)
        f = s.filters()
        for (first, taps), want, want_first in ((f["h"], p.h, p.h_first), (f["g"], p.g, p.g_first)):
            nz = np.flatnonzero(np.abs(taps) > 1e-13)
            assert first + nz[0] == want_first
            np.testing.assert_allclose(taps[nz[0]:nz[-1] + 1], want, atol=1e-12)


@pytest.mark.parametrize("name, options", [
    ("cdf53", []), ("CDF42", []), ("db4", []), ("db2", ["--numerics", "legacy"]),
    ("cdf97", ["--best", "3"]), ("db6", ["--best", "5", "--sort", "condition,steps"]),
    ("db4", ["--complete-only", "--sort", "noise"]), ("sym4", ["--best", "4", "--no-prune"]),
])
def test_to_dict_is_the_programs_json_line(factor_program, name, options):
    run = subprocess.run([factor_program, name, "--format", "jsonl", "--schemes", "-q"] + options,
                         capture_output=True, text=True, check=True)
    expected = [json.loads(line) for line in run.stdout.splitlines()]
    kwargs = {}
    it = iter(options)
    for flag in it:
        if flag == "--numerics":
            kwargs["numerics"] = next(it)
        elif flag == "--best":
            kwargs["best"] = int(next(it))
        elif flag == "--sort":
            kwargs["sort"] = next(it).split(",")
        elif flag == "--complete-only":
            kwargs["complete_only"] = True
        elif flag == "--no-prune":
            kwargs["prune"] = False
    got = morvaxin.schemes(name, **kwargs)
    assert [s.to_dict() for s in got] == expected
    # What the dicts say is JSON as it is.
    assert json.loads(json.dumps([s.to_dict() for s in got])) == expected


def test_incomplete_schemes_have_their_remaining_matrix():
    found = morvaxin.schemes("db4", best=None)
    incomplete = [s for s in found if not s.complete]
    assert incomplete and all(not s.complete for s in found[len(found) - len(incomplete):])
    s = incomplete[0]
    assert s.k1 is None and s.k2 is None and s.k1_exact is None
    assert len(s.remaining) == 2 and len(s.remaining[0]) == 2
    assert s.measures["condition"] == float("inf")
    assert s.to_dict()["measures"]["condition"] is None
    with pytest.raises(ValueError, match="incomplete"):
        s.forward(np.zeros(8))


def test_best_and_pruning_name_sources_by_path():
    name = "db4" if SANITIZED else "db6"
    full = morvaxin.schemes(name, best=None)
    best = morvaxin.schemes(name, best=5)
    assert best.result["pruning"]
    assert [s.to_dict()["steps"] for s in best] == [s.to_dict()["steps"] for s in full[:5]]
    assert all(number == 0 and path for s in best for number, path in s.sources)
    assert all(isinstance(f, int) for f in full[0].from_)
    chosen = morvaxin.scheme(name, rank=2)
    assert chosen.to_dict()["steps"] == morvaxin.schemes(name, complete_only=True)[1].to_dict()["steps"]


def test_bad_scheme_options_raise_value_error():
    for kwargs in (dict(sort="speed"), dict(sort="steps,steps"), dict(best=0), dict(threads=0),
                   dict(numerics="float")):
        with pytest.raises(ValueError):
            morvaxin.schemes("cdf53", **kwargs)
    with pytest.raises(ValueError, match="complete scheme"):
        morvaxin.scheme("cdf53", rank=1000)
    assert morvaxin.default_order()[0] == "symmetric"
