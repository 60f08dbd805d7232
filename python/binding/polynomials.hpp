// Polynomials, steps and matrices as Python sees them.
// Part of the module (morvaxin_module.cpp includes it, once).
#ifndef MORVAXIN_PY_POLYNOMIALS_HPP
#define MORVAXIN_PY_POLYNOMIALS_HPP

#include "binding/convert.hpp"

namespace {

// Wraps the library's polynomials and lifting steps for Python and reads them as doubles, texts or
// Fractions. The exact flag travels with each polynomial, since the texts alone do not say whether
// they may be taken as fractions; a step is a polynomial with a kind, so the same helpers serve
// both.
struct PyPolynomial {
  morvaxin::Polynomial poly;
  bool exact = false;  // the texts are exact fractions
};

struct PyStep : PyPolynomial {
  std::string kind;
};

py::array_t<double> values_of(const morvaxin::Polynomial &p) {
  py::array_t<double> out(static_cast<py::ssize_t>(p.coefficients.size()));
  auto v = out.mutable_unchecked<1>();
  for (py::ssize_t k = 0; k < v.shape(0); ++k) v(k) = p.coefficients[static_cast<std::size_t>(k)].value;
  return out;
}

py::tuple texts_of(const morvaxin::Polynomial &p) {
  py::tuple out(p.coefficients.size());
  for (std::size_t k = 0; k < p.coefficients.size(); ++k) out[k] = py::str(p.coefficients[k].text);
  return out;
}

py::object exact_of(const PyPolynomial &p) {
  // None tells Python that there are no exact values, rather than passing rounded ones off as
  // Fractions.
  if (!p.exact) return py::none();
  py::tuple out(p.poly.coefficients.size());
  for (std::size_t k = 0; k < p.poly.coefficients.size(); ++k) out[k] = fraction_of(p.poly.coefficients[k].text);
  return out;
}

std::string coefficient_text(const morvaxin::Coefficient &c) { return c.text.empty() ? shortest(c.value) : c.text; }

// "Head(lead first=F, [c0, c1, ...])".
std::string polynomial_repr(const std::string &head, const std::string &lead, const PyPolynomial &p) {
  std::string t = head + "(" + lead + "first=" + std::to_string(p.poly.first) + ", [";
  for (std::size_t k = 0; k < p.poly.coefficients.size(); ++k) {
    if (k > 0) t += ", ";
    // Ten coefficients print as the first eight and then "... 2 more"; exactly eight print in
    // full.
    if (k == 8) {
      t += "... " + std::to_string(p.poly.coefficients.size() - k) + " more";
      break;
    }
    t += coefficient_text(p.poly.coefficients[k]);
  }
  return t + "])";
}

py::tuple matrix_of(const std::array<morvaxin::Polynomial, 4> &m, bool exact) {
  // The flat array is row by row: entries 0 and 1 form the top row, 2 and 3 the bottom one.
  const auto entry = [&](std::size_t k) { return py::cast(PyPolynomial{m[k], exact}); };
  return py::make_tuple(py::make_tuple(entry(0), entry(1)), py::make_tuple(entry(2), entry(3)));
}

}  // namespace

#endif
