"""The PyWavelets-style API against PyWavelets itself (python3-pywt), where
it is installed: the same bands, shapes, order, signs and scaling for every
wavelet both know, in every mode the API takes."""

import numpy as np
import pytest

import morvaxin
from conftest import SANITIZED

pywt = pytest.importorskip("pywt")

MODES = list(morvaxin.Modes)


def common_names():
    ours = {e["name"] for e in morvaxin.catalogue()} | {"db1"}
    names = sorted(n for n in pywt.wavelist(kind="discrete") if n in ours)
    return names[::6] if SANITIZED else names


def assert_same(got, want):
    got, want = np.asarray(got), np.asarray(want)
    assert got.shape == want.shape
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-9 * max(1.0, float(np.max(np.abs(want), initial=0))))


@pytest.mark.parametrize("name", common_names())
def test_dwt_and_idwt_are_pywavelets_for_every_common_wavelet(name):
    rng = np.random.default_rng(len(name))
    w = pywt.Wavelet(name)
    for mode in MODES:
        # Short lines are extended whole, longer ones from their ends alone.
        for n in (w.dec_len, 2 * w.dec_len + 1, 64, 4 * w.dec_len + 9):
            x = rng.standard_normal(n)
            a, d = pywt.dwt(x, w, mode=mode)
            got = morvaxin.dwt(x, name, mode=mode)
            assert_same(got[0], a)
            assert_same(got[1], d)
            assert_same(morvaxin.idwt(a, d, name, mode=mode), pywt.idwt(a, d, w, mode=mode))


@pytest.mark.parametrize("name", ["haar", "db2", "db4", "sym5", "coif2", "bior2.2", "bior4.4", "bior3.3", "rbio3.1"])
@pytest.mark.parametrize("mode", MODES)
def test_multilevel_and_2d_are_pywavelets(name, mode):
    rng = np.random.default_rng(7)
    x = rng.standard_normal(203)
    want = pywt.wavedec(x, name, mode=mode, level=3)
    got = morvaxin.wavedec(x, name, mode=mode, level=3)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert_same(g, w)
    assert_same(morvaxin.waverec(want, name, mode=mode), pywt.waverec(want, name, mode=mode))
    assert morvaxin.dwt_max_level(203, name) == pywt.dwt_max_level(203, pywt.Wavelet(name).dec_len)
    assert len(morvaxin.wavedec(x, name, mode=mode)) == len(pywt.wavedec(x, name, mode=mode))
    for shape in ((32, 48), (37, 30)):
        img = rng.standard_normal(shape)
        a, ds = pywt.dwt2(img, name, mode=mode)
        ga, gds = morvaxin.dwt2(img, name, mode=mode)
        assert_same(ga, a)
        for g, w in zip(gds, ds):
            assert_same(g, w)
        assert_same(morvaxin.idwt2((a, ds), name, mode=mode), pywt.idwt2((a, ds), name, mode=mode))
        want2 = pywt.wavedec2(img, name, mode=mode, level=2)
        got2 = morvaxin.wavedec2(img, name, mode=mode, level=2)
        assert_same(got2[0], want2[0])
        for gl, wl in zip(got2[1:], want2[1:]):
            for g, w in zip(gl, wl):
                assert_same(g, w)
        assert_same(morvaxin.waverec2(want2, name, mode=mode), pywt.waverec2(want2, name, mode=mode))
    # float32 samples are read as they are: the float64 bands of the same values, rounded to float32.
    x32 = x.astype(np.float32)
    for g, w in zip(morvaxin.dwt(x32, name, mode=mode), morvaxin.dwt(x32.astype(np.float64), name, mode=mode)):
        assert g.dtype == np.float32
        np.testing.assert_array_equal(g, w.astype(np.float32))
    # An image in one 2-D transform likewise (periodization of odd sides goes
    # axis by axis, rounding to float32 between them as PyWavelets does).
    img32 = rng.standard_normal((37, 30) if mode != "periodization" else (36, 30)).astype(np.float32)
    g32, w64 = morvaxin.dwt2(img32, name, mode=mode), morvaxin.dwt2(img32.astype(np.float64), name, mode=mode)
    for g, w in zip([g32[0], *g32[1]], [w64[0], *w64[1]]):
        assert g.dtype == np.float32
        np.testing.assert_array_equal(g, w.astype(np.float32))
    # Along another axis, and 2-D over the axes swapped.
    stack = rng.standard_normal((6, 40, 3))
    for g, w in zip(morvaxin.dwt(stack, name, mode=mode, axis=1), pywt.dwt(stack, name, mode=mode, axis=1)):
        assert_same(g, w)
    img = rng.standard_normal((24, 40))
    a, ds = pywt.dwt2(img, name, mode=mode, axes=(1, 0))
    ga, gds = morvaxin.dwt2(img, name, mode=mode, axes=(1, 0))
    assert_same(ga, a)
    for g, w in zip(gds, ds):
        assert_same(g, w)
    assert_same(morvaxin.idwt2((a, ds), name, mode=mode, axes=(1, 0)), pywt.idwt2((a, ds), name, mode=mode, axes=(1, 0)))
    a32, ds32 = a.astype(np.float32), tuple(d.astype(np.float32) for d in ds)
    back32 = morvaxin.idwt2((a32, ds32), name, mode=mode, axes=(1, 0))
    assert back32.dtype == np.float32
    want32 = pywt.idwt2((a32.astype(np.float64), tuple(d.astype(np.float64) for d in ds32)), name, mode=mode, axes=(1, 0))
    np.testing.assert_allclose(back32, want32, rtol=0, atol=1e-6 * max(1.0, float(np.max(np.abs(want32)))))


def test_wavelet_objects_are_duck_typed():
    """A pywt.Wavelet, or any object with dec_lo and dec_hi and the name of a
    catalogued pair, stands for that pair; float32 gives float32 as PyWavelets does."""
    x = np.random.default_rng(3).standard_normal(64)

    class Like:
        name = "db3"
        dec_lo = pywt.Wavelet("db3").dec_lo
        dec_hi = pywt.Wavelet("db3").dec_hi

    for w in (pywt.Wavelet("db3"), Like()):
        for g, want in zip(morvaxin.dwt(x, w, mode="periodization"), pywt.dwt(x, "db3", mode="periodization")):
            assert_same(g, want)
    a, d = morvaxin.dwt(x.astype(np.float32), "db3", mode="symmetric")
    pa, pd = pywt.dwt(x.astype(np.float32), "db3", mode="symmetric")
    assert a.dtype == pa.dtype == np.float32
    np.testing.assert_allclose(a, pa, atol=1e-5)


class Taps:
    """A wavelet object as a user may make one: PyWavelets' doubles, no name."""

    def __init__(self, name):
        self.dec_lo = pywt.Wavelet(name).dec_lo
        self.dec_hi = pywt.Wavelet(name).dec_hi


# Orthogonal and biorthogonal taps, whether their doubles need the repair:
# PyWavelets pads bior2.2 (exact as doubles) with zeros to an even length,
# sym9's and db36's schemes come out with zero or negligible end taps, db36's
# doubles are among the furthest from perfect reconstruction.
@pytest.mark.parametrize("name, repaired", [("db4", True), ("sym9", True), ("coif3", True), ("bior2.2", False),
                                            ("bior3.5", True), ("rbio5.5", True), ("db36", True)])
def test_typed_taps_are_repaired_and_give_pywavelets_bands(name, repaired):
    w = Taps(name)
    half = len(w.dec_lo) // 2
    assert morvaxin.pair(h=list(w.dec_lo), g=list(w.dec_hi), h_first=-half, g_first=-half).repaired == repaired
    x = np.random.default_rng(len(name)).standard_normal(2 * len(w.dec_lo) + 9)
    for mode in MODES:
        a, d = morvaxin.dwt(x, w, mode=mode)
        pa, pd = pywt.dwt(x, name, mode=mode)
        assert_same(a, pa)
        assert_same(d, pd)
        assert_same(morvaxin.idwt(a, d, w, mode=mode), pywt.idwt(pa, pd, name, mode=mode))


# Long tables of PyWavelets' whose repair's iteration stops shrinking short
# of its settling test at the first working precision (ill-conditioned: 54
# to 90 taps a filter; coif14 settles only at 1024 bits); sym20's doubles
# are off by 5e-12. Their bands are PyWavelets'. (coif16 and coif17 are
# repaired too, but their scheme search takes minutes.)
@pytest.mark.parametrize("name", ["coif9", "sym20"] if SANITIZED else ["coif9", "coif11", "coif13", "coif14", "coif15",
                                                                         "sym20"])
def test_the_longest_typed_taps_are_repaired_and_give_pywavelets_bands(name):
    w = morvaxin.wavelet_of(Taps(name))
    x = np.random.default_rng(len(name)).standard_normal(4 * len(pywt.Wavelet(name).dec_lo) + 9)
    for mode in ("periodization", "symmetric"):
        a, d = morvaxin.dwt(x, w, mode=mode)
        pa, pd = pywt.dwt(x, name, mode=mode)
        assert_same(a, pa)
        assert_same(d, pd)
        assert_same(morvaxin.idwt(a, d, w, mode=mode), pywt.idwt(pa, pd, name, mode=mode))


def test_taps_beyond_repair_are_refused_with_the_pairs_message():
    # PyWavelets' discrete Meyer is an approximation, far from any
    # perfect-reconstruction pair: refused at any tolerance, saying what to do.
    for tol in (None, 1e-2):
        with pytest.raises(ValueError, match="perfect-reconstruction") as refused:
            morvaxin.dwt(np.zeros(128), morvaxin.wavelet_of(Taps("dmey"), repair_tol=tol), mode="periodization")
        assert "0.0014" in str(refused.value) and "wavelet_of" in str(refused.value)


def test_a_larger_repair_tolerance_takes_taps_typed_to_few_digits():
    # db3 typed to 5 digits: off perfect reconstruction by more than the
    # default tolerance, repaired within a larger one to bands near PyWavelets'.
    class Short:
        dec_lo = [round(t, 5) for t in pywt.Wavelet("db3").dec_lo]
        dec_hi = [round(t, 5) for t in pywt.Wavelet("db3").dec_hi]

    x = np.random.default_rng(5).standard_normal(64)
    with pytest.raises(ValueError, match="repair_tol"):
        morvaxin.dwt(x, Short(), mode="periodization")
    a, d = morvaxin.dwt(x, morvaxin.wavelet_of(Short(), repair_tol=1e-3), mode="periodization")
    pa, pd = pywt.dwt(x, "db3", mode="periodization")
    np.testing.assert_allclose(a, pa, atol=1e-3 * np.max(np.abs(x)) * 6)
    np.testing.assert_allclose(d, pd, atol=1e-3 * np.max(np.abs(x)) * 6)
    np.testing.assert_allclose(morvaxin.idwt(a, d, morvaxin.wavelet_of(Short(), repair_tol=1e-3), mode="periodization"),
                               x, atol=1e-9)


def test_unknown_modes_and_wavelets_are_refused():
    with pytest.raises(ValueError, match="mode is one of"):
        morvaxin.dwt(np.zeros(8), "db2", mode="smooth")
    with pytest.raises(TypeError, match="a wavelet is"):
        morvaxin.dwt(np.zeros(8), 3.5)
    with pytest.raises(ValueError, match="equal"):
        morvaxin.idwt(np.zeros(4), np.zeros(5), "db2")
