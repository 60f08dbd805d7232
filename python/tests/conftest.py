"""Shared helpers of the module's tests: the programs of the same build, and
Laurent-polynomial arithmetic in exact fractions, independent of the library."""

import os
import shutil
from fractions import Fraction

import pytest

# A build with AddressSanitizer runs the module under its runtime, several
# times slower: the longest cases are left to the plain build there.
SANITIZED = os.environ.get("MORVAXIN_SANITIZED") == "1"


def program(variable, name):
    path = os.environ.get(variable) or shutil.which(name)
    if not path or not os.path.exists(path):
        pytest.skip(f"{name} is not at hand (set {variable})")
    return path


@pytest.fixture
def factor_program():
    return program("MORVAXIN_FACTOR_BINARY", "morvaxin-factor")


@pytest.fixture
def transform_program():
    return program("MORVAXIN_TRANSFORM_BINARY", "morvaxin-transform")


# ---- Laurent polynomials as {power: Fraction}, zero terms left out

def poly(first, coefficients):
    return {first + k: Fraction(c) for k, c in enumerate(coefficients) if Fraction(c) != 0}


def poly_add(a, b):
    out = dict(a)
    for p, c in b.items():
        out[p] = out.get(p, Fraction(0)) + c
        if out[p] == 0:
            del out[p]
    return out


def poly_mul(a, b):
    out = {}
    for p, c in a.items():
        for q, d in b.items():
            out[p + q] = out.get(p + q, Fraction(0)) + c * d
    return {p: c for p, c in out.items() if c != 0}


def mat_mul(a, b):
    return [[poly_add(poly_mul(a[i][0], b[0][j]), poly_mul(a[i][1], b[1][j])) for j in range(2)] for i in range(2)]


def predict(p):
    """[[1, 0], [p, 1]]: a predict step."""
    return [[{0: Fraction(1)}, {}], [p, {0: Fraction(1)}]]


def update(p):
    """[[1, p], [0, 1]]: an update step."""
    return [[{0: Fraction(1)}, p], [{}, {0: Fraction(1)}]]


def polyphase(terms_h, terms_g):
    """[[h_e, h_o], [g_e, g_o]] of h(z) = h_e(z^2) + z^-1 h_o(z^2), from (power, text) terms."""
    def split(terms):
        even, odd = {}, {}
        for p, text in terms:
            c = Fraction(text)
            if c == 0:
                continue
            if p % 2 == 0:
                even[p // 2] = c
            else:
                odd[(p + 1) // 2] = c
        return even, odd
    return [list(split(terms_h)), list(split(terms_g))]
