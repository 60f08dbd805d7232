"""MORVAXIN: lifting factorizations and lifting schemes of two-channel filter
pairs h(z), g(z), and the lifting transforms they give.

    import morvaxin
    p = morvaxin.pair("cdf97")
    best = morvaxin.schemes(p, best=1, complete_only=True)[0]
    c = best.forward(image, levels=3)
    back = best.inverse(c, levels=3)

The work is done by the compiled library (morvaxin._morvaxin); this module
only turns Python values into the library's forms. Every refusal of the
library raises morvaxin.Error, a ValueError (InputError for what is given,
TransformError for a transform that cannot be done, are its subclasses);
exhausted memory raises MemoryError; Ctrl-C stops a long search with
KeyboardInterrupt. The defaults are the library's, as the programs': every
core, periodic boundaries (which run every scheme; symmetric ones need a
scheme without delays, delay_free=True).
"""

import decimal
import fractions
import numbers

from ._morvaxin import (
    DEFAULT_REPAIR_TOL,
    Coefficients,
    Error,
    Factorization,
    Factorizations,
    InputError,
    Pair,
    Polynomial,
    QuantizedScheme,
    Scheme,
    Step,
    TransformError,
    DEFAULT_BEST,
    catalogue,
    default_order,
)
from . import _morvaxin
from .wavelets import Modes, dwt, dwt2, dwt_max_level, idwt, idwt2, wavedec, wavedec2, waverec, waverec2, wavelet_of

__all__ = [
    "Coefficients", "Modes", "dwt", "dwt2", "dwt_max_level", "idwt", "idwt2", "wavedec", "wavedec2", "waverec",
    "waverec2", "wavelet_of",
    "DEFAULT_BEST", "DEFAULT_REPAIR_TOL", "Error", "Factorization", "Factorizations", "InputError", "Pair", "Polynomial",
    "QuantizedScheme", "Scheme", "SchemeList", "Step", "TransformError", "catalogue", "count", "default_order",
    "factorize", "pair", "scheme", "schemes",
]


def _tap_text(value, what, k):
    """A tap as the text the library reads: Fractions as "p/q" (kept exact),
    integers as written, floats as the shortest decimal that reads back to them."""
    if isinstance(value, bool):
        raise TypeError(f"{what} tap {k} is a bool, not a number")
    if isinstance(value, str):
        return value.strip()
    if isinstance(value, fractions.Fraction):
        if value.denominator == 1:
            return str(value.numerator)
        return f"{value.numerator}/{value.denominator}"
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, decimal.Decimal):
        return str(value)
    if isinstance(value, numbers.Rational):
        return f"{value.numerator}/{value.denominator}"
    if isinstance(value, numbers.Real):
        return repr(float(value))
    raise TypeError(f"{what} tap {k} is a {type(value).__name__}, not a real number")


def _taps(values, what):
    return [_tap_text(v, what, k) for k, v in enumerate(values)]


def pair(name=None, *, h=None, g=None, h_first=0, g_first=0, shift_g=0, check=True, repair=True,
         repair_tol=DEFAULT_REPAIR_TOL):
    """A filter pair: a named one, ``pair("cdf97")`` (see catalogue()), or
    ``pair(h=[...], g=[...], h_first=-4, g_first=-2)``, whose taps are the
    coefficients of z^first, z^(first+1), ...: floats, ints,
    fractions.Fraction (kept exact) or strings (a decimal or "p/q").
    h and g may also be the program's TERMS text ("-2:-1/8,-1:1/4,..." or
    "-1/8,1/4,3/4,1/4,-1/8@-2"). shift_g multiplies g by z^shift_g.
    A float is taken as the shortest decimal that reads back to it (repr), so
    a tap copied from NumPy or PyWavelets is the number it prints as.
    A typed pair that is not exactly perfect-reconstruction but whose
    determinant is within repair_tol (relative to its largest coefficient) of
    a single term is repaired: the pair holds the nearest exactly
    perfect-reconstruction pair, to 60 digits, keeping symmetry and
    orthogonality (pair.repaired, pair.repair say so and by how much).
    Otherwise, or with repair=False, a pair that is not perfect-reconstruction
    raises ValueError (saying what shift of g mends it) unless check is False,
    which uses the typed taps as they are."""
    if name is not None:
        if h is not None or g is not None:
            raise ValueError("give a name or h and g, not both")
        if not isinstance(name, str):
            raise TypeError("a pair's name is a string, e.g. 'cdf97'")
        return _morvaxin._named_pair(name, shift_g)
    if h is None or g is None:
        raise ValueError("give a name, or both h and g")
    if isinstance(h, str) != isinstance(g, str):
        raise ValueError("h and g are both TERMS texts or both lists of taps")
    if isinstance(h, str):
        if h_first or g_first:
            raise ValueError("TERMS texts carry their own powers; h_first and g_first apply to lists of taps")
        return _morvaxin._pair_from_terms(h, g, shift_g, check, repair, repair_tol)
    return _morvaxin._pair_from_taps(_taps(h, "h"), h_first, _taps(g, "g"), g_first, shift_g, check, repair,
                                     repair_tol)


def _as_pair(p):
    if isinstance(p, Pair):
        return p
    if isinstance(p, str):
        return pair(p)
    raise TypeError("a pair is a morvaxin.Pair or the name of one")


def _sort_text(sort):
    if sort is None:
        return None
    if isinstance(sort, str):
        return sort
    return ",".join(sort)


def factorize(pair, numerics="auto", max_steps=None, limit=None, *, precision=None, max_precision=None,
              input_tol=None):
    """An iterator over the factorizations of a pair, in report order, each a
    Factorization (number, remaining, steps, bound). The search runs in the
    background, handing factorizations over in batches, at most a few hundred
    ahead of the reader, so a large pair does not fill memory; close() or
    dropping the iterator stops it.

    numerics is "auto", "exact", "certified" or "legacy"; max_steps stops
    every path after that many steps, limit the search after that many
    factorizations. precision, max_precision (bits) and input_tol are the
    certified arithmetic's. The iterator's result says what the search did
    once it has ended."""
    stream = _morvaxin._factorizations(_as_pair(pair), numerics, max_steps, limit, precision, max_precision, input_tol)
    stream._start()
    return stream


class SchemeList(list):
    """The schemes of a run in rank order; ``result`` says what the run did
    (factorizations visited, schemes formed, distinct, kept, ...)."""

    def __init__(self, schemes, result):
        super().__init__(schemes)
        self.result = result


def count(pair, numerics="auto", max_steps=None, *, threads=None, precision=None, max_precision=None,
          input_tol=None):
    """How many factorizations factorize() would give, without making them:
    a dict with total, by_steps ({number of lifting steps: count}) and what
    the search did (numerics, complete, not_written, undecided, ...), as
    morvaxin-factor --format summary counts. threads defaults to every core;
    Ctrl-C stops the count and raises KeyboardInterrupt."""
    return _morvaxin._count(_as_pair(pair), numerics, max_steps, threads, precision, max_precision, input_tol)


def schemes(pair, sort=None, best=DEFAULT_BEST, complete_only=False, numerics="auto", *, delay_free=False,
            prune=True, threads=None, max_steps=None, limit=None, precision=None, max_precision=None,
            input_tol=None):
    """The best distinct lifting schemes of a pair, best first, as a list of Scheme.

    sort ranks by keys ("steps", "taps", "max-coeff", "symmetric",
    "condition", "noise", "growth"; a list or a comma-separated text; default
    default_order()); best keeps the best N (default DEFAULT_BEST, 20, as the
    programs' scheme view; the search is pruned unless prune is False), and
    best=None every distinct scheme, whose memory grows with them (gigabytes
    from db10 on: MemoryError when it runs out); complete_only leaves out schemes whose remaining matrix
    could not be finished; delay_free leaves out schemes that delay a band
    (symmetric boundaries need one without). threads defaults to every
    core. Ctrl-C stops the search and raises KeyboardInterrupt."""
    found, result = _morvaxin._schemes(_as_pair(pair), _sort_text(sort), best, complete_only, delay_free, prune,
                                       numerics, max_steps, limit, threads, precision, max_precision, input_tol)
    return SchemeList(found, result)


def scheme(pair, rank=1, sort=None, numerics="auto", *, delay_free=False, threads=None, precision=None,
           max_precision=None, input_tol=None):
    """The rank-th best complete scheme of a pair (from 1): the one
    morvaxin-transform would use (with delay_free=True, of the schemes that
    delay no band: the one it uses with symmetric boundaries). ValueError
    when the pair has fewer."""
    return _morvaxin._scheme(_as_pair(pair), rank, _sort_text(sort), delay_free, numerics, threads, precision,
                             max_precision, input_tol)
