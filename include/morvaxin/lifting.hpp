// A lifting scheme as it acts on a signal, the one convention every part of
// the library follows, and what a scheme amounts to: its polyphase matrix
// and filters multiplied out in plain double arithmetic, and the checks a
// scheme must pass before it is used.
//
// A signal x[0..N-1] is split into even e[n] = x[2n] and odd o[n] = x[2n+1].
// A polynomial p acts on a channel s as a filter in which z is a delay:
// (p s)[n] = sum_k p_k s[n - k], p_k the coefficient of z^k. A predict step is
// o <- o + p(e) (the lifting matrix [[1,0],[p,1]]); an update step is
// e <- e + p(o) ([[1,p],[0,1]]). After the steps, low = k1 * z^low_delay e and
// high = k2 * z^high_delay o (z^d delays by d). So [low; high] = M [e; o] with
// M = diag(k1 z^low_delay, k2 z^high_delay) S_m ... S_1, S_1 the first step to
// act, and M is the polyphase matrix [[h_e, h_o], [g_e, g_o]] of the filter
// pair with h(z) = h_e(z^2) + z^-1 h_o(z^2) (and g likewise). With periodic
// boundaries and even N: low[n] = sum_p h_p x[(2n - p) mod N] and
// high[n] = sum_p g_p x[(2n - p) mod N].
//
// Example, the 5/3 pair: predict -1/2 (1 + z^-1) gives o[n] - (e[n] + e[n+1]) / 2,
// update 1/4 (1 + z) gives e[n] + (o[n-1] + o[n]) / 4, k1 = 1, k2 = -1/2.
#ifndef MORVAXIN_LIFTING_HPP
#define MORVAXIN_LIFTING_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "morvaxin/error.hpp"  // TransformError

namespace morvaxin {

// A lifting step: a predict step o <- o + p(e) is the matrix [[1, 0], [p, 1]]
// (a factorization report calls it "lower"), an update step e <- e + p(o)
// the matrix [[1, p], [0, 1]] ("upper").
enum class StepKind { predict, update };

// A Laurent polynomial in doubles: taps[k] is the coefficient of z^(first + k).
struct Taps {
  int first = 0;
  std::vector<double> taps;
};

struct LiftingStep {
  StepKind kind;
  Taps poly;
  std::vector<std::string> labels;  // optional: how each tap is written for people (exact fractions, more digits); empty: from the doubles
};

// A lifting scheme as it acts on a signal: the steps in the order they act, then the scaling and delays.
struct LiftingScheme {
  std::vector<LiftingStep> steps;
  double k1 = 1, k2 = 1;
  std::string k1_label, k2_label;     // optional, as labels above
  int low_delay = 0, high_delay = 0;  // powers of z applied to the low and high outputs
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
