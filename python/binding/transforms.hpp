// The transforms of NumPy arrays with a scheme.
// Part of the module (morvaxin_module.cpp includes it, once).
#ifndef MORVAXIN_PY_TRANSFORMS_HPP
#define MORVAXIN_PY_TRANSFORMS_HPP

#include "binding/schemes.hpp"

namespace {

// Transforms of at least this many samples run on a thread of their own, so
// that Ctrl-C is seen while they run; smaller ones are done before it matters.
constexpr std::size_t THREADED_SAMPLES = std::size_t{1} << 20;

morvaxin::TransformOptions transform_options(int levels, const std::string &boundary, const std::string &scaling) {
  morvaxin::TransformOptions o;
  o.levels = levels;
  o.boundary = morvaxin::parse_boundary(boundary);
  o.integer_scaling = morvaxin::parse_integer_scaling(scaling);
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

// The array as C-contiguous T: floats (and integers) for floating
// transforms, integers for integer ones. 1-D or 2-D.
template <class T>
py::array_t<T, py::array::c_style> samples_of(const py::handle &x, bool integer) {
  py::array a = py::array::ensure(x);
  if (!a) throw py::type_error("the signal must be an array of numbers");
  const char kind = a.dtype().kind();
  if (integer) {
    if (kind != 'i' && kind != 'u' && kind != 'b')
      throw morvaxin::InputError(std::string("an integer transform takes an integer array, not dtype ") +
                                 py::str(a.dtype()).cast<std::string>() + " (round it first, e.g. np.rint(x).astype(np.int64))");
    if (kind == 'u' && a.dtype().itemsize() >= 8)
      throw morvaxin::InputError("an integer transform takes int64 at most; uint64 does not fit");
  } else if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') {
    throw morvaxin::InputError(std::string("a transform takes a real array, not dtype ") +
                               py::str(a.dtype()).cast<std::string>());
  }
  if (a.ndim() != 1 && a.ndim() != 2)
    throw morvaxin::InputError("a transform takes a 1-D signal or a 2-D image, not " + std::to_string(a.ndim()) +
                               " dimensions");
  return py::array_t<T, py::array::c_style>::ensure(a);
}

template <class T>
py::array_t<T> transform_array(const morvaxin::Transform &t, const py::handle &x, bool integer, bool forward) {
  const py::array_t<T, py::array::c_style> in = samples_of<T>(x, integer);
  if (!in) throw py::error_already_set();
  std::vector<py::ssize_t> shape(in.shape(), in.shape() + in.ndim());
  py::array_t<T> out(shape);
  const std::size_t n = static_cast<std::size_t>(in.size());
  const std::span<const T> src(in.data(), n);
  const std::span<T> dst(out.mutable_data(), n);
  if (in.ndim() == 1) {
    run_transform(n, [&] { forward ? t.forward(src, dst) : t.inverse(src, dst); });
  } else {
    const auto rows = static_cast<std::size_t>(shape[0]), cols = static_cast<std::size_t>(shape[1]);
    run_transform(n, [&] { forward ? t.forward_2d(src, rows, cols, dst) : t.inverse_2d(src, rows, cols, dst); });
  }
  return out;
}

py::array scheme_transform(const PyScheme &s, const py::handle &x, int levels, const std::string &boundary,
                           bool integer, const std::string &scaling, bool forward) {
  const morvaxin::Transform t(morvaxin::to_lifting_scheme(s.scheme), transform_options(levels, boundary, scaling));
  if (integer) return transform_array<std::int64_t>(t, x, true, forward);
  return transform_array<double>(t, x, false, forward);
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

}  // namespace

#endif
