"""Schemes quantized to dyadic coefficients: Scheme.quantize against the
program's JSON, exact fractions multiplied out independently, and the
integer transform restored bit for bit."""

import json
import shutil
import subprocess
from fractions import Fraction

import numpy as np
import pytest

import morvaxin
from conftest import mat_mul, poly, predict, update


def filters_of(q):
    """The analysis filters of q multiplied out in exact fractions: {power: Fraction}."""
    m = [[{0: Fraction(1)}, {}], [{}, {0: Fraction(1)}]]
    for step in q.steps:
        p = poly(step["first"], step["taps"])
        m = mat_mul(predict(p) if step["kind"] == "predict" else update(p), m)
    a, b = q.delays
    m = mat_mul([[{a: Fraction(q.k1_text)}, {}], [{}, {b: Fraction(q.k2_text)}]], m)

    def interleave(even, odd):
        out = {2 * k: c for k, c in even.items() if c != 0}
        out.update({2 * k - 1: c for k, c in odd.items() if c != 0})
        return out

    return interleave(m[0][0], m[0][1]), interleave(m[1][0], m[1][1])


def as_dict(taps):
    first, values = taps
    return {first + k: c for k, c in enumerate(values) if c != 0}


def test_five_three_is_itself():
    q = morvaxin.scheme("cdf53").quantize(bits=4)
    assert [s["taps"] for s in q.steps] == [[Fraction(-1, 2)] * 2, [Fraction(1, 4)] * 2]
    assert [s["texts"] for s in q.steps] == [["-1/2", "-1/2"], ["1/4", "1/4"]]
    m = q.measures
    assert (m["moments"], m["pair_moments"], m["tap_deviation"], m["adders"], m["shifts"]) == (2, 2, 0, 5, 2)
    assert q.registers["samples"]["bits"] == 10


def test_nine_seven_measures_and_filters():
    s = morvaxin.scheme("cdf97")
    last = 1.0
    for bits in (8, 10, 12, 14):
        q = s.quantize(bits=bits)
        h, g = filters_of(q)
        assert as_dict(q.h) == h and as_dict(q.g) == g
        for step in q.steps:
            for tap in step["taps"]:
                assert (tap * 2 ** bits).denominator == 1
        assert q.measures["tap_deviation"] < last
        last = q.measures["tap_deviation"]


def test_the_dict_is_the_programs(factor_program):
    q = morvaxin.scheme("cdf97").quantize(bits=12, input_bits=16)
    run = subprocess.run([factor_program, "cdf97", "--format", "jsonl", "--dyadic", "12", "--input-bits", "16",
                          "--best", "1", "-q"], capture_output=True, text=True, check=True)
    assert json.loads(run.stdout.splitlines()[0])["dyadic"] == q.to_dict()


def test_integer_transform_round_trip():
    rng = np.random.default_rng(22)
    q = morvaxin.scheme("cdf97").quantize(bits=10)
    for maxval in (255, 65535):
        image = rng.integers(0, maxval + 1, size=(41, 36))
        c = q.forward(image, levels=3)
        assert c.dtype == np.int64
        np.testing.assert_array_equal(q.inverse(c, levels=3), image)


def test_refusals_and_pictures():
    s = morvaxin.scheme("cdf97")
    with pytest.raises(ValueError, match="out of range"):
        s.quantize(bits=31)
    with pytest.raises(ValueError, match="rounding"):
        s.quantize(bits=8, rounding="up")
    q = s.quantize(bits=8, csd_digits=2)
    assert all(len(t.replace(" - ", " + ").split(" + ")) <= 2 for step in q.steps for t in step["csd"])
    svg = q.response_svg("cdf97, 8 bits")
    assert svg.startswith("<svg") and svg.count("<polyline") == 4
    assert "/2^" in q.ladder_svg()
    source = q.c_source("cdf97_8")
    assert "double" not in source and "cdf97_8_forward_2d" in source


@pytest.mark.skipif(shutil.which("cc") is None, reason="no C compiler")
def test_c_source_compiles(tmp_path):
    q = morvaxin.scheme("db4").quantize(bits=10)
    (tmp_path / "db4.c").write_text(q.c_source("db4"))
    subprocess.run(["cc", "-std=c99", "-Wall", "-Werror", "-c", str(tmp_path / "db4.c"), "-o", str(tmp_path / "db4.o")],
                   check=True)
