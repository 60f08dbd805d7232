// The lifting transform against independent paths: filters multiplied out,
// plain convolution, the reversible 5/3 of image coding, and round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "morvaxin/lifting.hpp"
#include "morvaxin/transform.hpp"
#include "transform/boundary.hpp"
#include "transform_schemes.hpp"

namespace {

using namespace morvaxin;
using namespace morvaxin::testing;

struct Named {
  std::string name;
  LiftingScheme scheme;
};

std::vector<Named> known_schemes() {
  return {{"5/3", scheme_53()}, {"9/7", scheme_97()}, {"haar", scheme_haar()}, {"2/6", scheme_26()}};
}

// The known schemes and a dozen random ones.
std::vector<Named> all_schemes(bool delays) {
  std::vector<Named> r = known_schemes();
  for (std::uint64_t seed = 1; seed <= 12; ++seed) r.push_back({"random " + std::to_string(seed), random_scheme(seed, delays)});
  return r;
}

std::vector<double> random_signal(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<double> x(n);
  for (double &v : x) v = static_cast<double>(random() >> 11) * 0x1p-53 * 200 - 100;
  return x;
}

template <class T>
std::vector<T> random_integers(std::size_t n, std::uint64_t seed, std::int64_t lo, std::int64_t hi) {
  std::mt19937_64 random(seed);
  std::vector<T> x(n);
  for (T &v : x) v = static_cast<T>(lo + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(hi - lo + 1)));
  return x;
}

double max_abs(const std::vector<double> &x) {
  double m = 0;
  for (double v : x) m = std::max(m, std::fabs(v));
  return m;
}

// max |a - b| relative to max |b| (1 when b is all zero).
double relative_error(const std::vector<double> &a, const std::vector<double> &b) {
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d / std::max(1e-300, max_abs(b) == 0 ? 1 : max_abs(b));
}

// Filtering with f and keeping every second sample, periodic: y[n] = sum_p f_p x[(2n - p) mod N].
std::vector<double> filter_down_periodic(const Taps &f, const std::vector<double> &x, std::size_t count) {
  const long n = static_cast<long>(x.size());
  std::vector<double> y(count, 0.0);
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t k = 0; k < f.taps.size(); ++k) {
      const long p = f.first + static_cast<long>(k);
      y[i] += f.taps[k] * x[static_cast<std::size_t>(((2 * static_cast<long>(i) - p) % n + n) % n)];
    }
  return y;
}

// x continued symmetrically, whole-sample (x[-i] = x[i]) or half-sample
// (x[-1-i] = x[i]), folded as often as a short signal needs.
double symmetric_at(const std::vector<double> &x, long i, SymmetricKind kind) {
  const long n = static_cast<long>(x.size());
  if (n == 1) return x[0];
  const long period = kind == SymmetricKind::whole_sample ? 2 * n - 2 : 2 * n;
  long r = ((i % period) + period) % period;
  if (r >= n) r = kind == SymmetricKind::whole_sample ? period - r : period - 1 - r;
  return x[static_cast<std::size_t>(r)];
}

std::vector<double> filter_down_symmetric(const Taps &f, const std::vector<double> &x, std::size_t count,
                                          SymmetricKind kind) {
  std::vector<double> y(count, 0.0);
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t k = 0; k < f.taps.size(); ++k)
      y[i] += f.taps[k] * symmetric_at(x, 2 * static_cast<long>(i) - f.first - static_cast<long>(k), kind);
  return y;
}

std::vector<double> concat(std::vector<double> a, const std::vector<double> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------- the schemes themselves

struct ExpectedFilters {
  std::string name;
  LiftingScheme scheme;
  Taps h, g;
  double tolerance;
};

TEST(SchemeFilters, KnownSchemesMultiplyOutToTheirPairs) {
  const double r2 = std::sqrt(0.5);
  const std::vector<ExpectedFilters> table = {
      {"5/3", scheme_53(), {-2, {-0.125, 0.25, 0.75, 0.25, -0.125}}, {-2, {0.25, -0.5, 0.25}}, 1e-15},
      // The 9/7 pair as published to twelve digits.
      {"9/7",
       scheme_97(),
       {-4,
        {0.037828455507, -0.023849465020, -0.110624404418, 0.377402855613, 0.852698679009, 0.377402855613,
         -0.110624404418, -0.023849465020, 0.037828455507}},
       {-4,
        {0.064538882629, -0.040689417609, -0.418092273222, 0.788485616406, -0.418092273222, -0.040689417609,
         0.064538882629}},
       1e-11},
      {"haar", scheme_haar(), {-1, {r2, r2}}, {-1, {r2, -r2}}, 1e-15},
  };
  for (const ExpectedFilters &e : table) {
    SCOPED_TRACE(e.name);
    const SchemeFilters f = scheme_filters(e.scheme);
    const Taps h = taps_trimmed(f.h), g = taps_trimmed(f.g);
    ASSERT_EQ(h.first, e.h.first);
    ASSERT_EQ(h.taps.size(), e.h.taps.size());
    for (std::size_t k = 0; k < h.taps.size(); ++k) EXPECT_NEAR(h.taps[k], e.h.taps[k], e.tolerance) << k;
    ASSERT_EQ(g.first, e.g.first);
    ASSERT_EQ(g.taps.size(), e.g.taps.size());
    for (std::size_t k = 0; k < g.taps.size(); ++k) EXPECT_NEAR(g.taps[k], e.g.taps[k], e.tolerance) << k;
  }
}

// Perfect reconstruction: the determinant of the polyphase matrix is the single term k1 k2 z^(delays).
TEST(SchemeFilters, EveryDeterminantIsASingleTerm) {
  for (const Named &n : all_schemes(true)) {
    SCOPED_TRACE(n.name);
    const Taps det = taps_trimmed(scheme_determinant(n.scheme), 1e-12);
    ASSERT_EQ(det.taps.size(), 1u);
    EXPECT_EQ(det.first, n.scheme.low_delay + n.scheme.high_delay);
    EXPECT_NEAR(det.taps[0], n.scheme.k1 * n.scheme.k2, 1e-12 * std::fabs(n.scheme.k1 * n.scheme.k2));
  }
}

TEST(SchemeFilters, SymmetricKindFollowsTheFilters) {
  EXPECT_EQ(symmetric_kind(scheme_53()), SymmetricKind::whole_sample);
  EXPECT_EQ(symmetric_kind(scheme_97()), SymmetricKind::whole_sample);
  EXPECT_EQ(symmetric_kind(scheme_haar()), SymmetricKind::half_sample);
  EXPECT_EQ(symmetric_kind(scheme_26()), SymmetricKind::half_sample);
  EXPECT_TRUE(has_symmetric_filters(scheme_26()));
  EXPECT_FALSE(has_symmetric_filters(random_scheme(3)));
  EXPECT_EQ(symmetric_kind(random_scheme(3)), SymmetricKind::whole_sample);
}

TEST(SchemeFilters, InvalidSchemesAreRefused) {
  struct Case {
    std::string what;
    LiftingScheme scheme;
    std::string message;
  };
  std::vector<Case> cases;
  LiftingScheme s = scheme_53();
  s.k1 = 0;
  cases.push_back({"zero k1", s, "k1"});
  s = scheme_53();
  s.k2 = std::nan("");
  cases.push_back({"NaN k2", s, "k2"});
  s = scheme_53();
  s.steps[1].poly.taps[0] = INFINITY;
  cases.push_back({"infinite tap", s, "step 2"});
  s = scheme_53();
  s.steps[0].labels = {"-1/2"};
  cases.push_back({"labels", s, "labels"});
  s = scheme_53();
  s.steps[0].poly.first = 1 << 20;
  cases.push_back({"far power", s, "powers"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Transform t(c.scheme, {});
      ADD_FAILURE() << "accepted";
    } catch (const TransformError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// ---------------------------------------------------------------- periodic forward = filtering

TEST(PeriodicForward, EqualsFilteringAndDownsampling) {
  for (const Named &n : all_schemes(true)) {
    SCOPED_TRACE(n.name);
    const SchemeFilters f = scheme_filters(n.scheme);
    for (std::size_t length : {2u, 4u, 6u, 10u, 64u, 202u, 30000u, 65536u}) {
      SCOPED_TRACE(length);
      const std::vector<double> x = random_signal(length, length);
      const std::vector<double> got = forward(n.scheme, x);
      const std::vector<double> want =
          concat(filter_down_periodic(f.h, x, length / 2), filter_down_periodic(f.g, x, length / 2));
      EXPECT_LT(relative_error(got, want), 1e-12);
    }
  }
}

// Each level filters the low band of the one before.
TEST(PeriodicForward, LevelsFilterTheLowBand) {
  for (const Named &n : all_schemes(true)) {
    SCOPED_TRACE(n.name);
    const SchemeFilters f = scheme_filters(n.scheme);
    const std::size_t length = 96;  // even down to 3 samples
    const std::vector<double> x = random_signal(length, 7);
    const std::vector<double> got = forward(n.scheme, x, {.levels = 5});
    std::vector<double> want, low = x;
    for (int level = 0; level < 5; ++level) {
      const std::size_t half = low.size() / 2;
      const std::vector<double> high = filter_down_periodic(f.g, low, half);
      want.insert(want.begin(), high.begin(), high.end());
      low = filter_down_periodic(f.h, low, half);
    }
    want.insert(want.begin(), low.begin(), low.end());
    EXPECT_LT(relative_error(got, want), 1e-12);
  }
}

// ---------------------------------------------------------------- symmetric forward = symmetric filtering

TEST(SymmetricForward, SymmetricPairsEqualFilteringTheExtendedSignal) {
  for (const Named &n : known_schemes()) {
    SCOPED_TRACE(n.name);
    const SchemeFilters f = scheme_filters(n.scheme);
    const SymmetricKind kind = symmetric_kind(n.scheme);
    for (std::size_t length = 2; length <= 41; ++length) {
      SCOPED_TRACE(length);
      const std::vector<double> x = random_signal(length, length + 100);
      const std::vector<double> got = forward(n.scheme, x, {.boundary = Boundary::symmetric});
      const std::vector<double> want = concat(filter_down_symmetric(f.h, x, (length + 1) / 2, kind),
                                              filter_down_symmetric(f.g, x, length / 2, kind));
      EXPECT_LT(relative_error(got, want), 1e-12);
    }
  }
}

TEST(SymmetricForward, LongSignalsEqualFilteringTheExtendedSignal) {
  for (const Named &n : known_schemes()) {
    SCOPED_TRACE(n.name);
    const SchemeFilters f = scheme_filters(n.scheme);
    const SymmetricKind kind = symmetric_kind(n.scheme);
    for (std::size_t length : {20001u, 20002u}) {
      const std::vector<double> x = random_signal(length, length);
      const std::vector<double> got = forward(n.scheme, x, {.boundary = Boundary::symmetric});
      const std::vector<double> want = concat(filter_down_symmetric(f.h, x, (length + 1) / 2, kind),
                                              filter_down_symmetric(f.g, x, length / 2, kind));
      EXPECT_LT(relative_error(got, want), 1e-12) << length;
    }
  }
}

TEST(SymmetricForward, DelaysAreRefused) {
  LiftingScheme s = scheme_53();
  s.low_delay = 1;
  EXPECT_THROW(Transform(s, {.boundary = Boundary::symmetric}), TransformError);
  EXPECT_NO_THROW(Transform(s, {.boundary = Boundary::periodic}));
}

// ---------------------------------------------------------------- round trips

// The long even ones run periodic boundaries in blocks with the seam.
const std::vector<std::size_t> round_trip_lengths = {1, 2, 3, 4, 5, 7, 8, 13, 16, 31, 64, 101, 4099, 10000, 40000, 40001};

TEST(RoundTrip, FloatingRestoresTheSignal) {
  for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric}) {
    for (const Named &n : all_schemes(boundary == Boundary::periodic)) {
      SCOPED_TRACE(n.name);
      for (std::size_t length : round_trip_lengths) {
        for (int levels = 1; levels <= std::min(5, max_levels(length)); ++levels) {
          SCOPED_TRACE(::testing::Message() << length << " samples, " << levels << " levels");
          const TransformOptions o{.levels = levels, .boundary = boundary};
          const std::vector<double> x = random_signal(length, length * 10 + static_cast<std::size_t>(levels));
          const std::vector<double> c = forward(n.scheme, x, o);
          ASSERT_EQ(c.size(), x.size());
          EXPECT_LT(relative_error(inverse(n.scheme, c, o), x), 1e-12);
        }
      }
    }
  }
}

template <class T>
void check_integer_round_trip(IntegerScaling scaling) {
  for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric}) {
    for (const Named &n : all_schemes(boundary == Boundary::periodic)) {
      SCOPED_TRACE(n.name);
      for (std::size_t length : round_trip_lengths) {
        for (int levels = 1; levels <= std::min(5, max_levels(length)); ++levels) {
          SCOPED_TRACE(::testing::Message() << length << " samples, " << levels << " levels");
          const TransformOptions o{.levels = levels, .boundary = boundary, .integer_scaling = scaling};
          const Transform t(n.scheme, o);
          const std::int64_t range = sizeof(T) == 4 ? 2048 : 32768;
          const std::vector<T> x = random_integers<T>(length, length + 77, -range, range - 1);
          std::vector<T> c(length), back(length);
          t.forward(std::span<const T>(x), std::span<T>(c));
          t.inverse(std::span<const T>(c), std::span<T>(back));
          ASSERT_EQ(back, x);
        }
      }
    }
  }
}

TEST(RoundTrip, Integer64RestoresTheSignalExactly) { check_integer_round_trip<std::int64_t>(IntegerScaling::omitted); }
TEST(RoundTrip, Integer32RestoresTheSignalExactly) { check_integer_round_trip<std::int32_t>(IntegerScaling::omitted); }
TEST(RoundTrip, LiftedScalingRestoresTheSignalExactly) {
  check_integer_round_trip<std::int64_t>(IntegerScaling::lifted);
  check_integer_round_trip<std::int32_t>(IntegerScaling::lifted);
}

struct Size {
  std::size_t rows, cols;
};
const std::vector<Size> image_sizes = {{1, 1}, {2, 2}, {2, 3}, {3, 5}, {8, 8}, {17, 9}, {9, 17}, {33, 64},
#ifndef MORVAXIN_SANITIZED
                                       {70, 600}, {301, 257}, {322, 130}
#else
                                       {70, 66}, {31, 57}
#endif
};

TEST(RoundTrip, FloatingImagesRestored) {
  for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric}) {
    for (const Named &n : all_schemes(boundary == Boundary::periodic)) {
      SCOPED_TRACE(n.name);
      for (const Size &s : image_sizes) {
        const int most = std::min({5, max_levels(s.rows), max_levels(s.cols)});
        for (int levels = 1; levels <= most; ++levels) {
          SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.cols << ", " << levels << " levels");
          const TransformOptions o{.levels = levels, .boundary = boundary};
          const Grid<double> x{s.rows, s.cols, random_signal(s.rows * s.cols, s.rows * 1000 + s.cols)};
          const Grid<double> c = forward_2d(n.scheme, x, o);
          EXPECT_LT(relative_error(inverse_2d(n.scheme, c, o).values, x.values), 1e-12);
        }
      }
    }
  }
}

// 32-bit integers hold three levels of these schemes on 8-bit images; 64-bit ones five.
template <class T>
void check_integer_image_round_trip(int max_levels_tried) {
  for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric}) {
    for (const IntegerScaling scaling : {IntegerScaling::omitted, IntegerScaling::lifted}) {
      for (const Named &n : all_schemes(boundary == Boundary::periodic)) {
        SCOPED_TRACE(n.name);
        for (const Size &s : image_sizes) {
          const int most = std::min({max_levels_tried, max_levels(s.rows), max_levels(s.cols)});
          for (int levels = 1; levels <= most; ++levels) {
            SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.cols << ", " << levels << " levels");
            const Transform t(n.scheme, {.levels = levels, .boundary = boundary, .integer_scaling = scaling});
            const std::vector<T> x = random_integers<T>(s.rows * s.cols, s.rows + 31 * s.cols, 0, 255);
            std::vector<T> c(x.size()), back(x.size());
            t.forward_2d(std::span<const T>(x), s.rows, s.cols, std::span<T>(c));
            t.inverse_2d(std::span<const T>(c), s.rows, s.cols, std::span<T>(back));
            ASSERT_EQ(back, x);
          }
        }
      }
    }
  }
}

TEST(RoundTrip, Integer64ImagesRestoredExactly) { check_integer_image_round_trip<std::int64_t>(5); }
TEST(RoundTrip, Integer32ImagesRestoredExactly) { check_integer_image_round_trip<std::int32_t>(3); }

// ---------------------------------------------------------------- the reversible 5/3 of image coding

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// One level from the textbook equations on the whole-sample symmetric extension:
// d[n] = x[2n+1] - floor((x[2n] + x[2n+2]) / 2), s[n] = x[2n] + floor((d[n-1] + d[n] + 2) / 4).
std::vector<std::int64_t> reversible_53(const std::vector<std::int64_t> &x) {
  const long n = static_cast<long>(x.size());
  auto xe = [&](long i) {
    const long period = 2 * n - 2;
    long r = ((i % period) + period) % period;
    if (r >= n) r = period - r;
    return x[static_cast<std::size_t>(r)];
  };
  auto d = [&](long k) { return xe(2 * k + 1) - floor_div(xe(2 * k) + xe(2 * k + 2), 2); };
  std::vector<std::int64_t> out;
  for (long k = 0; k < (n + 1) / 2; ++k) out.push_back(xe(2 * k) + floor_div(d(k - 1) + d(k) + 2, 4));
  for (long k = 0; k < n / 2; ++k) out.push_back(d(k));
  return out;
}

// Rows then columns on the LL band of each level.
std::vector<std::int64_t> reversible_53_image(std::vector<std::int64_t> img, std::size_t rows, std::size_t cols,
                                              int levels) {
  std::size_t h = rows, w = cols;
  for (int level = 0; level < levels; ++level) {
    for (std::size_t r = 0; r < h; ++r) {
      std::vector<std::int64_t> row(img.begin() + static_cast<long>(r * cols), img.begin() + static_cast<long>(r * cols + w));
      const std::vector<std::int64_t> t = reversible_53(row);
      std::copy(t.begin(), t.end(), img.begin() + static_cast<long>(r * cols));
    }
    for (std::size_t c = 0; c < w; ++c) {
      std::vector<std::int64_t> col;
      for (std::size_t r = 0; r < h; ++r) col.push_back(img[r * cols + c]);
      const std::vector<std::int64_t> t = reversible_53(col);
      for (std::size_t r = 0; r < h; ++r) img[r * cols + c] = t[r];
    }
    h = (h + 1) / 2;
    w = (w + 1) / 2;
  }
  return img;
}

TEST(Reversible53, IntegerSymmetricMatchesImageCoding) {
  const std::vector<Size> sizes = {{2, 2}, {3, 3}, {2, 7}, {5, 8}, {16, 16}, {17, 33}, {64, 63}, {128, 101}, {33, 1030}};
  for (const Size &s : sizes) {
    const int most = std::min({4, max_levels(s.rows), max_levels(s.cols)});
    for (int levels = 1; levels <= most; ++levels) {
      SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.cols << ", " << levels << " levels");
      const Grid<std::int64_t> img{s.rows, s.cols, random_integers<std::int64_t>(s.rows * s.cols, s.rows * 7 + s.cols, 0, 255)};
      const TransformOptions o{.levels = levels, .boundary = Boundary::symmetric};
      EXPECT_EQ(forward_2d(scheme_53(), img, o).values, reversible_53_image(img.values, s.rows, s.cols, levels));
      // The 32-bit kernels give the same integers.
      std::vector<std::int32_t> narrow(img.values.begin(), img.values.end()), c32(narrow.size());
      Transform(scheme_53(), o).forward_2d(std::span<const std::int32_t>(narrow), s.rows, s.cols, std::span<std::int32_t>(c32));
      EXPECT_EQ(std::vector<std::int64_t>(c32.begin(), c32.end()), reversible_53_image(img.values, s.rows, s.cols, levels));
    }
  }
}

TEST(Reversible53, OneDimensionalMatchesImageCoding) {
  for (std::size_t length = 2; length <= 40; ++length) {
    const std::vector<std::int64_t> x = random_integers<std::int64_t>(length, length, -1000, 1000);
    EXPECT_EQ(forward(scheme_53(), x, {.boundary = Boundary::symmetric}), reversible_53(x)) << length;
  }
}

// ---------------------------------------------------------------- 2-D is rows, then columns

template <class T>
std::vector<T> rows_then_columns(const Transform &t, const std::vector<T> &img, std::size_t rows, std::size_t cols) {
  std::vector<T> out(img.size());
  for (std::size_t r = 0; r < rows; ++r)
    t.forward(std::span<const T>(img.data() + r * cols, cols), std::span<T>(out.data() + r * cols, cols));
  std::vector<T> col(rows), res(rows);
  for (std::size_t c = 0; c < cols; ++c) {
    for (std::size_t r = 0; r < rows; ++r) col[r] = out[r * cols + c];
    t.forward(std::span<const T>(col), std::span<T>(res));
    for (std::size_t r = 0; r < rows; ++r) out[r * cols + c] = res[r];
  }
  return out;
}

template <class T>
void check_rows_then_columns(const std::vector<T> &img, std::size_t rows, std::size_t cols) {
  for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric})
    for (const Named &n : all_schemes(false)) {
      SCOPED_TRACE(n.name);
      const Transform t(n.scheme, {.boundary = boundary});
      std::vector<T> got(img.size());
      t.forward_2d(std::span<const T>(img), rows, cols, std::span<T>(got));
      EXPECT_EQ(got, rows_then_columns(t, img, rows, cols));
    }
}

// The column pass runs on strips of rows several samples wide, and on bands
// of rows on two threads (1030 x 130, more than 2^17 samples); it must
// agree bit for bit with one column at a time.
TEST(TwoDimensional, ForwardIsRowsThenColumnsBitForBit) {
  for (const Size &s : std::vector<Size>{{37, 700}, {64, 1100}, {9, 3}, {400, 130}, {1030, 130}}) {
    SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.cols);
    check_rows_then_columns(random_signal(s.rows * s.cols, 5), s.rows, s.cols);
    check_rows_then_columns(random_integers<std::int32_t>(s.rows * s.cols, 6, -500, 500), s.rows, s.cols);
    check_rows_then_columns(random_integers<std::int64_t>(s.rows * s.cols, 7, -500, 500), s.rows, s.cols);
  }
}

// One thread transforms in one fused pass, more share out whole rows and
// column strips; every count must give the same bits, forward and inverse.
template <class T>
void check_thread_counts(const LiftingScheme &scheme, Boundary boundary, const std::vector<T> &img, std::size_t rows,
                         std::size_t cols, int levels) {
  std::vector<T> one_c(img.size()), one_x(img.size());
  const Transform one(scheme, {.levels = levels, .boundary = boundary, .threads = 1});
  one.forward_2d(std::span<const T>(img), rows, cols, std::span<T>(one_c));
  one.inverse_2d(std::span<const T>(one_c), rows, cols, std::span<T>(one_x));
  for (const unsigned threads : {2u, 3u, 7u, 0u}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const Transform t(scheme, {.levels = levels, .boundary = boundary, .threads = threads});
    std::vector<T> c(img.size()), x(img.size());
    t.forward_2d(std::span<const T>(img), rows, cols, std::span<T>(c));
    ASSERT_EQ(c, one_c);
    t.inverse_2d(std::span<const T>(c), rows, cols, std::span<T>(x));
    ASSERT_EQ(x, one_x);
  }
}

TEST(TwoDimensional, EveryThreadCountGivesTheSameBits) {
  for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric}) {
    for (const Named &n : all_schemes(boundary == Boundary::periodic)) {
      SCOPED_TRACE(n.name);
      // Sizes with odd sides, with strips narrower than the sides, and ones
      // whose columns split into bands of rows (odd: the last band's odd
      // channel one shorter; periodic: through the blocked pipeline and its seam).
      // 1601 x 21: odd sides on many bands near their shortest.
      for (const Size &s : std::vector<Size>{{9, 3}, {37, 130}, {64, 50}, {1200, 24}, {1201, 40}, {1601, 21}}) {
        SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.cols);
        const int levels = std::min({3, max_levels(s.rows), max_levels(s.cols)});
        check_thread_counts(n.scheme, boundary, random_signal(s.rows * s.cols, 11), s.rows, s.cols, levels);
        check_thread_counts(n.scheme, boundary, random_integers<std::int32_t>(s.rows * s.cols, 12, 0, 255), s.rows,
                            s.cols, 1);
      }
    }
  }
}

// A long signal's forward transform splits into bands on the threads (odd
// length: the odd channel's last band one shorter; even and periodic:
// through the blocked pipeline and its seam); every count gives the same bits.
TEST(OneDimensional, EveryThreadCountGivesTheSameBits) {
  for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric}) {
    for (const Named &n : all_schemes(boundary == Boundary::periodic)) {
      SCOPED_TRACE(n.name);
      for (const std::size_t length : {std::size_t{40000}, std::size_t{40001}}) {
        SCOPED_TRACE(length);
        const std::vector<double> x = random_signal(length, 13);
        const std::vector<std::int32_t> xi = random_integers<std::int32_t>(length, 14, -300, 300);
        const Transform one(n.scheme, {.levels = 3, .boundary = boundary, .threads = 1});
        std::vector<double> c1(length), c(length), back1(length), back(length);
        std::vector<std::int32_t> i1(length), ic(length), iback1(length), iback(length);
        one.forward(std::span<const double>(x), std::span<double>(c1));
        one.forward(std::span<const std::int32_t>(xi), std::span<std::int32_t>(i1));
        one.inverse(std::span<const double>(c1), std::span<double>(back1));
        one.inverse(std::span<const std::int32_t>(i1), std::span<std::int32_t>(iback1));
        ASSERT_EQ(iback1, xi);
        for (const unsigned threads : {2u, 3u, 7u}) {
          const Transform t(n.scheme, {.levels = 3, .boundary = boundary, .threads = threads});
          t.forward(std::span<const double>(x), std::span<double>(c));
          ASSERT_EQ(c, c1) << threads << " threads";
          t.forward(std::span<const std::int32_t>(xi), std::span<std::int32_t>(ic));
          ASSERT_EQ(ic, i1) << threads << " threads";
          // The inverse in bands too (into another array, and in place).
          t.inverse(std::span<const double>(c1), std::span<double>(back));
          ASSERT_EQ(back, back1) << threads << " threads";
          t.inverse(std::span<const std::int32_t>(i1), std::span<std::int32_t>(iback));
          ASSERT_EQ(iback, xi) << threads << " threads";
          t.inverse(std::span<const double>(c), std::span<double>(c));
          ASSERT_EQ(c, back1) << threads << " threads";
        }
      }
    }
  }
}

// A signal given as pieces laid end to end (cut at even and odd places,
// with empty and one-sample pieces, pairs across two pieces, in floats too,
// and pieces that are the output itself) has the coefficients of the whole
// signal bit for bit, at any thread count and over several levels.
TEST(OneDimensional, JoinedPiecesGiveTheWholeSignalsCoefficients) {
  using Cuts = std::vector<std::size_t>;  // the pieces' lengths but the last
  for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric}) {
    for (const Named &n : all_schemes(boundary == Boundary::periodic)) {
      SCOPED_TRACE(n.name);
      for (const std::size_t length : {std::size_t{37}, std::size_t{40000}, std::size_t{40001}}) {
        SCOPED_TRACE(length);
        const std::vector<double> x = random_signal(length, 15);
        const std::vector<float> xf(x.begin(), x.end());
        const std::vector<double> widened(xf.begin(), xf.end());
        std::mt19937_64 random(length);
        Cuts many;
        for (std::size_t at = 0; at + 400 < length; at += many.emplace_back(random() % 800)) {}
        for (const int levels : {1, 3}) {
          const Transform one(n.scheme, {.levels = levels, .boundary = boundary, .threads = 1});
          std::vector<double> expected(length), expected_f(length), c(length);
          one.forward(std::span<const double>(x), std::span<double>(expected));
          one.forward(std::span<const double>(widened), std::span<double>(expected_f));
          for (const Cuts &cuts : {Cuts{}, Cuts{0}, Cuts{3, 0, 1, 1, 20}, Cuts{8, 13}, many}) {
            // Each piece in memory of its own (a piece read past its end reads
            // no neighbour), or the pieces of signal where it lies.
            std::vector<std::vector<double>> own;
            std::vector<std::vector<float>> own_f;
            const auto pieces_of = [&](const auto &signal, auto &storage, bool in_place) {
              using S = typename std::decay_t<decltype(signal)>::value_type;
              std::vector<std::span<const S>> pieces;
              storage.clear();
              storage.reserve(cuts.size() + 1);
              std::size_t at = 0;
              for (std::size_t k = 0; k <= cuts.size(); ++k) {
                const std::size_t len = k < cuts.size() ? cuts[k] : length - at;
                if (in_place) {
                  pieces.emplace_back(signal.data() + at, len);
                } else {
                  storage.emplace_back(signal.begin() + static_cast<std::ptrdiff_t>(at),
                                       signal.begin() + static_cast<std::ptrdiff_t>(at + len));
                  pieces.emplace_back(storage.back());
                }
                at += len;
              }
              return pieces;
            };
            for (const unsigned threads : {1u, 3u}) {
              SCOPED_TRACE(::testing::Message() << cuts.size() + 1 << " pieces, " << levels << " levels, " << threads
                                                << " threads");
              const Transform t(n.scheme, {.levels = levels, .boundary = boundary, .threads = threads});
              t.forward_joined(std::span<const std::span<const double>>(pieces_of(x, own, false)), std::span<double>(c));
              ASSERT_EQ(c, expected);
              t.forward_joined(std::span<const std::span<const float>>(pieces_of(xf, own_f, false)), std::span<double>(c));
              ASSERT_EQ(c, expected_f);
              c = x;
              t.forward_joined(std::span<const std::span<const double>>(pieces_of(c, own, true)), std::span<double>(c));
              ASSERT_EQ(c, expected);
            }
          }
        }
      }
    }
  }
}

// A signal read piece by piece, its coefficients written piece by piece,
// has the coefficients of forward bit for bit, each place written once, at
// any thread count and over several levels; its refusals are forward's.
TEST(OneDimensional, StreamedSignalsGiveTheWholeSignalsCoefficients) {
  for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric}) {
    for (const Named &n : all_schemes(boundary == Boundary::periodic)) {
      SCOPED_TRACE(n.name);
      for (const std::size_t length : {std::size_t{2}, std::size_t{37}, std::size_t{40000}, std::size_t{40001}, std::size_t{150002}}) {
        SCOPED_TRACE(length);
        const std::vector<double> x = random_signal(length, 15);
        const std::vector<float> xf(x.begin(), x.end());
        const std::vector<double> widened(xf.begin(), xf.end());
        for (const int levels : {1, 3}) {
          if (max_levels(length) < levels) continue;
          const Transform one(n.scheme, {.levels = levels, .boundary = boundary, .threads = 1});
          std::vector<double> expected(length), expected_f(length);
          one.forward(std::span<const double>(x), std::span<double>(expected));
          one.forward(std::span<const double>(widened), std::span<double>(expected_f));
          for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(::testing::Message() << levels << " levels, " << threads << " threads");
            const Transform t(n.scheme, {.levels = levels, .boundary = boundary, .threads = threads});
            const auto streamed = [&](const auto &signal) {
              using S = typename std::decay_t<decltype(signal)>::value_type;
              std::vector<double> c(length, -1);
              std::vector<std::atomic<int>> writes(length);
              std::atomic<bool> outside{false};
              t.forward_streamed<S>(
                  length,
                  [&](std::size_t first, std::span<S> to) {
                    if (first > length || to.size() > length - first) outside = true;
                    else std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(first), to.size(), to.begin());
                  },
                  [&](std::size_t first, std::span<const double> from) {
                    if (first > length || from.size() > length - first) outside = true;
                    else
                      for (std::size_t i = 0; i < from.size(); ++i) {
                        c[first + i] = from[i];
                        ++writes[first + i];
                      }
                  });
              EXPECT_FALSE(outside);
              for (std::size_t i = 0; i < length; ++i) EXPECT_EQ(writes[i], 1) << "place " << i;
              return c;
            };
            ASSERT_EQ(streamed(x), expected);
            ASSERT_EQ(streamed(xf), expected_f);
          }
        }
      }
    }
  }
}

TEST(OneDimensional, StreamedSignalsAreRefusedAsWholeOnes) {
  const Transform t(scheme_97(), {.threads = 3});
  const std::size_t length = 100000;
  const auto message = [&](const std::vector<double> &x, bool streamed) -> std::string {
    try {
      std::vector<double> c(length);
      if (streamed)
        t.forward_streamed<double>(
            length, [&](std::size_t first, std::span<double> to) { std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(first), to.size(), to.begin()); },
            [](std::size_t, std::span<const double>) {});
      else
        t.forward(std::span<const double>(x), std::span<double>(c));
    } catch (const TransformError &e) {
      return e.what();
    }
    return "taken";
  };
  std::vector<double> x = random_signal(length, 15);
  EXPECT_EQ(message(x, true), "taken");
  // Non-finite samples (the first named), and samples whose transform leaves the doubles.
  x[70001] = NAN;
  x[90000] = -INFINITY;
  EXPECT_EQ(message(x, true), message(x, false));
  EXPECT_NE(message(x, true), "taken");
  x = random_signal(length, 15);
  for (std::size_t i = 40000; i < 40010; ++i) x[i] = (i % 2 ? -1 : 1) * 1.7e308;
  EXPECT_EQ(message(x, true), message(x, false));
  EXPECT_NE(message(x, true).find("overflows"), std::string::npos);
  // What read throws comes out of the transform.
  EXPECT_THROW(t.forward_streamed<double>(
                   length,
                   [](std::size_t first, std::span<double> to) {
                     if (first + to.size() > 60000) throw FormatError("cut short");
                     std::fill(to.begin(), to.end(), 1.0);
                   },
                   [](std::size_t, std::span<const double>) {}),
               FormatError);
  EXPECT_THROW(t.forward_streamed<double>(0, [](std::size_t, std::span<double>) {}, [](std::size_t, std::span<const double>) {}),
               TransformError);
}

TEST(TwoDimensional, ThreadCountsBeyondTheLimitAreRefused) {
  EXPECT_THROW(Transform(scheme_53(), {.threads = max_transform_threads + 1}), InputError);
  EXPECT_NO_THROW(Transform(scheme_53(), {.threads = max_transform_threads}));
}

// Samples of narrower types go straight into the transform: the
// coefficients are those of the same samples as int64 (or double), bit for
// bit, and the inverse restores them in their own type.
template <class S, class C>
void check_sample_type(const LiftingScheme &scheme, Boundary boundary, std::int64_t lo, std::int64_t hi) {
  SCOPED_TRACE(::testing::Message() << sizeof(S) << "-byte samples, " << sizeof(C) << "-byte coefficients");
  const Transform t(scheme, {.levels = 2, .boundary = boundary});
  for (const Size &s : std::vector<Size>{{1, 301}, {1, 5000}, {29, 41}}) {
    const std::vector<std::int64_t> wide = random_integers<std::int64_t>(s.rows * s.cols, s.cols, lo, hi);
    const std::vector<S> x(wide.begin(), wide.end());
    std::vector<std::int64_t> expected(wide.size());
    std::vector<C> c(wide.size());
    std::vector<S> back(wide.size());
    if (s.rows == 1) {
      t.forward(std::span<const std::int64_t>(wide), std::span<std::int64_t>(expected));
      t.forward_as(std::span<const S>(x), std::span<C>(c));
      t.inverse_as(std::span<const C>(c), std::span<S>(back));
    } else {
      t.forward_2d(std::span<const std::int64_t>(wide), s.rows, s.cols, std::span<std::int64_t>(expected));
      t.forward_2d_as(std::span<const S>(x), s.rows, s.cols, std::span<C>(c));
      t.inverse_2d_as(std::span<const C>(c), s.rows, s.cols, std::span<S>(back));
    }
    ASSERT_EQ(std::vector<std::int64_t>(c.begin(), c.end()), expected);
    ASSERT_EQ(back, x);
  }
}

TEST(SampleTypes, NarrowSamplesGiveTheCoefficientsOfTheirValues) {
  for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric}) {
    SCOPED_TRACE(boundary_name(boundary));
    check_sample_type<std::uint8_t, std::int16_t>(scheme_53(), boundary, 0, 255);
    check_sample_type<std::int8_t, std::int16_t>(scheme_53(), boundary, -128, 127);
    check_sample_type<std::uint8_t, std::int32_t>(scheme_97(), boundary, 0, 255);
    check_sample_type<std::int16_t, std::int16_t>(scheme_53(), boundary, -300, 300);
    check_sample_type<std::int16_t, std::int32_t>(scheme_97(), boundary, -32768, 32767);
    check_sample_type<std::uint16_t, std::int32_t>(scheme_53(), boundary, 0, 65535);
    check_sample_type<std::uint16_t, std::int64_t>(scheme_97(), boundary, 0, 65535);
    check_sample_type<std::int32_t, std::int32_t>(scheme_53(), boundary, -100000, 100000);
    check_sample_type<std::int32_t, std::int64_t>(scheme_53(), boundary, -2147483648LL, 2147483647LL);
  }
}

TEST(SampleTypes, FloatSamplesGiveTheCoefficientsOfTheirValues) {
  const Transform t(scheme_97(), {.levels = 3});
  const std::vector<double> wide = random_signal(4001, 3);
  const std::vector<float> x(wide.begin(), wide.end());
  const std::vector<double> exact(x.begin(), x.end());
  std::vector<double> c(x.size()), expected(x.size());
  std::vector<float> back(x.size());
  t.forward(std::span<const double>(exact), std::span<double>(expected));
  t.forward_as(std::span<const float>(x), std::span<double>(c));
  EXPECT_EQ(c, expected);
  t.inverse_as(std::span<const double>(c), std::span<float>(back));
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(back[i], x[i], 1e-4) << i;
  std::vector<double> img(64 * 48), img_c(img.size());
  const std::vector<float> img_x(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(img.size()));
  std::copy(img_x.begin(), img_x.end(), img.begin());
  t.forward_2d(std::span<const double>(img), 64, 48, std::span<double>(expected.data(), img.size()));
  t.forward_2d_as(std::span<const float>(img_x), 64, 48, std::span<double>(img_c));
  EXPECT_TRUE(std::equal(img_c.begin(), img_c.end(), expected.begin()));
}

TEST(SampleTypes, RestoredValuesTheTypeCannotHoldAreRefused) {
  const Transform t(scheme_53(), {});
  const std::vector<std::uint16_t> x = random_integers<std::uint16_t>(100, 4, 0, 65535);
  std::vector<std::int32_t> c(x.size());
  t.forward_as(std::span<const std::uint16_t>(x), std::span<std::int32_t>(c));
  std::vector<std::uint8_t> narrow(x.size());
  EXPECT_THROW(t.inverse_as(std::span<const std::int32_t>(c), std::span<std::uint8_t>(narrow)), TransformError);
  // The bound of the coefficient type decides: 16-bit coefficients cannot
  // hold the 5/3 of full-range 16-bit samples.
  std::vector<std::int16_t> c16(x.size());
  const std::vector<std::int16_t> wide16(x.begin(), x.end());
  EXPECT_THROW(t.forward_as(std::span<const std::int16_t>(std::vector<std::int16_t>(100, 32767)), std::span<std::int16_t>(c16)),
               TransformError);
}

TEST(SampleTypes, TheNarrowestCoefficientsTheBoundAdmits) {
  const Transform one(scheme_53(), {}), five(scheme_97(), {.levels = 5});
  EXPECT_EQ(one.integer_bytes_needed(255, true, false), 2);
  EXPECT_EQ(one.integer_bytes_needed(255, true, true), 2);
  EXPECT_EQ(one.integer_bytes_needed(65535, true, true), 4);
  EXPECT_EQ(one.integer_bytes_needed(255, true, false, 4), 4);
  EXPECT_EQ(five.integer_bytes_needed(2147483647.0, true, true), 8);
  EXPECT_EQ(five.integer_bytes_needed(0x1p60, true, true), 0);
}

// ---------------------------------------------------------------- refusals and options

std::string refusal(const std::function<void()> &f) {
  try {
    f();
  } catch (const TransformError &e) {
    return e.what();
  }
  return "";
}

TEST(Refusals, TooManyLevelsNameTheMost) {
  const std::vector<double> x(10, 1.0);
  EXPECT_NE(refusal([&] { forward(scheme_53(), x, {.levels = 5}); }).find("at most 4 levels"), std::string::npos);
  EXPECT_NE(refusal([&] { forward(scheme_53(), std::vector<double>{1.0}); }).find("at most 0 levels"), std::string::npos);
  // Fewer than one level is a wrong option, not a transform the signal cannot take.
  EXPECT_THROW(forward(scheme_53(), x, {.levels = 0}), InputError);
  EXPECT_THROW(band_lengths(10, -1), InputError);
  const Grid<double> img{3, 40, std::vector<double>(120, 0.0)};
  EXPECT_NE(refusal([&] { forward_2d(scheme_53(), img, {.levels = 3}); }).find("3 rows"), std::string::npos);
  EXPECT_NE(refusal([&] { band_lengths(3, 3); }).find("at most 2 levels"), std::string::npos);
  EXPECT_EQ(band_lengths(11, 3), (std::vector<std::size_t>{2, 1, 3, 5}));
}

TEST(Refusals, IntegerGrowthBeyondTheTypeIsRefused) {
  const Transform t(scheme_97(), {.levels = 3});
  const std::vector<std::int32_t> big(64, 1 << 30);
  std::vector<std::int32_t> out(64);
  EXPECT_NE(refusal([&] { t.forward(std::span<const std::int32_t>(big), std::span<std::int32_t>(out)); }).find("32-bit"),
            std::string::npos);
  const std::vector<std::int64_t> huge(64, std::int64_t{1} << 52);
  EXPECT_NE(refusal([&] { forward(scheme_53(), huge); }).find("2^53"), std::string::npos);
  const std::vector<std::int64_t> fine(64, std::int64_t{1} << 40);
  EXPECT_EQ(refusal([&] { forward(scheme_97(), fine, {.levels = 3}); }), "");
  std::vector<double> x(8), shorter(7);
  EXPECT_NE(refusal([&] { Transform(scheme_53(), {}).forward(std::span<const double>(x), std::span<double>(shorter)); })
                .find("output"),
            std::string::npos);
}

// At the edge of what the integer forward takes, whatever it gives the inverse
// takes and restores bit for bit, and what it refuses it leaves as it was,
// in place too. The edge: the largest amplitude of an impulse the forward
// accepts (by bisection); then signals of that amplitude and of a half, a
// quarter and an eighth of it (alternating pairs, random signs and random
// values), in every scheme, scaling, dimension and number of levels. Returns
// how many of them the forward took.
template <class T>
int check_forward_edge_inverts(const LiftingScheme &scheme, IntegerScaling scaling, bool image, int levels) {
  const std::size_t rows = image ? 40 : 1, cols = image ? 40 : 64;
  const Transform t(scheme, {.levels = levels, .integer_scaling = scaling});
  auto run = [&](const std::vector<T> &x, std::vector<T> &out, bool forward) {
    if (image && forward) t.forward_2d(std::span<const T>(x), rows, cols, std::span<T>(out));
    else if (image) t.inverse_2d(std::span<const T>(x), rows, cols, std::span<T>(out));
    else if (forward) t.forward(std::span<const T>(x), std::span<T>(out));
    else t.inverse(std::span<const T>(x), std::span<T>(out));
  };
  auto accepted = [&](std::int64_t amplitude) {
    std::vector<T> x(rows * cols, 0), out(x.size());
    x[0] = static_cast<T>(amplitude);
    try {
      run(x, out, true);
      return true;
    } catch (const TransformError &) {
      return false;
    }
  };
  std::int64_t lo = 1, hi = std::is_same_v<T, std::int32_t> ? std::int64_t{INT32_MAX} : std::int64_t{1} << 53;
  EXPECT_TRUE(accepted(lo));
  EXPECT_FALSE(accepted(hi));
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    (accepted(mid) ? lo : hi) = mid;
  }
  std::mt19937_64 random(static_cast<std::uint64_t>(levels) * 7 + image);
  int taken = 0;
  for (const std::int64_t amplitude : {lo, lo / 2, lo / 4, lo / 8})
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE("amplitude " + std::to_string(amplitude) + ", signal " + std::to_string(kind));
      std::vector<T> x(rows * cols), c(x.size()), back(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) {
        const std::uint64_t r = random();
        const std::int64_t v = kind == 0   ? ((i / 2) % 2 == 0 ? amplitude : -amplitude)
                               : kind == 1 ? (r % 2 ? amplitude : -amplitude)
                                           : static_cast<std::int64_t>(r % static_cast<std::uint64_t>(2 * amplitude + 1)) -
                                                 amplitude;
        x[i] = static_cast<T>(v);
      }
      std::vector<T> in_place = x;
      try {
        run(x, c, true);
      } catch (const TransformError &) {
        EXPECT_THROW(run(in_place, in_place, true), TransformError);
        EXPECT_EQ(in_place, x);
        continue;
      }
      ++taken;
      EXPECT_NO_THROW(run(c, back, false));
      EXPECT_EQ(back, x);
      run(in_place, in_place, true);
      EXPECT_EQ(in_place, c);
    }
  return taken;
}

// The largest amplitude that `taken` takes, bisected between 256 (taken) and
// INT32_MAX (refused), both asserted first: the edge of an in-place check.
void bisect_edge(const std::function<bool(std::int64_t)> &taken, std::int64_t &edge) {
  std::int64_t lo = 256, hi = INT32_MAX;
  ASSERT_TRUE(taken(lo));
  ASSERT_FALSE(taken(hi));
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    (taken(mid) ? lo : hi) = mid;
  }
  edge = lo;
}

TEST(IntegerBound, WhatTheForwardGivesAtItsEdgeTheInverseRestores) {
  const std::pair<const char *, LiftingScheme> schemes[] = {{"5/3", scheme_53()}, {"9/7", scheme_97()},
                                                            {"haar", scheme_haar()}};
  for (const auto &[name, scheme] : schemes)
    for (const IntegerScaling scaling : {IntegerScaling::omitted, IntegerScaling::lifted})
      for (const bool image : {false, true})
        for (const int levels : {1, 3, 6}) {
          SCOPED_TRACE(std::string(name) + (scaling == IntegerScaling::lifted ? " lifted" : " omitted") +
                       (image ? " 2-D " : " 1-D ") + std::to_string(levels) + " levels");
          // Not every signal at the edge can be refused: the forward takes some.
          EXPECT_GT(check_forward_edge_inverts<std::int64_t>(scheme, scaling, image, levels), 0);
          EXPECT_GT(check_forward_edge_inverts<std::int32_t>(scheme, scaling, image, levels), 0);
        }
}

// A large image into other memory has its magnitude checked row by row as
// the transform reads it, an image in place before anything is computed.
// Both must take and refuse the same images and give the same bits: at the
// edge of what the forward takes (by bisection, in place), just past it, and
// at fractions of it where the steps round in doubles (the row check then
// runs the transform again, checked whole), with the large samples in the
// first, middle and last rows, on one thread and on three.
TEST(IntegerBound, RowByRowChecksTakeWhatTheWholeCheckTakes) {
  const std::size_t rows = 256, cols = 256;
  const std::pair<const char *, LiftingScheme> schemes[] = {{"5/3", scheme_53()}, {"9/7", scheme_97()}};
  for (const auto &[name, scheme] : schemes)
    for (const int levels : {1, 3})
      for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::string(name) + ", " + std::to_string(levels) + " levels, " + std::to_string(threads) + " threads");
        const Transform t(scheme, {.levels = levels, .threads = threads});
        std::mt19937_64 random(static_cast<std::uint64_t>(levels) * 5 + threads);
        std::vector<std::int32_t> base(rows * cols);
        for (std::int32_t &v : base) v = static_cast<std::int32_t>(random() % 512) - 256;
        // What the transform in place gives, or nullopt when it refuses (leaving x as it was).
        auto in_place = [&](const std::vector<std::int32_t> &x, std::vector<std::int32_t> &c) {
          c = x;
          try {
            t.forward_2d(std::span<const std::int32_t>(c), rows, cols, std::span<std::int32_t>(c));
            return true;
          } catch (const TransformError &) {
            EXPECT_EQ(c, x);
            return false;
          }
        };
        // Pairs of +-amplitude alternating over 16 rows and columns from `at`
        // (a corner of the image where that runs past it): the largest reach.
        auto with_peak = [&](std::int64_t amplitude, std::size_t at) {
          std::vector<std::int32_t> x = base;
          const std::size_t r0 = std::min(at / cols, rows - 16), c0 = std::min(at % cols, cols - 16);
          for (std::size_t r = r0; r < r0 + 16; ++r)
            for (std::size_t k = c0; k < c0 + 16; ++k)
              x[r * cols + k] = static_cast<std::int32_t>(((r / 2 + k / 2) % 2 ? -1 : 1) * amplitude);
          return x;
        };
        std::vector<std::int32_t> c;
        std::int64_t lo = 0;
        ASSERT_NO_FATAL_FAILURE(bisect_edge([&](std::int64_t a) { return in_place(with_peak(a, 0), c); }, lo));
        for (const std::int64_t amplitude : {lo + 1, lo, lo - 1, lo / 2, lo / 3, lo / 8, std::int64_t{300}})
          for (const std::size_t at : {std::size_t{5}, rows * cols / 2 + 7, rows * cols - 1}) {
            SCOPED_TRACE("amplitude " + std::to_string(amplitude) + " at " + std::to_string(at));
            const std::vector<std::int32_t> x = with_peak(amplitude, at);
            const bool taken = in_place(x, c);
            std::vector<std::int32_t> out(x.size());
            std::string refusal;
            try {
              t.forward_2d(std::span<const std::int32_t>(x), rows, cols, std::span<std::int32_t>(out));
            } catch (const TransformError &e) {
              refusal = e.what();
            }
            EXPECT_EQ(refusal.empty(), taken) << refusal;
            if (taken) EXPECT_EQ(out, c);
            else EXPECT_NE(refusal.find("32-bit"), std::string::npos) << refusal;
          }
      }
}

// The same for signals: a large signal into other memory has its magnitude
// checked as the first level splits it (in runs of pairs, and the samples
// the threads' snapshots read), one in place before anything is computed;
// both take and refuse the same signals and give the same bits.
TEST(IntegerBound, ChecksAsTheSignalIsSplitTakeWhatTheWholeCheckTakes) {
  const std::size_t length = 70001;
  const std::pair<const char *, LiftingScheme> schemes[] = {{"5/3", scheme_53()}, {"9/7", scheme_97()}};
  for (const auto &[name, scheme] : schemes)
    for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric})
      for (const int levels : {1, 3})
        for (const unsigned threads : {1u, 3u}) {
          SCOPED_TRACE(std::string(name) + ", " + boundary_name(boundary) + ", " + std::to_string(levels) + " levels, " +
                       std::to_string(threads) + " threads");
          const Transform t(scheme, {.levels = levels, .boundary = boundary, .threads = threads});
          std::mt19937_64 random(static_cast<std::uint64_t>(levels) * 5 + threads);
          std::vector<std::int32_t> base(length);
          for (std::int32_t &v : base) v = static_cast<std::int32_t>(random() % 512) - 256;
          auto in_place = [&](const std::vector<std::int32_t> &x, std::vector<std::int32_t> &c) {
            c = x;
            try {
              t.forward(std::span<const std::int32_t>(c), std::span<std::int32_t>(c));
              return true;
            } catch (const TransformError &) {
              EXPECT_EQ(c, x);
              return false;
            }
          };
          // Pairs of +-amplitude alternating over 16 samples from `at` (the end where that runs past it).
          auto with_peak = [&](std::int64_t amplitude, std::size_t at) {
            std::vector<std::int32_t> x = base;
            for (std::size_t k = std::min(at, length - 16), end = k + 16; k < end; ++k)
              x[k] = static_cast<std::int32_t>((k / 2 % 2 ? -1 : 1) * amplitude);
            return x;
          };
          std::vector<std::int32_t> c;
          std::int64_t lo = 0;
          ASSERT_NO_FATAL_FAILURE(bisect_edge([&](std::int64_t a) { return in_place(with_peak(a, 0), c); }, lo));
          for (const std::int64_t amplitude : {lo + 1, lo, lo - 1, lo / 2, lo / 3, lo / 8, std::int64_t{300}})
            for (const std::size_t at : {std::size_t{5}, length / 2 + 7, length / 3 + 1, length - 1}) {
              SCOPED_TRACE("amplitude " + std::to_string(amplitude) + " at " + std::to_string(at));
              const std::vector<std::int32_t> x = with_peak(amplitude, at);
              const bool taken = in_place(x, c);
              std::vector<std::int32_t> out(x.size());
              std::string refusal;
              try {
                t.forward(std::span<const std::int32_t>(x), std::span<std::int32_t>(out));
              } catch (const TransformError &e) {
                refusal = e.what();
              }
              EXPECT_EQ(refusal.empty(), taken) << refusal;
              if (taken) EXPECT_EQ(out, c);
              else EXPECT_NE(refusal.find("32-bit"), std::string::npos) << refusal;
            }
        }
}

// A floating transform whose doubles overflow is refused, naming the first
// sample that is not finite, and in place it leaves its input as it was;
// NaN and infinities are refused as input. Values just short of overflow pass.
TEST(FloatingRange, OverflowAndNonFiniteInputAreRefused) {
  LiftingScheme huge_taps, large_k1, small_k2, k1_of_1e140;
  huge_taps.steps = {predict(0, {1e308, 1e308})};
  large_k1.k1 = 1e200;
  small_k2.k2 = 1e-200;
  k1_of_1e140.k1 = 1e140;
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> alternating(16);
  for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? -1e308 : 1e308;
  struct Case {
    const char *name;
    LiftingScheme scheme;
    std::vector<double> x;
    std::size_t rows;  // 0: a signal
    bool forward;
    const char *part;  // in the message; "" when it must pass
  };
  std::vector<double> with_nan(16, 1.0), with_inf(16, 1.0), small(16, 1.0);
  with_nan[5] = nan;
  with_inf[9] = -inf;
  const Case cases[] = {
      {"taps of 1e308", huge_taps, small, 0, true, "overflows doubles: sample 9 of the output is inf"},
      {"a 1e308 signal", scheme_53(), alternating, 0, true, "overflows doubles: sample 1 of the output is -inf (the input reaches 1e+308)"},
      {"an inverse", scheme_53(), alternating, 0, false, "overflows doubles"},
      {"an image", scheme_53(), alternating, 4, true, "overflows doubles: the sample at row 1, column 1 of the output"},
      {"NaN", scheme_53(), with_nan, 0, true, "sample 6 of the input is nan"},
      {"minus infinity", scheme_97(), with_inf, 0, false, "sample 10 of the input is -inf"},
      {"NaN in an image", scheme_53(), with_nan, 4, true, "the sample at row 2, column 2 of the input is nan"},
      {"just short of it", scheme_53(), std::vector<double>(16, 1e307), 0, true, ""},
      // The scaling, which the integer transform's bound leaves out: once a
      // pass forward, divided by inverse, twice for an image.
      {"a scaling of 1e200", large_k1, std::vector<double>(16, 1e200), 0, true, "overflows doubles: sample 1 of the output is inf"},
      {"a scaling of 1e-200 undone", small_k2, std::vector<double>(16, -1e200), 0, false, "overflows doubles"},
      {"an image scaled twice", k1_of_1e140, std::vector<double>(16, 1e50), 4, true, "overflows doubles"},
      {"a signal scaled once", k1_of_1e140, std::vector<double>(16, 1e50), 0, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Transform t(c.scheme, {});
    auto run = [&](std::span<const double> in, std::span<double> out) {
      if (c.rows != 0 && c.forward) t.forward_2d(in, c.rows, in.size() / c.rows, out);
      else if (c.rows != 0) t.inverse_2d(in, c.rows, in.size() / c.rows, out);
      else if (c.forward) t.forward(in, out);
      else t.inverse(in, out);
    };
    std::vector<double> out(c.x.size()), same = c.x;
    if (*c.part == 0) {
      run(c.x, out);
      for (double v : out) EXPECT_TRUE(std::isfinite(v));
      continue;
    }
    EXPECT_NE(refusal([&] { run(c.x, out); }).find(c.part), std::string::npos) << refusal([&] { run(c.x, out); });
    // In place the message names the output's value, not the input put back over it.
    const std::string in_place = refusal([&] { run(same, same); });
    EXPECT_NE(in_place.find(c.part), std::string::npos) << in_place;
    // NaN is not equal to itself: compare the bits.
    EXPECT_EQ(std::memcmp(same.data(), c.x.data(), same.size() * sizeof(double)), 0);
  }
}

// A large floating image into other memory is checked for finiteness and
// magnitude as its rows are split, on every thread: it must refuse what the
// check of the whole input first refuses (in place), naming the same first
// sample whichever thread meets it first, refuse an output that overflows,
// and leave the input as it was; double and float samples.
template <class U>
void check_large_image_refusals(Boundary boundary, unsigned threads) {
  constexpr std::size_t rows = 301, cols = 260;  // 78,260 samples: checked by rows
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Bad {
    std::size_t row, col;
    double value;
  };
  LiftingScheme k1_of_1e140 = scheme_97();
  k1_of_1e140.k1 = 1e140;
  struct Case {
    const char *name;
    LiftingScheme scheme;
    std::vector<Bad> bad;
    double scale;
    const char *part;
  };
  const Case cases[] = {
      {"NaN late, -inf early", scheme_97(), {{250, 7, nan}, {10, 200, -inf}}, 1, "row 11, column 201 of the input is -inf"},
      {"two in one row", scheme_53(), {{150, 259, inf}, {150, 3, nan}}, 1, "row 151, column 4 of the input is nan"},
      {"the first sample", scheme_97(), {{0, 0, nan}, {300, 259, inf}}, 1, "row 1, column 1 of the input is nan"},
      {"the last sample", scheme_97(), {{300, 259, -inf}}, 1, "row 301, column 260 of the input is -inf"},
      {"an output that overflows", k1_of_1e140, {}, 1e30, "overflows doubles"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<U> x(rows * cols);
    const std::vector<double> values = random_signal(x.size(), 21);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<U>(values[i] * c.scale);
    for (const Bad &b : c.bad) x[b.row * cols + b.col] = static_cast<U>(b.value);
    const std::vector<U> kept = x;
    const Transform t(c.scheme, {.boundary = boundary, .threads = threads});
    std::vector<double> out(x.size());
    const std::string by_rows = refusal([&] { t.forward_2d_as<U, double>(std::span<const U>(x), rows, cols, std::span<double>(out)); });
    EXPECT_NE(by_rows.find(c.part), std::string::npos) << by_rows;
    EXPECT_EQ(std::memcmp(x.data(), kept.data(), x.size() * sizeof(U)), 0);
    if constexpr (std::is_same_v<U, double>) {
      // In place, the whole input is checked before anything is computed.
      std::vector<double> same = x;
      EXPECT_EQ(refusal([&] { t.forward_2d(std::span<const double>(same), rows, cols, std::span<double>(same)); }), by_rows);
      EXPECT_EQ(std::memcmp(same.data(), kept.data(), x.size() * sizeof(U)), 0);
    }
  }
  // A finite image passes, its coefficients those of a check first (in place).
  std::vector<U> x(rows * cols);
  const std::vector<double> values = random_signal(x.size(), 22);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<U>(values[i]);
  const Transform t(scheme_97(), {.levels = 2, .boundary = boundary, .threads = threads});
  std::vector<double> out(x.size()), same(x.begin(), x.end());
  t.forward_2d_as<U, double>(std::span<const U>(x), rows, cols, std::span<double>(out));
  t.forward_2d(std::span<const double>(same), rows, cols, std::span<double>(same));
  EXPECT_EQ(out, same);
}

TEST(FloatingRange, LargeImagesAreCheckedAsTheirRowsAreSplit) {
  for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric})
    for (const unsigned threads : {1u, 3u, 0u}) {
      SCOPED_TRACE(::testing::Message() << boundary_name(boundary) << ", " << threads << " threads");
      check_large_image_refusals<double>(boundary, threads);
      check_large_image_refusals<float>(boundary, threads);
    }
}

// Taps whose magnitudes sum past the doubles' range made the integer bound
// inf * 0 = NaN, which no comparison refused: the transform then converted
// infinities to integers. Every such signal is refused, zero ones too, in
// each coefficient type, 1-D and 2-D.
TEST(IntegerBound, TapsWhoseMagnitudesOverflowAreRefused) {
  LiftingScheme huge_taps;
  huge_taps.steps = {predict(0, {1e308, 1e308})};
  for (const std::int64_t amplitude : {0, 1, 5}) {
    SCOPED_TRACE(amplitude);
    std::vector<std::int64_t> x(17, amplitude), out(17);
    x[3] = -amplitude;
    EXPECT_NE(refusal([&] { forward(huge_taps, x); }).find("2^1024"), std::string::npos) << refusal([&] { forward(huge_taps, x); });
    EXPECT_NE(refusal([&] { inverse(huge_taps, x); }), "");
    EXPECT_NE(refusal([&] { forward_2d(huge_taps, Grid<std::int64_t>{1, 17, x}); }), "");
    const std::vector<std::int32_t> x32(x.begin(), x.end());
    std::vector<std::int32_t> out32(x32.size());
    EXPECT_NE(refusal([&] { Transform(huge_taps, {}).forward(std::span<const std::int32_t>(x32), std::span<std::int32_t>(out32)); }), "");
  }
}

// A continuation by two mirrors repeats every twice their distance: the
// source of any index, however far out, is that of walking the reflections
// one at a time (which took |i| / len rounds, so that steps reaching 65536
// past a short channel took minutes to set up).
TEST(SymmetricBoundary, FarIndicesComeFromWhereTheReflectionsLead) {
  auto walked = [](std::ptrdiff_t i, std::ptrdiff_t len, const detail::ChannelMirrors &m) {
    const std::ptrdiff_t left2 = m.left.offset, right2 = 2 * (len - 1) + m.right.offset;
    int sign = 1;
    for (;;) {
      if (i < 0) {
        if (2 * i == left2) return detail::SampleOrigin{0, 0};
        i = left2 - i;
        sign *= m.left.sign;
      } else if (i >= len) {
        if (2 * i == right2) return detail::SampleOrigin{0, 0};
        i = right2 - i;
        sign *= m.right.sign;
      } else {
        return detail::SampleOrigin{i, sign};
      }
    }
  };
  const detail::Mirror lefts[] = {{0, 1}, {-1, 1}, {0, -1}, {-1, -1}, {-2, -1}};
  const detail::Mirror rights[] = {{0, 1}, {1, 1}, {0, -1}, {1, -1}, {2, -1}};
  for (const detail::Mirror &l : lefts)
    for (const detail::Mirror &r : rights)
      for (const std::ptrdiff_t len : {1, 2, 3, 5, 8}) {
        const detail::ChannelMirrors m{l, r};
        if (2 * (len - 1) + r.offset <= l.offset) continue;  // a single sample: constant, no reflections
        for (std::ptrdiff_t i = -3000; i <= 3000; i += 1) {
          const detail::SampleOrigin a = detail::mirrored_source(i, len, m), b = walked(i, len, m);
          ASSERT_EQ(a.sign, b.sign) << i << " of " << len;
          if (a.sign != 0) {
            ASSERT_EQ(a.index, b.index) << i << " of " << len;
          }
        }
      }
}

// Steps reaching the furthest powers a scheme may have, on short signals
// with symmetric boundaries: prepared at once, and restored bit for bit.
TEST(SymmetricBoundary, StepsReachingFarPastShortSignalsRoundTrip) {
  LiftingScheme far;
  far.steps = {predict(-65536, {0.5}), update(65535, {0.25})};
  for (const std::size_t n : {2, 3, 17, 31}) {
    SCOPED_TRACE(n);
    const Transform t(far, {.boundary = Boundary::symmetric});
    const std::vector<std::int64_t> x = random_integers<std::int64_t>(n, 7, -1000, 1000);
    std::vector<std::int64_t> c(n), back(n);
    t.forward(std::span<const std::int64_t>(x), std::span<std::int64_t>(c));
    t.inverse(std::span<const std::int64_t>(c), std::span<std::int64_t>(back));
    EXPECT_EQ(back, x);
  }
}

// Lifted scaling gives the scaled bands up to sqrt|k1 k2| and rounding.
TEST(IntegerScalingOption, LiftedScalingApproximatesTheScaledTransform) {
  for (const Named &n : known_schemes()) {
    SCOPED_TRACE(n.name);
    const std::vector<std::int64_t> x = random_integers<std::int64_t>(256, 3, 0, 255);
    const std::vector<std::int64_t> c = forward(n.scheme, x, {.integer_scaling = IntegerScaling::lifted});
    const std::vector<double> f = forward(n.scheme, std::vector<double>(x.begin(), x.end()));
    const double norm = 1 / std::sqrt(std::fabs(n.scheme.k1 * n.scheme.k2));
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(static_cast<double>(c[i]), f[i] * norm, 4.0) << i;
  }
}

TEST(InPlace, OutputMayBeTheInput) {
  for (const Boundary boundary : {Boundary::periodic, Boundary::symmetric}) {
    const Transform t(scheme_97(), {.levels = 3, .boundary = boundary});
    const std::vector<double> x = random_signal(1001, 9);
    std::vector<double> separate(x.size()), same = x;
    t.forward(std::span<const double>(x), std::span<double>(separate));
    t.forward(std::span<const double>(same), std::span<double>(same));
    EXPECT_EQ(same, separate);
    t.inverse(std::span<const double>(same), std::span<double>(same));
    EXPECT_LT(relative_error(same, x), 1e-12);
    std::vector<double> img = random_signal(30 * 50, 10), copy = img, out(img.size());
    t.forward_2d(std::span<const double>(img), 30, 50, std::span<double>(out));
    t.forward_2d(std::span<const double>(img), 30, 50, std::span<double>(img));
    EXPECT_EQ(img, out);
    t.inverse_2d(std::span<const double>(img), 30, 50, std::span<double>(img));
    EXPECT_LT(relative_error(img, copy), 1e-12);
  }
}

}  // namespace
