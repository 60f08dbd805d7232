// A pair's coefficient texts read in each arithmetic: the exact rational
// value, its uncertainty, and the filters as Laurent polynomials.
#ifndef MORVAXIN_ENGINE_INPUT_HPP
#define MORVAXIN_ENGINE_INPUT_HPP

#include <string>
#include <vector>

#include "decimal.hpp"
#include "laurent.hpp"
#include "morvaxin/pair.hpp"

namespace morvaxin::engine {

// The exact value of a coefficient text (a decimal, or p/q of decimals) that
// the parser accepted.
Rational exact_value(const std::string &text);

// How far a coefficient of the pair may be from its stated value: input_tol
// when it is >= 0; otherwise half a unit in the 60th significant digit for
// the roundings of irrational values the catalogue holds (Pair::rounded),
// and nothing for what was typed: a decimal or a fraction is the rational
// number it spells.
double uncertainty(const std::string &text, const Pair &pair, double input_tol);
// Every coefficient of the pair is exact: none has an uncertainty.
bool exact_inputs(const Pair &pair, double input_tol);

// The filter of these terms in each arithmetic, in normal form. In certified
// arithmetic each coefficient carries the uncertainty above and, where the
// arithmetic's inputs are exact, its exact value.
Laurent<LegacyArith> legacy_filter(const std::vector<Term> &terms);
Laurent<ExactArith> exact_filter(const std::vector<Term> &terms);
Laurent<CertifiedArith> certified_filter(const CertifiedArith &ar, const std::vector<Term> &terms, const Pair &pair,
                                         double input_tol);

// The working precision a certified search starts at: rounding errors some
// 2^-48 below the smallest relative uncertainty of the input, at least 128
// bits, a multiple of 64.
long starting_precision(const Pair &pair, double input_tol);

// A ball's midpoint rounded (half to even) to a number of significant
// decimal digits.
Decimal decimal_of(const Ball &x, int digits);

// decimal_of(x, digits).text().
std::string decimal_digits(const Ball &x, int digits);

}  // namespace morvaxin::engine

#endif
