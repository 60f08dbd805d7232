// Integer arguments that refuse what their C++ type cannot hold with
// morvaxin.InputError (a ValueError) naming the argument, where pybind11's
// own integers would fail the call's overload resolution and raise a
// TypeError that lists the signature. Floats and other non-integers are
// still a TypeError. Part of the module (signals.hpp includes it, once).
#ifndef MORVAXIN_PY_WHOLE_HPP
#define MORVAXIN_PY_WHOLE_HPP

#include <pybind11/pybind11.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "morvaxin/error.hpp"

namespace {

// A string literal as a template argument: the argument's name.
template <std::size_t N>
struct ArgumentName {
  char text[N];
  constexpr ArgumentName(const char (&s)[N]) {  // NOLINT: implicit from a literal on purpose
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

// An integer argument called Name, held in T.
template <class T, ArgumentName Name>
struct Whole {
  Whole() = default;
  Whole(T v) : value(v) {}              // NOLINT: a T given where one is expected
  operator T() const { return value; }  // NOLINT: used where a T is
  T value{};
};

// An optional argument's value, or none.
template <class T, ArgumentName Name>
std::optional<T> unwrapped(const std::optional<Whole<T, Name>> &w) {
  return w ? std::optional<T>(w->value) : std::nullopt;
}

}  // namespace

namespace pybind11::detail {

template <class T, ArgumentName Name>
struct type_caster<Whole<T, Name>> {
  using Argument = Whole<T, Name>;
  PYBIND11_TYPE_CASTER(Argument, const_name("int"));

  bool load(handle src, bool) {
    if (!src || PyFloat_Check(src.ptr()) || PyBool_Check(src.ptr()) || !PyIndex_Check(src.ptr())) return false;
    const object index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
    if (!index) {
      PyErr_Clear();
      return false;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      return false;
    }
    static_assert(sizeof(T) < sizeof(long long) || std::numeric_limits<T>::is_signed, "T must fit a long long");
    if (overflow != 0 || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max())) {
      const std::string argument(Name.text);
      throw morvaxin::InputError(argument, argument + " is " + str(index).cast<std::string>() +
                                               ", beyond the range it may take");
    }
    value.value = static_cast<T>(v);
    return true;
  }

  static handle cast(const Whole<T, Name> &w, return_value_policy, handle) { return PyLong_FromLongLong(w.value); }
};

}  // namespace pybind11::detail

#endif
