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
  length_ = static_cast<std::uint32_t>(digits.size());
  if (digits.size() <= INLINE_DIGITS) {
    std::memcpy(inline_, digits.data(), digits.size());
    long_.clear();
  } else {
    long_.assign(digits);
  }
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
    std::memcpy(p, digits.data() + 1, digits.size() - 1);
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

// Writes the `length` lowest decimal digits of v, leading zeros included,
// ending at end.
void put_digits_back(char *end, std::uint64_t v, int length) {
  for (; length >= 2; length -= 2) {
    const std::uint64_t pair = v % 100;
    v /= 100;
    end -= 2;
    std::memcpy(end, &DIGIT_PAIRS[static_cast<std::size_t>(2 * pair)], 2);
  }
  if (length == 1) *--end = static_cast<char>('0' + v % 10);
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

// The d-digit decimal of a double-double x: x 10^k in double-double
// arithmetic (within 2^-103 of itself) rounded to the nearest integer, so
// within (10^(1-d) / 2 + 2^-102) |x| of x.
Decimal decimal_of(const DoubleDouble &x, int digits) {
  using DD = DoubleDouble;
  if (digits < 1 || digits > 31) throw std::invalid_argument("a double-double's decimal takes 1 to 31 digits");
  Decimal d;
  if (x.hi == 0) return d;
  d.negative = x.hi < 0;
  const DD m{std::fabs(x.hi), x.hi < 0 ? -x.lo : x.lo};
  long exponent = static_cast<long>(std::floor(std::log10(m.hi)));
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
    const int128 n = truncated(y.hi) + static_cast<int128>(std::llround(y.lo));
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
    // 64 bits; the quotient first from the double, then made exact.
    auto top = static_cast<std::uint64_t>(y.hi * 1e-16);
    int128 rest = n - static_cast<int128>(top) * TEN_TO_16;
    while (rest < 0) --top, rest += TEN_TO_16;
    while (rest >= static_cast<int128>(TEN_TO_16)) ++top, rest -= TEN_TO_16;
    char text[48];
    char *const end = text + digits;
    put_digits_back(end, static_cast<std::uint64_t>(rest), std::min(digits, 16));
    if (digits > 16) put_digits_back(end - 16, top, digits - 16);
    std::size_t length = static_cast<std::size_t>(digits);
    while (length > 1 && text[length - 1] == '0') --length;
    d.set_digits(std::string_view(text, length));
    d.exponent = exponent;
    return d;
  }
  return d;
}

}  // namespace morvaxin::engine
