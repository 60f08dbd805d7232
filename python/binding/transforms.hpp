// The transforms of NumPy arrays with a scheme, and the coefficients they
// give, which carry the scheme and options that made them.
// Part of the module (morvaxin_module.cpp includes it, once).
#ifndef MORVAXIN_PY_TRANSFORMS_HPP
#define MORVAXIN_PY_TRANSFORMS_HPP

#include "binding/schemes.hpp"
#include "morvaxin/coefficient_info.hpp"

namespace {

// Transforms of at least this many samples run on a thread of their own, so
// that Ctrl-C is seen while they run; smaller ones are done before it matters.
constexpr std::size_t THREADED_SAMPLES = std::size_t{1} << 20;

morvaxin::TransformOptions transform_options(int levels, const std::string &boundary, const std::string &scaling,
                                             std::optional<unsigned> threads) {
  morvaxin::TransformOptions o;
  o.levels = levels;
  o.boundary = morvaxin::parse_boundary(boundary);
  o.integer_scaling = morvaxin::parse_integer_scaling(scaling);
  if (threads) o.threads = *threads;
  return o;
}

// Runs work on a thread of its own when the array is large (it cannot be
// stopped, but Ctrl-C is raised as soon as it is done), else here without the GIL.
template <class Work>
void run_transform(std::size_t samples, Work work) {
  if (samples >= THREADED_SAMPLES) {
    run_watching_signals([&](std::stop_token) {
      work();
      return true;
    });
  } else {
    py::gil_scoped_release release;
    work();
  }
}

// What a forward transform gives: the coefficients in the layout of the
// library (at .data) with the scheme and the options that made them and the
// samples' shape and dtype, so that the inverse needs nothing repeated.
struct PyCoefficients {
  py::array data;
  PyScheme scheme;
  morvaxin::TransformOptions options;
  bool integer = false;
  std::string sample_dtype;  // NumPy's name of the samples' dtype
};

std::string dtype_name(const py::dtype &d) { return py::cast<std::string>(py::str(static_cast<const py::handle &>(d))); }

void check_dimensions(const py::array &a) {
  if (a.ndim() != 1 && a.ndim() != 2)
    throw morvaxin::InputError("a transform takes a 1-D signal or a 2-D image, not " + std::to_string(a.ndim()) +
                               " dimensions");
}

// Runs the transform from an array of In into a new array of Out.
template <class In, class Out, bool Forward>
py::array run_as(const morvaxin::Transform &t, const py::array &a) {
  const auto in = py::array_t<In, py::array::c_style>::ensure(a);
  if (!in) {
    // NumPy's reason where it gives one; ensure() gives none for some (longdouble).
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    throw morvaxin::InputError("samples of dtype " + dtype_name(a.dtype()) + " cannot be taken as " +
                               dtype_name(py::dtype::of<In>()));
  }
  std::vector<py::ssize_t> shape(in.shape(), in.shape() + in.ndim());
  py::array_t<Out> out(shape);
  const std::size_t n = static_cast<std::size_t>(in.size());
  const In *src = in.data();
  Out *dst = out.mutable_data();
  const bool image = in.ndim() == 2;
  const auto rows = static_cast<std::size_t>(shape[0]), cols = image ? static_cast<std::size_t>(shape[1]) : 0;
  run_transform(n, [&] {
    if constexpr (Forward) {
      if (image) t.forward_2d_as<In, Out>(std::span<const In>(src, n), rows, cols, std::span<Out>(dst, n));
      else t.forward_as<In, Out>(std::span<const In>(src, n), std::span<Out>(dst, n));
    } else {
      if (image) t.inverse_2d_as<In, Out>(std::span<const In>(src, n), rows, cols, std::span<Out>(dst, n));
      else t.inverse_as<In, Out>(std::span<const In>(src, n), std::span<Out>(dst, n));
    }
  });
  return out;
}

// The largest magnitude of an integer array (read once, without a copy).
template <class T>
double magnitude_of(const py::array &a) {
  const auto in = py::array_t<T, py::array::c_style>::ensure(a);
  const T *p = in.data();
  T lo = 0, hi = 0;
  for (py::ssize_t i = 0, n = in.size(); i < n; ++i) {
    lo = std::min(lo, p[i]);
    hi = std::max(hi, p[i]);
  }
  return std::max(-static_cast<double>(lo), static_cast<double>(hi));
}

// Calls f(T{}) with the integer type of the dtype; uint32 and wider unsigned
// (and bool) go as int64.
template <class F>
auto with_integer_type(const py::dtype &d, F f) {
  const char kind = d.kind();
  const auto size = d.itemsize();
  if (kind == 'i' && size == 1) return f(std::int8_t{});
  if (kind == 'u' && size == 1) return f(std::uint8_t{});
  if (kind == 'i' && size == 2) return f(std::int16_t{});
  if (kind == 'u' && size == 2) return f(std::uint16_t{});
  if (kind == 'i' && size == 4) return f(std::int32_t{});
  return f(std::int64_t{});
}

template <class S>
int sample_bytes() {
  // The narrowest signed coefficient type that holds every sample value.
  if constexpr (std::is_same_v<S, std::uint8_t> || std::is_same_v<S, std::int8_t> || std::is_same_v<S, std::int16_t>)
    return 2;
  else if constexpr (std::is_same_v<S, std::uint16_t> || std::is_same_v<S, std::int32_t>)
    return 4;
  else
    return 8;
}

template <class S>
py::array forward_integers(const morvaxin::Transform &t, py::array a, int bytes) {
  if constexpr (sizeof(S) == 8) {
    return run_as<std::int64_t, std::int64_t, true>(t, a);
  } else {
    if (bytes == 2) {
      if constexpr (sizeof(S) <= 2 && !std::is_same_v<S, std::uint16_t>) return run_as<S, std::int16_t, true>(t, a);
    }
    if (bytes <= 4) {
      if constexpr (!std::is_same_v<S, std::int64_t>) return run_as<S, std::int32_t, true>(t, a);
    }
    return run_as<S, std::int64_t, true>(t, a);
  }
}

// The coefficient width asked for as dtype (None: the narrowest the bound admits).
int requested_bytes(const py::object &dtype) {
  if (dtype.is_none()) return 0;
  const py::dtype d = py::dtype::from_args(dtype);
  if (d.kind() != 'i' || (d.itemsize() != 2 && d.itemsize() != 4 && d.itemsize() != 8))
    throw morvaxin::InputError("the coefficients of an integer transform are int16, int32 or int64, not " + dtype_name(d));
  return static_cast<int>(d.itemsize());
}

py::array integer_forward(const morvaxin::Transform &t, const py::array &a, const py::object &dtype) {
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u' && kind != 'b')
    throw morvaxin::InputError(std::string("an integer transform takes an integer array, not dtype ") +
                               dtype_name(a.dtype()) + " (round it first, e.g. np.rint(x).astype(np.int64))");
  if (kind == 'u' && a.dtype().itemsize() >= 8)
    throw morvaxin::InputError("an integer transform takes int64 at most; uint64 does not fit");
  const int asked = requested_bytes(dtype);
  return with_integer_type(a.dtype(), [&](auto zero) -> py::array {
    using S = decltype(zero);
    const py::array in = py::array_t<S, py::array::c_style>::ensure(a);
    const int least = sample_bytes<S>();
    if (asked != 0 && asked < least)
      throw morvaxin::InputError("int" + std::to_string(8 * asked) + " coefficients cannot hold every " +
                                 dtype_name(a.dtype()) + " sample");
    int bytes = asked;
    if (bytes == 0) {
      // When every value of S fits the narrowest width, the samples need not be read.
      const double type_most = std::max(-static_cast<double>(std::numeric_limits<S>::min()),
                                        static_cast<double>(std::numeric_limits<S>::max()));
      bytes = t.integer_bytes_needed(type_most, true, in.ndim() == 2, least);
      if (bytes != least) bytes = t.integer_bytes_needed(magnitude_of<S>(in), true, in.ndim() == 2, least);
      if (bytes == 0) bytes = 8;  // the int64 transform says why it cannot
    }
    // Chosen, not asked for: coefficients the inverse could not undo in that
    // type go to the next wider one.
    for (;; bytes *= 2) {
      try {
        return forward_integers<S>(t, in, bytes);
      } catch (const morvaxin::OutputNotInvertible &) {
        if (asked != 0 || bytes >= 8) throw;
      }
    }
  });
}

py::array integer_inverse(const morvaxin::Transform &t, const py::array &a, const py::object &dtype) {
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u' && kind != 'b')
    throw morvaxin::InputError(std::string("an integer inverse takes integer coefficients, not dtype ") +
                               dtype_name(a.dtype()));
  const py::dtype want = dtype.is_none() ? a.dtype() : py::dtype::from_args(dtype);
  if (want.kind() != 'i' && want.kind() != 'u')
    throw morvaxin::InputError("the samples of an integer inverse are integers, not " + dtype_name(want));
  const auto into = [&](auto coefficient) -> py::array {
    using C = decltype(coefficient);
    return with_integer_type(want, [&](auto sample) -> py::array {
      using S = decltype(sample);
      if constexpr (sizeof(S) <= sizeof(C) && !(std::is_same_v<S, std::uint16_t> && sizeof(C) == 2) &&
                    !(sizeof(S) == 8 && sizeof(C) < 8) && !(std::is_same_v<S, std::int32_t> && sizeof(C) == 2))
        return run_as<C, S, false>(t, a);
      else
        return run_as<std::int64_t, std::int64_t, false>(t, a);
    });
  };
  const auto size = a.dtype().itemsize();
  if (kind == 'i' && size == 2) return into(std::int16_t{});
  if (kind == 'i' && size == 4) return into(std::int32_t{});
  return into(std::int64_t{});
}

py::array transform_array(const morvaxin::Transform &t, const py::handle &x, bool integer, bool forward,
                          const py::object &dtype) {
  py::array a = py::array::ensure(x);
  if (!a) throw py::type_error("the signal must be an array of numbers");
  check_dimensions(a);
  const char kind = a.dtype().kind();
  if (integer) return forward ? integer_forward(t, a, dtype) : integer_inverse(t, a, dtype);
  if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b')
    throw morvaxin::InputError(std::string("a transform takes a real array, not dtype ") + dtype_name(a.dtype()));
  if (kind == 'f' && a.dtype().itemsize() > 8)
    throw morvaxin::InputError("a transform computes in float64 and takes float16, float32 or float64 samples, not " +
                               dtype_name(a.dtype()) + " (np.longdouble): x.astype(np.float64) rounds them to float64");
  if (!dtype.is_none() && !forward && py::dtype::from_args(dtype).kind() == 'f' &&
      py::dtype::from_args(dtype).itemsize() == 4)
    return run_as<double, float, false>(t, a);
  if (forward && kind == 'f' && a.dtype().itemsize() == 4) return run_as<float, double, true>(t, a);
  return forward ? run_as<double, double, true>(t, a) : run_as<double, double, false>(t, a);
}

PyCoefficients scheme_forward(const PyScheme &s, const py::handle &x, int levels, const std::string &boundary, bool integer,
                              const std::string &scaling, std::optional<unsigned> threads, const py::object &dtype) {
  const morvaxin::TransformOptions o = transform_options(levels, boundary, scaling, threads);
  const morvaxin::Transform t(morvaxin::to_lifting_scheme(s.scheme), o);
  py::array a = py::array::ensure(x);
  if (!a) throw py::type_error("the signal must be an array of numbers");
  PyCoefficients c{transform_array(t, a, integer, true, dtype), s, o, integer, dtype_name(a.dtype())};
  return c;
}

// The periodic forward transform (one level) of the signal of every line of
// lines with the row of heads before it and the row of tails after it, all
// the lines one signal, read where they lie (no extended copy of them):
// float64 coefficients of rows * (head + line + tail) samples.
template <class S>
py::array forward_lines_as(const morvaxin::Transform &t, const py::handle &lines, const py::handle &heads,
                           const py::handle &tails) {
  using Array = py::array_t<S, py::array::c_style | py::array::forcecast>;
  const Array x = Array::ensure(lines), h = Array::ensure(heads), e = Array::ensure(tails);
  if (!x || !h || !e) throw py::error_already_set();
  if (x.ndim() != 2 || h.ndim() != 2 || e.ndim() != 2 || h.shape(0) != x.shape(0) || e.shape(0) != x.shape(0))
    throw morvaxin::InputError("lines, heads and tails are 2-D arrays of as many rows");
  const auto rows = static_cast<std::size_t>(x.shape(0));
  std::vector<std::span<const S>> pieces;
  pieces.reserve(3 * rows);
  for (std::size_t r = 0; r < rows; ++r)
    for (const Array *a : {&h, &x, &e}) {
      const auto len = static_cast<std::size_t>(a->shape(1));
      pieces.emplace_back(a->data() + r * len, len);
    }
  const std::size_t n = rows * static_cast<std::size_t>(h.shape(1) + x.shape(1) + e.shape(1));
  py::array_t<double> out(static_cast<py::ssize_t>(n));
  double *dst = out.mutable_data();
  run_transform(n, [&] { t.forward_joined<S>(std::span<const std::span<const S>>(pieces), std::span<double>(dst, n)); });
  return out;
}

py::array scheme_forward_lines(const PyScheme &s, const py::handle &lines, const py::handle &heads, const py::handle &tails,
                               std::optional<unsigned> threads) {
  const morvaxin::Transform t(morvaxin::to_lifting_scheme(s.scheme), transform_options(1, "periodic", "omit", threads));
  const py::array a = py::array::ensure(lines);
  if (!a) throw py::type_error("the lines must be an array of numbers");
  if (a.dtype().kind() == 'f' && a.dtype().itemsize() == 4) return forward_lines_as<float>(t, a, heads, tails);
  return forward_lines_as<double>(t, a, heads, tails);
}

// The periodic inverse (one level) of float64 coefficients in place: the
// array (a 1-D signal or a 2-D image, C-contiguous and writable) becomes the
// samples, with no fresh array to fault in.
void scheme_inverse_in_place(const PyScheme &s, py::array c, std::optional<unsigned> threads) {
  if (c.dtype().kind() != 'f' || c.dtype().itemsize() != 8 || (c.flags() & py::array::c_style) == 0 || !c.writeable())
    throw morvaxin::InputError("an inverse in place takes a writable C-contiguous float64 array, not " + dtype_name(c.dtype()));
  check_dimensions(c);
  const morvaxin::Transform t(morvaxin::to_lifting_scheme(s.scheme), transform_options(1, "periodic", "omit", threads));
  double *p = static_cast<double *>(c.mutable_data());
  const auto n = static_cast<std::size_t>(c.size());
  const std::span<double> all(p, n);
  run_transform(n, [&] {
    if (c.ndim() == 2) t.inverse_2d(all, static_cast<std::size_t>(c.shape(0)), static_cast<std::size_t>(c.shape(1)), all);
    else t.inverse(all, all);
  });
}

// The inverse of coefficients: a Coefficients object brings its own options
// (one given here that differs is refused), a plain array takes them as
// given (the defaults' otherwise).
py::array scheme_inverse(const PyScheme &s, const py::handle &c, std::optional<Whole<int, "levels">> levels_given,
                         std::optional<std::string> boundary, std::optional<bool> integer,
                         std::optional<std::string> scaling, std::optional<Whole<unsigned, "threads">> threads_given,
                         const py::object &dtype) {
  const std::optional<int> levels = unwrapped(levels_given);
  const std::optional<unsigned> threads = unwrapped(threads_given);
  const morvaxin::TransformOptions defaults;
  if (py::isinstance<PyCoefficients>(c)) {
    const PyCoefficients &k = c.cast<const PyCoefficients &>();
    if (!morvaxin::same_lifting(morvaxin::to_lifting_scheme(k.scheme.scheme), morvaxin::to_lifting_scheme(s.scheme)))
      throw morvaxin::InputError("these coefficients were made by another scheme (" + scheme_repr(k.scheme) +
                                 "); invert them with that one, or pass coefficients.data to invert as if made by this");
    const auto differs = [](const char *what, const std::string &given, const std::string &made) {
      if (given != made)
        throw morvaxin::InputError(std::string("the coefficients were made with ") + what + "=" + made + ", not " + given +
                                   "; leave " + what + " out (they carry it), or pass coefficients.data");
    };
    if (levels) differs("levels", std::to_string(*levels), std::to_string(k.options.levels));
    if (boundary) differs("boundary", *boundary, morvaxin::boundary_name(k.options.boundary));
    if (integer) differs("integer", *integer ? "True" : "False", k.integer ? "True" : "False");
    if (scaling) differs("scaling", *scaling, morvaxin::integer_scaling_name(k.options.integer_scaling));
    morvaxin::TransformOptions o = k.options;
    o.threads = threads ? *threads : 0;
    const morvaxin::Transform t(morvaxin::to_lifting_scheme(s.scheme), o);
    py::object want = dtype;
    if (want.is_none() && (k.integer || k.sample_dtype == "float32")) want = py::dtype(k.sample_dtype);
    return transform_array(t, k.data, k.integer, false, want);
  }
  const morvaxin::TransformOptions o =
      transform_options(levels.value_or(defaults.levels), boundary.value_or(morvaxin::boundary_name(defaults.boundary)),
                        scaling.value_or(morvaxin::integer_scaling_name(defaults.integer_scaling)), threads);
  const morvaxin::Transform t(morvaxin::to_lifting_scheme(s.scheme), o);
  return transform_array(t, c, integer.value_or(false), false, dtype);
}

// The bands of each level as views of the data: 1-D [low_L, high_L, ...,
// high_1]; 2-D [LL_L, (HL_L, LH_L, HH_L), ..., (HL_1, LH_1, HH_1)], with HL
// high across the columns and low down them (top right).
py::list coefficient_bands(const PyCoefficients &c) {
  py::list out;
  const py::object data = c.data;
  const auto slice = [](py::ssize_t a, py::ssize_t b) { return py::slice(a, b, 1); };
  const int levels = c.options.levels;
  if (c.data.ndim() == 1) {
    const std::vector<std::size_t> lengths = morvaxin::band_lengths(static_cast<std::size_t>(c.data.shape(0)), levels);
    py::ssize_t at = 0;
    for (std::size_t len : lengths) {
      out.append(data[slice(at, at + static_cast<py::ssize_t>(len))]);
      at += static_cast<py::ssize_t>(len);
    }
    return out;
  }
  std::vector<py::ssize_t> hs{c.data.shape(0)}, ws{c.data.shape(1)};
  for (int l = 0; l < levels; ++l) {
    hs.push_back((hs.back() + 1) / 2);
    ws.push_back((ws.back() + 1) / 2);
  }
  out.append(data[py::make_tuple(slice(0, hs.back()), slice(0, ws.back()))]);
  for (int l = levels; l >= 1; --l) {
    const py::ssize_t h = hs[static_cast<std::size_t>(l - 1)], w = ws[static_cast<std::size_t>(l - 1)];
    const py::ssize_t hl = (h + 1) / 2, wl = (w + 1) / 2;
    out.append(py::make_tuple(data[py::make_tuple(slice(0, hl), slice(wl, w))],
                              data[py::make_tuple(slice(hl, h), slice(0, wl))],
                              data[py::make_tuple(slice(hl, h), slice(wl, w))]));
  }
  return out;
}

py::dict scheme_filters(const PyScheme &s) {
  const morvaxin::SchemeFilters f = morvaxin::scheme_filters(morvaxin::to_lifting_scheme(s.scheme));
  const auto taps = [](const morvaxin::Taps &t) {
    py::array_t<double> a(static_cast<py::ssize_t>(t.taps.size()));
    std::copy(t.taps.begin(), t.taps.end(), a.mutable_data());
    return py::make_tuple(t.first, a);
  };
  py::dict d;
  d["h"] = taps(f.h);
  d["g"] = taps(f.g);
  return d;
}

// A scheme as its JSON line and arithmetic, and back.
py::tuple scheme_state(const PyScheme &s) {
  return py::make_tuple(morvaxin::scheme_json(s.scheme, s.numerics), morvaxin::numerics_name(s.numerics));
}

PyScheme scheme_from_state(const py::tuple &t) {
  if (t.size() != 2) throw morvaxin::InputError("a pickled scheme is (JSON line, numerics)");
  std::string numerics;
  PyScheme s;
  s.scheme = morvaxin::parse_scheme_record(t[0].cast<std::string>(), "the pickled scheme", &numerics);
  s.numerics = morvaxin::parse_numerics(t[1].cast<std::string>());
  return s;
}

}  // namespace

#endif
