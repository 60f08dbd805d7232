// The engine across its arithmetics: legacy against the core it must
// reproduce, exact against certified, two working precisions against each
// other, and every written factorization multiplied out exactly.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <chrono>
#include <set>
#include <sstream>
#include <mutex>
#include <thread>

#include "engine/arith.hpp"
#include "engine/check.hpp"
#include "engine/fast_ball.hpp"
#include "engine/recycled.hpp"
#include "engine/search.hpp"
#include "engine/setup.hpp"
#include "reports/render.hpp"
#include "exact_check.h"
#include "factor.h"
#include "morvaxin.h"
#include "morvaxin/catalogue.hpp"
#include "morvaxin/factorize.hpp"
#include "morvaxin/reconstruction.hpp"
#include "morvaxin/report.hpp"
#include "redir.h"
#include "test_util.h"

namespace {

using morvaxin::Numerics;
using morvaxin::Options;
using morvaxin::Pair;

Options with(Numerics n, unsigned threads = 1) {
  Options o;
  o.numerics = n;
  o.threads = threads;
  return o;
}

std::string report(const Pair &pair, const Options &options,
                   morvaxin::ReportFormat format = morvaxin::ReportFormat::text) {
  morvaxin::StringSink out;
  morvaxin::write_report(pair, options, format, out);
  return out.text;
}

// The report of the legacy core for the pair's doubles.
std::string core_report(const Pair &pair) {
  zpoly *h = nullptr, *g = nullptr;
  for (const auto &t : pair.h) h = zpoly_add_element_to(h, t.power, morvaxin::legacy_value(t.text));
  for (const auto &t : pair.g) g = zpoly_add_element_to(g, t.power, morvaxin::legacy_value(t.text));
  const std::string text = capture([&] { morvaxin_write_report({h, g}); });
  factor_reset();
  zpoly_destroy(h);
  zpoly_destroy(g);
  return text;
}

// A factorization reduced to what two arithmetics must agree on: the kinds
// and powers of every polynomial, and its coefficients as doubles.
struct Shape {
  std::vector<int> layout;
  std::vector<double> values;
};

Shape shape_of(const morvaxin::Factorization &f) {
  Shape s;
  auto add = [&](const morvaxin::Polynomial &p) {
    s.layout.push_back(p.first);
    s.layout.push_back(static_cast<int>(p.coefficients.size()));
    for (const auto &c : p.coefficients) {
      s.layout.push_back(c.value == 0 ? 0 : 1);
      s.values.push_back(c.value);
    }
  };
  for (const auto &p : f.remaining) add(p);
  for (const auto &step : f.steps) {
    s.layout.push_back(step.kind == morvaxin::StepKind::update ? -1 : -2);
    add(step.poly);
  }
  return s;
}

std::vector<Shape> shapes(const Pair &pair, const Options &options) {
  std::vector<Shape> all;
  morvaxin::factorize(pair, options, [&](const morvaxin::Factorization &f) {
    all.push_back(shape_of(f));
    return true;
  });
  return all;
}

// Both lists hold the same factorizations in the same order, the values
// within `tol` of the larger magnitude (and 1e-300 absolutely).
void expect_same_lists(const std::vector<Shape> &a, const std::vector<Shape> &b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(a[k].layout, b[k].layout) << "factorization " << k + 1;
    for (std::size_t v = 0; v < a[k].values.size(); ++v) {
      const double x = a[k].values[v], y = b[k].values[v];
      EXPECT_LE(std::fabs(x - y), tol * std::max(std::fabs(x), std::fabs(y)) + 1e-300)
          << "factorization " << k + 1 << " value " << v;
    }
  }
}

const char *const SMALL_PAIRS[] = {"DD22",    "CDF42",   "haar",    "db2",     "db3",     "db4",    "db5",
                                   "sym2",    "sym3",    "sym4",    "coif1",   "bior1.1", "bior1.3", "bior1.5",
                                   "bior2.2", "bior2.4", "bior2.6", "bior2.8", "bior3.1", "bior3.3", "bior3.5",
                                   "bior3.7", "bior3.9", "bior4.4", "rbio1.3", "rbio2.2", "rbio3.3", "rbio4.4",
                                   "cdf53",   "cdf97"};

// The fast conversion of a midpoint to its nearest double is Arb's, bit for
// bit: odd mantissas of 1 to 320 bits (those of 54 bits lie halfway between
// two doubles), exponents across and beyond the double range, both signs.
TEST(CertifiedArithmetic, NearestDoubleIsArbsConversion) {
  std::mt19937_64 random(7);
  fmpz_t mantissa, shift;
  fmpz_init(mantissa);
  fmpz_init(shift);
  arf_t x;
  arf_init(x);
  const int lengths[] = {1, 2, 52, 53, 54, 55, 64, 65, 100, 127, 128, 129, 200, 320};
  const long exponents[] = {-1200, -1075, -1030, -1001, -1000, -970, -969, -961, -960, -959, -300, -60, -1, 0, 1, 60, 300, 999, 1000, 1001, 1030, 1100};
  long compared = 0;
  for (int length : lengths)
    for (long exponent : exponents)
      for (int trial = 0; trial < 40; ++trial) {
        // An odd mantissa of exactly `length` bits: top and bottom bits set.
        fmpz_one(mantissa);
        for (int bit = 1; bit < length; ++bit) {
          fmpz_mul_2exp(mantissa, mantissa, 1);
          if (bit == length - 1 || (random() & 1) != 0) fmpz_add_ui(mantissa, mantissa, 1);
        }
        if (trial % 2 == 1) fmpz_neg(mantissa, mantissa);
        fmpz_set_si(shift, exponent - length);
        arf_set_fmpz_2exp(x, mantissa, shift);
        const double want = arf_get_d(x, ARF_RND_NEAR), got = morvaxin::engine::nearest_double(x);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
            << length << " bits, exponent " << exponent << ", trial " << trial;
        ++compared;
      }
  EXPECT_EQ(compared, static_cast<long>(std::size(lengths) * std::size(exponents) * 40));
  arf_clear(x);
  fmpz_clear(mantissa);
  fmpz_clear(shift);
}

// A ball for the fast layer's tests: a midpoint of up to `precision` bits
// (sometimes a power of two nudged by a few units, where additions carry and
// subtractions cancel most), exponents in -80..80, a radius of zero or some
// units of its last place, now and then zero.
void random_ball(std::mt19937_64 &random, arb_t x, long precision) {
  fmpz_t m;
  fmpz_init(m);
  const long bits = 1 + static_cast<long>(random() % static_cast<std::uint64_t>(precision));
  for (long k = 0; k < bits; k += 32) {
    fmpz_mul_2exp(m, m, 32);
    fmpz_add_ui(m, m, random() & 0xffffffff);
  }
  if (random() % 5 == 0) {
    fmpz_one(m);
    fmpz_mul_2exp(m, m, static_cast<ulong>(bits));
    fmpz_add_si(m, m, static_cast<slong>(random() % 7) - 3);
  }
  if (fmpz_is_zero(m)) fmpz_one(m);
  if ((random() & 1) != 0) fmpz_neg(m, m);
  arf_set_fmpz(arb_midref(x), m);
  arf_mul_2exp_si(arb_midref(x), arb_midref(x), static_cast<slong>(random() % 160) - 80 - bits);
  arf_set_round(arb_midref(x), arb_midref(x), precision, ARF_RND_DOWN);
  if (random() % 4 == 0)
    mag_zero(arb_radref(x));
  else
    mag_set_ui_2exp_si(arb_radref(x), 1 + random() % 100000000,
                       arf_abs_bound_lt_2exp_si(arb_midref(x)) - precision - static_cast<slong>(random() % 40));
  if (random() % 9 == 0) arb_zero(x);
  fmpz_clear(m);
}

// The fast layer is Arb's balls in place: each sum, difference, product and
// multiply-add has Arb's midpoint and radius bit for bit, at precisions of
// one to four limbs (also with operands that cancel or carry), and so do
// its nearest double and the low part of its double-double.
TEST(CertifiedArithmetic, FastBallsAreArbsBallsBitForBit) {
  using namespace morvaxin::engine;
  std::mt19937_64 random(2027);
  arb_t x, y, z, want, got;
  arb_init(x);
  arb_init(y);
  arb_init(z);
  arb_init(want);
  arb_init(got);
  arf_t rest;
  arf_init(rest);
  long compared = 0;
  for (const long precision : {64L, 100L, 128L, 190L, 256L})
    for (int trial = 0; trial < 20000; ++trial) {
      random_ball(random, x, precision);
      random_ball(random, y, precision);
      random_ball(random, z, precision);
      // Operands one apart in their last places, or equal: cancellation.
      if (trial % 6 == 0) arf_set(arb_midref(y), arb_midref(x));
      FastBall fx, fy, fz, result;
      ASSERT_TRUE(fast_from_arb(fx, x, precision) && fast_from_arb(fy, y, precision) && fast_from_arb(fz, z, precision));
      const int op = trial % 4;
      bool held = false;
      switch (op) {
        case 0: arb_add(want, x, y, precision); held = fast_add(result, fx, fy, false, precision); break;
        case 1: arb_sub(want, x, y, precision); held = fast_add(result, fx, fy, true, precision); break;
        case 2: arb_mul(want, x, y, precision); held = fast_mul(result, fx, fy, precision); break;
        default:
          arb_set(want, z);
          arb_addmul(want, x, y, precision);
          result = fz;
          held = fast_addmul(result, fx, fy, precision);
      }
      ASSERT_TRUE(held) << "operation " << op;
      fast_to_arb(got, result);
      ASSERT_TRUE(arf_equal(arb_midref(got), arb_midref(want)) && mag_equal(arb_radref(got), arb_radref(want)))
          << "operation " << op << " at " << precision << " bits, trial " << trial;
      const double hi = fast_nearest_double(result);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(hi), std::bit_cast<std::uint64_t>(nearest_double(arb_midref(want))));
      ASSERT_EQ(fast_radius(result), mag_get_d(arb_radref(want)));
      if (!arf_is_zero(arb_midref(want))) {
        arf_set_d(rest, hi);
        arf_sub(rest, arb_midref(want), rest, 64, ARF_RND_NEAR);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(fast_rest(result, hi)), std::bit_cast<std::uint64_t>(nearest_double(rest)))
            << "the low part, trial " << trial;
      }
      ++compared;
    }
  EXPECT_EQ(compared, 5 * 20000);
  arf_clear(rest);
  arb_clear(x);
  arb_clear(y);
  arb_clear(z);
  arb_clear(want);
  arb_clear(got);
}

// The low part of a fast ball's double-double (fast_rest) is Arb's, arf_sub
// at 64 bits and then the nearest double, where its rounding is hardest:
// differences from the nearest double whose top 64 bits end in a tie, with
// and without one set bit far below, runs of ones that carry out of the 64
// bits, differences that fit in fewer than 64 bits, at every limb offset;
// and the two roundings in a row that decide the double: a tie at the 64th
// bit on an odd last bit that makes a tie at the 53rd, and one on an even
// last bit that only a set bit far below (in any limb) rounds up past the
// 53rd bit's half.
TEST(CertifiedArithmetic, FastRestIsArbsAtEveryRoundingCase) {
  using namespace morvaxin::engine;
  std::mt19937_64 random(64);
  arb_t x;
  arb_init(x);
  arf_t rest;
  arf_init(rest);
  fmpz_t m, r;
  fmpz_init(m);
  fmpz_init(r);
  long compared = 0, ties = 0;
  for (const long precision : {64L, 128L, 192L, 256L}) {
    const long room = precision - 53;  // bits of the midpoint below the double's last
    for (int trial = 0; trial < 20000; ++trial) {
      // hi = H 2^(E - 53), H of 53 bits above 2^52 (a double inside its binade).
      const std::uint64_t H = (std::uint64_t{1} << 52) | (1 + random() % ((std::uint64_t{1} << 52) - 1));
      const long E = static_cast<long>(random() % 121) - 60;
      // The difference R 2^(E - 53 - room), |R| < 2^(room - 1): within half an ulp of hi.
      const long length = room <= 1 ? 0 : 1 + static_cast<long>(random() % static_cast<std::uint64_t>(room - 1));
      fmpz_zero(r);
      const int kind = trial % 7;
      const long sticky = length > 66 && (random() & 1) != 0 ? static_cast<long>(random() % static_cast<std::uint64_t>(length - 65)) : -1;
      for (long k = length - 1; k >= 0; --k) {
        const long from_top = length - 1 - k;
        bool bit = (random() & 1) != 0;
        if (k == length - 1) bit = true;
        if (kind == 1 && from_top >= 64) bit = from_top == 64;                             // a tie
        if (kind == 2 && from_top >= 64) bit = from_top == 64 || k == 0;                   // a tie and a bit far below
        if (kind == 3) bit = true;                                                         // carries
        if (kind == 4 && from_top >= 63) bit = from_top == 63 ? (random() & 1) != 0 : from_top == 64;  // a tie on an odd or even last bit
        // The 53rd bit from the top even, then 100 0000 0000 and a tie: Arb
        // rounds the 64 bits up only for a set bit below.
        if (kind == 5 && from_top >= 52) bit = from_top == 53 || from_top == 64 || k == sticky;
        // The 53rd bit odd, then 011 1111 1111 and a tie: rounded up to a tie at the 53rd.
        if (kind == 6 && from_top >= 52) bit = (from_top >= 52 && from_top <= 64 && from_top != 53) || k == sticky;
        if (bit) fmpz_setbit(r, static_cast<ulong>(k));
      }
      if (kind >= 5 && length > 66) ++ties;
      if ((random() & 1) != 0) fmpz_neg(r, r);
      fmpz_set_ui(m, H);
      fmpz_mul_2exp(m, m, static_cast<ulong>(room));
      fmpz_add(m, m, r);
      if ((random() & 1) != 0) fmpz_neg(m, m);
      arf_set_fmpz(arb_midref(x), m);
      arf_mul_2exp_si(arb_midref(x), arb_midref(x), E - 53 - room);
      mag_zero(arb_radref(x));
      FastBall f;
      ASSERT_TRUE(fast_from_arb(f, x, precision));
      const double hi = fast_nearest_double(f);
      ASSERT_EQ(std::fabs(hi), std::ldexp(static_cast<double>(H), static_cast<int>(E - 53)));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(hi), std::bit_cast<std::uint64_t>(nearest_double(arb_midref(x))));
      arf_set_d(rest, hi);
      arf_sub(rest, arb_midref(x), rest, 64, ARF_RND_NEAR);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(fast_rest(f, hi)), std::bit_cast<std::uint64_t>(nearest_double(rest)))
          << precision << " bits, trial " << trial << ", pattern " << kind << ", " << length << " bits of difference";
      ++compared;
    }
  }
  EXPECT_EQ(compared, 4 * 20000);
  EXPECT_GT(ties, 5000);
  fmpz_clear(m);
  fmpz_clear(r);
  arf_clear(rest);
  arb_clear(x);
}

// The fast layer's sum of radii is Arb's mag_add bit for bit: mantissas at
// random and at the ends of their range (a carry out, a sum that carries
// twice over), exponents equal or apart by every shift up to beyond the
// mantissa's bits, either one larger, and zeros.
TEST(CertifiedArithmetic, SumsOfRadiiAreArbs) {
  using namespace morvaxin::engine;
  std::mt19937_64 random(2033);
  mag_t want;
  mag_init(want);
  long compared = 0;
  const mp_limb_t low = MAG_ONE_HALF, high = 2 * MAG_ONE_HALF - 1;
  for (slong apart = -36; apart <= 36; ++apart)
    for (int trial = 0; trial < 400; ++trial) {
      mag_struct x, y, z;
      const auto mantissa = [&](int which) -> mp_limb_t {
        switch (which) {
          case 0: return low;
          case 1: return high;
          case 2: return high - 1;
          default: return low + random() % (high - low + 1);
        }
      };
      const slong e = static_cast<slong>(random() % 200) - 100;
      MAG_MAN(&x) = mantissa(trial % 5);
      MAG_EXP(&x) = e;
      MAG_MAN(&y) = mantissa(trial / 5 % 5);
      MAG_EXP(&y) = e - apart;
      if (trial % 37 == 0) {
        MAG_MAN(&x) = 0;
        MAG_EXP(&x) = 0;
      }
      if (trial % 41 == 0) {
        MAG_MAN(&y) = 0;
        MAG_EXP(&y) = 0;
      }
      fast_detail::mag_sum(z, x, y);
      mag_add(want, &x, &y);
      ASSERT_TRUE(mag_equal(&z, want)) << "apart " << apart << ", trial " << trial;
      ++compared;
    }
  EXPECT_EQ(compared, 73 * 400);
  mag_clear(want);
}

// The reports of certified searches are the same with the fast layer and
// with Arb's balls alone, in every format, through precision steps too.
TEST(CertifiedArithmetic, TheFastLayerWritesArbsReports) {
  for (const auto &[name, precision] : std::vector<std::pair<const char *, long>>{
           {"db5", 0}, {"sym5", 0}, {"coif2", 0}, {"bior3.5", 0}, {"db4", 64}, {"sym4", 96}})
    for (const morvaxin::ReportFormat format : {morvaxin::ReportFormat::text, morvaxin::ReportFormat::json,
                                                morvaxin::ReportFormat::jsonl, morvaxin::ReportFormat::summary}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(precision) + " bits, format " +
                   std::to_string(static_cast<int>(format)));
      Options o = with(Numerics::certified, 2);
      o.precision = precision;
      o.verify = true;
      const Pair pair = morvaxin::named_pair(name);
      const std::string fast = report(pair, o, format);
      morvaxin::engine::certified_fast_layer.store(false);
      const std::string arb = report(pair, o, format);
      morvaxin::engine::certified_fast_layer.store(true);
      EXPECT_TRUE(fast == arb) << fast.size() << " bytes, not " << arb.size();
    }
}

// A ball of the certified arithmetic made from Arb's x: in the fast layer
// or as Arb's, with the given uncertainty, its double midpoint refreshed.
morvaxin::engine::Ball ball_of(const arb_t x, long precision, bool fast, double input) {
  morvaxin::engine::Ball b;
  morvaxin::engine::FastBall f;
  if (fast && morvaxin::engine::fast_from_arb(f, x, precision))
    b.set_fast(f);
  else
    arb_set(b.get(), x);
  b.input = input;
  b.refresh();
  return b;
}

// A quotient of fast balls is Arb's quotient of the same balls whatever
// the divisor before it: divisors repeated, and others that differ from
// them only in the radius, the sign, the exponent or the last limb, in
// random order (the divisor made Arb's once is reused only while it is the
// same ball).
TEST(CertifiedArithmetic, QuotientsByARepeatedDivisorAreArbs) {
  using namespace morvaxin::engine;
  std::mt19937_64 random(2029);
  arb_t x, want, got;
  arb_init(x);
  arb_init(want);
  arb_init(got);
  long compared = 0;
  for (const long precision : {64L, 192L, 256L}) {
    CertifiedArith ar;
    ar.precision = precision;
    ar.fast = true;
    std::vector<Ball> divisors;
    for (int k = 0; k < 6; ++k) {
      do random_ball(random, x, precision);
      while (arb_contains_zero(x));
      divisors.push_back(ball_of(x, precision, true, 0));
      FastBall f = divisors.back().fast();
      FastBall g = f;
      MAG_MAN(&g.rad) = MAG_MAN(&g.rad) == 0 ? (MAG_ONE_HALF >> 3) + 5 : MAG_MAN(&g.rad) + 1;
      if (MAG_MAN(&f.rad) == 0) MAG_EXP(&g.rad) = f.exp - precision;
      FastBall h = f;
      h.negative = !h.negative;
      FastBall e = f;
      e.exp += 1;
      FastBall l = f;
      l.m[0] ^= mp_limb_t{1} << (64L * l.n - precision);  // its last bit
      for (const FastBall *v : {&g, &h, &e, &l}) {
        Ball b;
        b.set_fast(*v);
        b.refresh();
        divisors.push_back(b);
      }
    }
    for (int trial = 0; trial < 4000; ++trial) {
      random_ball(random, x, precision);
      const Ball a = ball_of(x, precision, true, 0);
      // A divisor, then each of its variants after it, and itself twice.
      constexpr std::size_t order[] = {0, 1, 0, 2, 0, 3, 0, 4, 4, 0, 0};
      const std::size_t group = static_cast<std::size_t>(trial) / std::size(order) % 6;
      const Ball &b = divisors[5 * group + order[static_cast<std::size_t>(trial) % std::size(order)]];
      Ball q;
      ar.div(q, a, b);
      arb_t pa, pb;
      arb_init(pa);
      arb_init(pb);
      a.copy_to(pa);
      b.copy_to(pb);
      arb_div(want, pa, pb, precision);
      q.copy_to(got);
      ASSERT_TRUE(arf_equal(arb_midref(got), arb_midref(want)) && mag_equal(arb_radref(got), arb_radref(want)))
          << precision << " bits, trial " << trial;
      arb_clear(pa);
      arb_clear(pb);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 3 * 4000);
  arb_clear(x);
  arb_clear(want);
  arb_clear(got);
}

// What the search's comparison of two coefficients decides without the
// filter: their difference formed and decided; 0 zero, 1 non-zero, 2 undecided.
int decided_difference(const morvaxin::engine::CertifiedArith &ar, const morvaxin::engine::Ball &a,
                       const morvaxin::engine::Ball &b) {
  morvaxin::engine::Ball d;
  ar.sub(d, a, b);
  try {
    return ar.decide(d) == morvaxin::engine::Decision::zero ? 0 : 1;
  } catch (const morvaxin::engine::Undecided &) {
    return 2;
  }
}

// A ball's difference with a copy of itself made without the subtraction
// (sub_same) is the subtraction's, bit for bit: midpoint, radius,
// uncertainty and double, so that decide gives the same verdict (zero, zero
// within the uncertainty, or undecided) and sets the same flag; balls that
// differ in any part are left to the subtraction.
TEST(CertifiedArithmetic, TheDifferenceOfCopiesOfABallIsTheSubtractions) {
  using namespace morvaxin::engine;
  std::mt19937_64 random(2035);
  arb_t x, want, got;
  arb_init(x);
  arb_init(want);
  arb_init(got);
  std::array<long, 3> verdicts{};
  long compared = 0;
  for (const long precision : {64L, 128L, 256L})
    for (int trial = 0; trial < 3000; ++trial) {
      std::atomic<bool> flag_same{false}, flag_sub{false};
      CertifiedArith ar;
      ar.precision = precision;
      ar.fast = true;
      random_ball(random, x, precision);
      // Uncertainties none, far below the radius, about it, far above.
      const double radius = mag_get_d(arb_radref(x));
      const double inputs[] = {0.0, radius * 1e-6, radius * 1.5, radius * 1e6 + 1e-300, 1e-60};
      const Ball a = ball_of(x, precision, true, inputs[trial % 5]);
      const Ball b = a;
      Ball same, sub;
      ASSERT_TRUE(ar.sub_same(same, a, b)) << trial;
      ar.sub(sub, a, b);
      same.copy_to(got);
      sub.copy_to(want);
      ASSERT_TRUE(arf_equal(arb_midref(got), arb_midref(want)) && mag_equal(arb_radref(got), arb_radref(want)))
          << precision << " bits, trial " << trial;
      ASSERT_EQ(same.input, sub.input);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(same.mid), std::bit_cast<std::uint64_t>(sub.mid));
      ar.within_uncertainty = &flag_same;
      const int v_same = [&] {
        try {
          return ar.decide(same) == Decision::zero ? 0 : 1;
        } catch (const Undecided &) {
          return 2;
        }
      }();
      ar.within_uncertainty = &flag_sub;
      EXPECT_EQ(v_same, decided_difference(ar, a, b));
      EXPECT_EQ(flag_same.load(), flag_sub.load());
      ++verdicts[static_cast<std::size_t>(v_same)];
      // Any part different: left to the subtraction.
      Ball other = a;
      if (trial % 3 == 0) {
        other.input = a.input * 2 + 1e-70;
      } else {
        FastBall f = a.fast();
        if (trial % 3 == 1)
          MAG_MAN(&f.rad) = MAG_MAN(&f.rad) == 0 ? MAG_ONE_HALF : MAG_MAN(&f.rad) + 1;
        else
          f.negative = !f.negative;
        other.set_fast(f);
        other.refresh();
      }
      Ball untouched;
      // (A zero midpoint has no sign.)
      if (trial % 3 != 2 || a.fast().n != 0) {
        EXPECT_FALSE(ar.sub_same(untouched, a, other)) << trial;
      }
      ++compared;
    }
  EXPECT_EQ(compared, 3 * 3000);
  // Zero (exact or within the uncertainty) and undecided both occur.
  EXPECT_GT(verdicts[0], 1000);
  EXPECT_GT(verdicts[2], 1000);
  arb_clear(x);
  arb_clear(want);
  arb_clear(got);
}

// The filter in front of comparisons says "non-zero" only where the balls
// say so: random balls of 64 to 256 bits, fast and Arb's, with and without
// uncertainty, against others that are equal, within their bounds of them,
// just beyond, or anywhere; values that are exactly zero never pass it, and
// it does decide most of the differences that are plainly not zero.
TEST(CertifiedArithmetic, TheDifferenceFilterSaysNonZeroOnlyWhereTheBallsDo) {
  using namespace morvaxin::engine;
  std::mt19937_64 random(2031);
  arb_t x, y, t;
  arb_init(x);
  arb_init(y);
  arb_init(t);
  long passed = 0, plain = 0, plain_passed = 0, doubtful = 0;
  std::array<long, 3> verdicts{};
  for (const long precision : {64L, 128L, 192L, 256L})
    for (int trial = 0; trial < 20000; ++trial) {
      CertifiedArith ar;
      ar.precision = precision;
      ar.fast = precision <= FAST_MAX_PRECISION && trial % 3 != 0;
      random_ball(random, x, precision);
      const int kind = trial % 5;
      switch (kind) {
        case 0: arb_set(y, x); break;  // the same ball
        case 1:                        // the same value, one rounding away
          random_ball(random, t, precision);
          arb_add(y, x, t, precision);
          arb_sub(y, y, t, precision);
          break;
        case 2:  // within (or at) the radius and a relative 2^-50 of x
        case 3:  // a relative 2^-40 to 2^-20 away
          arf_mul_2exp_si(arb_midref(t), arb_midref(x),
                          kind == 2 ? -50 - static_cast<long>(random() % 200) : -20 - static_cast<long>(random() % 20));
          arf_add(arb_midref(y), arb_midref(x), arb_midref(t), precision, ARF_RND_DOWN);
          mag_set(arb_radref(y), arb_radref(x));
          break;
        default: random_ball(random, y, precision);
      }
      // Uncertainties of none, far below, about, and far above the values' own size.
      const double size = std::fabs(arf_get_d(arb_midref(x), ARF_RND_NEAR)) + 1e-300;
      const double scales[] = {0, 0x1p-200, 0x1p-60, 0x1p-45, 0x1p-25, 1};
      const double ix = size * scales[random() % 6], iy = size * scales[random() % 6];
      const Ball a = ball_of(x, precision, ar.fast, ix), b = ball_of(y, precision, trial % 2 == 0, iy);
      const bool filtered = ar.surely_differ(a, b);
      const int balls = decided_difference(ar, a, b);
      ++verdicts[static_cast<std::size_t>(balls)];
      ASSERT_FALSE(filtered && balls != 1)
          << "kind " << kind << " at " << precision << " bits, trial " << trial << ": the balls say " << balls;
      ASSERT_EQ(filtered, ar.surely_differ(b, a));
      if (kind <= 2) {
        ++doubtful;
        EXPECT_FALSE(filtered && kind <= 1) << "an equal value passed, trial " << trial;
      }
      if (kind == 4 && balls == 1 && ix == 0 && iy == 0) {
        ++plain;
        plain_passed += filtered ? 1 : 0;
      }
      passed += filtered ? 1 : 0;
    }
  // Every verdict of the balls met; most plainly different values decided by the filter.
  EXPECT_GT(verdicts[0], 1000);
  EXPECT_GT(verdicts[1], 1000);
  EXPECT_GT(doubtful, 40000);
  EXPECT_GT(plain_passed, plain * 9 / 10);
  EXPECT_GT(passed, 10000);
  arb_clear(x);
  arb_clear(y);
  arb_clear(t);
}

// The same on the values a search meets: every coefficient of db6's
// polyphase matrix and of its nodes three steps down, at the pair's own
// precision and uncertainty, against every other, and against itself
// formed another way (the same value: within its uncertainty of zero, which
// the filter must leave to the balls).
TEST(CertifiedArithmetic, TheDifferenceFilterAgreesWithTheBallsOnASearchsValues) {
  using namespace morvaxin::engine;
  Options o = with(Numerics::certified);
  const morvaxin::engine::Setup<CertifiedArith> s(morvaxin::named_pair("db6"), o);
  const CertifiedArith &ar = s.ar;
  ASSERT_TRUE(ar.fast);
  std::vector<Ball> values;
  std::vector<Node<CertifiedArith>> level{root_node(s.m, StepKind::update), root_node(s.m, StepKind::predict)};
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<Node<CertifiedArith>> next;
    for (const Node<CertifiedArith> &n : level) {
      for (const Laurent<CertifiedArith> &p : n.P) values.insert(values.end(), p.c.begin(), p.c.end());
      values.insert(values.end(), n.step.c.begin(), n.step.c.end());
      std::vector<Node<CertifiedArith>> children;
      make_children(ar, n, children);
      next.insert(next.end(), std::make_move_iterator(children.begin()), std::make_move_iterator(children.end()));
    }
    level = std::move(next);
  }
  ASSERT_GT(values.size(), 500u);
  long passed = 0, same = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    Ball other, sum;
    ar.add(sum, values[i], values[(i * 7 + 3) % values.size()]);
    ar.sub(other, sum, values[(i * 7 + 3) % values.size()]);
    EXPECT_FALSE(ar.surely_differ(values[i], other)) << "value " << i;
    EXPECT_FALSE(ar.surely_differ(values[i], values[i])) << "value " << i;
    same += decided_difference(ar, values[i], other) == 0 ? 1 : 0;
    for (std::size_t j = i % 5; j < values.size(); j += 5) {
      const bool filtered = ar.surely_differ(values[i], values[j]);
      if (filtered) {
        ASSERT_EQ(decided_difference(ar, values[i], values[j]), 1) << "values " << i << " and " << j;
        ++passed;
      }
    }
  }
  EXPECT_EQ(same, static_cast<long>(values.size()));  // each taken as zero within its uncertainty
  EXPECT_GT(passed, static_cast<long>(values.size()));
}

// Reports of certified searches are the same with the difference filter
// and without it, in every format, through precision steps and on typed
// (exact) input too.
TEST(CertifiedArithmetic, TheDifferenceFilterChangesNoReport) {
  for (const auto &[name, precision] : std::vector<std::pair<const char *, long>>{
           {"db6", 0}, {"sym6", 0}, {"coif2", 0}, {"bior3.7", 0}, {"db4", 64}, {"cdf97", 0}})
    for (const morvaxin::ReportFormat format : {morvaxin::ReportFormat::text, morvaxin::ReportFormat::jsonl,
                                                morvaxin::ReportFormat::summary}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(precision) + " bits, format " +
                   std::to_string(static_cast<int>(format)));
      Options o = with(Numerics::certified, 2);
      o.precision = precision;
      const Pair pair = morvaxin::named_pair(name);
      const std::string filtered = report(pair, o, format);
      morvaxin::engine::certified_difference_filter.store(false);
      const std::string balls = report(pair, o, format);
      morvaxin::engine::certified_difference_filter.store(true);
      EXPECT_TRUE(filtered == balls) << filtered.size() << " bytes, not " << balls.size();
    }
  // Typed digits within a declared uncertainty, and typed fractions (exact).
  const Pair typed{
      morvaxin::parse_terms("-0.12940952255126037, 0.2241438680420134, 0.8365163037378079, 0.48296291314453416@-2", "h"),
      morvaxin::parse_terms("0.48296291314453416, -0.8365163037378079, 0.2241438680420134, 0.12940952255126037@-2", "g"),
      morvaxin::Origin::typed};
  const Pair five_three{morvaxin::parse_terms("-1/8,1/4,3/4,1/4,-1/8@-2", "h"),
                        morvaxin::parse_terms("1/4,-1/2,1/4@-2", "g"), morvaxin::Origin::typed};
  Options declared = with(Numerics::certified);
  declared.input_tol = 1e-16;
  for (const auto &[pair, options] : {std::pair{typed, declared}, std::pair{five_three, with(Numerics::certified)}}) {
    const std::string filtered = report(pair, options);
    morvaxin::engine::certified_difference_filter.store(false);
    const std::string balls = report(pair, options);
    morvaxin::engine::certified_difference_filter.store(true);
    EXPECT_EQ(filtered, balls);
    EXPECT_NE(filtered.find("*** determinant"), std::string::npos);
  }
}

// Coefficient blocks come back to the thread that freed them, whole, and
// blocks too large to keep go to the heap.
TEST(CertifiedArithmetic, CoefficientBlocksAreRecycled) {
  using morvaxin::engine::Recycled;
  using Vector = std::vector<double, Recycled<double>>;
  const double *first;
  {
    Vector v(100, 1.5);
    first = v.data();
  }
  Vector w(90, 2.5);  // the same class of 1 KiB
  if (morvaxin::engine::recycled_detail::ENABLED) {
    EXPECT_EQ(w.data(), first);
  }
  // Made here, freed on another thread, which keeps it.
  auto *moved = new Vector(std::move(w));
  std::thread([moved] {
    for (double x : *moved) ASSERT_EQ(x, 2.5);
    delete moved;
    Vector again(128, 3.0);
    for (double x : again) ASSERT_EQ(x, 3.0);
  }).join();
  for (const std::size_t n : {1u, 7u, 8u, 9u, 1000u, 8192u, 8193u, 100000u}) {
    std::vector<Vector> many;
    for (int k = 0; k < 100; ++k) many.emplace_back(n, static_cast<double>(k));
    for (int k = 0; k < 100; ++k) {
      ASSERT_EQ(many[static_cast<std::size_t>(k)].size(), n);
      for (double x : many[static_cast<std::size_t>(k)]) ASSERT_EQ(x, k);
    }
  }
}

// The decimal a double-double is written with: its digits read back as an
// exact rational lie within half a unit of the last digit (and 2^-102 of
// the value) of the double-double's exact value, with exactly the digits
// asked for before trailing zeros go. The table holds the values whose
// digits below the first 16 are all nines or end in a one, where the low
// half once went through a double and came out as 10^16 (17 digits, a
// buffer overrun).
TEST(CertifiedArithmetic, DecimalOfDoubleDoubleKeepsEveryDigit) {
  using morvaxin::engine::DoubleDouble;
  struct Case {
    DoubleDouble x;
    int digits;
    const char *want;  // the written form, or null to check by value only
  };
  const Case table[] = {
      {{2.0, -1e-16}, 17, "1.9999999999999999e0"},
      {{2.0, -1e-16}, 18, "1.9999999999999999e0"},
      {{-2.0, 1e-16}, 17, "-1.9999999999999999e0"},
      {{1.0, 1e-16}, 17, "1.0000000000000001e0"},
      {{1e16, -1.0}, 17, "9.999999999999999e15"},
      {{1e15, -0.01}, 20, "9.9999999999999999e14"},
      {{0.2, -1e-17 - 0.2 * 0x1p-56}, 17, nullptr},
      {{10.0, -1e-30}, 31, nullptr},
      {{1.0, 0.0}, 31, "1e0"},
      {{0.1, 0.0}, 31, nullptr},
      {{-7202180989583333.0, -0.333}, 25, nullptr},
  };
  std::mt19937_64 random(11);
  std::vector<Case> cases(std::begin(table), std::end(table));
  for (int trial = 0; trial < 20000; ++trial) {
    // Midpoints near powers of ten and anywhere, low parts within an ulp.
    const double hi = trial % 2 == 0 ? std::pow(10.0, static_cast<int>(random() % 40) - 20) *
                                           (1 - std::ldexp(static_cast<double>(random() % 64), -53))
                                     : std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 200) - 150);
    const double lo = std::ldexp(static_cast<double>(static_cast<std::int64_t>(random() >> 11) - (std::int64_t{1} << 52)), -52) *
                      std::ldexp(std::fabs(hi), -53);
    cases.push_back({{(trial % 3 == 0 ? -1 : 1) * hi, (trial % 3 == 0 ? -1 : 1) * lo}, 17 + static_cast<int>(random() % 15),
                     nullptr});
  }
  fmpq_t exact, written, diff, bound;
  fmpq_init(exact);
  fmpq_init(written);
  fmpq_init(diff);
  fmpq_init(bound);
  for (const Case &c : cases) {
    if (c.x.hi == 0) continue;
    const morvaxin::engine::Decimal d = morvaxin::engine::decimal_of(c.x, c.digits);
    const std::string text = d.text();
    SCOPED_TRACE(text + " for " + std::to_string(c.digits) + " digits");
    if (c.want != nullptr) {
      EXPECT_EQ(text, c.want);
    }
    ASSERT_FALSE(d.digits().empty());
    ASSERT_LE(d.digits().size(), static_cast<std::size_t>(c.digits));
    ASSERT_NE(d.digits().front(), '0');
    fmpq_set(exact, morvaxin::engine::Rational::of_double(c.x.hi).get());
    fmpq_add(exact, exact, morvaxin::engine::Rational::of_double(c.x.lo).get());
    exact_of_text(text, written);
    fmpq_sub(diff, written, exact);
    fmpq_abs(diff, diff);
    // Half a unit in the last digit asked for, plus 2^-102 of the value.
    exact_of_text("5e" + std::to_string(d.exponent - c.digits), bound);
    fmpq_t rest;
    fmpq_init(rest);
    fmpq_abs(rest, exact);
    fmpq_div_2exp(rest, rest, 102);
    fmpq_add(bound, bound, rest);
    fmpq_clear(rest);
    ASSERT_LE(fmpq_cmp(diff, bound), 0) << "off by " << fmpq_get_d(diff);
  }
  fmpq_clear(exact);
  fmpq_clear(written);
  fmpq_clear(diff);
  fmpq_clear(bound);
}

// The check's double-double product gives the same bits in its fused
// multiply-add kernel as in the portable one (the bounds a report states must
// not depend on the processor), and each sum lies within the rounding the
// check allows of its exact value: 2^-104 of |x y| + |out| for each of the
// products added into it, the low parts' product left out.
// The check's last resort as plainly as it can be written: every
// coefficient written with `digits` digits and read back into Arb's ball,
// the product formed with arb_addmul from the remaining matrix up through
// the steps, each of the matrix's coefficients made a ball by
// arb_set_fmpq, and the largest |difference| bound of Arb's balls.
morvaxin::engine::Written plain_balls(const morvaxin::engine::Path<morvaxin::engine::CertifiedArith> &path,
                                      const morvaxin::engine::Reference &ref) {
  using namespace morvaxin::engine;
  struct Poly {
    int low = 0;
    std::vector<Ball> c;
  };
  long most_bits = 128;
  for (const auto *node : path)
    for (const auto *p : {&node->step, &node->P[0], &node->P[1], &node->P[2], &node->P[3]})
      for (const Ball &x : p->c) most_bits = std::max<long>(most_bits, x.bits());
  const int full = static_cast<int>(std::ceil(static_cast<double>(most_bits) * 0.30103)) + 2;
  for (const int digits : {40, full}) {
    if (digits > full) continue;
    const long precision = std::max<long>(128, (static_cast<long>(digits * 3.33) + 64 + 63) / 64 * 64);
    std::vector<Decimal> decimals;
    const auto take = [&](const Laurent<CertifiedArith> &p) {
      Poly d{p.low, std::vector<Ball>(p.c.size())};
      for (std::size_t k = 0; k < p.c.size(); ++k) {
        decimals.emplace_back();
        if (p.c[k].is_zero()) continue;
        decimals.back() = decimal_of(p.c[k], digits);
        decimals.back().to_ball(d.c[k], precision);
      }
      return d;
    };
    std::array<Poly, 4> q;
    for (std::size_t e = 0; e < 4; ++e) q[e] = take(path.back()->P[e]);
    for (std::size_t k = path.size() - 1; k >= 1; --k) {
      const Poly step = take(path[k]->step);
      const std::size_t from = path[k]->kind == StepKind::update ? 0 : 1, to = 1 - from;
      for (std::size_t row = 0; row < 2; ++row) {
        const Poly source = q[2 * row + from];
        Poly &target = q[2 * row + to];
        if (source.c.empty() || step.c.empty()) continue;
        const int low = source.low + step.low, high = low + static_cast<int>(source.c.size() + step.c.size()) - 2;
        if (target.c.empty()) target.low = low;
        const int new_low = std::min(target.low, low);
        const int new_high = std::max(target.low + static_cast<int>(target.c.size()) - 1, high);
        Poly grown{new_low, std::vector<Ball>(static_cast<std::size_t>(new_high - new_low + 1))};
        for (std::size_t i = 0; i < target.c.size(); ++i)
          grown.c[static_cast<std::size_t>(target.low - new_low) + i] = target.c[i];
        for (std::size_t i = 0; i < source.c.size(); ++i)
          for (std::size_t j = 0; j < step.c.size(); ++j)
            arb_addmul(grown.c[static_cast<std::size_t>(low - new_low) + i + j].get(), source.c[i].get(),
                       step.c[j].get(), precision);
        target = std::move(grown);
      }
    }
    mag_t worst, one;
    mag_init(worst);
    mag_init(one);
    for (std::size_t e = 0; e < 4; ++e) {
      const Laurent<ExactArith> &m = ref.exact[e];
      int low = q[e].low, high = q[e].low + static_cast<int>(q[e].c.size()) - 1;
      if (q[e].c.empty()) low = m.low, high = m.high();
      if (!m.is_zero()) low = std::min(low, m.low), high = std::max(high, m.high());
      for (int power = low; power <= high; ++power) {
        Ball want, diff;
        if (m.covers(power)) arb_set_fmpq(want.get(), m.at(power).get(), precision);
        const long slot = static_cast<long>(power) - q[e].low;
        if (slot >= 0 && static_cast<std::size_t>(slot) < q[e].c.size())
          arb_set(diff.get(), q[e].c[static_cast<std::size_t>(slot)].get());
        arb_sub(diff.get(), diff.get(), want.get(), precision);
        arb_get_mag(one, diff.get());
        mag_max(worst, worst, one);
      }
    }
    const double bound = mag_get_d(worst);
    mag_clear(worst);
    mag_clear(one);
    if (std::isfinite(bound) && bound <= WRITTEN_TOLERANCE * ref.scale)
      return Written{.bound = bound / ref.scale, .digits = digits, .decimals = std::move(decimals)};
  }
  return Written{.ok = false};
}

// The check's ball pass (held in the fast layer, its written steps and the
// matrix's balls kept per thread) gives the plain pass's verdict, bound (bit
// for bit), digits and decimals on every path, whether paths come in search
// order (shared upper steps), shuffled, or alternating between pairs; in
// FastBalls alone, in balls of the fast layer that may leave it, and in
// Arb's balls alone. The pass is forced on each path here:
// the check itself reaches it only where the double-double passes fail
// (db11 and larger).
TEST(CertifiedArithmetic, TheBallPassIsThePlainBallPass) {
  using namespace morvaxin::engine;
  struct Owned {
    std::vector<Node<CertifiedArith>> nodes;
    const morvaxin::engine::Setup<CertifiedArith> *setup;
  };
  const Options o = with(Numerics::certified);
  const morvaxin::engine::Setup<CertifiedArith> db5(morvaxin::named_pair("db5"), o), sym6(morvaxin::named_pair("sym6"), o),
      db7(morvaxin::named_pair("db7"), o);
  std::vector<Owned> paths;
  long checked = 0;
  const auto compare = [&](const Path<CertifiedArith> &path, const Reference &ref) {
    const Written plain = plain_balls(path, ref);
    for (const bool forms : {true, false}) {
      const Written w = check_in_balls(path, ref, forms);
      ASSERT_EQ(w.ok, plain.ok);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(w.bound), std::bit_cast<std::uint64_t>(plain.bound));
      ASSERT_EQ(w.digits, plain.digits);
      if (!forms) {
        ASSERT_TRUE(w.decimals.empty());
        continue;
      }
      ASSERT_EQ(w.decimals.size(), plain.decimals.size());
      for (std::size_t k = 0; k < w.decimals.size(); ++k) ASSERT_EQ(w.decimals[k].text(), plain.decimals[k].text());
    }
    ++checked;
  };
  for (const morvaxin::engine::Setup<CertifiedArith> *s : {&db5, &sym6, &db7}) {
    SCOPED_TRACE(s == &db5 ? "db5" : s == &sym6 ? "sym6" : "db7");
    long seen = 0;
    auto visit = [&](const Path<CertifiedArith> &path, bool) {
      // db7: every 13th factorization, and each kept for the shuffled rounds below.
      if (s == &db7 && seen++ % 13 != 0) return true;
      compare(path, *s->reference);
      if (::testing::Test::HasFatalFailure()) return false;
      if (paths.size() < 3000 && (s != &db5 || seen++ % 3 == 0)) {
        Owned owned{{}, s};
        for (const auto *n : path) owned.nodes.push_back(*n);
        paths.push_back(std::move(owned));
      }
      return true;
    };
    search(s->context, s->ar, s->m, -1, visit);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
  }
  // Out of search order: upper steps kept from another path, or another pair's.
  std::mt19937_64 random(5);
  std::shuffle(paths.begin(), paths.end(), random);
  // In FastBalls alone, in balls each in the fast layer or not, in Arb's balls alone.
  for (const int way : {0, 1, 2}) {
    check_in_fast_balls = way == 0;
    certified_fast_layer = way != 2;
    for (const Owned &owned : paths) {
      Path<CertifiedArith> path;
      for (const auto &n : owned.nodes) path.push_back(&n);
      compare(path, *owned.setup->reference);
      if (::testing::Test::HasFatalFailure()) break;
    }
    check_in_fast_balls = true;
    certified_fast_layer = true;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
  }
  EXPECT_GT(checked, 4000) << checked;
}

// The check keeps per thread what consecutive paths share (the steps'
// products, each way of taking the coefficients, their magnitudes); taken
// in any order, across pairs, each path's check gives what it gave in
// search order, bit for bit.
TEST(CertifiedArithmetic, TheCheckIsTheSameInAnyOrder) {
  using namespace morvaxin::engine;
  struct Owned {
    std::vector<Node<CertifiedArith>> nodes;
    const morvaxin::engine::Setup<CertifiedArith> *setup;
    Written first;
  };
  const Options o = with(Numerics::certified);
  const morvaxin::engine::Setup<CertifiedArith> db7(morvaxin::named_pair("db7"), o),
      coif2(morvaxin::named_pair("coif2"), o), db5(morvaxin::named_pair("db5"), o);
  std::vector<Owned> paths;
  std::array<long, 2> digits{};  // checks that wrote the nearest doubles, and more digits
  for (const auto *s : {&db7, &coif2, &db5}) {
    long seen = 0;
    auto visit = [&](const Path<CertifiedArith> &path, bool) {
      const Written w = check_certified(path, *s->reference);
      ++digits[w.digits > 0 ? 1 : 0];
      if (seen++ % 7 == 0) {
        Owned owned{{}, s, w};
        for (const auto *n : path) owned.nodes.push_back(*n);
        paths.push_back(std::move(owned));
      }
      return true;
    };
    search(s->context, s->ar, s->m, -1, visit);
  }
  EXPECT_GT(digits[0], 1000);
  EXPECT_GT(digits[1], 1000);
  std::mt19937_64 random(7);
  std::shuffle(paths.begin(), paths.end(), random);
  for (const Owned &owned : paths) {
    Path<CertifiedArith> path;
    for (const auto &n : owned.nodes) path.push_back(&n);
    // Its own path again right after (every level kept), or after another's.
    for (int again = 0; again < 2; ++again) {
      const Written w = check_certified(path, *owned.setup->reference);
      ASSERT_EQ(w.ok, owned.first.ok);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(w.bound), std::bit_cast<std::uint64_t>(owned.first.bound));
      ASSERT_EQ(w.digits, owned.first.digits);
      ASSERT_EQ(w.decimals.size(), owned.first.decimals.size());
      for (std::size_t k = 0; k < w.decimals.size(); ++k)
        ASSERT_EQ(w.decimals[k].text(), owned.first.decimals[k].text());
    }
  }
}

TEST(CertifiedArithmetic, CheckProductIsTheSameInEveryKernel) {
  using morvaxin::engine::DoubleDouble;
  std::mt19937_64 random(20);
  const auto value = [&](int spread) {
    const double hi = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % (2 * spread)) - spread - 53) *
                      (random() % 2 == 0 ? 1 : -1);
    const double lo = std::ldexp(static_cast<double>(static_cast<std::int64_t>(random() >> 11) - (std::int64_t{1} << 52)), -52) *
                      std::ldexp(std::fabs(hi), -53);
    return DoubleDouble{hi, random() % 4 == 0 ? 0.0 : lo};
  };
  fmpq_t exact, term, slack, diff;
  fmpq_init(exact);
  fmpq_init(term);
  fmpq_init(slack);
  fmpq_init(diff);
  const auto rational = [](double d) { return morvaxin::engine::Rational::of_double(d); };
  for (int trial = 0; trial < 3000; ++trial) {
    const int spread = trial % 3 == 0 ? 300 : 20;
    const std::size_t nx = 1 + random() % 3, ny = 1 + random() % 17;
    std::vector<DoubleDouble> x(nx), y(ny), start(nx + ny - 1);
    std::vector<double> xm(nx), ym(ny), start_m(nx + ny - 1);
    for (std::size_t i = 0; i < nx; ++i) x[i] = value(spread), xm[i] = std::fabs(x[i].hi) * (1 + 0x1p-52);
    for (std::size_t j = 0; j < ny; ++j) y[j] = value(spread), ym[j] = std::fabs(y[j].hi) * (1 + 0x1p-52);
    for (std::size_t k = 0; k < start.size(); ++k)
      start[k] = random() % 2 == 0 ? value(spread) : DoubleDouble{}, start_m[k] = std::fabs(start[k].hi);
    auto fused = start, plain = start;
    auto fused_m = start_m, plain_m = start_m;
    morvaxin::engine::multiply_add_double_double(true, fused.data(), fused_m.data(), x.data(), xm.data(), nx, y.data(),
                                                 ym.data(), ny);
    morvaxin::engine::multiply_add_double_double(false, plain.data(), plain_m.data(), x.data(), xm.data(), nx,
                                                 y.data(), ym.data(), ny);
    for (std::size_t k = 0; k < start.size(); ++k) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", coefficient " + std::to_string(k));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(fused[k].hi), std::bit_cast<std::uint64_t>(plain[k].hi));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(fused[k].lo), std::bit_cast<std::uint64_t>(plain[k].lo));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(fused_m[k]), std::bit_cast<std::uint64_t>(plain_m[k]));
      // The exact sum and the rounding allowed, term by term.
      fmpq_set(exact, rational(start[k].hi).get());
      fmpq_add(exact, exact, rational(start[k].lo).get());
      fmpq_abs(slack, exact);
      for (std::size_t i = 0; i < nx; ++i) {
        if (k < i || k - i >= ny) continue;
        const DoubleDouble f = x[i], g = y[k - i];
        fmpq_set(term, rational(f.hi).get());
        fmpq_add(term, term, rational(f.lo).get());
        morvaxin::engine::Rational second;
        fmpq_set(second.get(), rational(g.hi).get());
        fmpq_add(second.get(), second.get(), rational(g.lo).get());
        fmpq_mul(term, term, second.get());
        fmpq_add(exact, exact, term);
        fmpq_abs(term, term);
        fmpq_add(slack, slack, term);
        // The low parts' product, left out.
        fmpq_mul(term, rational(std::fabs(f.lo)).get(), rational(std::fabs(g.lo)).get());
        fmpq_add(slack, slack, term);
      }
      fmpq_set(term, rational(fused[k].hi).get());
      fmpq_add(term, term, rational(fused[k].lo).get());
      fmpq_sub(diff, term, exact);
      fmpq_abs(diff, diff);
      // 2^-104 per multiply-add of the magnitudes it combines, the sum so
      // far among them: nx of them, at most nx + 1 times the magnitudes.
      fmpq_mul_ui(slack, slack, static_cast<ulong>(nx + 1));
      fmpq_div_2exp(slack, slack, 104);
      ASSERT_LE(fmpq_cmp(diff, slack), 0) << "off by " << fmpq_get_d(diff);
    }
  }
  fmpq_clear(exact);
  fmpq_clear(term);
  fmpq_clear(slack);
  fmpq_clear(diff);
}

TEST(LegacyArithmetic, ReportsAreTheCoresReportsByteForByte) {
  for (const char *name : SMALL_PAIRS) {
    SCOPED_TRACE(name);
    const Pair pair = morvaxin::named_pair(name);
    const std::string core = core_report(pair);
    EXPECT_TRUE(report(pair, with(Numerics::legacy, 1)) == core);
    EXPECT_TRUE(report(pair, with(Numerics::legacy, 4)) == core);
  }
}

TEST(ExactArithmetic, ChosenForRationalPairsOnly) {
  for (const char *name : {"DD22", "CDF42", "cdf53"})
    EXPECT_EQ(morvaxin::resolve_numerics(morvaxin::named_pair(name), {}), Numerics::exact) << name;
  for (const char *name : {"haar", "db4", "cdf97", "bior2.2", "sym8", "db20"})
    EXPECT_EQ(morvaxin::resolve_numerics(morvaxin::named_pair(name), {}), Numerics::certified) << name;
  // Typed as fractions or as exact decimals, the 5/3 pair is exact.
  const Pair typed{morvaxin::parse_terms("-1/8, 0.25, 3/4, 1/4, -0.125 @ -2", "h"),
                   morvaxin::parse_terms("1/4, -1/2, 1/4 @ -2", "g"), morvaxin::Origin::typed};
  EXPECT_EQ(morvaxin::resolve_numerics(typed, {}), Numerics::exact);
}

TEST(ExactArithmetic, GivesTheLegacyListWhereTheToleranceNeverFires) {
  for (const char *name : {"DD22", "CDF42", "cdf53"}) {
    SCOPED_TRACE(name);
    const Pair pair = morvaxin::named_pair(name);
    expect_same_lists(shapes(pair, with(Numerics::exact)), shapes(pair, with(Numerics::legacy)), 1e-12);
  }
}

TEST(CertifiedArithmetic, GivesTheExactListOnRationalPairs) {
  for (const char *name : {"DD22", "CDF42", "cdf53"}) {
    SCOPED_TRACE(name);
    const Pair pair = morvaxin::named_pair(name);
    expect_same_lists(shapes(pair, with(Numerics::certified)), shapes(pair, with(Numerics::exact)), 1e-15);
  }
}

TEST(CertifiedArithmetic, GivesTheLegacyListOnSplinePairs) {
  for (const char *name : {"bior1.3", "bior2.2", "bior2.4", "bior3.1", "bior3.3", "rbio2.2", "rbio3.3"}) {
    SCOPED_TRACE(name);
    const Pair pair = morvaxin::named_pair(name);
    expect_same_lists(shapes(pair, with(Numerics::certified)), shapes(pair, with(Numerics::legacy)), 1e-9);
  }
}

TEST(CertifiedArithmetic, TwoWorkingPrecisionsGiveTheSameList) {
  // 128 bits is below the catalogue's 60 digits: zero tests there are
  // redone at a higher precision, and must end as at the default.
  for (const char *name : {"haar", "db2", "db3", "db4", "db5", "sym3", "sym4", "sym5", "coif1", "bior4.4", "rbio4.4",
                           "cdf97", "bior3.9"}) {
    SCOPED_TRACE(name);
    const Pair pair = morvaxin::named_pair(name);
    Options low = with(Numerics::certified), high = with(Numerics::certified);
    low.precision = 128;
    high.precision = 512;
    const std::vector<Shape> a = shapes(pair, low);
    expect_same_lists(a, shapes(pair, with(Numerics::certified)), 1e-15);
    expect_same_lists(a, shapes(pair, high), 1e-15);
  }
}

// Every factorization of the JSON report, with its coefficients exactly as
// written, multiplied out in rationals against the pair's exact polyphase
// matrix.
double worst_written_deviation(const Pair &pair, const Options &options, std::size_t &count) {
  const nlohmann::json doc = nlohmann::json::parse(report(pair, options, morvaxin::ReportFormat::json));
  nlohmann::json h = nlohmann::json::array(), g = nlohmann::json::array();
  for (const auto &t : pair.h) h.push_back({t.power, t.text});
  for (const auto &t : pair.g) g.push_back({t.power, t.text});
  const XMatrix m = polyphase_of(h, g);
  double worst = 0;
  count = doc["factorizations"].size();
  for (const auto &f : doc["factorizations"]) {
    const double d = relative_deviation(multiplied_out(f), m);
    worst = std::max(worst, d);
    EXPECT_LE(d, f["bound"].get<double>() * (1 + 1e-9) + 1e-300) << "factorization " << f["number"];
  }
  return worst;
}

TEST(CertifiedArithmetic, EveryWrittenFactorizationIsTrue) {
#ifndef MORVAXIN_SANITIZED
  const char *const pairs[] = {"db2",     "db4",     "db5",     "db6",   "sym4", "sym6", "coif1",
                               "coif2",   "bior4.4", "bior3.9", "rbio2.8", "cdf97", "haar"};
#else
  const char *const pairs[] = {"db2", "db4", "sym4", "coif1", "bior4.4", "cdf97", "haar"};
#endif
  for (const char *name : pairs) {
    SCOPED_TRACE(name);
    std::size_t count = 0;
    EXPECT_LE(worst_written_deviation(morvaxin::named_pair(name), with(Numerics::automatic, 4), count), 1e-12);
    EXPECT_GT(count, 0u);
  }
}

TEST(ExactArithmetic, JsonCoefficientsReadBackExactly) {
  const std::string json = report(morvaxin::named_pair("CDF42"), {}, morvaxin::ReportFormat::json);
  const nlohmann::json doc = nlohmann::json::parse(json);
  EXPECT_EQ(doc["numerics"], "exact");
  EXPECT_EQ(doc["determinant"][0][1], "1/2");
  std::size_t count = 0;
  EXPECT_EQ(worst_written_deviation(morvaxin::named_pair("CDF42"), {}, count), 0.0);
  EXPECT_EQ(count, 53u);
}

// A perfect-reconstruction pair built as a product of random lifting steps
// with small rational coefficients and a rational scaling, typed as fractions.
Pair random_lifting_pair(std::mt19937 &random) {
  std::uniform_int_distribution<int> numerator(-9, 9), denominator(1, 6), length(1, 3), offset(-1, 1), count(2, 4);
  XMatrix m;
  fmpq_t c;
  fmpq_init(c);
  fmpq_set_si(c, 2, 1);
  m[0].add_term(0, c);
  fmpq_set_si(c, -1, 3);
  m[3].add_term(0, c);
  const int steps = count(random);
  for (int s = 0; s < steps; ++s) {
    XMatrix step;
    fmpq_one(c);
    step[0].add_term(0, c);
    step[3].add_term(0, c);
    XPoly q;
    const int first = offset(random), taps = length(random);
    for (int k = 0; k < taps; ++k) {
      int n = numerator(random);
      if (n == 0) n = 1;
      fmpq_set_si(c, n, static_cast<ulong>(denominator(random)));
      q.add_term(first + k, c);
    }
    step[s % 2 == 0 ? 1 : 2] = q;
    m = product(m, step);
  }
  fmpq_clear(c);
  // h(z) = h_e(z^2) + z^-1 h_o(z^2), and g likewise, as "power:p/q" terms.
  auto filter = [&](const XPoly &even, const XPoly &odd) {
    std::ostringstream terms;
    bool first = true;
    for (const auto &[part, phase] : {std::pair{&even, 0}, std::pair{&odd, 1}}) {
      std::string text = part->to_terms(phase);
      if (text.empty()) continue;
      terms << (first ? "" : ",") << text;
      first = false;
    }
    return morvaxin::parse_terms(terms.str(), "random");
  };
  return Pair{filter(m[0], m[1]), filter(m[2], m[3]), morvaxin::Origin::typed};
}

TEST(ExactArithmetic, RandomLiftingPairsFactorExactly) {
  std::mt19937 random(20261223);
#ifndef MORVAXIN_SANITIZED
  const int trials = 25;
#else
  const int trials = 8;
#endif
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    const Pair pair = random_lifting_pair(random);
    ASSERT_EQ(morvaxin::resolve_numerics(pair, {}), Numerics::exact);
    std::size_t count = 0;
    EXPECT_EQ(worst_written_deviation(pair, {}, count), 0.0);
    EXPECT_GT(count, 0u);
  }
}

TEST(PerfectReconstruction, LongCatalogueFiltersPassInCertifiedArithmetic) {
  for (const auto &e : morvaxin::catalogue()) {
    SCOPED_TRACE(e.name);
    const morvaxin::PrCheck c = morvaxin::check_perfect_reconstruction(morvaxin::named_pair(e.name), {});
    EXPECT_TRUE(c.decided);
    EXPECT_TRUE(c.perfect) << c.determinant;
  }
  // The legacy tolerance drops db20's smallest taps, and it fails there.
  EXPECT_FALSE(morvaxin::check_perfect_reconstruction(morvaxin::named_pair("db20"), with(Numerics::legacy)).perfect);
}

TEST(PerfectReconstruction, TypedDigitsAreExactUnlessAnUncertaintyIsDeclared) {
  // db2 typed with 17 digits: the rationals it spells are not exactly
  // perfect-reconstruction, and certified arithmetic says so; within a
  // declared uncertainty of 1e-16 they are.
  const Pair typed{
      morvaxin::parse_terms("-0.12940952255126037, 0.2241438680420134, 0.8365163037378079, 0.48296291314453416@-2", "h"),
      morvaxin::parse_terms("0.48296291314453416, -0.8365163037378079, 0.2241438680420134, 0.12940952255126037@-2", "g"),
      morvaxin::Origin::typed};
  EXPECT_EQ(morvaxin::resolve_numerics(typed, {}), Numerics::certified);
  const morvaxin::PrCheck exact = morvaxin::check_perfect_reconstruction(typed, {});
  EXPECT_TRUE(exact.decided);
  EXPECT_FALSE(exact.perfect) << exact.determinant;
  Options declared;
  declared.input_tol = 1e-16;
  EXPECT_TRUE(morvaxin::check_perfect_reconstruction(typed, declared).perfect);
  // The 5/3 pair typed as fractions is perfect-reconstruction in certified
  // arithmetic too, with no uncertainty.
  const Pair five_three{morvaxin::parse_terms("-1/8,1/4,3/4,1/4,-1/8@-2", "h"),
                        morvaxin::parse_terms("1/4,-1/2,1/4@-2", "g"), morvaxin::Origin::typed};
  const morvaxin::PrCheck c = morvaxin::check_perfect_reconstruction(five_three, with(Numerics::certified));
  EXPECT_TRUE(c.perfect);
  EXPECT_EQ(c.determinant, "-0.5");
}

TEST(CertifiedArithmetic, ZeroTestsOnTypedInputAreDecidedExactly) {
  // Thirds are not binary fractions, and their cancellations are no ball's
  // zero at any precision: typed, they are exact, and so is every test.
  // [[1, (1 + z)/3], [0, 1]] x [[1, 0], [1/3, 1]] as filters.
  const Pair pair{morvaxin::parse_terms("-1:1/3, 0:10/9, 1:1/3, 2:1/9", "h"), morvaxin::parse_terms("-1:1, 0:1/3", "g"),
                  morvaxin::Origin::typed};
  Options o = with(Numerics::certified);
  o.max_precision = 128;
  morvaxin::StringSink out;
  const morvaxin::ReportResult r = morvaxin::write_report(pair, o, morvaxin::ReportFormat::json, out);
  EXPECT_EQ(r.undecided, 0);
  EXPECT_FALSE(r.within_uncertainty);
  EXPECT_EQ(nlohmann::json::parse(out.text)["complete_for"], "the values as given");
  expect_same_lists(shapes(pair, o), shapes(pair, with(Numerics::exact)), 1e-15);
}

TEST(CertifiedArithmetic, ZeroTestsUndecidedAtTheCapAreReported) {
  // Within a declared uncertainty of 1e-3, a remainder of this pair's search
  // is as large as its uncertainty: neither zero nor surely not, at any
  // precision.
  const Pair pair{morvaxin::parse_terms("-1:1,0:2,1:0.003,2:0.003", "h"), morvaxin::parse_terms("-1:1,0:1", "g"),
                  morvaxin::Origin::typed};
  Options o = with(Numerics::certified);
  o.input_tol = 1e-3;
  o.max_precision = 512;
  const std::string text = report(pair, o);
  EXPECT_NE(text.find("stayed undecided at the precision cap"), std::string::npos) << text;
  EXPECT_NE(text.find("complete for the pair within its uncertainty, not for the values as given"), std::string::npos);
  morvaxin::StringSink out;
  const morvaxin::ReportResult r = morvaxin::write_report(pair, o, morvaxin::ReportFormat::json, out);
  EXPECT_GT(r.undecided, 0);
  EXPECT_TRUE(r.within_uncertainty);
  const nlohmann::json doc = nlohmann::json::parse(out.text);
  EXPECT_EQ(doc["complete_for"], "the pair within its uncertainty");
  EXPECT_EQ(doc["undecided"], r.undecided);
}

TEST(CertifiedArithmetic, ACoefficientWithinItsUncertaintyOfZeroIsRefused) {
  const Pair pair{morvaxin::parse_terms("0:1,1:0.001", "h"), morvaxin::parse_terms("-1:1", "g"), morvaxin::Origin::typed};
  Options o = with(Numerics::certified);
  o.input_tol = 1e-3;
  try {
    morvaxin::StringSink out;
    morvaxin::write_report(pair, o, morvaxin::ReportFormat::text, out);
    ADD_FAILURE() << "not refused";
  } catch (const morvaxin::InputError &e) {
    EXPECT_NE(std::string(e.what()).find("the coefficient 0.001 of z^1 in h cannot be told from zero"), std::string::npos)
        << e.what();
  }
}

// Certified arithmetic on typed input finds what exact arithmetic finds: the
// pair whose search once took a value that is not zero for its digits as
// zero (9,281 factorizations, then 9,279), random lifting pairs typed as
// fractions, and random pairs of 25-digit decimals that are not
// perfect-reconstruction at all, searched all the same.
TEST(CertifiedArithmetic, TypedInputGivesTheExactList) {
  const Pair lossy{morvaxin::parse_terms("-8:-0.27,-6:3.78,-5:0.15,-4:6.3,-3:-2.1,-1:-3.5,0:5.1,2:4.2,3:-3,4:7", "h"),
                   morvaxin::parse_terms("-12:1.62,-10:-3.78,-9:-0.9,-8:-6.3,-7:2.1,-5:3.5,-4:-3.6,-2:-4.2,-1:3,0:-7", "g"),
                   morvaxin::Origin::typed};
  const std::vector<Shape> exact = shapes(lossy, with(Numerics::exact));
  EXPECT_EQ(exact.size(), 9281u);
  expect_same_lists(shapes(lossy, with(Numerics::certified, 4)), exact, 1e-15);
  std::mt19937 random(23);
#ifndef MORVAXIN_SANITIZED
  const int trials = 40;
#else
  const int trials = 10;
#endif
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    const Pair pair = random_lifting_pair(random);
    expect_same_lists(shapes(pair, with(Numerics::certified)), shapes(pair, with(Numerics::exact)), 1e-15);
  }
  std::uniform_int_distribution<int> digit(0, 9), taps(2, 4), exponent(-3, 1);
  std::size_t found = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("decimals " + std::to_string(trial));
    std::string filters[2];
    for (std::string &f : filters) {
      const int n = taps(random);
      for (int k = 0; k < n; ++k) {
        std::string d = digit(random) % 2 == 0 ? "-" : "";
        d += std::to_string(1 + digit(random) % 9) + ".";
        for (int j = 0; j < 24; ++j) d += static_cast<char>('0' + digit(random));
        f += (k > 0 ? "," : "") + d + "e" + std::to_string(exponent(random));
      }
      f += "@-1";
    }
    const Pair pair{morvaxin::parse_terms(filters[0], "h"), morvaxin::parse_terms(filters[1], "g"),
                    morvaxin::Origin::typed};
    Options certified = with(Numerics::certified), exact_options = with(Numerics::exact);
    certified.max_steps = exact_options.max_steps = 8;
    const std::vector<Shape> want = shapes(pair, exact_options);
    found += want.size();
    expect_same_lists(shapes(pair, certified), want, 1e-15);
  }
  EXPECT_GT(found, static_cast<std::size_t>(4 * trials));
}

// A sink that takes its time, so that rendered text piles up behind it.
class SlowSink : public morvaxin::StringSink {
 public:
  using StringSink::write;
  void write_pieces(const morvaxin::Piece *pieces, std::size_t count) override {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    StringSink::write_pieces(pieces, count);
  }
};

// Takes placed writes as a regular file does, in memory, from any thread,
// slowly if asked; a placed write that reaches past `fails_past` bytes of
// placed text fails as a full disk would. Text written in order while
// placing is a fault of the caller.
class PlacedSink : public morvaxin::StringSink {
 public:
  explicit PlacedSink(bool slow, unsigned long long fails_past = ~0ull) : slow_(slow), fails_past_(fails_past) {}
  using StringSink::write;
  void write(const char *data, std::size_t size) override {
    EXPECT_FALSE(placing_) << "written in order while placing";
    StringSink::write(data, size);
  }
  bool begin_placed() override {
    EXPECT_FALSE(placing_);
    start_ = text.size();
    placing_ = true;
    return true;
  }
  void write_placed(unsigned long long offset, const morvaxin::Piece *pieces, std::size_t count) override {
    if (slow_) std::this_thread::sleep_for(std::chrono::microseconds(300));
    std::size_t size = 0;
    for (std::size_t k = 0; k < count; ++k) size += pieces[k].size;
    if (offset + size > fails_past_) throw morvaxin::OutputError("the memory", ENOSPC);
    std::lock_guard<std::mutex> hold(lock_);
    EXPECT_TRUE(placing_);
    if (text.size() < start_ + offset + size) text.resize(start_ + offset + size, '\0');
    for (std::size_t k = 0; k < count; ++k) {
      text.replace(start_ + offset, pieces[k].size, pieces[k].data, pieces[k].size);
      offset += pieces[k].size;
    }
    ++placed;
  }
  void end_placed(unsigned long long size) override {
    EXPECT_TRUE(placing_);
    EXPECT_LE(start_ + size, text.size());
    text.resize(start_ + size);
    placing_ = false;
  }
  int placed = 0;  // placed writes taken

 private:
  const bool slow_;
  const unsigned long long fails_past_;
  std::mutex lock_;
  std::size_t start_ = 0;
  bool placing_ = false;
};

// With a chunk an entry and next to no rendered text allowed to wait for the
// writer, every segment but the one it needs waits at its first entry, the
// needed one hands its work over, and waiting threads take the needed work:
// the report is still that of one thread, in every format, whatever the
// sink's speed, written in order or placed (then in many placed writes).
TEST(LegacyArithmetic, ParallelReportsAreOneThreadsWhateverTheRoomToWait) {
  const std::size_t normal = morvaxin::engine::render_held_limit.load();
  const std::size_t normal_fill = morvaxin::engine::render_chunk_fill.load();
  for (const auto &[name, numerics] : std::vector<std::pair<const char *, Numerics>>{
           {"db6", Numerics::legacy}, {"sym4", Numerics::certified}})
    for (const morvaxin::ReportFormat format :
         {morvaxin::ReportFormat::text, morvaxin::ReportFormat::json, morvaxin::ReportFormat::jsonl}) {
      const Pair pair = morvaxin::named_pair(name);
      const std::string one = report(pair, with(numerics), format);
      for (const std::size_t room : {std::size_t{1}, std::size_t{200} << 10})
        for (const unsigned threads : {2u, 7u})
          for (const bool slow : {false, true})
            for (const bool placed : {false, true}) {
              // A chunk an entry makes thousands of placed writes: too slow a sink for them.
              if (placed && slow && room == 1) continue;
              SCOPED_TRACE(std::string(name) + " format " + std::to_string(static_cast<int>(format)) + " room " +
                           std::to_string(room) + " threads " + std::to_string(threads) + (slow ? " slow" : "") +
                           (placed ? " placed" : ""));
              morvaxin::engine::render_held_limit.store(room);
              morvaxin::engine::render_chunk_fill.store(room == 1 ? 1 : normal_fill);
              SlowSink slow_sink;
              morvaxin::StringSink quick_sink;
              PlacedSink placed_sink(slow);
              morvaxin::StringSink &out = placed ? placed_sink : slow ? slow_sink : quick_sink;
              const morvaxin::ReportResult r = morvaxin::write_report(pair, with(numerics, threads), format, out);
              morvaxin::engine::render_held_limit.store(normal);
              morvaxin::engine::render_chunk_fill.store(normal_fill);
              EXPECT_TRUE(out.text == one) << out.text.size() << " bytes, not " << one.size();
              EXPECT_TRUE(r.complete);
              if (placed && room == 1) {
                EXPECT_GT(placed_sink.placed, 10);
              }
            }
    }
}

// A placed write that fails ends the report with that error, and what the
// sink keeps is a start of the report, cut before the first range that was
// not written, whichever thread failed and whatever the others had placed
// after it.
TEST(LegacyArithmetic, AFailedPlacedWriteLeavesAStartOfTheReport) {
  const std::size_t normal_fill = morvaxin::engine::render_chunk_fill.load();
  const Pair pair = morvaxin::named_pair("db6");
  for (const morvaxin::ReportFormat format :
       {morvaxin::ReportFormat::text, morvaxin::ReportFormat::json, morvaxin::ReportFormat::jsonl}) {
    const std::string one = report(pair, with(Numerics::legacy), format);
    for (const std::size_t fill : {std::size_t{1}, normal_fill})
      for (const double where : {0.0, 0.3, 0.9})
        for (const unsigned threads : {1u, 4u, 15u}) {
          SCOPED_TRACE("format " + std::to_string(static_cast<int>(format)) + " fill " + std::to_string(fill) +
                       " fails at " + std::to_string(where) + " threads " + std::to_string(threads));
          morvaxin::engine::render_chunk_fill.store(fill);
          PlacedSink out(false, static_cast<unsigned long long>(where * static_cast<double>(one.size())));
          EXPECT_THROW(morvaxin::write_report(pair, with(Numerics::legacy, threads), format, out),
                       morvaxin::OutputError);
          morvaxin::engine::render_chunk_fill.store(normal_fill);
          EXPECT_LT(out.text.size(), one.size());
          EXPECT_TRUE(out.text == one.substr(0, out.text.size())) << out.text.size() << " bytes";
        }
  }
}

TEST(Counts, EqualTheWrittenReportInEveryArithmetic) {
  for (const char *name : {"DD22", "db3", "cdf97", "sym4"})
    for (Numerics n : {Numerics::legacy, Numerics::automatic})
      for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::string(name) + " " + morvaxin::numerics_name(n) + " " + std::to_string(threads));
        const Pair pair = morvaxin::named_pair(name);
        const morvaxin::Counts c = morvaxin::count_factorizations(pair, with(n, threads));
        std::uint64_t seen = 0;
        std::vector<std::uint64_t> by_steps;
        morvaxin::factorize(pair, with(n), [&](const morvaxin::Factorization &f) {
          ++seen;
          if (by_steps.size() <= f.steps.size()) by_steps.resize(f.steps.size() + 1, 0);
          ++by_steps[f.steps.size()];
          return true;
        });
        EXPECT_EQ(c.total, seen);
        EXPECT_EQ(c.by_steps, by_steps);
      }
}

}  // namespace
