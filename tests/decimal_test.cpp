// Decimals held in place and written straight into a text: the decimals of
// double-doubles against the conversion they replace (through 128-bit
// division and integer texts) and against MPFR's correctly rounded
// conversion, the decimals of balls against MPFR's, the text forms against
// a plain assembly of their parts, and the digits kept through copies.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/arith.hpp"
#include "engine/decimal.hpp"
#include "engine/format.hpp"
#include "engine/input.hpp"

namespace {

using morvaxin::engine::Ball;
using morvaxin::engine::Decimal;
using morvaxin::engine::DoubleDouble;

__extension__ typedef __int128 int128;

struct Plain {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const Plain &) const = default;
};

std::ostream &operator<<(std::ostream &o, const Plain &p) {
  return o << (p.negative ? "-" : "+") << p.digits << "e" << p.exponent;
}

Plain plain(const Decimal &d) { return {d.negative, std::string(d.digits()), d.exponent}; }

// The conversion decimal_of(DoubleDouble) replaced, kept as it was: the same
// double-double scaling, then the integer split by a 128-bit division and
// written by the library's integer conversions.
Plain reference_decimal_of(const DoubleDouble &x, int digits) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  Plain d;
  if (x.hi == 0) return d;
  d.negative = x.hi < 0;
  const DoubleDouble m{std::fabs(x.hi), x.hi < 0 ? -x.lo : x.lo};
  long exponent = static_cast<long>(std::floor(std::log10(m.hi)));
  for (int attempt = 0; attempt < 3; ++attempt) {
    const long k = digits - 1 - exponent;
    DoubleDouble ten{1, 0};
    for (long left = std::labs(k); left > 0;) {
      const long step = std::min(left, 22L);
      const double t = powers[step];
      const double p = ten.hi * t;
      const double pe = std::fma(ten.hi, t, -p) + ten.lo * t;
      ten.hi = p + pe;
      ten.lo = pe - (ten.hi - p);
      left -= step;
    }
    DoubleDouble y;
    if (k >= 0) {
      const double p = m.hi * ten.hi;
      const double pe = std::fma(m.hi, ten.hi, -p) + (m.hi * ten.lo + m.lo * ten.hi);
      y.hi = p + pe;
      y.lo = pe - (y.hi - p);
    } else {
      const double q1 = m.hi / ten.hi;
      const double p = q1 * ten.hi;
      const double pe = std::fma(q1, ten.hi, -p) + q1 * ten.lo;
      const double r = ((m.hi - p) - pe + m.lo) / ten.hi;
      y.hi = q1 + r;
      y.lo = r - (y.hi - q1);
    }
    const int128 n = static_cast<int128>(y.hi) + static_cast<int128>(std::llround(y.lo));
    const int128 split = 10000000000000000;
    const auto top = static_cast<std::uint64_t>(n / split), low = static_cast<std::uint64_t>(n % split);
    char text[48];
    std::size_t length = 0;
    if (top > 0) {
      length = static_cast<std::size_t>(std::to_chars(text, text + 24, top).ptr - text);
      char rest[24];
      const auto written = static_cast<std::size_t>(std::to_chars(rest, rest + sizeof rest, low).ptr - rest);
      std::memset(text + length, '0', 16 - written);
      std::memcpy(text + length + (16 - written), rest, written);
      length += 16;
    } else {
      length = static_cast<std::size_t>(std::to_chars(text, text + 24, low).ptr - text);
    }
    if (static_cast<int>(length) > digits) {
      ++exponent;
      continue;
    }
    if (static_cast<int>(length) < digits) {
      --exponent;
      continue;
    }
    while (length > 1 && text[length - 1] == '0') --length;
    d.digits.assign(text, length);
    d.exponent = exponent;
    return d;
  }
  return d;
}

// The text form assembled from its parts, as the reports have always
// written it.
std::string reference_text(const Plain &p) {
  if (p.digits.empty()) return "0";
  std::string out = p.negative ? "-" : "";
  out += p.digits[0];
  if (p.digits.size() > 1) {
    out += '.';
    out.append(p.digits, 1, std::string::npos);
  }
  return out + "e" + std::to_string(p.exponent);
}

// The correctly rounded (half to even) `digits`-digit decimal of x by MPFR,
// trailing zeros dropped.
Plain mpfr_decimal(mpfr_srcptr x, int digits) {
  Plain d;
  if (mpfr_zero_p(x)) return d;
  mpfr_exp_t e = 0;
  char *s = mpfr_get_str(nullptr, &e, 10, static_cast<std::size_t>(digits), x, MPFR_RNDN);
  std::string t(s);
  mpfr_free_str(s);
  if (t[0] == '-') {
    d.negative = true;
    t.erase(0, 1);
  }
  while (t.size() > 1 && t.back() == '0') t.pop_back();
  d.digits = t;
  d.exponent = static_cast<long>(e) - 1;
  return d;
}

// Whether the exact x lies within a relative 2^-90 of a tie between two
// `digits`-digit decimals, where a double-double's decimal (its scaling good
// to 2^-102) may round either way; the decimal exponent tried one either
// side of the double's, which may be off by one next to a power of ten.
bool near_tie(mpfr_srcptr x, int digits) {
  mpfr_t scaled, frac, ten;
  mpfr_inits2(mpfr_get_prec(x) + 400, scaled, frac, ten, static_cast<mpfr_ptr>(nullptr));
  const long e = static_cast<long>(std::floor(std::log10(std::fabs(mpfr_get_d(x, MPFR_RNDN)))));
  bool near = false;
  for (long guess = e - 1; guess <= e + 1; ++guess) {
    // |x| 10^(digits - 1 - guess): is its fraction near 1/2?
    mpfr_set_ui(ten, 10, MPFR_RNDN);
    mpfr_pow_si(ten, ten, digits - 1 - guess, MPFR_RNDN);
    mpfr_abs(scaled, x, MPFR_RNDN);
    mpfr_mul(scaled, scaled, ten, MPFR_RNDN);
    mpfr_frac(frac, scaled, MPFR_RNDN);
    mpfr_sub_d(frac, frac, 0.5, MPFR_RNDN);
    near = near || std::fabs(mpfr_get_d(frac, MPFR_RNDN)) <= mpfr_get_d(scaled, MPFR_RNDN) * 0x1p-90;
  }
  mpfr_clears(scaled, frac, ten, static_cast<mpfr_ptr>(nullptr));
  return near;
}

// Double-doubles of every kind the check hands over: the values next to
// powers of ten (carries through nines, both signs of the low part), exact
// ties of the scaled value (x = N +- 1/2 with N of `digits` digits), low
// parts of every size within an ulp, both signs, negative zero, and
// magnitudes from 1e-270 to 1e300.
std::vector<std::pair<DoubleDouble, int>> hard_cases(int randoms) {
  std::vector<std::pair<DoubleDouble, int>> cases = {
      {{2.0, -1e-16}, 17},      {{2.0, -1e-16}, 18},   {{-2.0, 1e-16}, 17},
      {{1.0, 1e-16}, 17},       {{1e16, -1.0}, 17},    {{1e15, -0.01}, 20},
      {{10.0, -1e-30}, 31},     {{1.0, 0.0}, 31},      {{0.1, 0.0}, 31},
      {{-7202180989583333.0, -0.333}, 25},             {{-0.0, 0.0}, 17},
      {{0.0, 0.0}, 31},         {{-0.0, -0.0}, 20},    {{9.999999999999999e22, 0}, 17},
      {{1e-270, 0}, 31},        {{1e300, 0}, 17},      {{-1.7976931348623157e308, 0}, 17},
      {{9.9999999999999995e-8, 4e-24}, 17},            {{5e-270, -1e-290}, 23},
  };
  std::mt19937_64 random(2026);
  // Exact ties and their neighbours: N + 1/2 and N - 1/2 for N of 17 digits
  // (no scaling: 10^0), of up to 31 digits (scaled by an exact power).
  for (int trial = 0; trial < 4000; ++trial) {
    const auto n = static_cast<double>(10000000000000000ULL + random() % 89999999999999999ULL);
    const double half = trial % 2 == 0 ? 0.5 : -0.5;
    cases.push_back({{n, half}, 17});
    cases.push_back({{-n, -half}, 17});
    cases.push_back({{n, std::nextafter(half, 0.0)}, 17});
    cases.push_back({{n, std::nextafter(half, 2 * half)}, 17});
    cases.push_back({{n, 0.0}, 17});
    cases.push_back({{n * 2, 1.0}, 17});
  }
  // Just below and above powers of ten: nines that carry into a new digit.
  for (int e = -250; e <= 290; ++e) {
    const double p = std::pow(10.0, e);
    for (int digits : {17, 23, 31})
      for (int ulps = -3; ulps <= 3; ++ulps) {
        double hi = p;
        for (int k = 0; k < std::abs(ulps); ++k) hi = std::nextafter(hi, ulps < 0 ? 0.0 : HUGE_VAL);
        const double ulp = std::nextafter(hi, HUGE_VAL) - hi;
        for (double lo : {0.0, -ulp / 4, ulp / 4, -ulp / 2, ulp / 2, -ulp * 0x1p-40, ulp * 0x1p-40})
          cases.push_back({{hi, lo}, digits});
      }
  }
  // At the edge of where the decimal exponent is taken from the logarithm.
  for (int e = -250; e <= 290; e += 3)
    for (double edge : {0x1p-30, -0x1p-30})
      for (int ulps = -2; ulps <= 2; ++ulps) {
        double hi = std::pow(10.0, e) * (1 + edge);
        for (int k = 0; k < std::abs(ulps); ++k) hi = std::nextafter(hi, ulps < 0 ? 0.0 : HUGE_VAL);
        cases.push_back({{hi, 0.0}, 17 + (e + 300) % 15});
      }
  for (int trial = 0; trial < randoms; ++trial) {
    const int digits = 17 + static_cast<int>(random() % 15);
    double hi = 0;
    switch (trial % 3) {
      case 0:  // near a power of ten
        hi = std::pow(10.0, static_cast<int>(random() % 560) - 270) * (1 - std::ldexp(static_cast<double>(random() % 64), -53));
        break;
      case 1:  // anywhere, around 1
        hi = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 200) - 150);
        break;
      default:  // anywhere in the range
        hi = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 1700) - 950);
        break;
    }
    if (hi == 0 || !std::isfinite(hi) || hi < 1e-270 || hi > 1e300) continue;
    const double lo = std::ldexp(static_cast<double>(static_cast<std::int64_t>(random() >> 11) - (std::int64_t{1} << 52)), -52) *
                      std::ldexp(hi, -53) * (random() % 8 == 0 ? std::ldexp(1.0, -static_cast<int>(random() % 60)) : 1);
    const double sign = random() % 2 == 0 ? 1 : -1;
    cases.push_back({{sign * hi, sign * lo}, digits});
  }
  return cases;
}

#ifdef MORVAXIN_SANITIZED
constexpr int RANDOMS = 60000;
#else
constexpr int RANDOMS = 400000;
#endif

TEST(Decimals, DoubleDoublesAreWrittenAsBeforeDigitForDigit) {
  int ties = 0;
  for (const auto &[x, digits] : hard_cases(RANDOMS)) {
    const Plain want = reference_decimal_of(x, digits);
    const Decimal got = morvaxin::engine::decimal_of(x, digits);
    ASSERT_EQ(plain(got), want) << "x = " << x.hi << " + " << x.lo << ", " << digits << " digits";
    ASSERT_EQ(got.text(), reference_text(want));
    ASSERT_EQ(got.is_zero(), want.digits.empty());
    ASSERT_EQ(got.is_unit(), want.digits == "1" && want.exponent == 0);
    if (x.lo == 0.5 || x.lo == -0.5) ++ties;
  }
  EXPECT_GT(ties, 7000);
}

// Away from ties (within the 2^-102 its scaling may be off, either
// neighbour may come out), a double-double's decimal is the correctly
// rounded one, but for the power of ten it gives for values just below one.
TEST(Decimals, DoubleDoublesAreMpfrsCorrectRoundingAwayFromTies) {
  mpfr_t x, lo;
  mpfr_init2(x, 1200);
  mpfr_init2(lo, 1200);
  int checked = 0, near = 0, below_powers = 0;
  for (const auto &[dd, digits] : hard_cases(RANDOMS / 4)) {
    mpfr_set_d(x, dd.hi, MPFR_RNDN);
    mpfr_set_d(lo, dd.lo, MPFR_RNDN);
    mpfr_add(x, x, lo, MPFR_RNDN);  // exact at 1200 bits
    const Plain got = plain(morvaxin::engine::decimal_of(dd, digits));
    if (mpfr_zero_p(x)) {
      EXPECT_TRUE(got.digits.empty());
      continue;
    }
    if (near_tie(x, digits)) {
      ++near;
      continue;
    }
    const Plain want = mpfr_decimal(x, digits);
    if (got != want) {
      // Just below a power of ten, where the decimal exponent guessed from
      // the high part is one too high, the decimal is the power of ten: the
      // rounding on the grid of the next exponent, within the bound still.
      ASSERT_EQ(got, (Plain{want.negative, "1", want.exponent + 1}))
          << "x = " << dd.hi << " + " << dd.lo << ", " << digits << " digits: " << want;
      // |x| within half a unit of the next exponent's grid of that power.
      mpfr_t p, half;
      mpfr_inits2(1300, p, half, static_cast<mpfr_ptr>(nullptr));
      mpfr_set_ui(p, 10, MPFR_RNDN);
      mpfr_pow_si(p, p, want.exponent + 1, MPFR_RNDN);
      mpfr_set_ui(half, 10, MPFR_RNDN);
      mpfr_pow_si(half, half, want.exponent + 2 - digits, MPFR_RNDN);
      mpfr_div_2ui(half, half, 1, MPFR_RNDN);
      mpfr_abs(lo, x, MPFR_RNDN);
      mpfr_sub(p, p, lo, MPFR_RNDN);
      EXPECT_GE(mpfr_sgn(p), 0);
      EXPECT_LE(mpfr_cmp(p, half), 0) << want;
      mpfr_clears(p, half, static_cast<mpfr_ptr>(nullptr));
      ++below_powers;
    }
    ++checked;
  }
  mpfr_clear(x);
  mpfr_clear(lo);
  EXPECT_GT(checked, RANDOMS / 4);
  EXPECT_GT(near, 1000);  // the exact ties were among the cases
  EXPECT_GT(below_powers, 0);
}

// The decimal exponent taken without the logarithm is the logarithm's floor
// next to every power of ten (within a few ulps, at the edge of where the
// logarithm is asked, both sides of it), at the ends of the range and
// anywhere.
TEST(Decimals, DecimalExponentsAreTheLogarithmsFloor) {
  std::vector<double> values = {5e-324, 2.2250738585072014e-308, 1e-300, 1e-299, 9.99e-300, 1e299, 1.0001e299,
                                1.7976931348623157e308, 1.0, 10.0, 0.1};
  for (int j = -310; j <= 310; ++j) {
    const double p = std::pow(10.0, j);
    if (p == 0 || !std::isfinite(p)) continue;
    for (double edge : {0.0, 0x1p-30, -0x1p-30, 0x1p-29, -0x1p-31}) {
      double v = p * (1 + edge);
      for (int k = 0; k < 6; ++k) v = std::nextafter(v, 0.0);
      for (int k = 0; k < 12; ++k, v = std::nextafter(v, HUGE_VAL)) values.push_back(v);
    }
  }
  std::mt19937_64 random(9);
  for (int k = 0; k < 200000; ++k) {
    const double v = std::bit_cast<double>(random() >> 1);
    if (v > 0 && std::isfinite(v)) values.push_back(v);
  }
  for (const double v : values)
    ASSERT_EQ(morvaxin::engine::decimal_exponent(v), static_cast<long>(std::floor(std::log10(v)))) << v;
}

TEST(Decimals, DoubleDoublesOutOfTheirDigitRangeAreRefused) {
  EXPECT_THROW(morvaxin::engine::decimal_of(DoubleDouble{1.5, 0}, 32), std::invalid_argument);
  EXPECT_THROW(morvaxin::engine::decimal_of(DoubleDouble{1.5, 0}, 0), std::invalid_argument);
}

// A ball's midpoint rounded to any number of digits, in place and on the
// heap: MPFR's correctly rounded conversion, exact ties (odd multiples of
// 2^-j, whose decimals end in 5) rounded to even.
TEST(Decimals, BallsAreMpfrsCorrectRounding) {
  std::mt19937_64 random(7);
  mpfr_t x;
  mpfr_init2(x, 400);
  Ball b;
  fmpz_t n;
  fmpz_init(n);
  for (int trial = 0; trial < 6000; ++trial) {
    const int digits = trial % 5 == 0 ? 41 + static_cast<int>(random() % 80) : 1 + static_cast<int>(random() % 45);
    // n 2^e with n of up to 300 bits; for ties, n odd and the decimal cut
    // just before its last digit (5).
    fmpz_zero(n);
    const int limbs = 1 + static_cast<int>(random() % 5);
    for (int k = 0; k < limbs; ++k) {
      fmpz_mul_2exp(n, n, 60);
      fmpz_add_ui(n, n, random() >> 4);
    }
    long e = static_cast<long>(random() % 600) - 400;
    const bool tie = trial % 3 == 0;
    if (tie) {
      // (2m + 1) / 2^j: j decimals after the point, the last a 5; written
      // with all but that last one it is a tie.
      fmpz_mul_2exp(n, n, 1);
      fmpz_add_ui(n, n, 1);
      e = -static_cast<long>(1 + random() % 40);
    }
    if (random() % 2 == 0) fmpz_neg(n, n);
    arb_set_fmpz(b.get(), n);
    arb_mul_2exp_si(b.get(), b.get(), e);
    b.refresh();
    arf_get_mpfr(x, arb_midref(b.get()), MPFR_RNDN);  // exact: at most 301 bits
    int use = digits;
    if (tie) {
      // |x| = odd / 2^j has j decimals after the point, the last a 5: all
      // its significant digits but that last one.
      mpfr_exp_t ex = 0;
      char *all = mpfr_get_str(nullptr, &ex, 10, 400, x, MPFR_RNDN);
      std::string t(all[0] == '-' ? all + 1 : all);
      mpfr_free_str(all);
      while (t.size() > 1 && t.back() == '0') t.pop_back();
      ASSERT_EQ(t.back(), '5');
      use = static_cast<int>(t.size()) - 1;
      if (use < 1) continue;
    }
    const Decimal got = morvaxin::engine::decimal_of(b, use);
    const Plain want = mpfr_decimal(x, use);
    ASSERT_EQ(plain(got), want) << "digits " << use << (tie ? " (a tie)" : "");
    ASSERT_EQ(got.text(), reference_text(want));
    // Read back, the written form is exactly the decimal's value.
    Ball back;
    got.to_ball(back, 1024);
    const morvaxin::engine::Rational exact = morvaxin::engine::exact_value(got.text());
    Ball exact_ball;
    arb_set_fmpq(exact_ball.get(), exact.get(), 1024);
    ASSERT_TRUE(arb_overlaps(back.get(), exact_ball.get()));
    ASSERT_LE(arf_cmpabs_2exp_si(arb_midref(back.get()), 4000), 0);
  }
  fmpz_clear(n);
  mpfr_clear(x);
}

// Decimals written whole and without their sign, appended to what a text
// holds: the parts assembled plainly, for digit counts in place and beyond,
// and exponents up to the extremes of a long.
TEST(Decimals, TextFormsAreTheirPartsAssembled) {
  std::mt19937_64 random(3);
  const long exponents[] = {0, 1, -1, 9, -10, 99, -308, 4932, LONG_MAX, LONG_MIN};
  for (int trial = 0; trial < 20000; ++trial) {
    Plain p;
    p.negative = random() % 2 == 0;
    const std::size_t length = trial % 7 == 0 ? 0 : 1 + random() % (trial % 3 == 0 ? 200 : 45);
    for (std::size_t k = 0; k < length; ++k) p.digits += static_cast<char>('0' + random() % 10);
    if (!p.digits.empty()) {
      p.digits[0] = static_cast<char>('1' + random() % 9);
      while (p.digits.size() > 1 && p.digits.back() == '0') p.digits.pop_back();
    }
    p.exponent = trial < 100 ? exponents[trial % 10] : static_cast<long>(random() % 2000) - 1000;
    if (p.digits.empty()) p.negative = false;
    Decimal d;
    d.negative = p.negative;
    d.exponent = p.exponent;
    d.set_digits(p.digits);
    ASSERT_EQ(plain(d), p);
    ASSERT_EQ(d.text(), reference_text(p));
    std::string out = "before ";
    morvaxin::engine::put_decimal(out, d, false);
    Plain unsigned_p = p;
    unsigned_p.negative = false;
    ASSERT_EQ(out, "before " + reference_text(unsigned_p));
    out.clear();
    morvaxin::engine::put_decimal(out, d, true);
    ASSERT_EQ(out, reference_text(p));
  }
}

// Copies and assignments between decimals in place and on the heap keep
// every digit.
TEST(Decimals, DigitsSurviveCopiesBetweenPlaceAndHeap) {
  const std::string lengths[] = {"", "1", "12345678901234567", std::string(40, '7'), std::string(41, '3'),
                                 "9" + std::string(150, '8') + "1"};
  for (const std::string &a : lengths)
    for (const std::string &b : lengths) {
      Decimal x, y;
      x.set_digits(a);
      x.exponent = 5;
      y.set_digits(b);
      y.exponent = -7;
      Decimal copy = x;
      EXPECT_EQ(copy.digits(), a);
      copy = y;
      EXPECT_EQ(copy.digits(), b);
      EXPECT_EQ(copy.exponent, -7);
      Decimal moved = std::move(copy);
      EXPECT_EQ(moved.digits(), b);
      moved = x;
      EXPECT_EQ(moved.digits(), a);
      moved.set_digits(b);
      EXPECT_EQ(moved.digits(), b);
      std::vector<Decimal> many(3, x);
      many.push_back(y);
      many.resize(40, y);
      for (std::size_t k = 0; k < many.size(); ++k) EXPECT_EQ(many[k].digits(), k < 3 ? a : b);
    }
}

// The shortest decimals of doubles, kept per thread by their bits: whatever
// was kept before (the same double again, one in the same slot, the other
// zero, the other sign), the library's conversion.
TEST(Decimals, ShortestDoublesAreTheLibrarysWhateverWasKept) {
  std::mt19937_64 random(5);
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 5e-324, -5e-324, 1.7976931348623157e308,
                                -2.2250738585072014e-308, HUGE_VAL, -HUGE_VAL, 123456789012345680.0, 1e21, 1e-7};
  for (int k = 0; k < 3000; ++k) values.push_back(std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 300) - 200));
  for (int k = 0; k < 3000; ++k) values.push_back(-values[random() % values.size()]);
  std::string want, got;
  for (int round = 0; round < 40; ++round) {
    for (std::size_t k = 0; k < values.size(); ++k) {
      // In rounds, runs of the same values and values far apart alternate.
      const double v = values[round % 2 == 0 ? k : random() % values.size()];
      char text[40];
      want.assign(text, std::to_chars(text, text + sizeof text, v).ptr);
      got = "x";
      morvaxin::engine::put_shortest(got, v);
      ASSERT_EQ(got, "x" + want);
    }
  }
  // Two threads at once keep their own.
  std::vector<std::string> seen(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20000; ++k) morvaxin::engine::put_shortest(seen[static_cast<std::size_t>(t)], t == 0 ? 0.25 * k : -0.5 * k);
    });
  for (auto &t : threads) t.join();
  for (int t = 0; t < 2; ++t) {
    std::string direct;
    for (int k = 0; k < 20000; ++k) {
      char text[40];
      direct.append(text, std::to_chars(text, text + sizeof text, t == 0 ? 0.25 * k : -0.5 * k).ptr);
    }
    EXPECT_EQ(seen[static_cast<std::size_t>(t)], direct);
  }
}

}  // namespace
