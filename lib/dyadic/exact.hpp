// Exact rational helpers the quantizer's parts share: Laurent polynomials of
// rationals (the engine's, in exact arithmetic), their filters, moments and
// ranges.
#ifndef MORVAXIN_DYADIC_EXACT_HPP
#define MORVAXIN_DYADIC_EXACT_HPP

#include <cstdint>
#include <string>

#include "engine/laurent.hpp"
#include "morvaxin/dyadic.hpp"

namespace morvaxin::dyadic {

using engine::ExactArith;
using engine::Rational;
using Poly = engine::Laurent<ExactArith>;
using PolyMatrix = engine::Matrix<ExactArith>;

inline const ExactArith ar{};

Rational rational_of(const DyadicValue &v);
Rational rational_of_text(const std::string &text);  // a decimal or p/q, exactly
Poly dyadic_poly(const DyadicStep &step);
// The polyphase matrix diag(k1 z^a, k2 z^b) S_m ... S_1 of the quantized steps.
PolyMatrix quantized_polyphase(const std::vector<DyadicStep> &steps, const Rational &k1, const Rational &k2, int a,
                               int b);
// f(z) = even(z^2) + z^shift odd(z^2) for shift -1 (analysis) or +1 (synthesis).
Poly interleave(const Poly &even, const Poly &odd, int odd_shift);
// The multiplicity of the zero of p at z = 1 (at z = -1 with at_minus_one).
int zeros_at_one(const Poly &p, bool at_minus_one = false);
// max over all powers of |a - b|.
Rational largest_difference(const Poly &a, const Poly &b);
// p(1).
Rational value_at_one(const Poly &p);
ExactTaps exact_taps(const Poly &p);
int compare(const Rational &a, const Rational &b);
Rational abs_of(const Rational &a);
// floor and ceiling of a rational as int64 (throws DyadicError when out of range).
std::int64_t floor_of(const Rational &a);
std::int64_t ceil_of(const Rational &a);

}  // namespace morvaxin::dyadic

#endif
