/*
 * Multiplies two Laurent polynomials by handing their coefficients to FLINT as ordinary
 * polynomials starting at power 0, then adding the two lowest powers to place the result. One
 * overload works in exact rationals, the other in balls at the arithmetic's precision. FLINT knows
 * nothing of the input uncertainties, so the ball version works them out afterwards in its own
 * double loop. Both trim the product last.
 */
#include "engine/large.hpp"

#include <arb_poly.h>
#include <flint/fmpq_poly.h>

#include <cmath>

namespace morvaxin::engine {

Laurent<ExactArith> large_product(const ExactArith &ar, const Laurent<ExactArith> &a,
                                  const Laurent<ExactArith> &b) {
  Laurent<ExactArith> r;
  if (a.is_zero() || b.is_zero()) return r;
  fmpq_poly_t x, y, z;
  fmpq_poly_init(x);
  fmpq_poly_init(y);
  fmpq_poly_init(z);
  for (std::size_t k = 0; k < a.c.size(); ++k) fmpq_poly_set_coeff_fmpq(x, static_cast<slong>(k), a.c[k].get());
  for (std::size_t k = 0; k < b.c.size(); ++k) fmpq_poly_set_coeff_fmpq(y, static_cast<slong>(k), b.c[k].get());
  fmpq_poly_mul(z, x, y);
  r.low = a.low + b.low;
  // Three coefficients from power -1 times two from power 2 give 3 + 2 - 1 = 4 coefficients from
  // power 1. The early return for zero factors keeps this size from underflowing.
  r.c.resize(a.c.size() + b.c.size() - 1);
  for (std::size_t k = 0; k < r.c.size(); ++k) fmpq_poly_get_coeff_fmpq(r.c[k].get(), z, static_cast<slong>(k));
  fmpq_poly_clear(x);
  fmpq_poly_clear(y);
  fmpq_poly_clear(z);
  trim(ar, r);
  return r;
}

Laurent<CertifiedArith> large_product(const CertifiedArith &ar, const Laurent<CertifiedArith> &a,
                                      const Laurent<CertifiedArith> &b) {
  Laurent<CertifiedArith> r;
  if (a.is_zero() || b.is_zero()) return r;
  arb_poly_t x, y, z;
  arb_poly_init(x);
  arb_poly_init(y);
  arb_poly_init(z);
  // The coefficients as Arb's balls (the fast layer's too).
  arb_t t;
  arb_init(t);
  for (std::size_t k = 0; k < a.c.size(); ++k) {
    a.c[k].copy_to(t);
    arb_poly_set_coeff_arb(x, static_cast<slong>(k), t);
  }
  for (std::size_t k = 0; k < b.c.size(); ++k) {
    b.c[k].copy_to(t);
    arb_poly_set_coeff_arb(y, static_cast<slong>(k), t);
  }
  arb_clear(t);
  arb_poly_mul(z, x, y, ar.precision);
  r.low = a.low + b.low;
  r.c.resize(a.c.size() + b.c.size() - 1);
  for (std::size_t k = 0; k < r.c.size(); ++k) {
    const auto index = static_cast<slong>(k);
    // FLINT may store a product shorter than r.c, and the pointer is null past its length.
    if (index < arb_poly_length(z)) arb_set(r.c[k].get(), arb_poly_get_coeff_ptr(z, index));
    r.c[k].refresh();
  }
  // The input uncertainty of each product coefficient, a quadratic sum of
  // doubles: cheap beside the balls.
  for (std::size_t i = 0; i < a.c.size(); ++i) {
    // For 2 within 0.1 and 3 within 0.2 the sum is 0.4 + 0.3 + 0.02 = 0.72, just the gap between
    // 2.1 * 3.2 and 6.
    const double ma = std::fabs(a.c[i].mid), ua = a.c[i].input;
    for (std::size_t j = 0; j < b.c.size(); ++j)
      r.c[i + j].input += (ma * b.c[j].input + std::fabs(b.c[j].mid) * ua + ua * b.c[j].input) * (1 + 0x1p-50);
  }
  for (Ball &x_ : r.c) x_.input *= 1 + 0x1p-40;  // the sums' own rounding
  arb_poly_clear(x);
  arb_poly_clear(y);
  arb_poly_clear(z);
  // Trimming waits until here because the sums above index r.c by i + j, counted from the
  // untrimmed low.
  trim(ar, r);
  return r;
}

}  // namespace morvaxin::engine
