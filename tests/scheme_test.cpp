// Lifting schemes: the measures against hand-computed cases and independent
// computations, the finishing of remaining matrices multiplied back exactly,
// the ranking with and without pruning, and the signal convention against
// filtering for every named pair.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <stop_token>
#include <thread>

#include "engine/input.hpp"
#include "engine/laurent.hpp"
#include "morvaxin/catalogue.hpp"
#include "morvaxin/measures.hpp"
#include "morvaxin/reconstruction.hpp"
#include "morvaxin/scheme_file.hpp"
#include "morvaxin/schemes.hpp"
#include "schemes/finish.hpp"
#include "schemes/step_measures.hpp"
#include "schemes/rank.hpp"

namespace {

using morvaxin::LiftingScheme;
using morvaxin::LiftingStep;
using morvaxin::StepKind;
using morvaxin::Taps;
namespace engine = morvaxin::engine;
using Exact = engine::ExactArith;
using ExactPoly = engine::Laurent<Exact>;
using ExactMatrix = engine::Matrix<Exact>;

LiftingStep predict(int first, std::vector<double> taps) { return {StepKind::predict, {first, std::move(taps)}, {}}; }
LiftingStep update(int first, std::vector<double> taps) { return {StepKind::update, {first, std::move(taps)}, {}}; }

// The 5/3 scheme: predict -1/2 (1 + z^-1), update 1/4 (1 + z), K1 = 1, K2 = -1/2.
LiftingScheme five_three() {
  LiftingScheme s;
  s.steps = {predict(-1, {-0.5, -0.5}), update(0, {0.25, 0.25})};
  s.k1 = 1;
  s.k2 = -0.5;
  return s;
}

double kappa_by_hand(double t) {
  const double r = (t + std::sqrt(t * t + 4)) / 2;
  return r * r;
}

// ---------------------------------------------------------------- measures

TEST(SchemeMeasures, FiveThreeSchemeByHand) {
  const LiftingScheme s = five_three();
  EXPECT_EQ(morvaxin::scheme_steps(s), 2);
  // Four step taps and K2 = -1/2; K1 = 1 is no multiplication.
  EXPECT_EQ(morvaxin::scheme_multiplications(s), 5);
  EXPECT_DOUBLE_EQ(morvaxin::scheme_largest_coefficient(s), 0.5);
  // t = 1 and 1/2 on the unit circle (at z = 1), K ratio 2.
  const double golden_square = (3 + std::sqrt(5.0)) / 2;
  EXPECT_NEAR(morvaxin::scheme_condition(s), golden_square * kappa_by_hand(0.5) * 2, 1e-12);
  // Update error to the low output alone: 1. Predict error through the
  // update (1/4 + 1/4 z) and K2 = -1/2: 1/16 + 1/16 + 1/4.
  EXPECT_DOUBLE_EQ(morvaxin::scheme_noise_gain(s), 1.375);
  // After the predict the odd channel is o - (e[n] + e[n+1]) / 2: L1 norm 2,
  // the largest of every channel (the low output's is 1.5, the high's 1).
  EXPECT_DOUBLE_EQ(morvaxin::scheme_growth_bits(s), 1.0);
}

TEST(SchemeMeasures, UnnormalizedHaarByHand) {
  // o <- o - e, e <- e + o/2: the averages and differences.
  LiftingScheme s;
  s.steps = {predict(0, {-1}), update(0, {0.5})};
  EXPECT_EQ(morvaxin::scheme_steps(s), 2);
  EXPECT_EQ(morvaxin::scheme_multiplications(s), 2);
  EXPECT_DOUBLE_EQ(morvaxin::scheme_largest_coefficient(s), 1.0);
  EXPECT_NEAR(morvaxin::scheme_condition(s), kappa_by_hand(1) * kappa_by_hand(0.5), 1e-12);
  // Update error: 1; predict error reaches e through the update (1/2) and o: 1/4 + 1.
  EXPECT_DOUBLE_EQ(morvaxin::scheme_noise_gain(s), 2.25);
  EXPECT_DOUBLE_EQ(morvaxin::scheme_growth_bits(s), 1.0);
}

TEST(SchemeMeasures, ScalingAloneByHand) {
  LiftingScheme s;
  s.k1 = 2;
  s.k2 = -0.5;
  s.low_delay = 3;
  s.high_delay = -1;
  EXPECT_EQ(morvaxin::scheme_steps(s), 0);
  EXPECT_EQ(morvaxin::scheme_multiplications(s), 2);
  EXPECT_DOUBLE_EQ(morvaxin::scheme_largest_coefficient(s), 0.0);
  EXPECT_DOUBLE_EQ(morvaxin::scheme_condition(s), 4.0);
  EXPECT_DOUBLE_EQ(morvaxin::scheme_noise_gain(s), 0.0);
  EXPECT_DOUBLE_EQ(morvaxin::scheme_growth_bits(s), 1.0);
}

TEST(SchemeMeasures, UnitCircleMaximumOfHandCases) {
  struct Case {
    Taps p;
    double max;
  };
  const std::vector<Case> cases = {
      {{0, {3}}, 3},                       // a constant
      {{-1, {1, 1}}, 2},                   // at z = 1
      {{0, {1, -1}}, 2},                   // at z = -1
      {{5, {-0.25, 0.75}}, 1},             // |a| + |b| wherever the phases meet
      {{0, {1, 0, 1}}, 2},                 // 1 + z^2: at z = 1 and z = -1
      {{0, {1, 2, 1}}, 4},                 // (1 + z)^2
      {{0, {1, 0, -1}}, 2},                // 1 - z^2
      {{-2, {1, -1, 1, -1, 1}}, 5},        // at z = -1
      {{0, {1, 0, 0, 1, 0, 0, 1}}, 3},     // 1 + z^3 + z^6
      {{0, {1, -1, 1}}, 3},                // 1 - z + z^2 at z = -1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.p.taps.size());
    EXPECT_NEAR(morvaxin::unit_circle_max(c.p), c.max, 1e-12 * c.max);
  }
}

// |p(e^{iw})| on a grid of 2^16 points, independently of the library.
double scan_max(const Taps &p) {
  constexpr int N = 1 << 16;
  double best = 0;
  for (int k = 0; k < N; ++k) {
    const double w = 2 * std::numbers::pi * k / N;
    double re = 0, im = 0;
    for (std::size_t j = 0; j < p.taps.size(); ++j) {
      re += p.taps[j] * std::cos(w * static_cast<double>(j));
      im += p.taps[j] * std::sin(w * static_cast<double>(j));
    }
    best = std::max(best, std::hypot(re, im));
  }
  return best;
}

TEST(SchemeMeasures, UnitCircleMaximumMatchesADenseScan) {
  std::mt19937 random(20240607);
  std::uniform_real_distribution<double> coefficient(-1, 1);
  for (int trial = 0; trial < 24; ++trial) {
    Taps p{trial % 5 - 2, std::vector<double>(3 + static_cast<std::size_t>(trial % 10))};
    for (double &c : p.taps) c = coefficient(random);
    const double found = morvaxin::unit_circle_max(p), scanned = scan_max(p);
    // The scan misses the maximum by at most half a spacing times the
    // largest slope, sum |k c_k|.
    double slope = 0;
    for (std::size_t j = 0; j < p.taps.size(); ++j) slope += static_cast<double>(j) * std::fabs(p.taps[j]);
    EXPECT_GE(found, scanned * (1 - 1e-12)) << trial;
    EXPECT_LE(found, scanned + std::numbers::pi / (1 << 16) * slope) << trial;
  }
}

TEST(SchemeMeasures, StepConditionIsTheRatioOfSingularValues) {
  EXPECT_DOUBLE_EQ(morvaxin::step_condition(0), 1.0);
  EXPECT_NEAR(morvaxin::step_condition(1), (3 + std::sqrt(5.0)) / 2, 1e-15);
  for (double t : {0.1, 0.5, 2.0, 10.0}) {
    // The eigenvalues of [[1, t], [0, 1]]^T [[1, t], [0, 1]] = [[1, t], [t, 1 + t^2]].
    const double trace = 2 + t * t, root = t * std::sqrt(t * t + 4);
    EXPECT_NEAR(morvaxin::step_condition(t), std::sqrt((trace + root) / (trace - root)), 1e-9 * (1 + t * t)) << t;
  }
}

// A scheme applied to a signal of two channels, periodic: the steps from
// `from` on, then the scaling. The channels are e and o, each n long.
void apply(const LiftingScheme &s, std::size_t from, std::vector<double> &e, std::vector<double> &o,
           bool scale = true) {
  const auto n = static_cast<long>(e.size());
  const auto at = [n](long k) { return static_cast<std::size_t>(((k % n) + n) % n); };
  for (std::size_t j = from; j < s.steps.size(); ++j) {
    const LiftingStep &step = s.steps[j];
    const std::vector<double> &source = step.kind == StepKind::predict ? e : o;
    std::vector<double> &target = step.kind == StepKind::predict ? o : e;
    std::vector<double> added(target.size(), 0);
    for (long i = 0; i < n; ++i)
      for (std::size_t k = 0; k < step.poly.taps.size(); ++k)
        added[at(i)] += step.poly.taps[k] * source[at(i - (step.poly.first + static_cast<long>(k)))];
    for (std::size_t i = 0; i < target.size(); ++i) target[i] += added[i];
  }
  if (!scale) return;
  std::vector<double> low(e.size()), high(o.size());
  for (long i = 0; i < n; ++i) {
    low[at(i)] = s.k1 * e[at(i - s.low_delay)];
    high[at(i)] = s.k2 * o[at(i - s.high_delay)];
  }
  e = std::move(low);
  o = std::move(high);
}

// The noise gain by injecting a unit error after each step in turn and
// summing the squares of the outputs; the growth by the L1 norms of the
// responses of every channel to every input sample.
void measure_by_simulation(const LiftingScheme &s, double &noise, double &growth) {
  constexpr std::size_t N = 64;
  noise = 0;
  for (std::size_t j = 0; j < s.steps.size(); ++j) {
    std::vector<double> e(N, 0), o(N, 0);
    (s.steps[j].kind == StepKind::predict ? o : e)[N / 2] = 1;
    apply(s, j + 1, e, o);
    for (std::size_t i = 0; i < N; ++i) noise += e[i] * e[i] + o[i] * o[i];
  }
  double largest = 1;
  // After each step (and after the scaling), the channel at sample N/2 as a
  // function of every input sample.
  for (std::size_t upto = 1; upto <= s.steps.size() + 1; ++upto) {
    double l1[2] = {0, 0};
    for (std::size_t m = 0; m < 2 * N; ++m) {
      std::vector<double> e(N, 0), o(N, 0);
      (m % 2 == 0 ? e : o)[m / 2] = 1;
      LiftingScheme head = s;
      head.steps.resize(std::min(upto, s.steps.size()));
      apply(head, 0, e, o, upto > s.steps.size());
      l1[0] += std::fabs(e[N / 2]);
      l1[1] += std::fabs(o[N / 2]);
    }
    largest = std::max({largest, l1[0], l1[1]});
  }
  growth = std::log2(largest);
}

TEST(SchemeMeasures, NoiseAndGrowthMatchASimulationOfFoundSchemes) {
  for (const char *name : {"cdf53", "cdf97", "db4", "sym4"}) {
    SCOPED_TRACE(name);
    morvaxin::SchemeOptions so;
    so.best = 2;
    so.complete_only = true;
    morvaxin::find_schemes(morvaxin::named_pair(name), {}, so, [&](const morvaxin::Scheme &found) {
      const LiftingScheme s = morvaxin::to_lifting_scheme(found);
      double noise = 0, growth = 0;
      measure_by_simulation(s, noise, growth);
      EXPECT_NEAR(found.measures.noise, noise, 1e-9 * noise);
      EXPECT_NEAR(found.measures.growth, growth, 1e-9);
    });
  }
}

// ---------------------------------------------------------------- finishing

ExactPoly poly(int low, const std::vector<std::string> &coefficients) {
  ExactPoly p;
  p.low = low;
  for (const std::string &c : coefficients) p.c.push_back(engine::exact_value(c));
  engine::trim(Exact{}, p);
  return p;
}

ExactMatrix matrix(ExactPoly a, ExactPoly b, ExactPoly c, ExactPoly d) {
  return {std::move(a), std::move(b), std::move(c), std::move(d)};
}

ExactMatrix step_matrix(morvaxin::StepKind kind, const ExactPoly &p) {
  ExactMatrix m;
  m[0] = m[3] = poly(0, {"1"});
  m[kind == morvaxin::StepKind::update ? 1 : 2] = p;
  return m;
}

// D S_m ... S_1 by matrix products, apart from the code that finished it.
ExactMatrix multiplied(const engine::SchemeIn<Exact> &s) {
  const Exact ar;
  ExactMatrix q = engine::last_matrix(ar, s);
  for (std::size_t k = s.steps.size(); k-- > 0;) q = engine::product(ar, q, step_matrix(s.steps[k].kind, s.steps[k].poly));
  return q;
}

TEST(SchemeFinish, RemainingMatricesOfEveryShape) {
  struct Case {
    const char *what;
    ExactMatrix p;
    bool complete;
    std::size_t steps;
  };
  const std::vector<Case> cases = {
      {"constant diagonal", matrix(poly(0, {"2"}), ExactPoly{}, ExactPoly{}, poly(0, {"1/2"})), true, 0},
      {"monomial diagonal", matrix(poly(1, {"1"}), ExactPoly{}, ExactPoly{}, poly(-2, {"3"})), true, 0},
      {"upper triangular", matrix(poly(0, {"1"}), poly(0, {"1/4", "1/4"}), ExactPoly{}, poly(0, {"-1/2"})), true, 1},
      {"lower triangular", matrix(poly(0, {"2"}), ExactPoly{}, poly(-1, {"1"}), poly(0, {"1/2"})), true, 1},
      {"monomial (0,0)", matrix(poly(0, {"-1"}), poly(0, {"1/4", "1/4"}), poly(0, {"2"}), poly(0, {"-1/2"})), true, 2},
      {"anti-diagonal: the swap as three shears", matrix(ExactPoly{}, poly(1, {"2"}), poly(0, {"-1/2"}), ExactPoly{}), true, 3},
      {"only (0,1) a monomial", matrix(poly(0, {"1", "1"}), poly(0, {"1"}), poly(1, {"2", "1"}), poly(0, {"1", "1"})), true, 3},
      {"only (1,0) a monomial", matrix(poly(0, {"1", "1"}), poly(1, {"2", "1"}), poly(0, {"1"}), poly(0, {"1", "1"})), true, 3},
      {"no monomial entry", matrix(poly(0, {"2", "1"}), poly(0, {"1", "1"}), poly(0, {"3", "1"}), poly(0, {"2", "1"})), false, 0},
  };
  const Exact ar;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const engine::Node<Exact> root = engine::root_node(c.p, morvaxin::StepKind::update);
    const engine::Path<Exact> path{&root};
    const engine::SchemeIn<Exact> s = engine::finish(ar, path, engine::determinant(ar, c.p));
    EXPECT_EQ(s.complete, c.complete);
    EXPECT_EQ(s.steps.size(), c.steps);
    for (std::size_t k = 1; k < s.steps.size(); ++k) EXPECT_NE(s.steps[k].kind, s.steps[k - 1].kind);
    for (const auto &step : s.steps) EXPECT_FALSE(step.poly.is_zero());
    EXPECT_TRUE(engine::equal(ar, multiplied(s), c.p));
  }
}

TEST(SchemeFinish, DelaysAreTheMonomialsPowers) {
  const Exact ar;
  const ExactMatrix p = matrix(poly(1, {"1"}), {}, {}, poly(-2, {"3"}));
  const engine::Node<Exact> root = engine::root_node(p, morvaxin::StepKind::update);
  const engine::SchemeIn<Exact> s = engine::finish(ar, engine::Path<Exact>{&root}, engine::determinant(ar, p));
  EXPECT_EQ(s.low_delay, 1);
  EXPECT_EQ(s.high_delay, -2);
  EXPECT_EQ(s.k1.text(), "1");
  EXPECT_EQ(s.k2.text(), "3");
}

TEST(SchemeSymmetry, StepsAboutTheSampleTheyChange) {
  struct Case {
    morvaxin::StepKind kind;
    ExactPoly p;
    bool symmetric;
  };
  using morvaxin::StepKind;
  const std::vector<Case> cases = {
      {StepKind::predict, poly(-1, {"-1/2", "-1/2"}), true},             // the 5/3 predict
      {StepKind::update, poly(0, {"1/4", "1/4"}), true},                // the 5/3 update
      {StepKind::predict, poly(0, {"-1/2", "-1/2"}), false},             // centred on the wrong side
      {StepKind::update, poly(-1, {"1/4", "1/4"}), false},
      {StepKind::predict, poly(-2, {"1/8", "-1/2", "-1/2", "1/8"}), true},
      {StepKind::predict, poly(-2, {"1/8", "-1/2", "-1/3", "1/8"}), false},
      {StepKind::update, poly(0, {"3"}), false},                        // one tap is never symmetric
      {StepKind::update, poly(-1, {"1", "0", "1"}), false},             // about z^0, not z^(1/2)
  };
  for (const Case &c : cases) EXPECT_EQ(engine::symmetric_step(Exact{}, c.kind, c.p), c.symmetric) << c.p.low << " " << c.p.c.size();
}

// ---------------------------------------------------------------- ranking

std::vector<morvaxin::Scheme> schemes_of(const std::string &name, const morvaxin::SchemeOptions &so,
                                         unsigned threads = 1) {
  morvaxin::Options options;
  options.threads = threads;
  std::vector<morvaxin::Scheme> out;
  morvaxin::find_schemes(morvaxin::named_pair(name), options, so, [&](const morvaxin::Scheme &s) { out.push_back(s); });
  return out;
}

std::vector<std::string> texts(const morvaxin::Polynomial &p) {
  std::vector<std::string> t;
  for (const auto &c : p.coefficients) t.push_back(c.text);
  return t;
}

TEST(Schemes, FiveThreeHasElevenDistinctSchemesThePublishedOneFirst) {
  const std::vector<morvaxin::Scheme> all = schemes_of("cdf53", {});
  ASSERT_EQ(all.size(), 11u);
  const morvaxin::Scheme &best = all[0];
  EXPECT_TRUE(best.complete);
  ASSERT_EQ(best.steps.size(), 2u);
  EXPECT_EQ(best.steps[0].kind, StepKind::predict);
  EXPECT_EQ(best.steps[0].poly.first, -1);
  EXPECT_EQ(texts(best.steps[0].poly), (std::vector<std::string>{"-1/2", "-1/2"}));
  EXPECT_EQ(best.steps[1].kind, StepKind::update);
  EXPECT_EQ(best.steps[1].poly.first, 0);
  EXPECT_EQ(texts(best.steps[1].poly), (std::vector<std::string>{"1/4", "1/4"}));
  EXPECT_EQ(best.k1.text, "1");
  EXPECT_EQ(best.k2.text, "-1/2");
  EXPECT_EQ(best.low_delay, 0);
  EXPECT_EQ(best.high_delay, 0);
  EXPECT_TRUE(best.measures.symmetric);
  // The factorizations whose remaining matrix finishes to it, the last step
  // merged with the first finishing one where they are of a kind.
  std::vector<std::int64_t> from;
  for (const auto &s : best.from) from.push_back(s.number);
  EXPECT_EQ(from, (std::vector<std::int64_t>{1, 3, 4, 5, 6, 8, 14, 20}));
  EXPECT_EQ(best.from[0].path, "u");
  std::int64_t sources = 0;
  for (const auto &s : all) sources += static_cast<std::int64_t>(s.from.size());
  EXPECT_EQ(sources, 20);
  const LiftingScheme lifting = morvaxin::to_lifting_scheme(best);
  EXPECT_EQ(lifting.steps[0].labels, (std::vector<std::string>{"-1/2", "-1/2"}));
  EXPECT_EQ(lifting.k2_label, "-1/2");
  EXPECT_DOUBLE_EQ(lifting.k2, -0.5);
}

TEST(Schemes, NineSevenBestIsThePublishedSymmetricScheme) {
  morvaxin::SchemeOptions so;
  so.best = 1;
  const std::vector<morvaxin::Scheme> best = schemes_of("cdf97", so);
  ASSERT_EQ(best.size(), 1u);
  const morvaxin::Scheme &s = best[0];
  ASSERT_EQ(s.steps.size(), 4u);
  EXPECT_TRUE(s.measures.symmetric);
  const double published[] = {-1.586134342, -0.05298011854, 0.8829110762, 0.4435068522};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(s.steps[k].kind, k % 2 == 0 ? StepKind::predict : StepKind::update);
    ASSERT_EQ(s.steps[k].poly.coefficients.size(), 2u);
    for (const auto &c : s.steps[k].poly.coefficients) EXPECT_NEAR(c.value, published[k], 1e-8);
  }
  // The pair has unit DC gain: K1 = K / sqrt 2 and K1 K2 = -1/2, K = 1.149604398.
  EXPECT_NEAR(s.k1.value * std::sqrt(2.0), 1.149604398, 1e-9);
  EXPECT_NEAR(s.k1.value * s.k2.value, -0.5, 1e-15);
}

// Everything ranked but where a scheme was found.
std::vector<std::string> ranked(const std::vector<morvaxin::Scheme> &schemes, bool with_sources) {
  std::vector<std::string> out;
  for (const auto &s : schemes) {
    std::string t = s.complete ? "complete" : "incomplete";
    for (const auto &step : s.steps) {
      t += step.kind == StepKind::predict ? " p" : " u";
      t += std::to_string(step.poly.first);
      for (const auto &c : step.poly.coefficients) {
        t += ':';
        t += std::to_string(c.value);
      }
    }
    t += " k" + std::to_string(s.k1.value) + "," + std::to_string(s.k2.value);
    if (with_sources)
      for (const auto &source : s.from) t += " " + source.path;
    out.push_back(t);
  }
  return out;
}

TEST(Schemes, BestWithPruningIsTheHeadOfTheFullRanking) {
  using morvaxin::SchemeKey;
  const std::vector<std::vector<SchemeKey>> orders = {
      morvaxin::default_scheme_order(),
      {SchemeKey::steps, SchemeKey::taps, SchemeKey::growth},
      {SchemeKey::condition},
      {SchemeKey::noise, SchemeKey::max_coeff},
  };
  for (const char *name : {"db3", "db4", "cdf97", "bior3.5", "rbio2.4"}) {
    for (const auto &order : orders) {
      SCOPED_TRACE(std::string(name) + " " + morvaxin::scheme_key_name(order[0]));
      morvaxin::SchemeOptions all;
      all.order = order;
      const std::vector<std::string> full = ranked(schemes_of(name, all), true);
      for (const std::int64_t n : {1, 6}) {
        morvaxin::SchemeOptions best = all;
        best.best = n;
        const std::vector<std::string> head(full.begin(), full.begin() + n);
        EXPECT_EQ(ranked(schemes_of(name, best), true), head) << n;
        EXPECT_EQ(ranked(schemes_of(name, best, 4), true), head) << n;
        best.prune = false;
        EXPECT_EQ(ranked(schemes_of(name, best), true), head) << n;
      }
    }
  }
}

// A scheme search's schemes, each as its JSON line with its sources named by
// their paths (a pruning run numbers none), and what it did.
struct SchemeRun {
  std::vector<std::string> lines;
  morvaxin::SchemeResult result;
  bool left_out() const { return result.schemes_left_out > 0 || result.subtrees_left_out > 0; }
};

SchemeRun scheme_run(const morvaxin::Pair &pair, const morvaxin::Options &options, const morvaxin::SchemeOptions &so) {
  SchemeRun r;
  std::vector<morvaxin::Scheme> found;
  r.result = morvaxin::find_schemes(pair, options, so, [&](const morvaxin::Scheme &s) { found.push_back(s); });
  for (morvaxin::Scheme &s : found) {
    for (auto &source : s.from) source.number = 0;
    r.lines.push_back(morvaxin::scheme_json(s, r.result.report.numerics));
  }
  return r;
}

// --best N gives exactly the first N schemes of the whole ranking, in its
// order, with pruning and without (on more threads too), and the two say the
// same of what they left out: the same counts, so the same exit status.
void expect_best_is_the_head(const morvaxin::Pair &pair, const morvaxin::Options &options,
                             const std::vector<morvaxin::SchemeKey> &order) {
  morvaxin::SchemeOptions all;
  all.order = order;
  const SchemeRun full = scheme_run(pair, options, all);
  for (const std::int64_t n : {1, 5}) {
    SCOPED_TRACE("best " + std::to_string(n));
    morvaxin::SchemeOptions best = all;
    best.best = n;
    const std::vector<std::string> head(full.lines.begin(),
                                        full.lines.begin() + std::min<std::ptrdiff_t>(n, std::ssize(full.lines)));
    best.prune = false;
    const SchemeRun unpruned = scheme_run(pair, options, best);
    EXPECT_EQ(unpruned.lines, head);
    {
      // Parts of a search on several threads drop what ranks after N found anywhere.
      morvaxin::Options o = options;
      o.threads = 3;
      EXPECT_EQ(scheme_run(pair, o, best).lines, head) << "unpruned, 3 threads";
    }
    best.prune = true;
    // 10 threads: a plan cut as for fewer.
    for (const unsigned threads : {1u, 3u, 10u}) {
      morvaxin::Options o = options;
      o.threads = threads;
      const SchemeRun pruned = scheme_run(pair, o, best);
      EXPECT_EQ(pruned.lines, head) << threads << " threads";
      EXPECT_EQ(pruned.result.schemes_left_out, unpruned.result.schemes_left_out) << threads << " threads";
      EXPECT_EQ(pruned.result.subtrees_left_out, unpruned.result.subtrees_left_out) << threads << " threads";
      EXPECT_EQ(pruned.left_out(), unpruned.left_out());
    }
    // Nothing left out can rank before what the full ranking wrote.
    if (full.result.schemes_left_out == 0 && full.result.subtrees_left_out == 0) {
      EXPECT_FALSE(unpruned.left_out());
    }
  }
}

TEST(Schemes, BestIsTheHeadOfTheRankingOverTheCatalogue) {
  using morvaxin::SchemeKey;
  const std::vector<std::vector<SchemeKey>> orders = {morvaxin::default_scheme_order(), {SchemeKey::condition}};
  int tried = 0, k = 0;
  for (const morvaxin::CatalogueEntry &e : morvaxin::catalogue()) {
    if (e.h.size() + e.g.size() > 20) continue;
#ifdef MORVAXIN_SANITIZED
    if (k++ % 4 != 0) continue;
#else
    static_cast<void>(k);
#endif
    ++tried;
    for (const auto &order : orders) {
      SCOPED_TRACE(std::string(e.name) + " " + morvaxin::scheme_key_name(order[0]));
      expect_best_is_the_head(morvaxin::named_pair(e.name), {}, order);
    }
  }
  EXPECT_GT(tried, 8);
}

// Pairs made of random lifting steps with short decimal taps: exactly
// perfect-reconstruction as typed, searched in exact arithmetic, in
// certified arithmetic without an uncertainty and with one declared.
morvaxin::Pair random_decimal_pair(std::mt19937 &random) {
  std::uniform_int_distribution<int> digits(-99, 99), taps(1, 2), offset(-1, 1), steps(2, 4);
  // [[a, b], [c, d]] as term maps, from the identity scaled by 2 and -1/2.
  std::array<std::map<int, double>, 4> m{std::map<int, double>{{0, 2.0}}, {}, {}, {{0, -0.5}}};
  const int n = steps(random);
  for (int s = 0; s < n; ++s) {
    std::map<int, double> q;
    const int first = offset(random), count = taps(random);
    for (int j = 0; j < count; ++j) {
      int v = digits(random);
      q[first + j] = (v == 0 ? 1 : v) / 10.0;
    }
    // x [[1, q], [0, 1]] adds column 0 times q to column 1; x [[1, 0], [q, 1]] column 1 times q to column 0.
    const int from = s % 2 == 0 ? 0 : 1, to = 1 - from;
    for (int row = 0; row < 2; ++row)
      for (const auto &[pa, a] : m[2 * row + from])
        for (const auto &[pq, c] : q) m[2 * row + to][pa + pq] += a * c;
  }
  // Taps of one decimal digit multiply to a few digits: written to 12
  // decimals they are exact.
  const auto filter = [](const std::map<int, double> &even, const std::map<int, double> &odd) {
    std::map<int, double> f;
    for (const auto &[p, c] : even) f[2 * p] += c;
    for (const auto &[p, c] : odd) f[2 * p - 1] += c;
    std::string t;
    char text[64];
    for (const auto &[p, c] : f) {
      if (std::fabs(c) < 1e-9) continue;
      std::snprintf(text, sizeof text, "%s%d:%.12f", t.empty() ? "" : ",", p, c);
      t += text;
    }
    return morvaxin::parse_terms(t, "terms");
  };
  return morvaxin::Pair{filter(m[0], m[1]), filter(m[2], m[3]), morvaxin::Origin::typed};
}

TEST(Schemes, BestIsTheHeadOfTheRankingOfRandomPairs) {
  std::mt19937 random(31);
#ifdef MORVAXIN_SANITIZED
  const int pairs = 4;
#else
  const int pairs = 12;
#endif
  int searched = 0;
  for (int trial = 0; trial < pairs; ++trial) {
    const morvaxin::Pair pair = random_decimal_pair(random);
    if (!morvaxin::check_perfect_reconstruction(pair, {}).perfect) continue;
    ++searched;
    morvaxin::Options exact, certified, uncertain;
    certified.numerics = uncertain.numerics = morvaxin::Numerics::certified;
    uncertain.input_tol = 1e-12;
    for (const auto *options : {&exact, &certified, &uncertain}) {
      SCOPED_TRACE("pair " + std::to_string(trial) + (options == &exact ? " exact" : options == &certified ? " certified" : " within 1e-12"));
      expect_best_is_the_head(pair, *options, morvaxin::default_scheme_order());
    }
  }
  EXPECT_GT(searched, pairs / 2);
}

// PyWavelets' 9/7 taps at 17 digits, perfect-reconstruction only within a
// declared 1e-12: many of its schemes cannot be shown to multiply back
// within 1e-12 of the typed pair. The best two are what the whole search
// ranks first, and both runs say that schemes that could rank among them
// were left out (once, pruning said nothing and ended with status 0).
TEST(Schemes, BestSaysWhatItLeftOutAsTheWholeSearchDoes) {
  const morvaxin::Pair typed{
      morvaxin::parse_terms("0.03782845550726404,-0.023849465019556843,-0.11062440441843718,0.37740285561283066,"
                            "0.8526986790088938,0.37740285561283066,-0.11062440441843718,-0.023849465019556843,"
                            "0.03782845550726404@-4",
                            "h"),
      morvaxin::parse_terms("-0.06453888262869706,0.04068941760916406,0.41809227322161724,-0.7884856164055829,"
                            "0.41809227322161724,0.04068941760916406,-0.06453888262869706@-4",
                            "g"),
      morvaxin::Origin::typed};
  morvaxin::Options o;
  o.input_tol = 1e-12;
  morvaxin::SchemeOptions best;
  best.best = 2;
  const SchemeRun pruned = scheme_run(typed, o, best);
  best.prune = false;
  const SchemeRun unpruned = scheme_run(typed, o, best);
  EXPECT_EQ(pruned.lines, unpruned.lines);
  ASSERT_EQ(pruned.lines.size(), 2u);
  EXPECT_TRUE(pruned.left_out());
  EXPECT_EQ(pruned.result.schemes_left_out, unpruned.result.schemes_left_out);
  EXPECT_GT(pruned.result.schemes_left_out, 0);
  expect_best_is_the_head(typed, o, morvaxin::default_scheme_order());
}

TEST(Schemes, CompleteOnlyLeavesOutTheIncompleteOnesRankedLast) {
  const std::vector<morvaxin::Scheme> all = schemes_of("db4", {});
  morvaxin::SchemeOptions so;
  so.complete_only = true;
  const std::vector<morvaxin::Scheme> complete = schemes_of("db4", so);
  std::size_t finished = 0;
  for (const auto &s : all) finished += s.complete ? 1 : 0;
  ASSERT_GT(finished, 0u);
  ASSERT_LT(finished, all.size());
  EXPECT_EQ(complete.size(), finished);
  for (std::size_t k = 0; k < all.size(); ++k) EXPECT_EQ(all[k].complete, k < finished) << k;
  for (const auto &s : complete) EXPECT_TRUE(s.complete);
  EXPECT_THROW(morvaxin::to_lifting_scheme(all.back()), morvaxin::InputError);
}

// A stop requested before the search ends it at once; one requested while a
// long search runs on several threads ends it too; either way nothing is
// handed out and the result says so, and chosen_scheme throws.
// delay_free is the full ranking without the schemes that delay a band,
// whether the best N are kept (with or without pruning) or all.
TEST(Schemes, DelayFreeIsTheRankingWithoutDelayedSchemes) {
  for (const char *name : {"db4", "sym4", "db3"}) {
    SCOPED_TRACE(name);
    std::vector<morvaxin::Scheme> undelayed;
    for (const morvaxin::Scheme &s : schemes_of(name, {}))
      if (s.low_delay == 0 && s.high_delay == 0) undelayed.push_back(s);
    ASSERT_GT(undelayed.size(), 6u);
    morvaxin::SchemeOptions so;
    so.delay_free = true;
    const std::vector<std::string> want = ranked(undelayed, false);
    EXPECT_EQ(ranked(schemes_of(name, so), false), want);
    for (const bool prune : {true, false}) {
      so.best = 6;
      so.prune = prune;
      EXPECT_EQ(ranked(schemes_of(name, so), false), std::vector<std::string>(want.begin(), want.begin() + 6))
          << "prune " << prune;
    }
  }
}

TEST(Schemes, AStopEndsTheSearchAndHandsOutNothing) {
  morvaxin::Options options;
  options.threads = 4;
  for (const bool best : {false, true}) {
    std::stop_source before;
    before.request_stop();
    morvaxin::SchemeOptions so;
    so.best = best ? 3 : -1;
    so.stop = before.get_token();
    std::int64_t visited = 0;
    const morvaxin::SchemeResult r =
        morvaxin::find_schemes(morvaxin::named_pair("db4"), options, so, [&](const morvaxin::Scheme &) { ++visited; });
    EXPECT_TRUE(r.stopped) << best;
    EXPECT_FALSE(r.report.complete) << best;
    EXPECT_EQ(visited, 0) << best;
    EXPECT_THROW(morvaxin::chosen_scheme(morvaxin::named_pair("db4"), options, so), morvaxin::SearchStopped);
  }
  // db10 has 869157 factorizations: far more than a tenth of a second's worth.
  std::stop_source during;
  morvaxin::SchemeOptions so;
  so.stop = during.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    during.request_stop();
  });
  std::int64_t visited = 0;
  const morvaxin::SchemeResult r =
      morvaxin::find_schemes(morvaxin::named_pair("db10"), options, so, [&](const morvaxin::Scheme &) { ++visited; });
  stopper.join();
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(visited, 0);
  // Without a stop the same options run to the end.
  const morvaxin::SchemeResult whole =
      morvaxin::find_schemes(morvaxin::named_pair("db4"), options, {}, [](const morvaxin::Scheme &) {});
  EXPECT_FALSE(whole.stopped);
  EXPECT_TRUE(whole.report.complete);
}

// A store of the best three, offered schemes whose keys fall and rise, each
// scheme twice: never more than three kept, each with both of its sources.
TEST(SchemeStore, KeepsTheBestNWithEverySource) {
  const Exact ar;
  engine::SchemeStore<Exact> store(ar, 3, nullptr);
  std::int64_t place = 0;
  const auto offer = [&](int value) {
    engine::Entry<Exact> e;
    e.scheme.complete = true;
    e.scheme.k1 = engine::exact_value(std::to_string(value));
    e.scheme.k2 = engine::exact_value("1");
    e.key = {0, static_cast<double>(value)};
    e.first = {0, place++};
    e.from.push_back({e.first, std::to_string(value)});
    e.hash = engine::scheme_hash(e.scheme);
    store.offer(std::move(e));
    EXPECT_LE(store.size(), 3);
  };
  for (int value : {9, 4, 7, 1, 8, 3, 5, 2, 6}) offer(value);
  for (int value : {6, 2, 5, 3, 8, 1, 7, 4, 9}) offer(value);
  const std::vector<engine::Entry<Exact>> kept = store.take_ranked();
  ASSERT_EQ(kept.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(kept[k].key[1], static_cast<double>(k + 1));
    ASSERT_EQ(kept[k].from.size(), 2u);
    EXPECT_EQ(kept[k].from[0].path, std::to_string(k + 1));
  }
}

// ---------------------------------------------------------------- convention

// low[n] = sum_p h_p x[(2n - p) mod N], high likewise with g: the filters
// applied and every second output kept, apart from any scheme.
std::vector<double> filtered(const std::vector<morvaxin::Term> &f, const std::vector<double> &x) {
  const auto n = static_cast<long>(x.size());
  std::vector<double> out(x.size() / 2, 0);
  for (long i = 0; i < n / 2; ++i)
    for (const morvaxin::Term &t : f) out[static_cast<std::size_t>(i)] +=
        morvaxin::legacy_value(t.text) * x[static_cast<std::size_t>((((2 * i - t.power) % n) + n) % n)];
  return out;
}

TEST(SchemeConvention, EveryNamedPairFiltersLikeItsBestScheme) {
  std::mt19937 random(1234567);
  std::uniform_real_distribution<double> sample(-1, 1);
  std::vector<double> x(128);
  for (double &v : x) v = sample(random);
  morvaxin::SchemeOptions so;
  so.best = 1;
  so.complete_only = true;
  morvaxin::Options options;
  options.threads = 2;
  for (const morvaxin::CatalogueEntry &entry : morvaxin::catalogue()) {
    SCOPED_TRACE(entry.name);
    const morvaxin::Pair pair = morvaxin::named_pair(entry.name);
    std::vector<morvaxin::Scheme> best;
    morvaxin::find_schemes(pair, options, so, [&](const morvaxin::Scheme &s) { best.push_back(s); });
    ASSERT_EQ(best.size(), 1u);
    const LiftingScheme s = morvaxin::to_lifting_scheme(best[0]);
    std::vector<double> e(x.size() / 2), o(x.size() / 2);
    for (std::size_t i = 0; i < e.size(); ++i) {
      e[i] = x[2 * i];
      o[i] = x[2 * i + 1];
    }
    apply(s, 0, e, o);
    const std::vector<double> low = filtered(pair.h, x), high = filtered(pair.g, x);
    for (std::size_t i = 0; i < e.size(); ++i) {
      EXPECT_NEAR(e[i], low[i], 1e-12) << i;
      EXPECT_NEAR(o[i], high[i], 1e-12) << i;
    }
  }
}

}  // namespace
