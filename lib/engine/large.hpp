// Products of long polynomials, for the determinant of a long pair: FLINT's
// fast polynomial multiplication where the search's quadratic product would
// take minutes (a determinant of 10,000 taps), with the same results.
#ifndef MORVAXIN_ENGINE_LARGE_HPP
#define MORVAXIN_ENGINE_LARGE_HPP

#include "laurent.hpp"

namespace morvaxin::engine {

// Entries at least this long are multiplied by FLINT; shorter ones as the
// search multiplies them.
inline constexpr std::size_t LARGE_PRODUCT = 64;

// a * b: exactly, with FLINT's fmpq_poly.
Laurent<ExactArith> large_product(const ExactArith &ar, const Laurent<ExactArith> &a, const Laurent<ExactArith> &b);
// a * b: with arb_poly for the balls, the input uncertainty carried as in
// CertifiedArith (|a| u(b) + u(a) |b| + u(a) u(b), in doubles).
Laurent<CertifiedArith> large_product(const CertifiedArith &ar, const Laurent<CertifiedArith> &a,
                                      const Laurent<CertifiedArith> &b);
// The legacy product is already fast enough; it has the core's rounding.
inline Laurent<LegacyArith> large_product(const LegacyArith &ar, const Laurent<LegacyArith> &a,
                                          const Laurent<LegacyArith> &b) {
  return mul(ar, a, b);
}

// (0,0)(1,1) - (1,0)(0,1), with large_product for long entries.
template <class A>
Laurent<A> determinant_of_long(const A &ar, const Matrix<A> &m) {
  std::size_t longest = 0;
  for (const auto &e : m) longest = std::max(longest, e.c.size());
  if (longest < LARGE_PRODUCT) return determinant(ar, m);
  return sub(ar, large_product(ar, m[0], m[3]), large_product(ar, m[2], m[1]));
}

}  // namespace morvaxin::engine

#endif
