// Reading coefficient texts in each arithmetic, and writing numbers exactly.
#include <flint/fmpz.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/input.hpp"

namespace morvaxin::engine {

namespace {

// Frees what flint's string functions return.
struct FlintFree {
  void operator()(char *p) const { flint_free(p); }
};

// An owning integer.
struct Integer {
  fmpz_t v;
  Integer() { fmpz_init(v); }
  // Copying is deleted because two objects holding the same fmpz_t would both clear it. The
  // destructor frees the number on each way out of a function, so early returns need no cleanup.
  Integer(const Integer &) = delete;
  Integer &operator=(const Integer &) = delete;
  ~Integer() { fmpz_clear(v); }
};

// An owning binary float.
struct Float {
  arf_t v;
  Float() { arf_init(v); }
  Float(const Float &) = delete;
  Float &operator=(const Float &) = delete;
  ~Float() { arf_clear(v); }
};

// The exact value of a decimal as strtod reads it: [sign] digits [. digits]
// [e [sign] digits], or a hexadecimal form, which is read through its double
// (exact for the 53 bits a double holds).
void read_decimal_exactly(const std::string &text, fmpq_t out) {
  std::size_t k = 0;
  bool negative = false;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
  // A hexadecimal text goes whole to strtod, sign included, so `negative` plays no part on this
  // path.
  if (text.find_first_of("xX") != std::string::npos) {
    arf_t a;
    arf_init(a);
    arf_set_d(a, std::strtod(text.c_str(), nullptr));
    arf_get_fmpq(out, a);
    arf_clear(a);
    return;
  }
  std::string digits;
  // Counts down once for each digit after the point, so that digits times 10^exponent is the
  // value. "-12.50e1" gives digits "1250" and exponent -2 + 1 = -1, hence -1250/10, stored as
  // -125.
  long exponent = 0;
  for (; k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])); ++k) digits += text[k];
  if (k < text.size() && text[k] == '.') {
    for (++k; k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])); ++k) {
      digits += text[k];
      --exponent;
    }
  }
  // Zero whatever its exponent: "0e99999999999999999999" is a valid zero,
  // and 10 to that power would not fit in memory.
  if (digits.find_first_not_of('0') == std::string::npos) {
    fmpq_zero(out);
    return;
  }
  if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) exponent += std::strtol(text.c_str() + k + 1, nullptr, 10);
  Integer numerator, power;
  fmpz_set_str(numerator.v, digits.c_str(), 10);
  if (negative) fmpz_neg(numerator.v, numerator.v);
  fmpz_set_ui(power.v, 10);
  fmpz_pow_ui(power.v, power.v, static_cast<ulong>(std::labs(exponent)));
  if (exponent >= 0) {
    fmpz_mul(numerator.v, numerator.v, power.v);
    fmpz_one(power.v);
  }
  // Reduces the fraction to lowest terms with a positive denominator, which tests such as
  // "denominator is one" rely on.
  fmpq_set_fmpz_frac(out, numerator.v, power.v);
}

// Half a unit in the 60th significant digit of v.
double sixty_digits_half_unit(double v) {
  if (v == 0) return 0;
  const double e = std::floor(std::log10(std::fabs(v)));
  return 0.5 * std::pow(10.0, e - 59);
}

}  // namespace


// A finite double is a binary fraction, so nothing is rounded: 0.1 gives the double's own value,
// not 1/10. An infinity or NaN has no rational value and must not be passed.
Rational Rational::of_double(double d) {
  Rational r;
  arf_t a;
  arf_init(a);
  arf_set_d(a, d);
  arf_get_fmpq(r.get(), a);
  arf_clear(a);
  return r;
}

double Rational::to_double() const { return fmpq_get_d(q_); }

std::string Rational::text() const {
  // Given a null buffer, FLINT allocates the string itself, so it has to go back through
  // flint_free.
  std::unique_ptr<char, FlintFree> s(fmpq_get_str(nullptr, 10, q_));
  return std::string(s.get());
}

// Both sides of a slash go through the decimal reader, so "0.5/1.5" gives exactly 1/3. The part
// after the slash must not be zero.
Rational exact_value(const std::string &text) {
  Rational r;
  const auto slash = text.find('/');
  if (slash == std::string::npos) {
    read_decimal_exactly(text, r.get());
  } else {
    Rational p, q;
    read_decimal_exactly(text.substr(0, slash), p.get());
    read_decimal_exactly(text.substr(slash + 1), q.get());
    fmpq_div(r.get(), p.get(), q.get());
  }
  return r;
}

// The order of the tests sets the precedence: a non-negative input_tol overrides everything, and a
// pair not marked rounded counts as exact even if it has a repair. The factor just above 1 covers
// the rounding of the sum in doubles.
double uncertainty(const std::string &text, const Pair &pair, double input_tol) {
  if (input_tol >= 0) return input_tol;
  if (!pair.rounded) return 0;
  const double half_unit = sixty_digits_half_unit(legacy_value(text));
  // A repaired pair's exactly perfect-reconstruction pair is within the
  // certified bound of the repair beyond its 60 digits.
  return pair.repair ? (half_unit + pair.repair->bound) * (1 + 0x1p-50) : half_unit;
}

bool exact_inputs(const Pair &pair, double input_tol) {
  for (const auto *filter : {&pair.h, &pair.g})
    for (const Term &t : *filter)
      if (uncertainty(t.text, pair, input_tol) != 0) return false;
  return true;
}

// Terms must come in ascending power, since the first and last fix the size of a dense array.
// Powers -1 and 2 give low = -1 and four slots, the terms landing in 0 and 3 and the gap staying
// zero. Of two terms with one power, the later wins.
Laurent<LegacyArith> legacy_filter(const std::vector<Term> &terms) {
  Laurent<LegacyArith> p;
  if (terms.empty()) return p;
  p.low = terms.front().power;
  p.c.assign(static_cast<std::size_t>(terms.back().power - p.low + 1), 0.0);
  for (const Term &t : terms) p.c[static_cast<std::size_t>(t.power - p.low)] = legacy_value(t.text);
  trim(LegacyArith{}, p);
  return p;
}

Laurent<ExactArith> exact_filter(const std::vector<Term> &terms) {
  Laurent<ExactArith> p;
  if (terms.empty()) return p;
  p.low = terms.front().power;
  p.c.resize(static_cast<std::size_t>(terms.back().power - p.low + 1));
  for (const Term &t : terms) p.c[static_cast<std::size_t>(t.power - p.low)] = exact_value(t.text);
  trim(ExactArith{}, p);
  return p;
}

Laurent<CertifiedArith> certified_filter(const CertifiedArith &ar, const std::vector<Term> &terms, const Pair &pair,
                                         double input_tol) {
  Laurent<CertifiedArith> p;
  if (terms.empty()) return p;
  p.low = terms.front().power;
  p.c.resize(static_cast<std::size_t>(terms.back().power - p.low + 1));
  for (const Term &t : terms) {
    Ball &b = p.c[static_cast<std::size_t>(t.power - p.low)];
    Rational exact = exact_value(t.text);
    // The ball's radius takes up the rounding to ar.precision. The uncertainty of the input itself
    // is kept apart, in b.input.
    arb_set_fmpq(b.get(), exact.get(), ar.precision);
    b.refresh();
    b.input = uncertainty(t.text, pair, input_tol);
    // The rational is moved away here, so this has to stay its last use.
    if (ar.exact_inputs && b.input == 0) b.set_exact(std::move(exact));
  }
  trim(ar, p);
  return p;
}

long starting_precision(const Pair &pair, double input_tol) {
  // Starting from 1 makes an exact pair come out at 0 + 48 bits, raised to 128. A coefficient 1
  // known to 60 digits has u = 0.5e-59, about 2^-197, so 197 + 48 = 245 bits become 256.
  double smallest = 1;  // relative uncertainty
  for (const auto *filter : {&pair.h, &pair.g})
    for (const Term &t : *filter) {
      const double v = std::fabs(legacy_value(t.text));
      // A zero coefficient has no relative uncertainty, and dividing by it would spoil the
      // minimum.
      if (v == 0) continue;
      const double u = uncertainty(t.text, pair, input_tol) / v;
      if (u > 0) smallest = std::min(smallest, u);
    }
  const long bits = static_cast<long>(std::ceil(-std::log2(smallest))) + 48;
  return std::max(128L, (bits + 63) / 64 * 64);
}

namespace {

// 10^k for small k, kept per thread.
const fmpz *power_of_ten(ulong k) {
  // The table grows one power at a time up to the largest k asked for. Its entries are held by
  // pointer, so a returned number stays put when the vector reallocates; it lives as long as the
  // thread.
  thread_local std::vector<std::unique_ptr<Integer>> powers;
  while (powers.size() <= k) {
    auto p = std::make_unique<Integer>();
    if (powers.empty())
      fmpz_one(p->v);
    else
      fmpz_mul_ui(p->v, powers.back()->v, 10);
    powers.push_back(std::move(p));
  }
  return powers[k]->v;
}

}  // namespace

Decimal decimal_of(const Ball &x, int digits) {
  Decimal d;
  Float scratch;
  const arf_struct *mid = x.midpoint(scratch.v);
  // A zero midpoint has no leading digit to scale by; it gives the default Decimal, as
  // written_forms uses for an exact zero.
  if (arf_is_zero(mid)) return d;
  d.negative = arf_sgn(mid) < 0;
  // mid = m 2^e exactly; scaled = round(|mid| 10^(digits - 1 - E)), E the
  // decimal exponent, which a first guess from the bit length gets within one.
  Integer m, e, num, den, scaled, rem;
  arf_get_fmpz_2exp(m.v, e.v, mid);
  fmpz_abs(m.v, m.v);
  const long exponent2 = fmpz_get_si(e.v);
  // This is the floor of log2 |mid|, so the guess can be low but not high. For 1000 = 125 * 2^3 it
  // is 6 + 3 = 9, and 9 * 0.30103 gives 2 where the true exponent is 3. With three digits the
  // first pass yields 1000, one digit too long, and the second yields 100 with exponent 3.
  const double bits = static_cast<double>(fmpz_sizeinbase(m.v, 2)) - 1 + static_cast<double>(exponent2);
  long exponent = static_cast<long>(std::floor(bits * 0.30102999566398120));
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Each attempt starts again from the exact m, so a corrected exponent never rounds an already
    // rounded number.
    const long shift = digits - 1 - exponent;  // |mid| times 10^shift
    fmpz_set(num.v, m.v);
    fmpz_one(den.v);
    if (shift >= 0)
      fmpz_mul(num.v, num.v, power_of_ten(static_cast<ulong>(shift)));
    else
      fmpz_set(den.v, power_of_ten(static_cast<ulong>(-shift)));
    if (exponent2 >= 0)
      fmpz_mul_2exp(num.v, num.v, static_cast<ulong>(exponent2));
    else
      fmpz_mul_2exp(den.v, den.v, static_cast<ulong>(-exponent2));
    fmpz_fdiv_qr(scaled.v, rem.v, num.v, den.v);
    // Comparing twice the remainder with the divisor finds the half exactly. To one digit, 2.5 is
    // 5/2 with quotient 2, even, and stays 2; 3.5 has quotient 3, odd, and becomes 4.
    fmpz_mul_2exp(rem.v, rem.v, 1);
    const int c = fmpz_cmp(rem.v, den.v);
    if (c > 0 || (c == 0 && fmpz_is_odd(scaled.v))) fmpz_add_ui(scaled.v, scaled.v, 1);
    const int length = fmpz_cmp(scaled.v, power_of_ten(static_cast<ulong>(digits))) >= 0 ? digits + 1
                       : fmpz_cmp(scaled.v, power_of_ten(static_cast<ulong>(digits - 1))) < 0 ? digits - 1
                                                                                              : digits;
    if (length > digits) {  // rounded up to 10^digits, or the guess was low
      ++exponent;
      continue;
    }
    if (length < digits) {
      --exponent;
      continue;
    }
    std::unique_ptr<char, FlintFree> text(fmpz_get_str(nullptr, 10, scaled.v));
    // Trailing zeros can go because the exponent belongs to the first digit: 100 with exponent 3
    // is kept as "1" with exponent 3.
    std::string_view written(text.get());
    while (written.size() > 1 && written.back() == '0') written.remove_suffix(1);
    d.set_digits(written);
    d.exponent = exponent;
    return d;
  }
  return d;
}

void Decimal::to_ball(Ball &out, long precision) const {
  const std::string_view written = digits();
  if (written.empty()) {
    arb_zero(out.get());
    // This path returns before refresh(), so mid is set by hand.
    out.mid = 0;
    return;
  }
  Integer n;
  if (written.size() <= 19) {  // below 10^19 < 2^64
    std::uint64_t v = 0;
    for (const char c : written) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    fmpz_set_ui(n.v, v);
  } else if (written.size() <= Decimal::INLINE_DIGITS) {
    // The digits are a view without a terminator, which fmpz_set_str needs, hence the copy with
    // one extra byte.
    char text[Decimal::INLINE_DIGITS + 1];
    std::memcpy(text, written.data(), written.size());
    text[written.size()] = '\0';
    fmpz_set_str(n.v, text, 10);
  } else {
    fmpz_set_str(n.v, std::string(written).c_str(), 10);
  }
  if (negative) fmpz_neg(n.v, n.v);
  // value = n 10^(exponent - (digits - 1))
  const long shift = exponent - static_cast<long>(written.size()) + 1;
  // Exact at any precision, and final when shift is 0. Digits "125" with exponent 0 give shift -2,
  // so 125 is then divided by 100.
  arb_set_fmpz(out.get(), n.v);
  if (shift > 0) {
    fmpz_mul(n.v, n.v, power_of_ten(static_cast<ulong>(shift)));
    arb_set_round_fmpz(out.get(), n.v, precision);
  } else if (shift < 0) {
    arb_t ten;
    arb_init(ten);
    // Negative powers of ten have no finite binary form, so the code divides by the exact integer
    // and rounds once, the error going into the radius.
    arb_set_fmpz(ten, power_of_ten(static_cast<ulong>(-shift)));
    arb_div(out.get(), out.get(), ten, precision);
    arb_clear(ten);
  }
  out.refresh();
}

std::string decimal_digits(const Ball &x, int digits) { return decimal_of(x, digits).text(); }

}  // namespace morvaxin::engine
