"""Pairs: named, typed in every form the module takes, the catalogue, and
the refusals, each a ValueError."""

import decimal
from fractions import Fraction

import numpy as np
import pytest

import morvaxin

DD22_H = ["-1/8", "1/4", "3/4", "1/4", "-1/8"]
DD22_G = ["1/4", "-1/2", "1/4"]


def test_named_pair_has_the_catalogue_taps():
    entries = {e["name"]: e for e in morvaxin.catalogue()}
    assert {"haar", "db4", "cdf53", "cdf97", "sym8", "coif3", "bior2.2", "DD22"} <= set(entries)
    for name in ("cdf97", "db4", "DD22"):
        p = morvaxin.pair(name)
        e = entries[name]
        assert p.name == name
        assert p.h_first == e["h_first"] and p.g_first == e["g_first"]
        np.testing.assert_array_equal(p.h, [float(t) for t in e["h"]])
        np.testing.assert_array_equal(p.g, [float(t) for t in e["g"]])
        assert [t for _, t in p.h_terms] == e["h"]
    # Names are case-insensitive; the pair keeps the catalogue's spelling.
    assert morvaxin.pair("CDF97").name == "cdf97"
    assert morvaxin.pair("cdf53").numerics == "exact"
    assert morvaxin.pair("cdf97").numerics == "certified" and morvaxin.pair("cdf97").rounded


def test_catalogue_entries_are_complete():
    for e in morvaxin.catalogue():
        assert set(e) == {"name", "family", "source", "exact", "h", "h_first", "g", "g_first"}
        assert e["h"] and e["g"] and isinstance(e["exact"], bool)


@pytest.mark.parametrize("h, g", [
    ([Fraction(-1, 8), Fraction(1, 4), Fraction(3, 4), Fraction(1, 4), Fraction(-1, 8)],
     [Fraction(1, 4), Fraction(-1, 2), Fraction(1, 4)]),
    (DD22_H, DD22_G),
    ([-0.125, 0.25, 0.75, 0.25, -0.125], [0.25, -0.5, 0.25]),
    (np.array([-0.125, 0.25, 0.75, 0.25, -0.125]), np.array([0.25, -0.5, 0.25])),
    ([decimal.Decimal("-0.125"), "0.25", 0.75, Fraction(1, 4), "-1/8"], ["0.25", -0.5, "1/4"]),
])
def test_typed_taps_in_every_form_give_the_same_exact_pair(h, g):
    p = morvaxin.pair(h=h, g=g, h_first=-2, g_first=-2)
    assert p.name is None
    assert p.numerics == "exact"
    assert [pw for pw, _ in p.h_terms] == [-2, -1, 0, 1, 2]
    assert [Fraction(t) for _, t in p.h_terms] == [Fraction(x) for x in DD22_H]
    assert [Fraction(t) for _, t in p.g_terms] == [Fraction(x) for x in DD22_G]
    # The same schemes as the catalogue's DD22.
    assert [s.to_dict()["steps"] for s in morvaxin.schemes(p)] == \
        [s.to_dict()["steps"] for s in morvaxin.schemes("DD22")]


def test_fractions_stay_exact():
    # 1/3 has no finite decimal: it reaches the library as "1/3", not a rounding.
    p = morvaxin.pair(h=[Fraction(1, 3), Fraction(2, 3)], g=[Fraction(-1, 1), Fraction(1, 2)])
    assert [t for _, t in p.h_terms] == ["1/3", "2/3"]
    assert [t for _, t in p.g_terms] == ["-1", "1/2"]
    # h = 1/3 + 2/3 z, g = -1 + 1/2 z: h_e = 1/3, h_o = 2/3 z, g_e = -1, g_o = 1/2 z, so the
    # determinant h_e g_o - h_o g_e is 5/6 z, and every scheme's K1 K2 is 5/6 exactly.
    found = morvaxin.schemes(p, complete_only=True)
    assert found and found[0].numerics == "exact"
    for s in found:
        assert s.k1_exact * s.k2_exact == Fraction(5, 6)
        assert sum(s.delays) == 1


def test_terms_texts_as_the_program_reads_them():
    a = morvaxin.pair(h="-2:-1/8,-1:1/4,0:3/4,1:1/4,2:-1/8", g="1/4,-1/2,1/4@-2")
    b = morvaxin.pair(h=DD22_H, g=DD22_G, h_first=-2, g_first=-2)
    assert a.h_terms == b.h_terms and a.g_terms == b.g_terms


def test_shift_g_mends_a_pair_and_the_message_says_so():
    # DD22 with g one sample early is not perfect-reconstruction; z^1 mends it.
    with pytest.raises(ValueError, match="shift_g=1"):
        morvaxin.pair(h=DD22_H, g=DD22_G, h_first=-2, g_first=-1)
    p = morvaxin.pair(h=DD22_H, g=DD22_G, h_first=-2, g_first=-1, shift_g=1)
    assert p.g_first == 0
    # check=False takes it as it is.
    morvaxin.pair(h=DD22_H, g=DD22_G, h_first=-2, g_first=-1, check=False)


@pytest.mark.parametrize("kwargs, message", [
    (dict(h=[1, 1], g=[1, 1]), "not a perfect-reconstruction pair"),
    (dict(h=[], g=[1]), "at least one tap"),
    (dict(h=["abc"], g=[1]), "abc"),
    (dict(h=[float("nan")], g=[1]), "nan"),
    (dict(h=[float("inf")], g=[1]), "inf"),
    (dict(h=["1,2"], g=[1]), "not one number"),
    (dict(h=["1/0"], g=[1]), "divides by zero"),
    (dict(h=[1], g=[1], h_first=20000), "power"),
    (dict(h="1,2@0", g=[1, 2]), "both"),
    (dict(h="0:1,0:2", g="0:1"), "twice"),
])
def test_bad_pairs_raise_value_error(kwargs, message):
    with pytest.raises(ValueError, match=message):
        morvaxin.pair(**kwargs)


def test_unknown_name_names_the_nearest():
    with pytest.raises(morvaxin.InputError, match="db4"):
        morvaxin.pair("db44")
    assert issubclass(morvaxin.InputError, ValueError)


def test_taps_that_are_not_numbers_raise_type_error():
    with pytest.raises(TypeError):
        morvaxin.pair(h=[True], g=[1])
    with pytest.raises(TypeError):
        morvaxin.pair(h=[1j], g=[1])
    with pytest.raises(TypeError):
        morvaxin.schemes(42)
