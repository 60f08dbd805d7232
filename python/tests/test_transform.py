"""Transforms: the forward transform is filtering with h and g computed here
in NumPy, round trips are exact, 2-D and several levels are what their
layouts say, and the numbers are those of morvaxin-transform."""

import json
import subprocess

import numpy as np
import pytest

import morvaxin

PAIRS = ["cdf53", "cdf97", "db4", "haar", "sym4", "coif1", "bior2.2", "CDF42"]


@pytest.fixture(scope="module")
def best():
    return {name: morvaxin.scheme(name) for name in PAIRS}


def filtered(taps, first, x):
    """out[n] = sum_p taps_p x[(2n - p) mod N]: filtering, every second sample kept."""
    n = len(x)
    out = np.zeros(n // 2)
    for k, c in enumerate(taps):
        p = first + k
        out += c * x[(2 * np.arange(n // 2) - p) % n]
    return out


@pytest.mark.parametrize("name", PAIRS)
@pytest.mark.parametrize("n", [8, 32, 50])
def test_forward_is_filtering_with_h_and_g(best, name, n):
    p = morvaxin.pair(name)
    rng = np.random.default_rng(n)
    x = rng.standard_normal(n)
    c = best[name].forward(x, boundary="periodic")
    assert c.dtype == np.float64 and c.shape == x.shape
    np.testing.assert_allclose(c[: n // 2], filtered(p.h, p.h_first, x), rtol=0, atol=1e-12)
    np.testing.assert_allclose(c[n // 2:], filtered(p.g, p.g_first, x), rtol=0, atol=1e-12)


def boundaries(scheme):
    # Delays need periodic boundaries.
    return ["periodic"] if any(scheme.delays) else ["periodic", "symmetric"]


@pytest.mark.parametrize("name", PAIRS)
def test_round_trips(best, name):
    s = best[name]
    rng = np.random.default_rng(7)
    for boundary in boundaries(s):
        for shape, levels in [((64,), 3), ((37,), 2), ((2,), 1), ((16, 24), 2), ((13, 9), 1), ((33, 40), 3)]:
            x = rng.standard_normal(shape) * 100
            c = s.forward(x, levels=levels, boundary=boundary)
            back = s.inverse(c, levels=levels, boundary=boundary)
            assert back.dtype == np.float64 and back.shape == x.shape
            np.testing.assert_allclose(back, x, rtol=0, atol=1e-12 * 100)
            xi = rng.integers(-1000, 1000, size=shape)
            for scaling in ("omit", "lift"):
                ci = s.forward(xi, levels=levels, boundary=boundary, integer=True, scaling=scaling)
                assert ci.dtype == np.int64
                bi = s.inverse(ci, levels=levels, boundary=boundary, integer=True, scaling=scaling)
                assert bi.dtype == np.int64
                np.testing.assert_array_equal(bi, xi)


@pytest.mark.parametrize("name", ["cdf53", "cdf97", "db4"])
def test_levels_and_two_dimensions_follow_their_layouts(best, name):
    s = best[name]
    rng = np.random.default_rng(3)
    boundary = boundaries(s)[-1]
    # 1-D: [low_2, high_2, high_1], level 2 on the low band of level 1.
    x = rng.standard_normal(45)
    one = s.forward(x, boundary=boundary)
    low = (45 + 1) // 2
    two = s.forward(x, levels=2, boundary=boundary)
    np.testing.assert_array_equal(two, np.concatenate([s.forward(one[:low], boundary=boundary), one[low:]]))
    # 2-D: rows, then columns, then the same on the LL band.
    img = rng.standard_normal((22, 17))
    rows = np.array([s.forward(r, boundary=boundary) for r in img])
    level1 = np.array([s.forward(col, boundary=boundary) for col in rows.T]).T
    np.testing.assert_allclose(s.forward(img, boundary=boundary), level1, rtol=0, atol=1e-13)
    ll = level1[:11, :9]
    rows = np.array([s.forward(r, boundary=boundary) for r in ll])
    level2 = level1.copy()
    level2[:11, :9] = np.array([s.forward(col, boundary=boundary) for col in rows.T]).T
    np.testing.assert_allclose(s.forward(img, levels=2, boundary=boundary), level2, rtol=0, atol=1e-13)


def test_five_three_by_hand(best):
    s = best["cdf53"]
    x = np.arange(1, 9)
    np.testing.assert_array_equal(s.forward(x, boundary="periodic"), [2, 3, 5, 8, 0, 0, 0, -2])
    np.testing.assert_array_equal(s.forward(x, boundary="periodic", integer=True), [2, 3, 5, 8, 0, 0, 0, 4])


def run_program(program, scheme, args, data, tmp_path):
    (tmp_path / "s.json").write_text(json.dumps(scheme.to_dict()))
    (tmp_path / "in.txt").write_text(data)
    subprocess.run([program, "--scheme-file", str(tmp_path / "s.json"), "-i", str(tmp_path / "in.txt"),
                    "-o", str(tmp_path / "out.txt")] + args, check=True, capture_output=True)
    return np.array([[float(v) for v in line.split()] for line in (tmp_path / "out.txt").read_text().splitlines()
                     if line.strip()])


@pytest.mark.parametrize("name", ["cdf97", "db4"])
def test_the_same_numbers_as_the_program(transform_program, best, name, tmp_path):
    s = best[name]
    boundary = boundaries(s)[-1]
    rng = np.random.default_rng(11)
    x = rng.standard_normal(40)
    text = "\n".join(repr(float(v)) for v in x)
    for direction in ("--forward", "--inverse"):
        got = (s.forward if direction == "--forward" else s.inverse)(x, levels=2, boundary=boundary)
        want = run_program(transform_program, s, [direction, "--levels", "2", "--boundary", boundary], text, tmp_path)
        np.testing.assert_array_equal(got, want.ravel())
    img = rng.integers(0, 256, size=(12, 20))
    text = "\n".join(" ".join(str(v) for v in row) for row in img)
    got = s.forward(img, levels=2, boundary=boundary, integer=True)
    want = run_program(transform_program, s, ["--forward", "--integer", "--image", "--levels", "2", "--boundary",
                                              boundary], text, tmp_path)
    np.testing.assert_array_equal(got, want)
    got = s.forward(img.astype(np.uint8), boundary=boundary)
    want = run_program(transform_program, s, ["--forward", "--image", "--boundary", boundary], text, tmp_path)
    np.testing.assert_array_equal(got, want)


def test_refusals_raise_value_error(best):
    s = best["cdf53"]
    for call in (
        lambda: s.forward(np.zeros(8), boundary="circular"),
        lambda: s.forward(np.zeros(8), levels=4),
        lambda: s.forward(np.zeros(8), levels=0),
        lambda: s.forward(np.zeros(8), integer=True),
        lambda: s.forward(np.zeros((2, 2, 2))),
        lambda: s.forward(np.zeros(8, dtype=complex)),
        lambda: s.forward(np.zeros(8, dtype=np.uint64), integer=True),
        lambda: s.forward(np.zeros(8), scaling="lift"),
        lambda: s.forward(np.full(8, 2.0 ** 60, dtype=np.float64).astype(np.int64), integer=True),
        lambda: best["db4"].forward(np.zeros(8), boundary="symmetric"),
    ):
        with pytest.raises(ValueError):
            call()
    with pytest.raises(morvaxin.TransformError):
        s.forward(np.zeros(8), levels=4)
    # Lists and non-contiguous views are taken as arrays.
    np.testing.assert_array_equal(s.forward([1, 2, 3, 4]), s.forward(np.array([1.0, 2, 3, 4])))
    m = np.arange(64.0).reshape(8, 8)
    np.testing.assert_array_equal(s.forward(m.T), s.forward(np.ascontiguousarray(m.T)))
    np.testing.assert_array_equal(s.forward(m[:, ::2]), s.forward(np.ascontiguousarray(m[:, ::2])))


def test_delay_free_schemes_run_with_symmetric_boundaries(best):
    assert best["db4"].delays != (0, 0)
    with pytest.raises(morvaxin.TransformError, match="delay_free=True"):
        best["db4"].forward(np.zeros(16), boundary="symmetric")
    chosen = morvaxin.scheme("db4", delay_free=True)
    assert chosen.delays == (0, 0)
    undelayed = morvaxin.schemes("db4", complete_only=True, delay_free=True)
    assert undelayed and all(s.delays == (0, 0) for s in undelayed)
    assert undelayed[0].to_dict()["steps"] == chosen.to_dict()["steps"]
    rng = np.random.default_rng(3)
    x = rng.integers(0, 256, (30, 41))
    c = chosen.forward(x, levels=2, integer=True)
    np.testing.assert_array_equal(chosen.inverse(c, levels=2, integer=True), x)


def test_the_inverse_in_place_is_the_inverse_and_refuses_what_it_cannot_overwrite():
    s = morvaxin.scheme("db4")
    rng = np.random.default_rng(5)
    for shape in ((1000,), (40, 26)):
        c = s.forward(rng.standard_normal(shape)).data
        want = s.inverse(c)
        s._inverse_in_place(c)
        np.testing.assert_array_equal(c, want)
    for bad in (np.zeros(16, dtype=np.float32), np.zeros((8, 8))[:, ::2], np.zeros(16)[::2]):
        with pytest.raises(morvaxin.InputError, match="writable C-contiguous float64"):
            s._inverse_in_place(bad)
    locked = np.zeros(16)
    locked.flags.writeable = False
    with pytest.raises(morvaxin.InputError, match="writable"):
        s._inverse_in_place(locked)
