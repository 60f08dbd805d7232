// Rounding a scheme's steps to dyadic rationals: the candidates of each
// coefficient, the bounded search among their combinations, and the exact
// measures of the result.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include <flint/fmpq.h>
#include <flint/fmpz.h>

#include "dyadic/exact.hpp"
#include "dyadic/program.hpp"
#include "engine/input.hpp"
#include "morvaxin/factorize.hpp"
#include "morvaxin/lifting.hpp"

namespace morvaxin {

using dyadic::Poly;
using dyadic::PolyMatrix;
using dyadic::Rational;

double DyadicValue::value() const { return std::ldexp(static_cast<double>(numerator), -shift); }

std::string dyadic_text(const DyadicValue &v) {
  if (v.shift == 0) return std::to_string(v.numerator);
  if (v.shift <= 4) return std::to_string(v.numerator) + "/" + std::to_string(std::int64_t{1} << v.shift);
  return std::to_string(v.numerator) + "/2^" + std::to_string(v.shift);
}

// Zero gives an empty list; otherwise the highest exponent comes first after the final reversal.
// For 7 the remainder mod 4 is 3, so the digit is -1 at exponent 0 and n becomes 8; three halvings
// later n is 1, giving 2^3 - 2^0, two digits instead of three.
std::vector<SignedDigit> csd_form(std::int64_t k) {
  // Non-adjacent form, lowest digit first: an odd remainder takes the digit
  // (2 - (k mod 4)) that leaves a multiple of 4.
  std::vector<SignedDigit> digits;
  std::int64_t n = k;  // |k| <= 2^53: n - d cannot overflow
  for (int e = 0; n != 0; ++e, n /= 2) {
    if (n % 2 != 0) {
      // The remainder takes the sign of the dividend in C++: -1 % 4 is -1, and adding 4 before the
      // second modulo turns it into 3, so negative k follow the same rule as positive ones.
      const int r = static_cast<int>(((n % 4) + 4) % 4);
      const int d = r == 1 ? 1 : -1;
      digits.push_back({d, e});
      n -= d;
    }
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string csd_text(const DyadicValue &v) {
  const std::vector<SignedDigit> digits = csd_form(v.numerator);
  if (digits.empty()) return "0";
  std::string r;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const SignedDigit &d = digits[i];
    if (i == 0) r += d.sign < 0 ? "-" : "";
    else r += d.sign < 0 ? " - " : " + ";
    r += "2^" + std::to_string(d.exponent - v.shift);
  }
  return r;
}

std::string dyadic_fraction(const DyadicValue &v) {
  if (v.shift == 0) return std::to_string(v.numerator);
  return std::to_string(v.numerator) + "/" + std::to_string(std::int64_t{1} << v.shift);
}

DyadicRounding parse_dyadic_rounding(const std::string &name) {
  if (name == "nearest") return DyadicRounding::nearest;
  if (name == "search") return DyadicRounding::search;
  throw DyadicError("rounding '" + name + "': give nearest (each coefficient to the nearest) or search (most moments, "
                    "then least deviation)");
}

SampleRange input_range(int bits, bool is_signed) {
  if (bits < 1 || bits > MAX_INPUT_BITS)
    throw DyadicError("input bits " + std::to_string(bits) + " out of range: give 1.." +
                      std::to_string(MAX_INPUT_BITS));
  if (is_signed) return {-(std::int64_t{1} << (bits - 1)), (std::int64_t{1} << (bits - 1)) - 1};
  return {0, (std::int64_t{1} << bits) - 1};
}

void validate_dyadic_options(const DyadicOptions &o) {
  if (o.bits < MIN_DYADIC_BITS || o.bits > MAX_DYADIC_BITS)
    throw DyadicError("dyadic bits " + std::to_string(o.bits) + " out of range: give " +
                      std::to_string(MIN_DYADIC_BITS) + ".." + std::to_string(MAX_DYADIC_BITS) + " fractional bits");
  if (o.csd_digits < 0 || o.csd_digits > 32)
    throw DyadicError("signed digits " + std::to_string(o.csd_digits) + " out of range: give 1..32 (0: no budget)");
  if (o.max_nodes < 1) throw DyadicError("the rounding search needs at least one node");
  if (o.levels < 1 || o.levels > 30) throw DyadicError("levels " + std::to_string(o.levels) + " out of range: give 1..30");
  if (o.dimensions != 1 && o.dimensions != 2) throw DyadicError("dimensions must be 1 (signals) or 2 (images)");
  if (o.window < 1 || o.window > 64)
    throw DyadicError("window " + std::to_string(o.window) + " out of range: give 1..64 units of the last bit");
  const std::int64_t limit = std::int64_t{1} << MAX_INPUT_BITS;
  if (o.input.lo > o.input.hi || o.input.lo < -limit || o.input.hi > limit)
    throw DyadicError("input range " + std::to_string(o.input.lo) + ".." + std::to_string(o.input.hi) +
                      " cannot be bounded: give samples of at most " + std::to_string(MAX_INPUT_BITS) + " bits");
}

namespace dyadic {

Rational rational_of(const DyadicValue &v) {
  Rational r;
  fmpq_set_si(r.get(), v.numerator, 1);
  fmpq_div_2exp(r.get(), r.get(), static_cast<flint_bitcnt_t>(v.shift));
  return r;
}

namespace {

// A decimal or a fraction of two decimals with a short exponent: what the
// exact reader takes without surprises.
bool plain_number(const std::string &s) {
  // Splitting at the first slash leaves a second one in the denominator, where it fails the final
  // length check.
  const auto slash = s.find('/');
  auto decimal = [](const std::string &t) {
    std::size_t k = 0, digits = 0;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    for (; k < t.size() && std::isdigit(static_cast<unsigned char>(t[k])); ++k) ++digits;
    if (k < t.size() && t[k] == '.')
      for (++k; k < t.size() && std::isdigit(static_cast<unsigned char>(t[k])); ++k) ++digits;
    if (digits == 0 || digits > 200) return false;
    if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
      ++k;
      if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
      std::size_t e = 0;
      for (; k < t.size() && std::isdigit(static_cast<unsigned char>(t[k])); ++k) ++e;
      if (e == 0 || e > 3) return false;
    }
    return k == t.size();
  };
  if (slash == std::string::npos) return decimal(s);
  return decimal(s.substr(0, slash)) && decimal(s.substr(slash + 1));
}

}  // namespace

Rational rational_of_text(const std::string &text) { return engine::exact_value(text); }

int compare(const Rational &a, const Rational &b) { return fmpq_cmp(a.get(), b.get()); }

Rational abs_of(const Rational &a) {
  Rational r;
  fmpq_abs(r.get(), a.get());
  return r;
}

namespace {

std::int64_t fmpz_to_int64(const fmpz_t z) {
  if (!fmpz_fits_si(z)) throw DyadicError("a coefficient is too large to be rounded to a 64-bit numerator");
  return fmpz_get_si(z);
}

}  // namespace

std::int64_t floor_of(const Rational &a) {
  fmpz_t z;
  fmpz_init(z);
  fmpz_fdiv_q(z, fmpq_numref(a.get()), fmpq_denref(a.get()));
  std::int64_t r = 0;
  try {
    r = fmpz_to_int64(z);
  } catch (...) {
    // fmpz_t has no destructor, so the integer has to be cleared by hand on this path too before
    // the exception leaves.
    fmpz_clear(z);
    throw;
  }
  fmpz_clear(z);
  return r;
}

std::int64_t ceil_of(const Rational &a) {
  fmpz_t z;
  fmpz_init(z);
  fmpz_cdiv_q(z, fmpq_numref(a.get()), fmpq_denref(a.get()));
  std::int64_t r = 0;
  try {
    r = fmpz_to_int64(z);
  } catch (...) {
    fmpz_clear(z);
    throw;
  }
  fmpz_clear(z);
  return r;
}

Poly dyadic_poly(const DyadicStep &step) {
  Poly p;
  p.low = step.first;
  for (const DyadicValue &v : step.taps) p.c.push_back(rational_of(v));
  engine::trim(ar, p);
  return p;
}

namespace {

// The four entries are stored by rows, 0 and 1 for the low-pass row, 2 and 3 for the high-pass
// row. A step adds to one row and reads the other, so the update can be done in place.
void apply_step(PolyMatrix &m, StepKind kind, const Poly &p) {
  // predict: row 1 += p row 0; update: row 0 += p row 1.
  const std::size_t to = kind == StepKind::predict ? 2 : 0, from = kind == StepKind::predict ? 0 : 2;
  for (std::size_t c = 0; c < 2; ++c) m[to + c] = engine::add(ar, m[to + c], engine::mul(ar, p, m[from + c]));
}

PolyMatrix identity() {
  PolyMatrix m;
  m[0] = engine::monomial(ar, ExactArith::one(), 0);
  m[3] = engine::monomial(ar, ExactArith::one(), 0);
  return m;
}

// Builds a new matrix and leaves its argument unscaled, because the search goes on multiplying
// further steps onto the same prefix after measuring it.
PolyMatrix scaled(const PolyMatrix &p, const Rational &k1, const Rational &k2, int a, int b) {
  PolyMatrix m;
  for (std::size_t c = 0; c < 2; ++c) {
    m[c] = engine::mul_term(ar, p[c], k1, a);
    m[2 + c] = engine::mul_term(ar, p[2 + c], k2, b);
  }
  return m;
}

}  // namespace

PolyMatrix quantized_polyphase(const std::vector<DyadicStep> &steps, const Rational &k1, const Rational &k2, int a,
                               int b) {
  PolyMatrix m = identity();
  for (const DyadicStep &s : steps) apply_step(m, s.kind, dyadic_poly(s));
  return scaled(m, k1, k2, a, b);
}

// Forms even(z^2) + z^odd_shift * odd(z^2). The shift has to be odd: the two parts then fall on
// powers of different parity and each coefficient can be assigned rather than added. With even = 3
// and odd = 5, both at power 0, and a shift of -1, low is -1, high is 0 and the result holds 5, 3.
Poly interleave(const Poly &even, const Poly &odd, int odd_shift) {
  Poly r;
  if (even.is_zero() && odd.is_zero()) return r;
  int low = std::numeric_limits<int>::max(), high = std::numeric_limits<int>::min();
  if (!even.is_zero()) {
    low = std::min(low, 2 * even.low);
    high = std::max(high, 2 * even.high());
  }
  if (!odd.is_zero()) {
    low = std::min(low, 2 * odd.low + odd_shift);
    high = std::max(high, 2 * odd.high() + odd_shift);
  }
  r.low = low;
  r.c.assign(static_cast<std::size_t>(high - low + 1), Rational());
  for (int k = 0; !even.is_zero() && k <= even.degree(); ++k)
    r.c[static_cast<std::size_t>(2 * (even.low + k) - low)] = even.c[static_cast<std::size_t>(k)];
  for (int k = 0; !odd.is_zero() && k <= odd.degree(); ++k)
    r.c[static_cast<std::size_t>(2 * (odd.low + k) + odd_shift - low)] = odd.c[static_cast<std::size_t>(k)];
  engine::trim(ar, r);
  return r;
}

int zeros_at_one(const Poly &p, bool at_minus_one) {
  if (p.is_zero()) return 0;
  // Synthetic division by (z - 1) of sum_i c_i z^i (the power of the first
  // term does not move a zero at 1), for as long as the remainder p(1) is 0.
  std::vector<Rational> c = p.c;
  // Flipping the sign of every second coefficient replaces z by -z up to an overall sign, which
  // moves zeros at -1 to 1.
  if (at_minus_one)
    for (std::size_t i = 1; i < c.size(); i += 2) fmpq_neg(c[i].get(), c[i].get());
  int zeros = 0;
  // For 1, -2, 1 the first pass gives the quotient -1, 1 with remainder 0, the second gives 1 with
  // remainder 0, and the loop stops at two zeros: a single coefficient left from a non-zero
  // polynomial is a non-zero constant.
  while (c.size() > 1) {
    std::vector<Rational> q(c.size() - 1);
    q.back() = c.back();
    for (std::size_t i = c.size() - 2; i >= 1; --i) fmpq_add(q[i - 1].get(), c[i].get(), q[i].get());
    Rational remainder;
    fmpq_add(remainder.get(), c[0].get(), q[0].get());
    if (!fmpq_is_zero(remainder.get())) break;
    ++zeros;
    c = std::move(q);
  }
  return zeros;
}

Rational largest_difference(const Poly &a, const Poly &b) {
  const Poly d = engine::sub(ar, a, b);
  Rational best;
  for (const Rational &x : d.c) {
    const Rational m = abs_of(x);
    if (compare(m, best) > 0) best = m;
  }
  return best;
}

Rational value_at_one(const Poly &p) {
  Rational s;
  for (const Rational &x : p.c) fmpq_add(s.get(), s.get(), x.get());
  return s;
}

ExactTaps exact_taps(const Poly &p) {
  ExactTaps t;
  t.first = p.low;
  for (const Rational &x : p.c) {
    t.texts.push_back(x.text());
    t.values.push_back(x.to_double());
  }
  return t;
}

}  // namespace dyadic

namespace {

using namespace dyadic;

// The zeros at z = 1 of a filter whose taps are roundings of exact values
// (a catalogue pair held at 60 digits): the moments sum_i i^j c_i that
// vanish within rel_tol of sum_i |i^j c_i|, in turn from j = 0; exactly zero
// when rel_tol is 0.
int zeros_within(const Poly &p, bool at_minus_one, double rel_tol) {
  if (rel_tol == 0) return zeros_at_one(p, at_minus_one);
  if (p.is_zero()) return 0;
  Rational tol;
  {
    Rational t = Rational::of_double(rel_tol);
    tol = t;
  }
  for (int j = 0; j <= p.degree(); ++j) {
    Rational moment, scale;
    for (std::size_t i = 0; i < p.c.size(); ++i) {
      Rational term;
      fmpq_set(term.get(), p.c[i].get());
      for (int e = 0; e < j; ++e) fmpq_mul_si(term.get(), term.get(), static_cast<slong>(i));
      if (at_minus_one && i % 2 == 1) fmpq_neg(term.get(), term.get());
      fmpq_add(moment.get(), moment.get(), term.get());
      Rational a = abs_of(term);
      fmpq_add(scale.get(), scale.get(), a.get());
    }
    fmpq_mul(scale.get(), scale.get(), tol.get());
    if (compare(abs_of(moment), scale) > 0) return j;
  }
  // A non-zero polynomial has at most as many zeros as its degree, so the tolerance must not
  // report more than that.
  return p.degree();
}

// The exact value of a coefficient: its label where that is a number that
// reads back to the double, else the shortest decimal of the double.
bool usable_label(double value, const std::string &label) {
  if (label.empty() || !plain_number(label)) return false;
  const double back = rational_of_text(label).to_double();
  // The tolerance lets a label carry more precision than the double: "1/3" is taken for
  // 0.3333333333333333 and the exact third is used from there on. A label that names some other
  // value is ignored.
  return std::fabs(back - value) <= 1e-9 * std::fabs(value) + 1e-300;
}

Rational exact_coefficient(double value, const std::string &label) {
  if (usable_label(value, label)) return rational_of_text(label);
  if (!std::isfinite(value)) throw DyadicError("a coefficient is not finite");
  // As the shortest decimal that reads back to the double: the value as written.
  return rational_of_text(shortest_decimal(value));
}

// One coefficient of one or more taps of a step that share its value (a
// symmetric step keeps its symmetry), and the numerators at 2^B it may take.
struct Group {
  std::size_t step = 0;
  std::vector<std::size_t> taps;
  std::vector<std::int64_t> candidates;  // nearest first
};

bool within_budget(std::int64_t k, int digits) {
  return digits <= 0 || static_cast<int>(csd_form(k).size()) <= digits;
}

// The numerators k at scale 2^bits whose k / 2^bits may stand for x: the one
// below and the one above (x itself when it is one), within the signed-digit
// budget; nearest first. Only the nearest when rounding to nearest.
std::vector<std::int64_t> candidates_of(const Rational &x, const DyadicOptions &o) {
  Rational scaled_x;
  fmpq_mul_2exp(scaled_x.get(), x.get(), static_cast<flint_bitcnt_t>(o.bits));
  {
    // Refusing magnitudes beyond 2^52 leaves room for the outward moves below: a budget walk stops
    // at 2^52 at the latest, itself a single digit, and the window adds at most 64, so the
    // numerators stay under the 2^53 that csd_form relies on.
    const double magnitude = std::fabs(scaled_x.to_double());
    if (magnitude > 0x1p52)
      throw DyadicError("a coefficient of magnitude " + std::to_string(std::fabs(x.to_double())) +
                        " does not fit " + std::to_string(o.bits) + " fractional bits in a 53-bit numerator");
  }
  // With a budget, each neighbour moves away from x until it has few enough digits. For 11.3 and
  // two digits, 11 = 16 - 4 - 1 needs three and gives way to 10 = 8 + 2, while 12 = 16 - 4 stays.
  // The walks end because a power of two of either sign costs one digit.
  std::int64_t below = floor_of(scaled_x), above = ceil_of(scaled_x);
  while (!within_budget(below, o.csd_digits)) --below;
  while (!within_budget(above, o.csd_digits)) ++above;
  auto distance = [&](std::int64_t k) {
    Rational d;
    fmpq_set_si(d.get(), k, 1);
    fmpq_sub(d.get(), d.get(), scaled_x.get());
    return abs_of(d);
  };
  std::vector<std::int64_t> r{below};
  if (above != below) r.push_back(above);
  // Wider windows: every allowed numerator within window units.
  const Rational window(o.window);
  // The numerators passed over by the budget walk were already refused, so the scan starts beyond
  // below and above. For 2.4 with a window of 2 and no budget it adds 1 and 4, at distances 1.4
  // and 1.6; an x that is itself an integer gains both neighbours even with a window of 1.
  for (std::int64_t k = below - 1; compare(distance(k), window) <= 0; --k)
    if (within_budget(k, o.csd_digits)) r.push_back(k);
  for (std::int64_t k = above + 1; compare(distance(k), window) <= 0; ++k)
    if (within_budget(k, o.csd_digits)) r.push_back(k);
  // Nearest first; ties go up (round half up, as floor(x + 1/2)).
  std::stable_sort(r.begin(), r.end(), [&](std::int64_t a, std::int64_t b) {
    // For 2.5 both 2 and 3 lie 1/2 away and 3 comes first; for -2.5 it is -2.
    const int c = compare(distance(a), distance(b));
    return c != 0 ? c < 0 : a > b;
  });
  if (o.rounding == DyadicRounding::nearest) r.resize(1);
  return r;
}

// Lowest terms keep the step's shift as small as its values allow: 12 at shift 4 becomes 3 at
// shift 2. Zero ends at shift 0 and so does not raise the shift of its step.
DyadicValue reduced(std::int64_t numerator, int shift) {
  DyadicValue v{numerator, shift};
  if (v.numerator == 0) v.shift = 0;
  while (v.shift > 0 && v.numerator % 2 == 0) {
    v.numerator /= 2;
    --v.shift;
  }
  return v;
}

void settle_shift(DyadicStep &s) {
  s.shift = 0;
  for (const DyadicValue &v : s.taps) s.shift = std::max(s.shift, v.shift);
}

int step_adders(const DyadicStep &s) { return dyadic::step_cost(dyadic::step_program(s)).adders; }

// The search: each group takes its candidates in turn, steps in the order
// they act; the partial product follows. Once the last predict step is set
// the high-pass is final, and a branch whose moments or high-pass deviation
// already lose to the best found is cut.
class Search {
 public:
  // The pair's filters are kept by reference and have to outlive the search; the steps, groups and
  // scale factors are its own copies.
  Search(std::vector<DyadicStep> steps, std::vector<Group> groups, const Poly &pair_h, const Poly &pair_g,
         const Rational &k1, const Rational &k2, int a, int b, std::int64_t max_nodes)
      : steps_(std::move(steps)), groups_(std::move(groups)), pair_h_(pair_h), pair_g_(pair_g), k1_(k1), k2_(k2),
        a_(a), b_(b), max_nodes_(max_nodes) {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      if (steps_[i].kind == StepKind::predict) last_predict_ = static_cast<int>(i);
      else last_update_ = static_cast<int>(i);
    }
    // Groups have to arrive in the order of their steps. The last write for a step is then its
    // highest group index, and once that group is set the whole step is known.
    last_group_of_step_.assign(steps_.size(), -1);
    for (std::size_t gi = 0; gi < groups_.size(); ++gi)
      last_group_of_step_[groups_[gi].step] = static_cast<int>(gi);
    // prefix_[i] holds the unscaled product of the first i steps. Changing step i rewrites entry i
    // + 1 and leaves the earlier ones valid, so a new choice costs one step and not the whole
    // product.
    prefix_.assign(steps_.size() + 1, PolyMatrix{});
    prefix_[0] = identity();
  }

  void run() {
    // With no predict step the high-pass row stays that of the identity, and visit would not reach
    // settle_high; the same holds for the low-pass without update steps.
    if (last_predict_ < 0) settle_high(prefix_[0]);
    if (last_update_ < 0) settle_low(prefix_[0]);
    visit(0);
  }

  bool found() const { return best_.has_value(); }
  const std::vector<DyadicStep> &best_steps() const { return best_->steps; }
  int best_moments() const { return best_->moments; }
  std::int64_t nodes() const { return nodes_; }
  std::int64_t leaves() const { return leaves_; }
  bool complete() const { return complete_; }

 private:
  struct Best {
    int moments = 0;
    Rational deviation;
    int adders = 0;
    std::vector<DyadicStep> steps;
  };

  // Predict steps alone write row 1, so this is final once the last of them is applied, whatever
  // update steps follow.
  void settle_high(const PolyMatrix &m) {
    const PolyMatrix s = scaled(m, k1_, k2_, a_, b_);
    const Poly g = interleave(s[2], s[3], -1);
    moments_ = zeros_at_one(g);
    high_deviation_ = largest_difference(g, pair_g_);
  }

  void settle_low(const PolyMatrix &m) {
    const PolyMatrix s = scaled(m, k1_, k2_, a_, b_);
    low_deviation_ = largest_difference(interleave(s[0], s[1], -1), pair_h_);
  }

  // True when a rounding with these moments and at least this deviation
  // cannot beat the best found.
  bool loses(int moments, const Rational &deviation) const {
    if (!best_) return false;
    if (moments != best_->moments) return moments < best_->moments;
    // The comparison is strict because a branch with the same deviation may still win on adders.
    // The high-pass deviation is enough to cut on, as leaf takes the larger of both deviations and
    // the low-pass can only raise it.
    return compare(deviation, best_->deviation) > 0;
  }

  // Depth-first over the groups: the first gi are fixed and the candidates of group gi are tried
  // in turn. Taps are overwritten in place without being restored, since every deeper group is set
  // again on the way down.
  void visit(std::size_t gi) {
    if (!complete_) return;
    if (gi == groups_.size()) {
      leaf();
      return;
    }
    const Group &g = groups_[gi];
    for (std::int64_t k : g.candidates) {
      // Nothing is cut before a first rounding is found, so that first path uses one node per
      // group. It takes each group's nearest candidate, and a search stopped later keeps a result
      // that ranks no worse.
      if (nodes_ >= max_nodes_) {
        complete_ = false;
        return;
      }
      ++nodes_;
      DyadicStep &s = steps_[g.step];
      for (std::size_t t : g.taps) s.taps[t] = reduced(k, options_bits_);
      // Until its last group is set a step may still hold taps of an earlier branch, so its shift
      // and product wait for that moment.
      if (last_group_of_step_[g.step] == static_cast<int>(gi)) {
        settle_shift(s);
        PolyMatrix m = prefix_[g.step];
        apply_step(m, s.kind, dyadic_poly(s));
        prefix_[g.step + 1] = std::move(m);
        if (static_cast<int>(g.step) == last_predict_) {
          settle_high(prefix_[g.step + 1]);
          if (loses(moments_, high_deviation_)) continue;
        }
        if (static_cast<int>(g.step) == last_update_) settle_low(prefix_[g.step + 1]);
      }
      visit(gi + 1);
      if (!complete_) return;
    }
  }

  // Ranks by moments, then by the larger of the two deviations, then by adders. On a complete tie
  // the earlier rounding stays.
  void leaf() {
    ++leaves_;
    Rational deviation = compare(low_deviation_, high_deviation_) > 0 ? low_deviation_ : high_deviation_;
    int adders = 0;
    for (const DyadicStep &s : steps_) adders += step_adders(s);
    if (best_) {
      if (moments_ < best_->moments) return;
      if (moments_ == best_->moments) {
        const int c = compare(deviation, best_->deviation);
        if (c > 0 || (c == 0 && adders >= best_->adders)) return;
      }
    }
    best_ = Best{moments_, deviation, adders, steps_};
  }

 public:
  // Must equal the bits given to candidates_of and be set before run(): the candidates are
  // numerators at this shift, and reduced() turns 12 into 3/4 at 4 bits but into 3/2 at 3.
  int options_bits_ = 8;

 private:
  std::vector<DyadicStep> steps_;
  std::vector<Group> groups_;
  const Poly &pair_h_;
  const Poly &pair_g_;
  Rational k1_, k2_;
  int a_, b_;
  std::int64_t max_nodes_;
  int last_predict_ = -1, last_update_ = -1;
  std::vector<int> last_group_of_step_;
  std::vector<PolyMatrix> prefix_;
  int moments_ = 0;
  Rational high_deviation_, low_deviation_;
  std::optional<Best> best_;
  std::int64_t nodes_ = 0, leaves_ = 0;
  bool complete_ = true;
};

Poly pair_filter(const std::vector<Term> &terms) { return engine::exact_filter(terms); }

}  // namespace

// The step coefficients are rounded, while k1 and k2 keep their exact values. The steps first
// serve as a template for the search, then its winner replaces them, and the filters and moments
// are derived from that winner in rationals.
DyadicScheme quantize_scheme(const LiftingScheme &scheme, const Pair &pair, const DyadicOptions &options) {
  validate_dyadic_options(options);
  validate_scheme(scheme);
  DyadicScheme q;
  q.options = options;
  q.k1 = scheme.k1;
  q.k2 = scheme.k2;
  q.low_delay = scheme.low_delay;
  q.high_delay = scheme.high_delay;
  const Rational k1 = exact_coefficient(scheme.k1, scheme.k1_label);
  const Rational k2 = exact_coefficient(scheme.k2, scheme.k2_label);
  q.k1_text = usable_label(scheme.k1, scheme.k1_label) ? scheme.k1_label : shortest_decimal(scheme.k1);
  q.k2_text = usable_label(scheme.k2, scheme.k2_label) ? scheme.k2_label : shortest_decimal(scheme.k2);

  // The steps with their groups of equal coefficients.
  std::vector<Group> groups;
  for (const LiftingStep &s : scheme.steps) {
    if (s.poly.taps.empty()) continue;
    DyadicStep d;
    d.kind = s.kind;
    d.first = s.poly.first;
    d.original = s.poly.taps;
    d.taps.assign(s.poly.taps.size(), DyadicValue{});
    const std::size_t index = q.steps.size();
    std::vector<Rational> exact;
    for (std::size_t k = 0; k < s.poly.taps.size(); ++k)
      exact.push_back(exact_coefficient(s.poly.taps[k], k < s.labels.size() ? s.labels[k] : std::string()));
    // Taps -1/16, 9/16, 9/16, -1/16 form two groups, {0, 3} and {1, 2}, so the search decides
    // twice and not four times. A value and its negative stay separate.
    std::vector<bool> taken(exact.size(), false);
    for (std::size_t k = 0; k < exact.size(); ++k) {
      if (taken[k]) continue;
      Group g;
      g.step = index;
      for (std::size_t j = k; j < exact.size(); ++j)
        if (!taken[j] && exact[j] == exact[k]) {
          taken[j] = true;
          g.taps.push_back(j);
        }
      g.candidates = candidates_of(exact[k], options);
      groups.push_back(std::move(g));
    }
    q.steps.push_back(std::move(d));
  }

  const Poly ph = pair_filter(pair.h), pg = pair_filter(pair.g);
  Search search(q.steps, std::move(groups), ph, pg, k1, k2, q.low_delay, q.high_delay, options.max_nodes);
  search.options_bits_ = options.bits;
  search.run();
  // Reached when the node limit is smaller than the number of groups, since a first path needs one
  // node for each.
  if (!search.found()) throw DyadicError("the rounding search ended before it reached a complete rounding");
  // The prefix products inside the search belong to the branch it visited last, so the filters are
  // rebuilt from these steps below.
  q.steps = search.best_steps();
  q.measures.nodes = search.nodes();
  q.measures.roundings_tried = search.leaves();
  q.measures.search_complete = search.complete();

  // The filters, multiplied out exactly.
  const PolyMatrix m = quantized_polyphase(q.steps, k1, k2, q.low_delay, q.high_delay);
  const Poly h = interleave(m[0], m[1], -1), g = interleave(m[2], m[3], -1);
  q.h = exact_taps(h);
  q.g = exact_taps(g);
  q.pair_h = exact_taps(ph);
  q.pair_g = exact_taps(pg);
  // The synthesis filters from the inverse, adj(M) / det with det = k1 k2 z^(a+b).
  {
    Rational det;
    // Lifting steps have determinant 1 whatever their rounded taps, so the scale factors and
    // delays alone make up the determinant and the inverse stays a polynomial matrix. This needs
    // k1 and k2 to be non-zero.
    fmpq_mul(det.get(), k1.get(), k2.get());
    Rational inv;
    fmpq_inv(inv.get(), det.get());
    const int power = -(q.low_delay + q.high_delay);
    Rational minus_inv;
    fmpq_neg(minus_inv.get(), inv.get());
    const Poly a00 = engine::mul_term(ar, m[3], inv, power), a01 = engine::mul_term(ar, m[1], minus_inv, power);
    const Poly a10 = engine::mul_term(ar, m[2], minus_inv, power), a11 = engine::mul_term(ar, m[0], inv, power);
    // The columns of the inverse are joined here, where the analysis filters join rows, and the
    // odd part moves by +1 instead of -1.
    const Poly sh = interleave(a00, a10, 1), sg = interleave(a01, a11, 1);
    q.synthesis_h = exact_taps(sh);
    q.synthesis_g = exact_taps(sg);
    q.measures.synthesis_moments = zeros_at_one(sg);
  }

  DyadicMeasures &mm = q.measures;
  mm.moments = zeros_at_one(g);
  {
    // The pair's own moments: exact for a pair perfect in rationals, within
    // the rounding of its digits otherwise.
    Options probe;
    probe.threads = 1;
    const bool exact = resolve_numerics(pair, probe) == Numerics::exact;
    // A tolerance of 0 sends zeros_within to exact division. Rounded digits do not cancel exactly,
    // so other pairs need some slack, far less when the pair is marked as rounded.
    const double tol = exact ? 0 : pair.rounded ? 1e-40 : 1e-12;
    mm.pair_moments = zeros_within(pg, false, tol);
    // The synthesis high-pass is -h_o(z^2) + z h_e(z^2) up to a monomial.
    const auto hp = engine::polyphase_split(ar, ph);
    // With h(z) = h_e(z^2) + z^-1 h_o(z^2) the filter built here is z h(-z), so its zeros at 1 are
    // those of the low-pass at -1.
    Poly minus_odd = hp[1];
    for (Rational &x : minus_odd.c) fmpq_neg(x.get(), x.get());
    mm.pair_synthesis_moments = zeros_within(interleave(minus_odd, hp[0], 1), false, tol);
  }
  mm.tap_deviation = std::max(largest_difference(h, ph).to_double(), largest_difference(g, pg).to_double());
  const Rational dc = value_at_one(h);
  mm.dc_gain = dc.text();
  mm.dc_gain_value = dc.to_double();
  mm.pair_dc_gain = value_at_one(ph).text();
  mm.pair_dc_gain_value = value_at_one(ph).to_double();
  for (const DyadicStep &s : q.steps) {
    const StepCost c = dyadic::step_cost(dyadic::step_program(s));
    mm.step_costs.push_back(c);
    mm.adders += c.adders;
    mm.shifts += c.shifts;
  }
  if (options.response) dyadic::measure_response(q);
  // Needs the final steps, and throws when a register would pass 64 bits, in which case no scheme
  // is returned at all.
  mm.registers = register_bounds(q, options.input, options.levels, options.dimensions);
  return q;
}

DyadicScheme quantize_scheme(const Scheme &scheme, const Pair &pair, const DyadicOptions &options) {
  if (!scheme.complete)
    throw DyadicError("the scheme is not finished (it has a remaining matrix, no scaling): quantize a complete scheme "
                      "(--complete-only picks them)");
  return quantize_scheme(to_lifting_scheme(scheme), pair, options);
}

// Without a given pair the scheme's own unrounded filters are the reference, so the deviations
// show the effect of rounding alone.
DyadicScheme quantize_scheme(const LiftingScheme &scheme, const DyadicOptions &options) {
  validate_scheme(scheme);
  const SchemeFilters f = scheme_filters(scheme);
  auto terms = [](const Taps &t) {
    std::vector<Term> r;
    for (std::size_t k = 0; k < t.taps.size(); ++k)
      if (t.taps[k] != 0) r.push_back({t.first + static_cast<int>(k), shortest_decimal(t.taps[k])});
    return r;
  };
  Pair own;
  own.h = terms(f.h);
  own.g = terms(f.g);
  return quantize_scheme(scheme, own, options);
}

// Each tap becomes a double next to a label with its exact value. Fraction labels such as "3/32"
// pass plain_number, so a later quantization reads them exactly; the power form "3/2^5" is refused
// there and the decimal of the double is used.
LiftingScheme to_lifting_scheme(const DyadicScheme &q, DyadicLabels labels) {
  LiftingScheme s;
  for (const DyadicStep &d : q.steps) {
    LiftingStep step;
    step.kind = d.kind;
    step.poly.first = d.first;
    for (const DyadicValue &v : d.taps) {
      step.poly.taps.push_back(v.value());
      step.labels.push_back(labels == DyadicLabels::power ? dyadic_text(v) : dyadic_fraction(v));
    }
    s.steps.push_back(std::move(step));
  }
  s.k1 = q.k1;
  s.k2 = q.k2;
  s.k1_label = q.k1_text;
  s.k2_label = q.k2_text;
  s.low_delay = q.low_delay;
  s.high_delay = q.high_delay;
  return s;
}

}  // namespace morvaxin
