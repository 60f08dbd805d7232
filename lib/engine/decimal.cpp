// Decimals held in place, their text form, and the decimals of double-doubles.
#include "engine/decimal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace morvaxin::engine {

__extension__ typedef __int128 int128;  // GCC and Clang
__extension__ typedef unsigned __int128 uint128;

void Decimal::set_digits(std::string_view digits) {
  long_.reset();
  length_ = static_cast<std::uint32_t>(digits.size());
  if (digits.size() <= INLINE_DIGITS) {
    std::memcpy(inline_, digits.data(), digits.size());
  } else {
    long_ = std::make_unique_for_overwrite<char[]>(digits.size());
    std::memcpy(long_.get(), digits.data(), digits.size());
  }
}

void Decimal::copy_long(const Decimal &o) {
  long_ = std::make_unique_for_overwrite<char[]>(o.length_);
  std::memcpy(long_.get(), o.long_.get(), o.length_);
}

void put_decimal(std::string &out, const Decimal &d, bool sign) {
  const std::string_view digits = d.digits();
  if (digits.empty()) {
    out += '0';
    return;
  }
  // Sign, first digit, point, the other digits, 'e' and the exponent: the
  // exponent takes at most 20 characters.
  char text[Decimal::INLINE_DIGITS + 24];
  if (digits.size() > Decimal::INLINE_DIGITS) {
    if (sign && d.negative) out += '-';
    out += digits[0];
    out += '.';
    out.append(digits.substr(1));
    out += 'e';
    const auto r = std::to_chars(text, text + sizeof text, d.exponent);
    out.append(text, r.ptr);
    return;
  }
  char *p = text;
  if (sign && d.negative) *p++ = '-';
  *p++ = digits[0];
  if (digits.size() > 1) {
    *p++ = '.';
    // All the digits held in place after the first, a copy of fixed size;
    // those past the last are written over next.
    std::memcpy(p, digits.data() + 1, Decimal::INLINE_DIGITS - 1);
    p += digits.size() - 1;
  }
  *p++ = 'e';
  p = std::to_chars(p, text + sizeof text, d.exponent).ptr;
  out.append(text, p);
}

std::string Decimal::text() const {
  std::string out;
  put_decimal(out, *this);
  return out;
}

namespace {

// 10^0 .. 10^22, each exact in a double (5^22 < 2^53).
constexpr std::array<double, 23> EXACT_POWERS_OF_TEN = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^0 .. 10^38 in 128 bits.
constexpr std::array<uint128, 39> POWERS_OF_TEN_128 = [] {
  std::array<uint128, 39> t{};
  uint128 p = 1;
  for (auto &v : t) {
    v = p;
    p *= 10;
  }
  return t;
}();

constexpr std::uint64_t TEN_TO_16 = 10000000000000000;

// "00" .. "99".
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
  std::array<char, 200> t{};
  for (int k = 0; k < 100; ++k) {
    t[static_cast<std::size_t>(2 * k)] = static_cast<char>('0' + k / 10);
    t[static_cast<std::size_t>(2 * k + 1)] = static_cast<char>('0' + k % 10);
  }
  return t;
}();

// Writes v < 10^8 as its 8 digits, leading zeros included.
void put_8_digits(char *to, std::uint32_t v) {
  const std::uint32_t high = v / 10000, low = v - high * 10000;
  const std::uint32_t pairs[4] = {high / 100, high % 100, low / 100, low % 100};
  for (std::size_t k = 0; k < 4; ++k) std::memcpy(to + 2 * k, &DIGIT_PAIRS[2 * pairs[k]], 2);
}

// Writes v < 10^16 as its 16 digits, leading zeros included.
void put_16_digits(char *to, std::uint64_t v) {
  const auto high = static_cast<std::uint32_t>(v / 100000000);
  put_8_digits(to, high);
  put_8_digits(to + 8, static_cast<std::uint32_t>(v - std::uint64_t{high} * 100000000));
}

// std::llround(v): to the nearest integer, halves away from zero.
std::int64_t rounded(double v) {
  if (!(std::fabs(v) < 0x1p62)) return std::llround(v);
  const auto t = static_cast<std::int64_t>(v);     // toward zero
  const double rest = v - static_cast<double>(t);  // exact: t = 0, or within a factor 2 of v
  return t + (rest >= 0.5) - (rest <= -0.5);
}

// The value of the integer-valued double v >= 0 (v < 2^127) truncated
// toward zero, as a 128-bit integer: what the conversion of v to int128
// gives, without a call into the compiler's run-time library.
int128 truncated(double v) {
  if (v < 0x1p63) return static_cast<std::int64_t>(v);
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int shift = static_cast<int>(bits >> 52) - 1075;  // v = mantissa 2^shift, shift >= 11
  return static_cast<int128>(static_cast<uint128>(mantissa) << shift);
}

}  // namespace

long decimal_exponent(double m) {
  // 10^j for |j| <= 300, each within an ulp.
  static const std::array<double, 601> powers = [] {
    std::array<double, 601> t{};
    for (int j = -300; j <= 300; ++j) t[static_cast<std::size_t>(j + 300)] = std::pow(10.0, j);
    return t;
  }();
  if (!(m >= 1e-299 && m <= 1e299)) return static_cast<long>(std::floor(std::log10(m)));
  // floor(e2 log10(2)) <= the exponent <= that + 1, e2 the binary exponent.
  const int e2 = static_cast<int>(std::bit_cast<std::uint64_t>(m) >> 52) - 1023;
  long e = (e2 * 78913) >> 18;
  if (m >= powers[static_cast<std::size_t>(e + 301)]) ++e;
  const double below = powers[static_cast<std::size_t>(e + 300)], above = powers[static_cast<std::size_t>(e + 301)];
  // Within a relative 2^-30 of a power of ten the logarithm's rounding may
  // decide; elsewhere it is at least log10(1 + 2^-30), thousands of its
  // ulps, from an integer, and its floor is e.
  if (m - below <= below * 0x1p-30 || above - m <= above * 0x1p-30) return static_cast<long>(std::floor(std::log10(m)));
  return e;
}

// The d-digit decimal of a double-double x: x 10^k in double-double
// arithmetic (within 2^-103 of itself) rounded to the nearest integer, so
// within (10^(1-d) / 2 + 2^-102) |x| of x; x.hi not 0, 1 <= d <= 31.
Decimal Decimal::unkept_decimal_of(const DoubleDouble &x, int digits) {
  using DD = DoubleDouble;
  Decimal d;
  d.negative = x.hi < 0;
  const DD m{std::fabs(x.hi), x.hi < 0 ? -x.lo : x.lo};
  long exponent = decimal_exponent(m.hi);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const long k = digits - 1 - exponent;
    // 10^|k| as a double-double: exact up to 10^22 in a double, else a product.
    DD ten{1, 0};
    for (long left = std::labs(k); left > 0;) {
      const long step = std::min(left, 22L);
      const double t = EXACT_POWERS_OF_TEN[static_cast<std::size_t>(step)];
      const double p = ten.hi * t;
      const double pe = std::fma(ten.hi, t, -p) + ten.lo * t;
      ten.hi = p + pe;
      ten.lo = pe - (ten.hi - p);
      left -= step;
    }
    DD y;
    if (k >= 0) {
      const double p = m.hi * ten.hi;
      const double pe = std::fma(m.hi, ten.hi, -p) + (m.hi * ten.lo + m.lo * ten.hi);
      y.hi = p + pe;
      y.lo = pe - (y.hi - p);
    } else {
      // m / ten: one Newton correction of the quotient of the high parts.
      const double q1 = m.hi / ten.hi;
      const double p = q1 * ten.hi;
      const double pe = std::fma(q1, ten.hi, -p) + q1 * ten.lo;
      const double r = ((m.hi - p) - pe + m.lo) / ten.hi;
      y.hi = q1 + r;
      y.lo = r - (y.hi - q1);
    }
    // y.hi is an integer (|y| >= 10^16 > 2^53 once the exponent is right)
    // and y.lo a small rest: n = y.hi + round(y.lo) exactly in 128 bits.
    // The exponent is at most one off, so n lies between 10^15 and 10^32.
    if (!(y.hi >= 1 && y.hi < 0x1p120))
      throw std::logic_error("the decimal of a double-double is out of its range");
    const int128 n = truncated(y.hi) + rounded(y.lo);
    if (n <= 0) throw std::logic_error("the decimal of a double-double is out of its range");
    const auto u = static_cast<uint128>(n);
    if (u >= POWERS_OF_TEN_128[static_cast<std::size_t>(digits)]) {  // rounded up to 10^digits, or the guess was low
      ++exponent;
      continue;
    }
    if (u < POWERS_OF_TEN_128[static_cast<std::size_t>(digits - 1)]) {
      --exponent;
      continue;
    }
    // n has `digits` digits: the part above 10^16 and the 16 below, both in
    // 64 bits; the quotient first from the double, then made exact. Written
    // as 32 digits, leading zeros included, the decimal's digits end them.
    auto top = static_cast<std::uint64_t>(y.hi * 1e-16);
    int128 rest = n - static_cast<int128>(top) * TEN_TO_16;
    while (rest < 0) --top, rest += TEN_TO_16;
    while (rest >= static_cast<int128>(TEN_TO_16)) ++top, rest -= TEN_TO_16;
    char text[32 + Decimal::INLINE_DIGITS] = {};
    if (top >= 100000000)
      put_16_digits(text, top);
    else
      put_8_digits(text + 8, static_cast<std::uint32_t>(top));
    put_16_digits(text + 16, static_cast<std::uint64_t>(rest));
    const char *const first = text + 32 - digits;
    std::uint32_t length = static_cast<std::uint32_t>(digits);
    while (length > 1 && first[length - 1] == '0') --length;
    // In place: a fixed-size copy, the digits and what follows them.
    std::memcpy(d.inline_, first, 32);
    d.length_ = length;
    d.exponent = exponent;
    return d;
  }
  return d;
}

Decimal decimal_of(const DoubleDouble &x, int digits) {
  if (digits < 1 || digits > 31) throw std::invalid_argument("a double-double's decimal takes 1 to 31 digits");
  if (x.hi == 0) return Decimal{};
  // Kept per thread by the double-double's bits and the digits: a path's
  // steps are written again with every factorization below them, and a
  // node's children share half of its matrix.
  struct Kept {
    std::uint64_t hi = 0, lo = 0;
    int digits = 0;  // 0: nothing kept
    bool negative = false;
    std::uint8_t length = 0;
    std::int16_t exponent = 0;
    char text[32] = {};
  };
  static constexpr int KEPT_BITS = 9;
  thread_local Kept kept[1 << KEPT_BITS];
  const auto hi = std::bit_cast<std::uint64_t>(x.hi), lo = std::bit_cast<std::uint64_t>(x.lo);
  Kept &k = kept[((hi ^ (lo * 0xC2B2AE3D27D4EB4Fu)) * 0x9E3779B97F4A7C15u + static_cast<std::uint64_t>(digits)) >>
                 (64 - KEPT_BITS)];
  Decimal d;
  if (k.digits == digits && k.hi == hi && k.lo == lo) {
    d.negative = k.negative;
    d.exponent = k.exponent;
    std::memcpy(d.inline_, k.text, sizeof k.text);
    d.length_ = k.length;
    return d;
  }
  d = Decimal::unkept_decimal_of(x, digits);
  // Decimal exponents of double-doubles lie within +-400.
  k.digits = digits;
  k.hi = hi;
  k.lo = lo;
  k.negative = d.negative;
  k.length = static_cast<std::uint8_t>(d.length_);
  k.exponent = static_cast<std::int16_t>(d.exponent);
  std::memcpy(k.text, d.inline_, sizeof k.text);
  return d;
}

}  // namespace morvaxin::engine
