// The measures of a lifting scheme in doubles (the figures it is ranked by)
// and the keys that name them.
#ifndef MORVAXIN_MEASURES_HPP
#define MORVAXIN_MEASURES_HPP

#include <limits>
#include <string>
#include <vector>

#include "morvaxin/lifting.hpp"

namespace morvaxin {

// What schemes can be ranked by. Every key ranks ascending, except symmetric,
// which ranks symmetric schemes first, and moments, which ranks the most
// first. moments, deviation, adders and widths are measures of the scheme
// quantized to dyadic coefficients (<morvaxin/dyadic.hpp>, rank_by_dyadic).
enum class SchemeKey { steps, taps, max_coeff, symmetric, condition, noise, growth, moments, deviation, adders, widths };

// "steps", "taps", "max-coeff", "symmetric", "condition", "noise", "growth",
// "moments", "deviation", "adders", "widths".
const char *scheme_key_name(SchemeKey key);
// Parses a comma-separated list of key names; throws InputError (field
// "sort") for an unknown or repeated name, or an empty list.
std::vector<SchemeKey> parse_scheme_keys(const std::string &text);
// The order schemes are ranked in when none is given.
const std::vector<SchemeKey> &default_scheme_order();

// The measures of a scheme (docs/schemes.md gives their formulas). An
// incomplete scheme has only the first four, of its steps; the others are
// infinite.
struct SchemeMeasures {
  static constexpr double NONE = std::numeric_limits<double>::infinity();
  int steps = 0;
  int taps = 0;            // non-zero step taps, plus each of K1, K2 that is not exactly +-1
  double max_coeff = 0;    // the largest |step tap|
  bool symmetric = false;  // every step symmetric about the sample it changes
  double condition = NONE;
  double noise = NONE;     // rounding-noise gain of the integer-to-integer scheme
  double growth = NONE;    // dynamic-range growth in bits
  // Of the scheme quantized, when SchemeOptions::extension measures them:
  double moments = NONE;    // vanishing moments of the analysis high-pass kept
  double deviation = NONE;  // largest tap deviation from the pair
  double adders = NONE;     // adders per pair of samples
  double widths = NONE;     // bits of the widest register
};

// True for the keys a quantization gives.
bool is_dyadic_key(SchemeKey key);

// The value of a measure as it is ranked: symmetric is 0, not symmetric 1.
double key_value(const SchemeMeasures &m, SchemeKey key);

// The measures of a scheme of doubles, one function each.
int scheme_steps(const LiftingScheme &s);
int scheme_multiplications(const LiftingScheme &s);
double scheme_largest_coefficient(const LiftingScheme &s);
// The largest |p(z)| on the unit circle |z| = 1.
double unit_circle_max(const Taps &p);
// The 2-norm condition number of [[1, t], [0, 1]].
double step_condition(double t);
double scheme_condition(const LiftingScheme &s);
double scheme_noise_gain(const LiftingScheme &s);
double scheme_growth_bits(const LiftingScheme &s);

}  // namespace morvaxin

#endif
