"""PyWavelets' multilevel API over lifting: dwt, idwt, wavedec, waverec,
dwt2, idwt2, wavedec2, waverec2 with PyWavelets' argument names, return
shapes and coefficient order.

A wavelet is a name of the catalogue (PyWavelets' names: "db4", "bior4.4",
...), an object with dec_lo and dec_hi (a pywt.Wavelet or anything like it;
pywt need not be installed), a morvaxin.Pair or a morvaxin.Scheme.

Modes: "periodization" is the scheme's periodic transform itself (a signal
of odd length is first extended by its last sample, as PyWavelets does);
"symmetric", "reflect", "periodic", "zero" and "constant" are the periodic
lifting transform of the signal extended as PyWavelets extends it, from
which the bands PyWavelets keeps are taken. Both give PyWavelets' numbers
to rounding, signs and scaling included (docs/pywavelets.md).
"""

import numpy as np

from ._morvaxin import Pair, Scheme

__all__ = ["dwt", "idwt", "wavedec", "waverec", "dwt2", "idwt2", "wavedec2", "waverec2", "dwt_max_level", "Modes",
           "wavelet_of"]

# PyWavelets' extension modes and NumPy's pad modes that extend the same way.
_PAD = {"symmetric": "symmetric", "reflect": "reflect", "periodic": "wrap", "zero": "constant", "constant": "edge"}
Modes = ("periodization",) + tuple(_PAD)


class _Resolved:
    """A wavelet as the transforms need it: the scheme, the filter length F
    PyWavelets would use, the power a of the analysis filters' first tap
    (their taps are those of z^a ... z^(a+F-1)) and the sign of the detail
    band against PyWavelets'."""

    def __init__(self, scheme, length, first, sign):
        self.scheme, self.length, self.first, self.sign = scheme, length, first, sign


_named_cache = {}


# PyWavelets' names for pairs the catalogue holds under another.
_ALIASES = {"db1": "haar"}


def _named(name):
    from . import pair, scheme
    name = _ALIASES.get(name, name)
    if name not in _named_cache:
        p = pair(name)
        m = max(len(p.h), len(p.g))
        length = m + m % 2
        # PyWavelets' detail band is the negative of the scheme's for filters
        # of a length that is a multiple of 4.
        _named_cache[name] = _Resolved(scheme(p), length, -(length // 2), -1 if length % 4 == 0 else 1)
    return _named_cache[name]


def _of_scheme(s):
    f = s.filters()
    (hf, h), (gf, g) = f["h"], f["g"]
    a = min(hf, gf)
    length = max(hf + len(h), gf + len(g)) - a
    return _Resolved(s, length, a, 1)


def _catalogued(name):
    from . import catalogue
    return any(e["name"] == name for e in catalogue())


def _wavelet(w):
    if isinstance(w, _Resolved):
        return w
    if isinstance(w, str):
        return _named(w)
    if isinstance(w, Scheme):
        return _of_scheme(w)
    if isinstance(w, Pair):
        from . import scheme
        return _of_scheme(scheme(w)) if w.name is None else _named(w.name)
    if hasattr(w, "dec_lo") and hasattr(w, "dec_hi"):
        lo = np.asarray(w.dec_lo, dtype=float)
        hi = np.asarray(w.dec_hi, dtype=float)
        name = getattr(w, "name", None)
        if isinstance(name, str) and _catalogued(_ALIASES.get(name, name)):
            r = _named(name)
            # The catalogue's pair stands for the object when its taps are the object's.
            if len(lo) == r.length and len(hi) == r.length:
                mine = _analysis_taps(r)
                if np.allclose(mine[0], lo, rtol=0, atol=1e-10) and np.allclose(r.sign * mine[1], hi, rtol=0, atol=1e-10):
                    return r
        return _typed(lo, hi)
    raise TypeError("a wavelet is a name, an object with dec_lo and dec_hi, a morvaxin.Pair or a morvaxin.Scheme")


def wavelet_of(w, *, repair_tol=None):
    """The wavelet every function here takes, resolved once: w as the
    functions take it (a name, an object with dec_lo and dec_hi, a Pair or a
    Scheme). repair_tol (default morvaxin.DEFAULT_REPAIR_TOL) is the repair's
    tolerance for an object's taps that are not exactly perfect-reconstruction
    (morvaxin.pair's repair_tol): taps typed to a few digits need a larger one.
    Resolving once also spares each call the object's repair."""
    if repair_tol is not None and hasattr(w, "dec_lo") and hasattr(w, "dec_hi") and not isinstance(w, (Pair, Scheme)):
        return _typed(np.asarray(w.dec_lo, dtype=float), np.asarray(w.dec_hi, dtype=float), repair_tol)
    return _wavelet(w)


def _typed(lo, hi, repair_tol=None):
    """The wavelet of an object's dec_lo and dec_hi taps. PyWavelets' tables
    hold doubles, which are not exactly perfect-reconstruction: such a pair is
    repaired (morvaxin.pair) to the nearest one that is, within the repair's
    tolerance; taps further from one are refused (ValueError) with the pair's
    message and what the user can do.
    The filter length and alignment are the object's own (PyWavelets pads
    short filters with zeros), whichever sign the scheme's detail band has."""
    from . import DEFAULT_REPAIR_TOL, pair, scheme
    if lo.ndim != 1 or hi.ndim != 1 or len(lo) != len(hi) or len(lo) < 2:
        raise ValueError("dec_lo and dec_hi are two filters of the same length, at least 2")
    half = len(lo) // 2
    tol_given = repair_tol is not None
    try:
        p = pair(h=list(lo), g=list(hi), h_first=-half, g_first=-half,
                 repair_tol=DEFAULT_REPAIR_TOL if repair_tol is None else repair_tol)
    except ValueError as e:
        raise ValueError(
            f"the wavelet's dec_lo and dec_hi ({len(lo)} taps each) are not a perfect-reconstruction pair, and no "
            f"repair to one was found ({e}); no lifting scheme gives their bands. Give the wavelet by its name where "
            "morvaxin.catalogue() holds it, or, for taps typed to a few digits, resolve it with a larger repair "
            "tolerance: morvaxin.wavelet_of(w, repair_tol=...)"
            + (" (this tolerance was given)" if tol_given else "")) from e
    s = scheme(p)
    tol = 1e-8 * max(np.max(np.abs(lo)), np.max(np.abs(hi)))
    for sign in (1, -1):
        r = _Resolved(s, len(lo), -half, sign)
        try:
            mine = _analysis_taps(r, tol)
        except ValueError:  # the scheme's filters reach beyond the object's
            break
        if np.allclose(mine[0], lo, rtol=0, atol=tol) and np.allclose(sign * mine[1], hi, rtol=0, atol=tol):
            return r
    return _of_scheme(s)


def _analysis_taps(r, tol=0.0):
    """The low-pass and high-pass analysis taps of z^a ... z^(a+F-1) (the
    scheme's signs), as PyWavelets' dec_lo and dec_hi are laid out; end taps
    of magnitude at most tol are left out. ValueError when the filters reach
    beyond those powers."""
    f = r.scheme.filters()
    out = []
    for first, taps in (f["h"], f["g"]):
        taps = np.asarray(taps)
        big = np.flatnonzero(np.abs(taps) > tol)
        t = np.zeros(r.length)
        if len(big):
            first, taps = first + big[0], taps[big[0]:big[-1] + 1]
            if first < r.first or first - r.first + len(taps) > r.length:
                raise ValueError("the filters reach beyond the wavelet's length")
            t[first - r.first:first - r.first + len(taps)] = taps
        out.append(t)
    return out


def _mode(mode):
    if mode not in Modes:
        raise ValueError(f"mode is one of {', '.join(Modes)}, not {mode!r}")
    return mode


def dwt_max_level(data_len, filter_len):
    """PyWavelets' most useful level: floor(log2(data_len / (filter_len - 1)))."""
    if isinstance(filter_len, int):
        length = filter_len
    else:
        length = _wavelet(filter_len).length
    if data_len < length - 1 or length < 2:
        return 0
    return int(np.floor(np.log2(data_len / (length - 1))))


def _lines(x, axis):
    """x with axis moved last, as a C-contiguous 2-D array of lines, and how to put it back."""
    x = np.moveaxis(np.asarray(x), axis, -1)
    shape = x.shape
    return np.ascontiguousarray(x).reshape(-1, shape[-1]), shape


def _back(lines, shape, axis):
    return np.moveaxis(lines.reshape(shape[:-1] + (lines.shape[-1],)), -1, axis)


def _floating(x):
    x = np.asarray(x)
    if x.dtype.kind == "c":
        raise TypeError("complex data: transform the real and imaginary parts apart")
    return x if x.dtype in (np.float32, np.float64) else x.astype(np.float64)


def _ends(lines, left, right, pad):
    """The samples np.pad(lines, ((0, 0), (left, right)), mode=pad) puts
    before and after each line, computed from the lines' ends alone."""
    n = lines.shape[1]
    k = max(left, right) + 1  # reflect reaches one sample further than symmetric
    if n <= 2 * k:
        ext = np.pad(lines, ((0, 0), (left, right)), mode=pad)
    else:
        ext = np.pad(np.concatenate([lines[:, :k], lines[:, -k:]], axis=1), ((0, 0), (left, right)), mode=pad)
    return np.ascontiguousarray(ext[:, :left]), np.ascontiguousarray(ext[:, ext.shape[1] - right:])


def _extension(n, r):
    """How a line of n samples is extended for PyWavelets' modes (but
    periodization): (left, right, first, count), the samples put before and
    after it (an even total) and the span of each band of the periodic
    transform of the extended line that PyWavelets keeps."""
    F, a = r.length, r.first
    # left pad P >= F - 2 with a + P + 1 even; the band's samples o go to n = o + (a + P + 1) / 2.
    left = max(F - 2, 0)
    if (a + left + 1) % 2:
        left += 1
    right = F + 2
    if (left + n + right) % 2:
        right += 1
    return left, right, (a + left + 1) // 2, (n + F - 1) // 2


def _analyse(lines, r, mode):
    """cA, cD of each line (rows of a 2-D array) as PyWavelets gives them."""
    count, n = lines.shape
    F, a = r.length, r.first
    if mode == "periodization":
        if n % 2:
            lines = np.concatenate([lines, lines[:, -1:]], axis=1)
            n += 1
        half = n // 2
        if count == 1:
            c = r.scheme.forward(lines[0], boundary="periodic").data
            if r.sign < 0:
                np.negative(c[half:], out=c[half:])  # the array is ours: no copy
            return c[None, :half], c[None, half:]
        # Every line wrapped past both ends by whole periods' worth of
        # samples, all lines one signal: each line's bands come out within
        # its own block.
        left = F + (F % 2)
        pad = "wrap"
        out_len, first_out = half, left // 2
        right = left
    else:
        pad = _PAD[mode]
        left, right, first_out, out_len = _extension(n, r)
    heads, tails = _ends(lines, left, right, pad)
    block = left + n + right
    c = r.scheme._forward_lines(lines, heads, tails)
    half = c.shape[0] // 2
    low = c[:half].reshape(count, block // 2)[:, first_out:first_out + out_len]
    high = c[half:].reshape(count, block // 2)[:, first_out:first_out + out_len]
    if r.sign < 0:
        np.negative(high, out=high)
    return low, high


def _synthesise(low, high, r, mode):
    """The inverse of _analyse for lines of bands of equal length (float64)."""
    count, m = low.shape
    F = r.length
    if mode == "periodization":
        if count == 1:
            c = np.concatenate([low[0], high[0]])
            if r.sign < 0:
                np.negative(c[m:], out=c[m:])
            r.scheme._inverse_in_place(c)
            return c[None, :]
        # The bands wrapped past both ends; each line's samples come out within its block.
        left = (F + 3) // 2
        lo = np.pad(low, ((0, 0), (left, left)), mode="wrap")
        hi = np.pad(-high if r.sign < 0 else high, ((0, 0), (left, left)), mode="wrap")
        c = np.concatenate([lo.reshape(-1), hi.reshape(-1)])
        r.scheme._inverse_in_place(c)
        return c.reshape(count, -1)[:, 2 * left:2 * left + 2 * m]
    left, first_out, block = _synthesis_extension(m, r)
    # Zero coefficients around the given ones: the samples that PyWavelets'
    # valid synthesis gives depend on the given ones alone.
    c = np.zeros(2 * count * block)
    c[:count * block].reshape(count, block)[:, first_out:first_out + m] = low
    placed = c[count * block:].reshape(count, block)[:, first_out:first_out + m]
    placed[...] = high
    if r.sign < 0:
        np.negative(placed, out=placed)
    r.scheme._inverse_in_place(c)
    out_len = 2 * m - F + 2
    return c.reshape(count, 2 * block)[:, left:left + out_len]


def _synthesis_extension(m, r):
    """(left, first, block): bands of m samples go at [first, first + m) of
    blocks of zeros, whose periodic inverse gives PyWavelets' samples from left on."""
    left, _, first_out, _ = _extension(0, r)
    return left, first_out, first_out + m + r.length + 2


def _synthesise_image(aa, da, ad, dd, r, mode):
    """The image of dwt2's bands (equal 2-D shapes, float64) in one 2-D
    inverse on every core: the bands in the library's layout (zeros around
    them, but for periodization), cropped as _synthesise crops each axis."""
    h, w = aa.shape
    if mode == "periodization":
        (top, first_r, block_r), (left, first_c, block_c) = (0, 0, h), (0, 0, w)
    else:
        (top, first_r, block_r), (left, first_c, block_c) = _synthesis_extension(h, r), _synthesis_extension(w, r)
    c = (np.empty if mode == "periodization" else np.zeros)((2 * block_r, 2 * block_c))
    rows, rows_high = slice(first_r, first_r + h), slice(block_r + first_r, block_r + first_r + h)
    cols, cols_high = slice(first_c, first_c + w), slice(block_c + first_c, block_c + first_c + w)
    c[rows, cols] = aa
    c[rows, cols_high] = ad
    c[rows_high, cols] = da
    c[rows_high, cols_high] = dd
    if r.sign < 0:
        np.negative(c[rows, cols_high], out=c[rows, cols_high])
        np.negative(c[rows_high, cols], out=c[rows_high, cols])
    r.scheme._inverse_in_place(c)
    if mode == "periodization":
        return c
    F = r.length
    return c[top:top + 2 * h - F + 2, left:left + 2 * w - F + 2]


def _result_dtype(x):
    return np.float32 if np.asarray(x).dtype == np.float32 else np.float64


def dwt(data, wavelet, mode="symmetric", axis=-1):
    """(cA, cD), as pywt.dwt."""
    r, mode = _wavelet(wavelet), _mode(mode)
    data = _floating(data)
    dtype = _result_dtype(data)
    lines, shape = _lines(data, axis)
    low, high = _analyse(lines, r, mode)
    return (_back(low, shape, axis).astype(dtype, copy=False), _back(high, shape, axis).astype(dtype, copy=False))


def idwt(cA, cD, wavelet, mode="symmetric", axis=-1):
    """The signal of (cA, cD), as pywt.idwt; either may be None (zeros)."""
    r, mode = _wavelet(wavelet), _mode(mode)
    if cA is None and cD is None:
        raise ValueError("at least one of cA and cD must be given")
    cA = _floating(cA) if cA is not None else None
    cD = _floating(cD) if cD is not None else None
    if cA is None:
        cA = np.zeros_like(cD)
    if cD is None:
        cD = np.zeros_like(cA)
    if cA.shape != cD.shape:
        raise ValueError(f"cA and cD have the shapes {cA.shape} and {cD.shape}; they must be equal")
    dtype = np.float32 if cA.dtype == np.float32 and cD.dtype == np.float32 else np.float64
    low, shape = _lines(cA, axis)
    high, _ = _lines(cD, axis)
    x = _synthesise(low.astype(np.float64, copy=False), high.astype(np.float64, copy=False), r, mode)
    return _back(x, shape, axis).astype(dtype, copy=False)


def wavedec(data, wavelet, mode="symmetric", level=None, axis=-1):
    """[cA_n, cD_n, ..., cD_1], as pywt.wavedec."""
    r, mode = _wavelet(wavelet), _mode(mode)
    data = _floating(data)
    n = data.shape[axis]
    level = _level(level, n, r)
    dtype = _result_dtype(data)
    if mode == "periodization" and data.ndim == 1 and level > 0 and n % (1 << level) == 0:
        # Every band even: the scheme's own levels are PyWavelets'.
        bands = r.scheme.forward(data, levels=level, boundary="periodic").bands
        return [b.astype(dtype, copy=False) if k == 0 or r.sign > 0 else (-b).astype(dtype, copy=False)
                for k, b in enumerate(bands)]
    out = []
    a = data
    for _ in range(level):
        a, d = dwt(a, r, mode, axis)
        out.append(d)
    out.append(a)
    return out[::-1]


def _level(level, n, r):
    most = dwt_max_level(n, r.length)
    if level is None:
        return most
    if level < 0:
        raise ValueError(f"level is a whole number from 0, not {level}")
    return level


def waverec(coeffs, wavelet, mode="symmetric", axis=-1):
    """The signal of wavedec's list, as pywt.waverec."""
    r, mode = _wavelet(wavelet), _mode(mode)
    if not isinstance(coeffs, (list, tuple)) or len(coeffs) == 0:
        raise ValueError("coeffs is the list wavedec returns, [cA_n, cD_n, ..., cD_1]")
    a = coeffs[0]
    for d in coeffs[1:]:
        if a is not None and d is not None:
            a, d = np.asarray(a), np.asarray(d)
            if a.shape[axis] == d.shape[axis] + 1:
                a = np.take(a, range(d.shape[axis]), axis=axis)
            elif a.shape[axis] != d.shape[axis]:
                raise ValueError("coefficient shape mismatch: each detail band must be as long as the approximation "
                                 "it goes with (or one shorter)")
        a = idwt(a, d, r, mode, axis)
    return a


def _axes(axes):
    axes = tuple(axes)
    if len(axes) != 2 or axes[0] == axes[1]:
        raise ValueError("axes are two different axes")
    return axes


def dwt2(data, wavelet, mode="symmetric", axes=(-2, -1)):
    """(cA, (cH, cV, cD)), as pywt.dwt2."""
    r, mode = _wavelet(wavelet), _mode(mode)
    a0, a1 = _axes(axes)
    data = _floating(data)
    if mode == "periodization" and data.ndim == 2 and {a0 % 2, a1 % 2} == {0, 1} and \
            data.shape[0] % 2 == 0 and data.shape[1] % 2 == 0:
        # The scheme's own 2-D transform, on every core.
        rows, cols = data.shape
        c = r.scheme.forward(data if a0 % 2 == 0 else data.T, boundary="periodic").data
        h, w = rows // 2, cols // 2
        if a0 % 2:
            h, w = cols // 2, rows // 2
        return _image_bands(c[:h, :w], c[:h, w:], c[h:, :w], c[h:, w:], r.sign, a0 % 2 == 1, _result_dtype(data))
    if mode != "periodization" and data.ndim == 2 and {a0 % 2, a1 % 2} == {0, 1}:
        # The image extended along both axes at once, and the scheme's own
        # periodic 2-D transform of it on every core: a band of the extended
        # image, cropped, is the band of the separable transform of the
        # extended lines (extension commutes with transforming the other axis).
        img = data if a0 % 2 == 0 else data.T
        (top, bottom, first_r, count_r), (left, right, first_c, count_c) = (_extension(n, r) for n in img.shape)
        c = r.scheme.forward(np.pad(img, ((top, bottom), (left, right)), mode=_PAD[mode]), boundary="periodic").data
        h, w = c.shape[0] // 2, c.shape[1] // 2
        rows, cols = slice(first_r, first_r + count_r), slice(first_c, first_c + count_c)
        rows_high, cols_high = slice(h + first_r, h + first_r + count_r), slice(w + first_c, w + first_c + count_c)
        ll, hl, lh, hh = c[rows, cols], c[rows, cols_high], c[rows_high, cols], c[rows_high, cols_high]
        return _image_bands(ll, hl, lh, hh, r.sign, a0 % 2 == 1, _result_dtype(data))
    lo, hi = dwt(data, r, mode, a0)
    aa, ad = dwt(lo, r, mode, a1)
    da, dd = dwt(hi, r, mode, a1)
    return aa, (da, ad, dd)


def _image_bands(ll, hl, lh, hh, sign, transposed, dtype):
    """dwt2's (cA, (cH, cV, cD)) of the library's 2-D bands (HL high across
    the columns, LH high down them) of the image or, transposed, of its transpose."""
    parts = [ll, lh, hl, hh]
    if transposed:
        parts = [p.T for p in parts]
    parts = [np.ascontiguousarray(p, dtype=dtype) for p in parts]
    if sign < 0:
        for p in parts[1:3]:
            np.negative(p, out=p)  # new arrays, or views of the coefficients alone
    return parts[0], (parts[1], parts[2], parts[3])


def idwt2(coeffs, wavelet, mode="symmetric", axes=(-2, -1)):
    """The image of (cA, (cH, cV, cD)), as pywt.idwt2."""
    r, mode = _wavelet(wavelet), _mode(mode)
    a0, a1 = _axes(axes)
    aa, (da, ad, dd) = coeffs
    bands = [None if b is None else _floating(b) for b in (aa, da, ad, dd)]
    if all(b is not None and b.ndim == 2 and b.shape == bands[0].shape for b in bands) and \
            {a0 % 2, a1 % 2} == {0, 1} and min(bands[0].shape) > 0:
        dtype = np.float32 if all(b.dtype == np.float32 for b in bands) else np.float64
        transposed = a0 % 2 == 1
        x = _synthesise_image(*[(b.T if transposed else b).astype(np.float64, copy=False) for b in bands], r, mode)
        return np.ascontiguousarray(x.T if transposed else x, dtype=dtype)
    lo = idwt(aa, ad, r, mode, a1) if aa is not None or ad is not None else None
    hi = idwt(da, dd, r, mode, a1) if da is not None or dd is not None else None
    return idwt(lo, hi, r, mode, a0)


def wavedec2(data, wavelet, mode="symmetric", level=None, axes=(-2, -1)):
    """[cA_n, (cH_n, cV_n, cD_n), ..., (cH_1, cV_1, cD_1)], as pywt.wavedec2."""
    r, mode = _wavelet(wavelet), _mode(mode)
    a0, a1 = _axes(axes)
    data = _floating(data)
    level = _level(level, min(data.shape[a0], data.shape[a1]), r)
    out = []
    a = data
    for _ in range(level):
        a, ds = dwt2(a, r, mode, axes)
        out.append(ds)
    out.append(a)
    return out[::-1]


def waverec2(coeffs, wavelet, mode="symmetric", axes=(-2, -1)):
    """The image of wavedec2's list, as pywt.waverec2."""
    r, mode = _wavelet(wavelet), _mode(mode)
    a0, a1 = _axes(axes)
    if not isinstance(coeffs, (list, tuple)) or len(coeffs) == 0:
        raise ValueError("coeffs is the list wavedec2 returns")
    a = coeffs[0]
    for ds in coeffs[1:]:
        ds = tuple(ds)
        if a is not None:
            a = np.asarray(a)
            shape = next(np.asarray(d).shape for d in ds if d is not None)
            a = a[tuple(slice(s) for s in shape)] if a.ndim == len(shape) else a
        a = idwt2((a, ds), r, mode, axes)
    return a
