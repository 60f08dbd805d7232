// A lifting scheme as it acts on a signal, and the one convention every part
// of the transform follows.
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

#include <string>
#include <vector>

namespace morvaxin {
enum class LiftKind { predict, update };
// A Laurent polynomial in doubles: taps[k] is the coefficient of z^(first + k).
struct Taps { int first = 0; std::vector<double> taps; };
struct LiftingStep {
  LiftKind kind;
  Taps poly;
  std::vector<std::string> labels;  // optional: how each tap is written for people (exact fractions, more digits); empty: from the doubles
};
// A lifting scheme as it acts on a signal: the steps in the order they act, then the scaling and delays.
struct LiftingScheme {
  std::vector<LiftingStep> steps;
  double k1 = 1, k2 = 1;
  std::string k1_label, k2_label;   // optional, as labels above
  int low_delay = 0, high_delay = 0;  // powers of z applied to the low and high outputs
};
}

#endif
