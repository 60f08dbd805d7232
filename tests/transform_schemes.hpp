// Lifting schemes with known filters, and random ones, for the transform's
// tests and benchmarks.
#ifndef MORVAXIN_TESTS_TRANSFORM_SCHEMES_HPP
#define MORVAXIN_TESTS_TRANSFORM_SCHEMES_HPP

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "morvaxin/lifting.hpp"

namespace morvaxin::testing {

inline LiftingStep predict(int first, std::vector<double> taps, std::vector<std::string> labels = {}) {
  return LiftingStep{StepKind::predict, Taps{first, std::move(taps)}, std::move(labels)};
}
inline LiftingStep update(int first, std::vector<double> taps, std::vector<std::string> labels = {}) {
  return LiftingStep{StepKind::update, Taps{first, std::move(taps)}, std::move(labels)};
}

// The 5/3 pair: h = (-1/8, 1/4, 3/4, 1/4, -1/8) at z^-2..z^2, g = (1/4, -1/2, 1/4)
// at z^-2..z^0; the determinant -1/2 is k1 k2.
inline LiftingScheme scheme_53() {
  LiftingScheme s;
  s.steps = {predict(-1, {-0.5, -0.5}, {"-1/2", "-1/2"}), update(0, {0.25, 0.25}, {"1/4", "1/4"})};
  s.k1 = 1;
  s.k2 = -0.5;
  s.k2_label = "-1/2";
  return s;
}

// The 9/7 pair scaled so that h sums to sqrt 2 (and det = 1): h centred on
// z^0, g on z^-1.
inline LiftingScheme scheme_97() {
  const double alpha = -1.586134342059924, beta = -0.052980118572961, gamma = 0.882911075530934,
               delta = 0.443506852043971, zeta = 1.149604398860241;
  LiftingScheme s;
  s.steps = {predict(-1, {alpha, alpha}), update(0, {beta, beta}), predict(-1, {gamma, gamma}),
             update(0, {delta, delta})};
  s.k1 = zeta;
  s.k2 = 1 / zeta;
  return s;
}

// haar: d = o - e, s = e + d/2, scaled to h = (1 + z^-1)/sqrt 2.
inline LiftingScheme scheme_haar() {
  LiftingScheme s;
  s.steps = {predict(0, {-1}), update(0, {0.5}, {"1/2"})};
  s.k1 = std::sqrt(2.0);
  s.k2 = 1 / std::sqrt(2.0);
  return s;
}

// An even-length symmetric pair (2/6) whose last step reaches both neighbours.
inline LiftingScheme scheme_26() {
  LiftingScheme s;
  s.steps = {predict(0, {-1}), update(0, {0.5}), predict(-1, {-0.25, 0, 0.25})};
  return s;
}

// A scheme of 1 to 4 steps of 1 to 4 taps in [-1/2, 1/2] at random powers,
// with random scaling; delays only when asked for. Mild enough that five
// levels stay well conditioned.
inline LiftingScheme random_scheme(std::uint64_t seed, bool delays = false) {
  std::mt19937_64 random(seed);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * static_cast<double>(random() >> 11) * 0x1p-53; };
  auto integer = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<std::uint64_t>(hi - lo + 1)); };
  LiftingScheme s;
  const int steps = integer(1, 4);
  StepKind kind = integer(0, 1) ? StepKind::predict : StepKind::update;
  for (int i = 0; i < steps; ++i) {
    std::vector<double> taps(static_cast<std::size_t>(integer(1, 4)));
    for (double &t : taps) t = uniform(-0.5, 0.5);
    s.steps.push_back(LiftingStep{kind, Taps{integer(-3, 2), taps}, {}});
    if (integer(0, 3) != 0) kind = kind == StepKind::predict ? StepKind::update : StepKind::predict;
  }
  s.k1 = uniform(0.6, 1.6) * (integer(0, 1) ? 1 : -1);
  s.k2 = uniform(0.6, 1.6) * (integer(0, 1) ? 1 : -1);
  if (delays) {
    s.low_delay = integer(-2, 2);
    s.high_delay = integer(-2, 2);
  }
  return s;
}

}  // namespace morvaxin::testing

#endif
