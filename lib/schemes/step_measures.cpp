// The measures of lifting steps and schemes, in doubles, and the public
// measures of a scheme (declared in measures.hpp) made of them.
#include "schemes/step_measures.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <set>

#include "engine/check.hpp"
#include "morvaxin/pair.hpp"

namespace morvaxin::engine {

Laurent<FloatArith> laurent_of(const Taps &p) {
  Laurent<FloatArith> f;
  f.low = p.first;
  f.c = p.taps;
  trim(FloatArith{}, f);
  return f;
}

double l1_norm(const Laurent<FloatArith> &p) {
  double s = 0;
  for (double x : p.c) s += std::fabs(x);
  return s;
}

double squared_l2_norm(const Laurent<FloatArith> &p) {
  double s = 0;
  for (double x : p.c) s += x * x;
  return s;
}

namespace {

// |p(e^{i w})|^2, Horner's rule in complex doubles (the power of the lowest
// term does not change the modulus).
double modulus_squared(const Laurent<FloatArith> &p, double w) {
  const std::complex<double> z = std::polar(1.0, w);
  std::complex<double> v = 0;
  for (std::size_t k = p.c.size(); k-- > 0;) v = v * z + p.c[k];
  return std::norm(v);
}

}  // namespace

double unit_circle_max(const Laurent<FloatArith> &p) {
  // One or two terms reach the sum of their magnitudes where their phases meet.
  if (p.c.size() <= 2) return l1_norm(p);
  // |p|^2 is a trigonometric polynomial of degree d = p.degree(): sampled at
  // 16 (d + 1) + 32 points, even in number so that w = 0 and w = pi are among
  // them, each of the three best samples refined by golden-section search
  // within a sample's spacing.
  const std::size_t n = 16 * p.c.size() + 32;
  const double spacing = 2 * std::numbers::pi / static_cast<double>(n);
  std::vector<std::pair<double, double>> samples;  // value, w
  samples.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double w = spacing * static_cast<double>(k);
    samples.emplace_back(modulus_squared(p, w), w);
  }
  constexpr std::size_t KEEP = 3;
  std::partial_sort(samples.begin(), samples.begin() + KEEP, samples.end(),
                    [](const auto &a, const auto &b) { return a.first > b.first; });
  double best = samples[0].first;
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  for (std::size_t s = 0; s < KEEP; ++s) {
    double lo = samples[s].second - spacing, hi = samples[s].second + spacing;
    double x1 = hi - ratio * (hi - lo), x2 = lo + ratio * (hi - lo);
    double f1 = modulus_squared(p, x1), f2 = modulus_squared(p, x2);
    // 40 steps narrow the interval 10^8-fold; the maximum's error is its square.
    for (int i = 0; i < 40; ++i) {
      if (f1 < f2) {
        lo = x1;
        x1 = x2;
        f1 = f2;
        x2 = lo + ratio * (hi - lo);
        f2 = modulus_squared(p, x2);
      } else {
        hi = x2;
        x2 = x1;
        f2 = f1;
        x1 = hi - ratio * (hi - lo);
        f1 = modulus_squared(p, x1);
      }
    }
    best = std::max({best, f1, f2});
  }
  return std::sqrt(best);
}

ChannelFilters::ChannelFilters() {
  rows_[0] = monomial(FloatArith{}, 1.0, 0);
  rows_[3] = monomial(FloatArith{}, 1.0, 0);
}

double ChannelFilters::apply(StepKind kind, const Laurent<FloatArith> &p) {
  const FloatArith ar;
  // predict: o += p e; update: e += p o.
  const std::size_t to = kind == StepKind::predict ? 2 : 0, from = 2 - to;
  rows_[to] = add(ar, rows_[to], mul(ar, p, rows_[from]));
  rows_[to + 1] = add(ar, rows_[to + 1], mul(ar, p, rows_[from + 1]));
  return l1(kind == StepKind::predict ? 1 : 0);
}

double ChannelFilters::l1(int channel) const {
  const std::size_t r = channel == 0 ? 0 : 2;
  return l1_norm(rows_[r]) + l1_norm(rows_[r + 1]);
}

void StepMeasures::add(StepKind kind, const Laurent<FloatArith> &p) {
  ++steps;
  for (double x : p.c) {
    taps += x != 0.0 ? 1 : 0;
    max_coeff = std::max(max_coeff, std::fabs(x));
  }
  condition *= step_condition(unit_circle_max(p));
  if (channels_kept) largest_l1 = std::max(largest_l1, channels.apply(kind, p));
}

namespace {

StepMeasures steps_of(const LiftingScheme &s) {
  StepMeasures m;
  for (const LiftingStep &step : s.steps) m.add(step.kind, laurent_of(step.poly));
  return m;
}

// Sum over the steps of the squared L2 norms of the filters from the step's
// rounding error to the two outputs: G = D S_m ... S_(j+1) carries the error
// added to step j's channel, its column of that channel the two filters.
double noise_of(const LiftingScheme &s) {
  const FloatArith ar;
  Matrix<FloatArith> g;
  g[0] = monomial(ar, s.k1, 0);
  g[3] = monomial(ar, s.k2, 0);
  double gain = 0;
  for (std::size_t j = s.steps.size(); j-- > 0;) {
    const LiftingStep &step = s.steps[j];
    const std::size_t column = step.kind == StepKind::predict ? 1 : 0;
    gain += squared_l2_norm(g[column]) + squared_l2_norm(g[2 + column]);
    apply_step(ar, g, step.kind == StepKind::predict ? StepKind::predict : StepKind::update, laurent_of(step.poly));
  }
  return gain;
}

}  // namespace

SchemeMeasures measure_steps(const LiftingScheme &s, bool symmetric) {
  SchemeMeasures r;
  const StepMeasures m = steps_of(s);
  r.steps = m.steps;
  r.taps = m.taps;
  r.max_coeff = m.max_coeff;
  r.symmetric = symmetric;
  return r;
}

SchemeMeasures measure(const LiftingScheme &s, bool symmetric) {
  SchemeMeasures r;
  const StepMeasures m = steps_of(s);
  r.steps = m.steps;
  r.taps = m.taps + (std::fabs(s.k1) == 1.0 ? 0 : 1) + (std::fabs(s.k2) == 1.0 ? 0 : 1);
  r.max_coeff = m.max_coeff;
  r.symmetric = symmetric;
  const double k1 = std::fabs(s.k1), k2 = std::fabs(s.k2);
  const double spread = std::min(k1, k2) > 0 ? std::max(k1, k2) / std::min(k1, k2) : SchemeMeasures::NONE;
  r.condition = m.condition * spread;
  r.noise = noise_of(s);
  const double outputs = std::max(k1 * m.channels.l1(0), k2 * m.channels.l1(1));
  r.growth = std::log2(std::max(m.largest_l1, outputs));
  return r;
}

}  // namespace morvaxin::engine

namespace morvaxin {

using namespace engine;

// The public measures of a scheme of doubles (measures.hpp), one each.
int scheme_steps(const LiftingScheme &s) { return measure(s, false).steps; }
int scheme_multiplications(const LiftingScheme &s) { return measure(s, false).taps; }
double scheme_largest_coefficient(const LiftingScheme &s) { return measure(s, false).max_coeff; }
double unit_circle_max(const Taps &p) { return engine::unit_circle_max(laurent_of(p)); }
double step_condition(double t) {
  const double root = (t + std::sqrt(t * t + 4)) / 2;
  return root * root;
}
double scheme_condition(const LiftingScheme &s) { return measure(s, false).condition; }
double scheme_noise_gain(const LiftingScheme &s) { return measure(s, false).noise; }
double scheme_growth_bits(const LiftingScheme &s) { return measure(s, false).growth; }

}  // namespace morvaxin
