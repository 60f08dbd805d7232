"""What the module cannot take it refuses with a ValueError that says why:
integers no C++ type of its holds (not a TypeError listing the signature),
samples wider than float64, NaN and infinities, and transforms whose doubles
overflow (not arrays of inf returned as success)."""

import numpy as np
import pytest

import morvaxin

HUGE = 2 ** 70


@pytest.fixture(scope="module")
def five_three():
    return morvaxin.scheme("cdf53")


@pytest.mark.parametrize("name, call", [
    ("levels", lambda s: s.forward(np.zeros(8), levels=HUGE)),
    ("levels", lambda s: s.inverse(np.zeros(8), levels=-HUGE)),
    ("threads", lambda s: s.forward(np.zeros((8, 8)), threads=-1)),
    ("threads", lambda s: s.inverse(np.zeros((8, 8)), threads=HUGE)),
    ("best", lambda s: morvaxin.schemes("cdf53", best=HUGE)),
    ("rank", lambda s: morvaxin.scheme("cdf53", rank=-HUGE)),
    ("limit", lambda s: morvaxin.factorize("cdf53", limit=2 ** 64)),
    ("max_steps", lambda s: morvaxin.factorize("cdf53", max_steps=HUGE)),
    ("precision", lambda s: morvaxin.schemes("cdf97", precision=HUGE)),
    ("max_precision", lambda s: morvaxin.scheme("cdf97", max_precision=HUGE)),
    ("h_first", lambda s: morvaxin.pair(h=[1, 1], g=[1, -1], h_first=HUGE)),
    ("shift_g", lambda s: morvaxin.pair("cdf53", shift_g=-HUGE)),
    ("shift", lambda s: morvaxin.pair("cdf53").shifted_g(HUGE)),
])
def test_integers_out_of_range_are_value_errors_naming_the_argument(five_three, name, call):
    with pytest.raises(morvaxin.InputError, match=f"^{name} is -?[0-9]+, beyond the range it may take"):
        call(five_three)


def test_samples_wider_than_float64_are_refused(five_three):
    with pytest.raises(morvaxin.InputError, match="float128.*astype\\(np.float64\\)"):
        five_three.forward(np.arange(8, dtype=np.longdouble))
    # float16 and float32 are read as they are.
    x = np.arange(8.0)
    for dtype in (np.float16, np.float32):
        np.testing.assert_array_equal(np.asarray(five_three.forward(x.astype(dtype))), np.asarray(five_three.forward(x)))


@pytest.mark.parametrize("x, integer, part", [
    (np.array([1, np.nan, 3, 4, 5, 6, 7, 8]), False, "sample 2 of the input is nan"),
    (np.array([1, 2, 3, 4, 5, -np.inf, 7, 8]), False, "sample 6 of the input is -inf"),
    (np.array([[1, 2, 3, 4], [5, 6, np.inf, 8]]), False, "the sample at row 2, column 3 of the input is inf"),
    (np.array([1e308, -1e308] * 4), False, "overflows doubles: sample 1 of the output is -inf"),
])
def test_nan_infinity_and_overflow_raise(five_three, x, integer, part):
    with pytest.raises(morvaxin.TransformError, match=part):
        five_three.forward(x, integer=integer)
    # Just short of overflow passes, finite.
    assert np.isfinite(np.asarray(five_three.forward(np.full(8, 1e307)))).all()


@pytest.mark.parametrize("call, part", [
    # inf - inf in the first step: NaN, whose sign bit says nothing.
    (lambda: morvaxin.dwt(np.array([1e308, 1e308, -1e308, 1e308]), "cdf97"), "the output holds nan \\("),
    (lambda: morvaxin.dwt(np.array([1e308, -1e308] * 4), "cdf53", mode="zero"), "overflows doubles: the output holds"),
    (lambda: morvaxin.dwt(np.array([1.0, np.nan, 3, 4]), "cdf53"), "the input holds nan; a transform takes finite"),
    (lambda: morvaxin.dwt(np.array([1.0, 2, 3, -np.inf]), "db2", mode="reflect"), "the input holds -inf"),
    (lambda: morvaxin.dwt2(np.array([[1.0, 2, 3, 4]] * 3 + [[1, 2, np.inf, 4]]), "haar"), "the sample at row 4, column 3 of the input is inf"),
    (lambda: morvaxin.wavedec(np.array([1.0, 2, np.nan, 4] * 4), "db1", level=2), "the input holds nan"),
])
def test_extension_modes_refuse_what_cannot_be_transformed(call, part):
    # The PyWavelets-style functions read extended signals where they lie.
    with pytest.raises(morvaxin.TransformError, match=part):
        call()
