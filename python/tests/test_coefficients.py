"""Coefficients that carry the scheme and options that made them, narrow
dtypes without widening copies, and pickling for batches beyond one process."""

import concurrent.futures
import multiprocessing
import pickle

import numpy as np
import pytest

import morvaxin


def test_coefficients_carry_their_options_and_the_inverse_needs_none():
    s = morvaxin.scheme("cdf53")
    img = np.random.default_rng(1).integers(0, 256, (40, 36)).astype(np.uint8)
    c = s.forward(img, levels=2, boundary="symmetric", integer=True)
    assert (c.levels, c.boundary, c.integer, c.sample_dtype, c.shape) == (2, "symmetric", True, "uint8", (40, 36))
    back = s.inverse(c)
    assert back.dtype == np.uint8
    np.testing.assert_array_equal(back, img)
    # The bands by level are views of .data in PyWavelets' order.
    ll, (hl2, lh2, hh2), (hl1, lh1, hh1) = c.bands
    assert ll.shape == (10, 9) and hl1.shape == (20, 18) and hh2.shape == (10, 9)
    assert np.shares_memory(ll, c.data)
    # Options that differ from the coefficients' are refused, and so is another scheme.
    for wrong in ({"levels": 1}, {"boundary": "periodic"}, {"integer": False}):
        with pytest.raises(morvaxin.InputError, match="made with"):
            s.inverse(c, **wrong)
    with pytest.raises(morvaxin.InputError, match="another scheme"):
        morvaxin.scheme("cdf97").inverse(c)
    # A plain array still works with explicit arguments.
    np.testing.assert_array_equal(s.inverse(c.data, levels=2, boundary="symmetric", integer=True), img)


@pytest.mark.parametrize("dtype,expected", [(np.uint8, np.int16), (np.int8, np.int16), (np.int16, np.int16),
                                            (np.uint16, np.int32), (np.int32, np.int32), (np.int64, np.int64)])
def test_integer_coefficients_are_as_narrow_as_the_bound_allows(dtype, expected):
    s = morvaxin.scheme("cdf53")
    x = np.random.default_rng(2).integers(0, 100, 64).astype(dtype)
    c = s.forward(x, integer=True)
    assert c.dtype == expected
    wide = s.forward(x.astype(np.int64), integer=True, dtype=np.int64)
    np.testing.assert_array_equal(c.data, wide.data)
    back = s.inverse(c)
    assert back.dtype == dtype
    np.testing.assert_array_equal(back, x)


def test_wide_values_widen_the_coefficients_and_float32_is_read_as_it_is():
    s = morvaxin.scheme("cdf53")
    assert s.forward(np.full(16, 30000, dtype=np.int16), integer=True).dtype == np.int32
    with pytest.raises(morvaxin.InputError, match="cannot hold"):
        s.forward(np.zeros(16, dtype=np.uint16), integer=True, dtype=np.int16)
    x = np.random.default_rng(3).standard_normal(100).astype(np.float32)
    c = s.forward(x)
    np.testing.assert_array_equal(c.data, s.forward(x.astype(np.float64)).data)
    assert s.inverse(c).dtype == np.float32


def test_threads_give_the_same_bits():
    s = morvaxin.scheme("cdf97")
    img = np.random.default_rng(4).standard_normal((300, 260))
    one = s.forward(img, levels=3, threads=1).data
    for threads in (2, 5, None):
        np.testing.assert_array_equal(s.forward(img, levels=3, threads=threads).data, one)


def test_pairs_schemes_and_coefficients_pickle_exactly():
    typed = morvaxin.pair(h=["-1/8", "1/4", "3/4", "1/4", "-1/8"], g=["-1/2", 1, "-1/2"], h_first=-2, g_first=0)
    for p in (morvaxin.pair("db4"), typed):
        q = pickle.loads(pickle.dumps(p))
        assert (q.name, q.h_terms, q.g_terms) == (p.name, p.h_terms, p.g_terms)
    for s in (morvaxin.scheme("cdf97"), morvaxin.scheme("db4"), morvaxin.scheme("cdf53"), morvaxin.schemes("db2")[-1]):
        t = pickle.loads(pickle.dumps(s))
        assert t.to_dict() == s.to_dict() and repr(t) == repr(s)
    x = np.random.default_rng(5).standard_normal(128)
    c = morvaxin.scheme("db4").forward(x, levels=3)
    d = pickle.loads(pickle.dumps(c))
    np.testing.assert_array_equal(d.data, c.data)
    assert (d.levels, d.boundary, d.sample_dtype) == (3, "periodic", "float64")
    np.testing.assert_array_equal(morvaxin.scheme("db4").inverse(d), morvaxin.scheme("db4").inverse(c))


def _forward(args):
    scheme, image = args
    return scheme.forward(image, levels=2, threads=1)


def test_a_process_pool_gives_the_serial_results():
    s = morvaxin.scheme("cdf97")
    images = np.random.default_rng(6).standard_normal((8, 64, 64))
    serial = [s.forward(im, levels=2).data for im in images]
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        pooled = list(pool.map(_forward, [(s, im) for im in images]))
    for p, want in zip(pooled, serial):
        np.testing.assert_array_equal(p.data, want)


def test_a_dask_array_of_images_gives_the_serial_results():
    da = pytest.importorskip("dask.array")
    s = morvaxin.scheme("cdf97")
    stack = np.random.default_rng(7).standard_normal((12, 48, 40))
    serial = np.stack([s.forward(im, levels=2).data for im in stack])
    lazy = da.from_array(stack, chunks=(3, 48, 40))
    got = lazy.map_blocks(lambda block: np.stack([s.forward(im, levels=2).data for im in block]), dtype=np.float64)
    np.testing.assert_array_equal(got.compute(scheduler="threads"), serial)
    np.testing.assert_array_equal(got.compute(scheduler="processes"), serial)
