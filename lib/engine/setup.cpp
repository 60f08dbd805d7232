// Setting a pair up in each arithmetic.
#include "engine/setup.hpp"

#include <cstdio>

namespace morvaxin::engine {

namespace {

// Throws the InputError that names a coefficient that cannot be told from
// zero within its uncertainty at ar's precision (there is one when the
// filters could not be formed there).
[[noreturn]] void refuse_undecidable_coefficient(const CertifiedArith &ar, const Pair &pair, double tol) {
  for (const auto *filter : {&pair.h, &pair.g})
    for (const Term &t : *filter) {
      try {
        certified_filter(ar, {t}, pair, tol);
      } catch (const Undecided &) {
        char bound[32];
        std::snprintf(bound, sizeof bound, "%.3g", uncertainty(t.text, pair, tol));
        throw InputError("the coefficient " + t.text + " of z^" + std::to_string(t.power) + " in " +
                         (filter == &pair.h ? "h" : "g") + " cannot be told from zero within its uncertainty of " +
                         bound + ": give the coefficients a smaller uncertainty (input_tol), or leave the term out");
      }
    }
  throw Undecided();
}

}  // namespace

Matrix<ExactArith> exact_matrix(const Pair &pair) {
  const ExactArith ar;
  return polyphase_matrix(ar, exact_filter(pair.h), exact_filter(pair.g));
}

template <>
Setup<LegacyArith>::Setup(const Pair &pair, const Options &options)
    : h(legacy_filter(pair.h)), g(legacy_filter(pair.g)), m(polyphase_matrix(ar, h, g)) {
  context.matrix_at = [this](const LegacyArith &) { return m; };
  context.finer = [](const LegacyArith &) { return std::optional<LegacyArith>(); };
  verify = options.verify;
  verify_tol = options.verify_tol;
}

template <>
Setup<ExactArith>::Setup(const Pair &pair, const Options &)
    : h(exact_filter(pair.h)), g(exact_filter(pair.g)), m(polyphase_matrix(ar, h, g)) {
  context.matrix_at = [this](const ExactArith &) { return m; };
  context.finer = [](const ExactArith &) { return std::optional<ExactArith>(); };
  reference = std::make_unique<Reference>(m);
}

template <>
Setup<CertifiedArith>::Setup(const Pair &pair, const Options &options) {
  const double tol = options.input_tol;
  const long cap = options.max_precision;
  ar.precision = options.precision > 0 ? options.precision : starting_precision(pair, tol);
  // Inputs without uncertainty carry their exact values, and every zero test
  // the balls cannot decide is decided in rationals; those with an
  // uncertainty go one precision up on doubt, to the cap.
  ar.exact_inputs = exact_inputs(pair, tol);
  ar.within_uncertainty = &within_uncertainty;
  context.matrix_at = [pair, tol](const CertifiedArith &at) {
    return polyphase_matrix(at, certified_filter(at, pair.h, pair, tol), certified_filter(at, pair.g, pair, tol));
  };
  context.finer = [cap](const CertifiedArith &at) -> std::optional<CertifiedArith> {
    if (at.exact_inputs || at.precision * 2 > cap) return std::nullopt;
    CertifiedArith next = at;
    next.precision = at.precision * 2;
    next.fast = at.fast && next.fast_allowed();
    return next;
  };
  context.undecided = &undecided;
  for (;;) {
    try {
      h = certified_filter(ar, pair.h, pair, tol);
      g = certified_filter(ar, pair.g, pair, tol);
      m = polyphase_matrix(ar, h, g);
      break;
    } catch (const Undecided &) {
      const auto next = context.finer(ar);
      if (!next) refuse_undecidable_coefficient(ar, pair, tol);
      ar = *next;
    }
  }
  // The search runs in the fast layer, where it serves (the same balls as
  // Arb's: the pair itself is set up in Arb's).
  ar.fast = ar.fast_allowed() && certified_fast_layer.load();
  reference = std::make_unique<Reference>(exact_matrix(pair));
}

template <>
Written Setup<LegacyArith>::check(const Path<LegacyArith> &path, bool) const {
  if (!verify) return {};
  const double deviation = legacy_deviation(path, m);
  return Written{.bound = deviation, .beyond = deviation > verify_tol};
}

template <>
Written Setup<ExactArith>::check(const Path<ExactArith> &path, bool) const {
  return check_exact(path, *reference);
}

template <>
Written Setup<CertifiedArith>::check(const Path<CertifiedArith> &path, bool forms) const {
  return check_certified(path, *reference, forms);
}

}  // namespace morvaxin::engine
