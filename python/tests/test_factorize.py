"""The factorization stream: every factorization multiplies back, the same as
the program's JSON lines, streamed from a search that stops when dropped."""

import json
import os
import subprocess
from fractions import Fraction

import pytest

import morvaxin
from conftest import mat_mul, poly, polyphase, predict, update

# How far the search may run ahead of the reader: four batches of 64 queued,
# the one being read and the one being filled.
AHEAD = 64 * (4 + 2)


def threads_of_this_process():
    return len(os.listdir("/proc/self/task"))


def test_every_cdf53_factorization_multiplies_back_exactly():
    p = morvaxin.pair("cdf53")
    m = polyphase(p.h_terms, p.g_terms)
    found = list(morvaxin.factorize(p))
    assert [f.number for f in found] == list(range(1, 21))
    for f in found:
        product = [[poly(e.first, e.coefficients_exact) for e in row] for row in f.remaining]
        for s in f.steps:
            step = poly(s.first, s.coefficients_exact)
            product = mat_mul(product, update(step) if s.kind == "update" else predict(step))
        assert product == m, f.number
        assert f.bound == 0


def jsonl_terms(poly_value):
    """A Polynomial as the JSON lines write a matrix entry: [[power, coefficient], ...], zeros left out."""
    out = []
    for k, (v, t) in enumerate(zip(poly_value.coefficients, poly_value.texts)):
        if v == 0 and t in ("", "0"):
            continue
        out.append([poly_value.first + k, t if t else float(v)])
    return out


# The reports name a step by the shape of its matrix.
REPORT_KIND = {"update": "upper", "predict": "lower"}


def as_program_writes(f, numerics):
    d = {"number": f.number,
         "remaining": [[jsonl_terms(e) for e in row] for row in f.remaining],
         "steps": [{"kind": REPORT_KIND[s.kind], "first": s.first,
                    "taps": [t if t else float(v) for v, t in zip(s.coefficients, s.texts)]} for s in f.steps]}
    if numerics != "legacy":
        d["bound"] = f.bound
    return d


@pytest.mark.parametrize("name, numerics, limit", [
    ("cdf53", "auto", None), ("db4", "auto", 300), ("db4", "legacy", None), ("sym4", "certified", 100)])
def test_the_stream_is_the_programs_json_lines(factor_program, name, numerics, limit):
    args = [factor_program, name, "--format", "jsonl", "--numerics", numerics, "-q"]
    if limit is not None:
        args += ["--limit", str(limit)]
    run = subprocess.run(args, capture_output=True, text=True)
    assert run.returncode in (0, 3), run.stderr
    expected = [json.loads(line) for line in run.stdout.splitlines()]
    it = morvaxin.factorize(name, numerics=numerics, limit=limit)
    got = [as_program_writes(f, it.numerics) for f in it]
    assert got == expected
    assert it.result["written"] == len(expected)
    assert it.result["complete"] == (run.returncode == 0)


def test_limit_and_max_steps():
    it = morvaxin.factorize("db4", limit=7)
    assert len(list(it)) == 7
    assert it.result["complete"] is False and it.result["written"] == 7
    whole = list(morvaxin.factorize("db4"))
    short = list(morvaxin.factorize("db4", max_steps=2))
    assert short and all(len(f.steps) <= 2 for f in short)
    assert len(short) < len(whole)
    # Certified steps have no exact form; exact ones are Fractions.
    assert all(s.coefficients_exact is None for f in whole for s in f.steps)
    f = next(iter(morvaxin.factorize("cdf53", max_steps=1, limit=3)))
    assert all(isinstance(c, Fraction) for s in f.steps for c in s.coefficients_exact)


def test_a_stream_runs_ahead_only_as_far_as_its_queue_and_stops_when_closed():
    # db10 has 869157 factorizations; five are read, then the stream is closed.
    it = morvaxin.factorize("db10")
    first = [next(it) for _ in range(5)]
    assert [f.number for f in first] == [1, 2, 3, 4, 5]
    assert it.produced <= 5 + AHEAD
    it.close()
    assert not it.running
    assert it.result["complete"] is False
    assert it.result["written"] <= 5 + AHEAD
    with pytest.raises(StopIteration):
        next(it)


def test_a_dropped_stream_ends_its_search():
    before = threads_of_this_process()
    it = morvaxin.factorize("db10")
    taken = [f.number for _, f in zip(range(5), it)]
    assert taken == [1, 2, 3, 4, 5]
    assert threads_of_this_process() == before + 1
    del it  # joins the search thread
    assert threads_of_this_process() == before
    with morvaxin.factorize("db10") as it:
        next(it)
    assert not it.running


def test_bad_options_raise_value_error():
    for kwargs in (dict(numerics="float"), dict(max_steps=-1), dict(limit=-2), dict(precision=10)):
        with pytest.raises(ValueError):
            morvaxin.factorize("cdf53", **kwargs)


def test_typed_digits_are_exact_in_certified_arithmetic():
    # A typed pair is the rationals it spells: certified arithmetic finds
    # every factorization exact arithmetic finds, and says its list holds
    # for the values as given; a named pair of irrational filters is held to
    # 60 digits, within which its list is complete.
    p = morvaxin.pair(h="-8:-0.27,-6:3.78,-5:0.15,-4:6.3,-3:-2.1,-1:-3.5,0:5.1,2:4.2,3:-3,4:7",
                      g="-12:1.62,-10:-3.78,-9:-0.9,-8:-6.3,-7:2.1,-5:3.5,-4:-3.6,-2:-4.2,-1:3,0:-7")
    it = morvaxin.factorize(p, numerics="certified")
    assert sum(1 for _ in it) == 9281
    assert it.result["complete_for"] == "the values as given"
    named = morvaxin.factorize("db3")
    assert sum(1 for _ in named) > 0
    assert named.result["complete_for"] == "the pair within its uncertainty"


def test_digits_whose_low_half_rounds_up_are_written():
    # A pair whose check writes coefficients with 17 to 31 digits where those
    # below the first 16 round up to 10^16 in a double: the writer once
    # overran its buffer there and the interpreter ended by SIGSEGV.
    p = morvaxin.pair(h="-1:7.266105376983706e-06,0:1.0,1:-4.637792607180807,2:1.5532813926719506e-07,"
                        "3:-7.204901424104379e-07,4:-5.218833983306292,5:24.203940161368728,"
                        "6:2.3613845069781243e-12,8:-7.932767700841441e-05",
                      g="-1:1.0,2:0.02137708321148442,3:-0.09915767870538737,4:-718245.7331353496,"
                        "5:3331074.751274283,6:3.2498627317711415e-07,8:-10.917496085274886",
                      check=False)
    it = morvaxin.factorize(p, numerics="certified", input_tol=1e-15, max_steps=8)
    found = list(it)
    assert len(found) == it.result["written"] > 0
    assert any(len(t) > 20 for f in found for s in f.steps for t in s.texts)
