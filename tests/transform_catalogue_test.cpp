// The transforms with the best scheme of every named pair, as morvaxin-factor
// finds it: filtering with the pair's own taps, round trips, and the
// reversible 5/3 of image coding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>

#include "morvaxin/catalogue.hpp"
#include "morvaxin/schemes.hpp"
#include "morvaxin/transform.hpp"

namespace {

using namespace morvaxin;

// The best complete scheme of every named pair, found once, and its
// conditioning (the product of its steps' condition numbers and the scaling's).
const std::map<std::string, LiftingScheme> &best_schemes();
// Filled as a side effect of the first call to best_schemes(), so a lookup here is valid only once
// that function has run.
std::map<std::string, double> conditioning;

const std::map<std::string, LiftingScheme> &best_schemes() {
  // The static initialiser runs the search once per process, and every test shares the result. The
  // returned reference stays valid until the program ends.
  static const std::map<std::string, LiftingScheme> all = [] {
    std::map<std::string, LiftingScheme> found;
    for (const CatalogueEntry &e : catalogue()) {
#ifdef MORVAXIN_SANITIZED
      // A sanitized build leaves out pairs with a filter of more than 12 taps. They are then
      // missing from both maps, so a loop over catalogue() must test for the name before calling
      // at().
      if (e.h.size() > 12 || e.g.size() > 12) continue;
#endif
      const Scheme s = chosen_scheme(named_pair(e.name), Options{}, SchemeOptions{});
      found[e.name] = to_lifting_scheme(s);
      conditioning[e.name] = s.measures.condition;
    }
    return found;
  }();
  return all;
}

// A floating round trip is exact but for rounding, which the steps amplify by
// up to their conditioning at each level: 1e-12, or more for the long symlets
// sym15 to sym20, whose best schemes have conditioning 2e6 to 2e8 (their best
// by conditioning alone are no better).
double round_trip_tolerance(const std::string &name, int levels) {
  // at() throws for a name that best_schemes() did not store, so a lookup made too early fails
  // loudly instead of using a conditioning of 0.
  const double kappa = conditioning.at(name);
  // 0x1p-52 is the spacing of doubles at 1, about 2.2e-16. A conditioning of 2e6 at one level thus
  // allows about 7e-9, and 2e8 about 7e-7.
  return kappa > 1e6 ? 16 * 0x1p-52 * kappa * levels : 1e-12;
}

// Converts the taps from their decimal strings. The tap at position p of the result has index low
// + p, which is why the first index is handed back with them.
std::vector<double> taps_of(int first, const std::vector<const char *> &taps, int &low) {
  low = first;
  std::vector<double> out;
  for (const char *t : taps) out.push_back(legacy_value(t));
  return out;
}

std::vector<double> random_signal(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> sample(-100, 100);
  std::vector<double> x(n);
  for (double &v : x) v = sample(random);
  return x;
}

// Largest difference divided by the largest magnitude in b, so b is the reference. When b is all
// zeros the absolute difference is returned, which avoids a division by zero. b must be at least
// as long as a.
double relative(const std::vector<double> &a, const std::vector<double> &b) {
  double worst = 0, scale = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    worst = std::max(worst, std::fabs(a[k] - b[k]));
    scale = std::max(scale, std::fabs(b[k]));
  }
  return scale > 0 ? worst / scale : worst;
}

TEST(CatalogueTransform, PeriodicForwardIsFilteringAndDownsampling) {
  for (const CatalogueEntry &e : catalogue()) {
    // Pairs left out of a sanitized build have no scheme to test.
    if (best_schemes().count(e.name) == 0) continue;
    SCOPED_TRACE(e.name);
    int h_low = 0, g_low = 0;
    const std::vector<double> h = taps_of(e.h_first, e.h, h_low), g = taps_of(e.g_first, e.g, g_low);
    // Both lengths are even, so the bands have n / 2 samples each; 98 gives bands of odd length,
    // 49.
    for (const std::size_t n : {std::size_t{64}, std::size_t{98}}) {
      const std::vector<double> x = random_signal(n, n + 7);
      const std::vector<double> c = forward(best_schemes().at(e.name), x);
      // [low band, high band]: low[k] = sum_p h_p x[(2k - p) mod N].
      std::vector<double> want(n);
      // The remainder of a negative number is negative in C++, hence the added n and second
      // remainder. For n = 64, i = -3 gives -3, then 61, then 61.
      const auto at = [&](long i) { return x[static_cast<std::size_t>(((i % static_cast<long>(n)) + static_cast<long>(n)) % static_cast<long>(n))]; };
      for (std::size_t k = 0; k < n / 2; ++k) {
        double low = 0, high = 0;
        for (std::size_t p = 0; p < h.size(); ++p) low += h[p] * at(2 * static_cast<long>(k) - (h_low + static_cast<long>(p)));
        for (std::size_t p = 0; p < g.size(); ++p) high += g[p] * at(2 * static_cast<long>(k) - (g_low + static_cast<long>(p)));
        want[k] = low;
        want[n / 2 + k] = high;
      }
      EXPECT_LE(relative(c, want), 1e-12) << n << " samples";
    }
  }
}

TEST(CatalogueTransform, RoundTripsRestoreTheSignal) {
  int loose = 0;
  for (const auto &[name, scheme] : best_schemes()) {
    // The range expression of the loop has already called best_schemes(), so the conditioning is
    // there to read. The count is checked after the loop, so that a widened tolerance cannot
    // spread to other pairs unnoticed.
    loose += round_trip_tolerance(name, 1) > 1e-12 ? 1 : 0;
    SCOPED_TRACE(name);
    for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric}) {
      // Schemes that delay a band are run with periodic boundaries alone.
      if (boundary == Boundary::symmetric && (scheme.low_delay != 0 || scheme.high_delay != 0)) continue;
      for (const std::size_t n : {std::size_t{37}, std::size_t{64}, std::size_t{65}, std::size_t{100}})
        for (int levels = 1; levels <= std::min(5, max_levels(n)); ++levels) {
          SCOPED_TRACE(::testing::Message() << n << " samples, " << levels << " levels");
          const TransformOptions o{.levels = levels, .boundary = boundary};
          const std::vector<double> x = random_signal(n, n * 10 + static_cast<std::size_t>(levels));
          EXPECT_LE(relative(inverse(scheme, forward(scheme, x, o), o), x), round_trip_tolerance(name, levels));
          std::vector<std::int64_t> xi(n);
          // The integer transform must restore its input exactly, so the comparison below has no
          // tolerance, however ill-conditioned the scheme.
          for (std::size_t k = 0; k < n; ++k) xi[k] = static_cast<std::int64_t>(std::lround(x[k]));
          EXPECT_EQ(inverse(scheme, forward(scheme, xi, o), o), xi);
        }
      for (const auto &[rows, cols] : {std::pair<std::size_t, std::size_t>{33, 40}, {64, 37}})
        for (int levels = 1; levels <= std::min({5, max_levels(rows), max_levels(cols)}); ++levels) {
          SCOPED_TRACE(::testing::Message() << rows << "x" << cols << ", " << levels << " levels");
          const TransformOptions o{.levels = levels, .boundary = boundary};
          const Grid<double> x{rows, cols, random_signal(rows * cols, rows + cols + static_cast<std::size_t>(levels))};
          // A two-dimensional level works along rows and along columns, so it counts as two levels
          // of rounding.
          EXPECT_LE(relative(inverse_2d(scheme, forward_2d(scheme, x, o), o).values, x.values),
                    round_trip_tolerance(name, 2 * levels));
          Grid<std::int64_t> xi{rows, cols, std::vector<std::int64_t>(rows * cols)};
          for (std::size_t k = 0; k < xi.values.size(); ++k)
            xi.values[k] = static_cast<std::int64_t>(std::lround(x.values[k])) + 128;
          EXPECT_EQ(inverse_2d(scheme, forward_2d(scheme, xi, o), o).values, xi.values);
        }
    }
  }
#ifndef MORVAXIN_SANITIZED
  EXPECT_EQ(loose, 6) << "only sym15 to sym20 are that ill-conditioned";
#else
  EXPECT_EQ(loose, 0) << "no short pair is that ill-conditioned";
#endif
}

// The reversible 5/3 of image coding from its textbook equations, whole-sample
// symmetric extension, rows then columns on the low band.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

std::vector<std::int64_t> reversible_53(const std::vector<std::int64_t> &x) {
  const long n = static_cast<long>(x.size());
  // A single sample has no neighbour to reflect onto: with n = 1 the loop below would swing
  // between 1 and -1 for ever.
  if (n == 1) return x;
  // Reflects about the end samples without repeating them. For n = 8, index -1 reads sample 1 and
  // index 8 reads sample 6.
  const auto xe = [&](long i) {
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return x[static_cast<std::size_t>(i)];
  };
  // floor_div rounds towards minus infinity where C++ division rounds towards zero: -3 over 2
  // gives -2, not -1. Plain division would differ on negative sums.
  const auto d = [&](long k) { return xe(2 * k + 1) - floor_div(xe(2 * k) + xe(2 * k + 2), 2); };
  const auto dx = [&](long k) {  // d extended as the odd samples are
    // There are n / 2 odd samples, and reflection here repeats the end one: for n = 8, k = -1
    // reads d(0). For n = 5, k = 2 is also outside and reads d(1).
    const long odd = n / 2;
    while (k < 0 || k >= odd) k = k < 0 ? -k - 1 : 2 * odd - 1 - k;
    return d(k);
  };
  std::vector<std::int64_t> out;
  // The 2 added before dividing by 4 rounds to nearest. An odd length gives the low band the extra
  // sample: 5 samples make 3 low and 2 high.
  for (long k = 0; k < (n + 1) / 2; ++k) out.push_back(xe(2 * k) + floor_div(dx(k - 1) + dx(k) + 2, 4));
  for (long k = 0; k < n / 2; ++k) out.push_back(d(k));
  return out;
}

Grid<std::int64_t> reversible_53_2d(Grid<std::int64_t> g, int levels) {
  // rows and cols shrink to the low band at each level, while g.cols stays the distance between
  // the starts of two rows.
  std::size_t rows = g.rows, cols = g.cols;
  for (int l = 0; l < levels; ++l) {
    for (std::size_t r = 0; r < rows; ++r) {
      std::vector<std::int64_t> line(g.values.begin() + static_cast<long>(r * g.cols),
                                     g.values.begin() + static_cast<long>(r * g.cols + cols));
      line = reversible_53(line);
      std::copy(line.begin(), line.end(), g.values.begin() + static_cast<long>(r * g.cols));
    }
    // Columns must follow rows, as rounding makes the two passes give different integers when
    // swapped.
    for (std::size_t c = 0; c < cols; ++c) {
      std::vector<std::int64_t> line(rows);
      for (std::size_t r = 0; r < rows; ++r) line[r] = g.values[r * g.cols + c];
      line = reversible_53(line);
      for (std::size_t r = 0; r < rows; ++r) g.values[r * g.cols + c] = line[r];
    }
    // Rounds up to match the low band's length: 31 rows become 16, then 8.
    rows = (rows + 1) / 2;
    cols = (cols + 1) / 2;
  }
  return g;
}

TEST(CatalogueTransform, IntegerCdf53IsTheReversible53OfImageCoding) {
  const LiftingScheme &s = best_schemes().at("cdf53");
  std::mt19937_64 random(53);
  for (const auto &[rows, cols] : {std::pair<std::size_t, std::size_t>{16, 16}, {31, 17}, {40, 33}, {9, 64}})
    for (int levels = 1; levels <= std::min({3, max_levels(rows), max_levels(cols)}); ++levels) {
      SCOPED_TRACE(::testing::Message() << rows << "x" << cols << ", " << levels << " levels");
      Grid<std::int64_t> image{rows, cols, std::vector<std::int64_t>(rows * cols)};
      // Values from 0 to 255, as in an 8-bit image.
      for (std::int64_t &v : image.values) v = static_cast<std::int64_t>(random() % 256);
      const TransformOptions o{.levels = levels, .boundary = Boundary::symmetric};
      EXPECT_EQ(forward_2d(s, image, o).values, reversible_53_2d(image, levels).values);
    }
}

}  // namespace
