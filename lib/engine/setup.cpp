// Setting a pair up in each arithmetic.
#include "engine/setup.hpp"

namespace morvaxin::engine {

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
  context.matrix_at = [pair, tol](const CertifiedArith &at) {
    return polyphase_matrix(at, certified_filter(at, pair.h, pair.origin, tol),
                            certified_filter(at, pair.g, pair.origin, tol));
  };
  context.finer = [cap](const CertifiedArith &at) -> std::optional<CertifiedArith> {
    if (at.precision * 2 > cap) return std::nullopt;
    return CertifiedArith{at.precision * 2};
  };
  context.undecided = &undecided;
  for (;;) {
    try {
      h = certified_filter(ar, pair.h, pair.origin, tol);
      g = certified_filter(ar, pair.g, pair.origin, tol);
      m = polyphase_matrix(ar, h, g);
      break;
    } catch (const Undecided &) {
      const auto next = context.finer(ar);
      if (!next) throw;
      ar = *next;
    }
  }
  reference = std::make_unique<Reference>(exact_matrix(pair));
}

template <>
Written Setup<LegacyArith>::check(const Path<LegacyArith> &path) const {
  if (!verify) return {};
  const double deviation = legacy_deviation(path, m);
  return Written{.bound = deviation, .beyond = deviation > verify_tol};
}

template <>
Written Setup<ExactArith>::check(const Path<ExactArith> &path) const {
  return check_exact(path, *reference);
}

template <>
Written Setup<CertifiedArith>::check(const Path<CertifiedArith> &path) const {
  return check_certified(path, *reference);
}

}  // namespace morvaxin::engine
