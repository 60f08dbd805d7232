// What a lifting scheme amounts to: its polyphase matrix and filters,
// multiplied out in plain double arithmetic, and the checks a scheme must
// pass before it is used.
#ifndef MORVAXIN_SCHEME_HPP
#define MORVAXIN_SCHEME_HPP

#include <cstddef>
#include <stdexcept>
#include <string>

#include "morvaxin/lifting.hpp"

namespace morvaxin {

// Every refusal of the transform library: a scheme, a signal or options it cannot use.
class TransformError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A malformed input file (a scheme, a signal); the message names the file and the line or byte.
class FormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Laurent polynomial arithmetic on Taps; results span exactly the powers the
// operands reach (no trimming).
Taps taps_sum(const Taps &a, const Taps &b);
Taps taps_product(const Taps &a, const Taps &b);
// a with its leading and trailing taps of magnitude <= tolerance * max|a| removed.
Taps taps_trimmed(const Taps &a, double tolerance = 1e-12);
// The coefficient of z^power (0 outside the taps).
double tap_at(const Taps &a, int power);

// m[row][col]: [[h_e, h_o], [g_e, g_o]].
struct PolyphaseTaps {
  Taps m[2][2];
};
// The analysis filters, h(z) = h_e(z^2) + z^-1 h_o(z^2) and g likewise.
struct SchemeFilters {
  Taps h, g;
};

// diag(k1 z^low_delay, k2 z^high_delay) S_m ... S_1.
PolyphaseTaps scheme_polyphase(const LiftingScheme &scheme);
SchemeFilters scheme_filters(const LiftingScheme &scheme);
// h_e g_o - h_o g_e; a single term k1 k2 z^(low_delay + high_delay) for any scheme.
Taps scheme_determinant(const LiftingScheme &scheme);

// Throws TransformError naming the first thing wrong: a tap or k that is not
// finite, a zero k, labels that do not match the taps, powers or lengths
// beyond +-65536.
void validate_scheme(const LiftingScheme &scheme);

// Which symmetric extension a scheme's filters call for: whole-sample when h
// and g are symmetric or antisymmetric of odd length, half-sample when they
// are of even length; pairs that are not symmetric get whole-sample.
enum class SymmetricKind { whole_sample, half_sample };
SymmetricKind symmetric_kind(const LiftingScheme &scheme);
// True when both filters are symmetric or antisymmetric about their centres.
bool has_symmetric_filters(const LiftingScheme &scheme);

// The shortest decimal that reads back to v ("0.25", "-1.5860000000000001e-05").
std::string shortest_decimal(double v);
// How tap k of a step is written for people: its label, or the shortest decimal.
std::string tap_text(const LiftingStep &step, std::size_t k);
std::string k1_text(const LiftingScheme &scheme);
std::string k2_text(const LiftingScheme &scheme);

}  // namespace morvaxin

#endif
