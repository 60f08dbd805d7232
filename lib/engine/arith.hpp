// The three arithmetics the engine runs over, each a policy class that the
// algorithms take as a parameter (A below):
//
//   LegacyArith     doubles; a value of magnitude below 1e-7 counts as zero,
//                   in the very places and order of the legacy core, so that
//                   the engine reproduces its results bit for bit.
//   ExactArith      rationals; zero means zero.
//   CertifiedArith  balls at a working precision: a midpoint with a rigorous
//                   bound on its rounding error, plus the input's own
//                   uncertainty carried through every operation.
//   FloatArith      plain doubles, for measures computed from a result.
//
// What the algorithms need of a policy: `Number`, arithmetic on it (the
// result may alias an operand; after a run of addmul into a number, settle
// it), `decide` (is this value zero?) and a few constants that say where the
// legacy rounding rules apply.
#ifndef MORVAXIN_ENGINE_ARITH_HPP
#define MORVAXIN_ENGINE_ARITH_HPP

#include <arb.h>          // arb_t
#include <flint/fmpq.h>   // fmpq_t

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/fast_ball.hpp"
#include "morvaxin/error.hpp"  // InputError

namespace morvaxin::engine {

enum class Decision { zero, nonzero };

// Thrown by CertifiedArith::decide when the working precision cannot tell
// whether a value is zero; the search redoes the node at a higher precision.
struct Undecided : std::exception {
  const char *what() const noexcept override { return "undecided at the working precision"; }
};

// Thrown by LegacyArith::decide for a value that overflowed to infinity or
// NaN: doubles cannot hold the pair's search, a fault of the input there.
struct NotFinite : InputError {
  NotFinite()
      : InputError("numerics", "a coefficient overflowed the range of doubles in legacy arithmetic (numerics "
                               "certified or exact can hold it)") {}
};

// ---------------------------------------------------------------- legacy

struct LegacyArith {
  using Number = double;
  static constexpr const char *name = "legacy";
  // The legacy product drops running sums that count as zero and starts the
  // power afresh; a division step computes the term it cancels and keeps it
  // when rounding leaves it above the tolerance.
  static constexpr bool legacy_rounding = true;
  static constexpr double TOLERANCE = 1e-7;

  static Number zero() { return 0.0; }
  static Number one() { return 1.0; }
  static void add(Number &r, const Number &a, const Number &b) { r = a + b; }
  static void sub(Number &r, const Number &a, const Number &b) { r = a - b; }
  static void mul(Number &r, const Number &a, const Number &b) { r = a * b; }
  static void div(Number &r, const Number &a, const Number &b) { r = a / b; }
  static void neg(Number &r, const Number &a) { r = -a; }
  static void addmul(Number &r, const Number &a, const Number &b) { r += a * b; }
  static void settle(Number &) {}
  static Decision decide(const Number &x) {
    if (!std::isfinite(x)) throw NotFinite();
    return std::fabs(x) < TOLERANCE ? Decision::zero : Decision::nonzero;
  }
  static bool is_exact_zero(const Number &x) { return x == 0.0; }
  // A divisor's end coefficient of exactly 0.0 gives no division step.
  static bool refuses_divisor(const Number &b) { return b == 0.0; }
  static double approx(const Number &x) { return x; }
};

// ---------------------------------------------------------------- float

// Plain doubles in which only an exact 0.0 is zero: the arithmetic of figures
// of merit (a scheme's measures), never of a search.
struct FloatArith {
  using Number = double;
  static constexpr const char *name = "float";
  static constexpr bool legacy_rounding = false;

  static Number zero() { return 0.0; }
  static Number one() { return 1.0; }
  static void add(Number &r, const Number &a, const Number &b) { r = a + b; }
  static void sub(Number &r, const Number &a, const Number &b) { r = a - b; }
  static void mul(Number &r, const Number &a, const Number &b) { r = a * b; }
  static void div(Number &r, const Number &a, const Number &b) { r = a / b; }
  static void neg(Number &r, const Number &a) { r = -a; }
  static void addmul(Number &r, const Number &a, const Number &b) { r += a * b; }
  static void settle(Number &) {}
  static Decision decide(const Number &x) { return x == 0.0 ? Decision::zero : Decision::nonzero; }
  static bool is_exact_zero(const Number &x) { return x == 0.0; }
  static bool refuses_divisor(const Number &b) { return b == 0.0; }
  static double approx(const Number &x) { return x; }
};

// ---------------------------------------------------------------- exact

// An owning rational number.
class Rational {
 public:
  Rational() noexcept { fmpq_init(q_); }
  explicit Rational(long n) { fmpq_init(q_); fmpq_set_si(q_, n, 1); }
  Rational(const Rational &o) { fmpq_init(q_); fmpq_set(q_, o.q_); }
  Rational(Rational &&o) noexcept {
    fmpq_init(q_);
    fmpq_swap(q_, o.q_);
  }
  Rational &operator=(const Rational &o) {
    fmpq_set(q_, o.q_);
    return *this;
  }
  Rational &operator=(Rational &&o) noexcept {
    fmpq_swap(q_, o.q_);
    return *this;
  }
  ~Rational() { fmpq_clear(q_); }
  fmpq *get() noexcept { return q_; }
  const fmpq *get() const noexcept { return q_; }
  bool operator==(const Rational &o) const { return fmpq_equal(q_, o.q_) != 0; }
  // The double's exact value.
  static Rational of_double(double d);
  double to_double() const;
  // "p/q", or "p" when q is 1.
  std::string text() const;

 private:
  fmpq_t q_;
};

struct ExactArith {
  using Number = Rational;
  static constexpr const char *name = "exact";
  static constexpr bool legacy_rounding = false;

  static Number zero() { return Rational(); }
  static Number one() { return Rational(1); }
  static void add(Number &r, const Number &a, const Number &b) { fmpq_add(r.get(), a.get(), b.get()); }
  static void sub(Number &r, const Number &a, const Number &b) { fmpq_sub(r.get(), a.get(), b.get()); }
  static void mul(Number &r, const Number &a, const Number &b) { fmpq_mul(r.get(), a.get(), b.get()); }
  static void div(Number &r, const Number &a, const Number &b) { fmpq_div(r.get(), a.get(), b.get()); }
  static void neg(Number &r, const Number &a) { fmpq_neg(r.get(), a.get()); }
  static void addmul(Number &r, const Number &a, const Number &b) { fmpq_addmul(r.get(), a.get(), b.get()); }
  static void settle(Number &) {}
  static Decision decide(const Number &x) { return fmpq_is_zero(x.get()) ? Decision::zero : Decision::nonzero; }
  static bool is_exact_zero(const Number &x) { return fmpq_is_zero(x.get()) != 0; }
  static bool refuses_divisor(const Number &b) { return is_exact_zero(b); }
  static double approx(const Number &x) { return x.to_double(); }
};

// ---------------------------------------------------------------- certified

// The double nearest to x, ties to even, as arf_get_d(x, ARF_RND_NEAR)
// gives it: directly from the top limb where x is within the normal range
// (every value the search holds), through Arb elsewhere.
inline double nearest_double(const arf_struct *x) {
  static_assert(FLINT_BITS == 64);
  if (arf_is_special(x) || COEFF_IS_MPZ(ARF_EXP(x))) return arf_get_d(x, ARF_RND_NEAR);
  const slong e = ARF_EXP(x);  // |x| = 0.1m... (binary) times 2^e
  if (e < -960 || e > 1000) return arf_get_d(x, ARF_RND_NEAR);  // where 2^(e - 53) below is a normal double
  mp_srcptr limbs;
  mp_size_t n;
  ARF_GET_MPN_READONLY(limbs, n, x);
  const std::uint64_t top = limbs[n - 1];  // its highest bit is set
  bool below = false;                      // a non-zero bit under the top limb
  for (mp_size_t k = 0; k + 1 < n; ++k) below = below || limbs[k] != 0;
  std::uint64_t m = top >> 11;  // the leading 53 bits
  const std::uint64_t rest = top & 0x7ff, half = 0x400;
  if (rest > half || (rest == half && (below || (m & 1) != 0))) ++m;
  // |x| rounds to m 2^(e - 53), m <= 2^53: both factors and the product exact.
  const double v = static_cast<double>(m) * std::bit_cast<double>(static_cast<std::uint64_t>(e - 53 + 1023) << 52);
  return ARF_SGNBIT(x) ? -v : v;
}

// arb_clear(v), without the call where v holds nothing to free: no limbs
// of its own and no exponent on the heap (a ball just initialised, or any
// ball of up to two limbs with small exponents).
inline void clear_arb(arb_struct *v) {
  if (ARF_HAS_PTR(arb_midref(v)) || COEFF_IS_MPZ(ARF_EXP(arb_midref(v))) || COEFF_IS_MPZ(MAG_EXP(arb_radref(v))))
    arb_clear(v);
}

// An owning ball: the Arb ball v holds the value computed from the inputs'
// stated values, its radius a rigorous bound on the rounding error of that
// computation; `input` bounds how far the value can move when the inputs move
// within their own uncertainty (propagated to first order, with the second-
// order term of products); `mid` is the midpoint rounded to a double.
//
// The ball is held in one of two ways: as Arb's (arb_t), or, in the fast
// layer of CertifiedArith, as a FastBall, the same ball in place
// (engine/fast_ball.hpp). What reads the ball reads either; get() (to write
// it with Arb) makes it Arb's.
//
// A ball computed from inputs that are exact rationals (no uncertainty) may
// also carry that exact value, which the ball encloses: then a zero test the
// ball cannot decide is decided exactly.
class Ball {
 public:
  Ball() noexcept { arb_init(v_); }
  Ball(const Ball &o) : mid(o.mid), input(o.input), fast_(o.fast_) {
    if (fast_) {
      f_ = o.f_;
    } else {
      arb_init(v_);
      arb_set(v_, o.v_);
    }
    if (o.exact_) [[unlikely]]
      exact_ = std::make_unique<Rational>(*o.exact_);
  }
  Ball(Ball &&o) noexcept : mid(o.mid), input(o.input), fast_(o.fast_), exact_(std::move(o.exact_)) {
    if (fast_) {
      f_ = o.f_;
    } else {
      arb_init(v_);
      arb_swap(v_, o.v_);
    }
  }
  Ball &operator=(const Ball &o) {
    if (this == &o) return *this;
    if (o.fast_) {
      set_fast(o.f_);
    } else {
      make_arb();
      arb_set(v_, o.v_);
    }
    mid = o.mid;
    input = o.input;
    if (o.exact_) [[unlikely]]
      exact_ = std::make_unique<Rational>(*o.exact_);
    else
      exact_.reset();
    return *this;
  }
  Ball &operator=(Ball &&o) noexcept {
    if (this == &o) return *this;
    if (o.fast_) {
      set_fast(o.f_);
    } else {
      make_arb();
      arb_swap(v_, o.v_);
    }
    mid = o.mid;
    input = o.input;
    exact_.swap(o.exact_);
    return *this;
  }
  ~Ball() {
    if (!fast_) clear_arb(v_);
  }
  // Arb's ball, to write: a fast ball becomes Arb's first.
  arb_struct *get() {
    if (fast_) {
      const FastBall f = f_;
      arb_init(v_);
      fast_ = false;
      fast_to_arb(v_, f);
    }
    return v_;
  }
  // Arb's ball, to read; a fast ball has none (copy_to makes one).
  const arb_struct *get() const {
    if (fast_) throw std::logic_error("a fast ball read as Arb's");
    return v_;
  }
  bool is_fast() const noexcept { return fast_; }
  const FastBall &fast() const noexcept { return f_; }
  // Holds f (a fast ball from now on).
  void set_fast(const FastBall &f) noexcept {
    if (!fast_) {
      clear_arb(v_);
      fast_ = true;
    }
    f_ = f;
  }
  // The ball as Arb's, into out.
  void copy_to(arb_struct *out) const {
    if (fast_)
      fast_to_arb(out, f_);
    else
      arb_set(out, v_);
  }
  // The midpoint: Arb's own, or set into scratch (an initialised arf) for a fast ball.
  const arf_struct *midpoint(arf_struct *scratch) const {
    if (!fast_) return arb_midref(v_);
    arb_t b;
    arb_init(b);
    fast_to_arb(b, f_);
    arf_swap(scratch, arb_midref(b));
    arb_clear(b);
    return scratch;
  }
  // Midpoint and radius both zero.
  bool is_zero() const noexcept { return fast_ ? f_.n == 0 && MAG_MAN(&f_.rad) == 0 : arb_is_zero(v_) != 0; }
  // The bits of the midpoint's mantissa (arb_bits).
  long bits() const {
    if (!fast_) return static_cast<long>(arb_bits(v_));
    if (f_.n == 0) return 0;
    int low = 0;
    while (f_.m[low] == 0) ++low;
    return 64L * (f_.n - low) - std::countr_zero(f_.m[low]);
  }
  // Sets mid from the ball's midpoint.
  void refresh() { mid = fast_ ? fast_nearest_double(f_) : nearest_double(arb_midref(v_)); }
  // The rounding bound, rounded up to a double.
  double rounding() const { return fast_ ? fast_radius(f_) : mag_get_d(arb_radref(v_)); }

  // The exact value it carries, or null.
  const Rational *exact() const noexcept { return exact_.get(); }
  // Carries `value`, which the ball must enclose.
  void set_exact(Rational value) { exact_ = std::make_unique<Rational>(std::move(value)); }
  void forget_exact() noexcept { exact_.reset(); }
  // The value is known exactly: no input uncertainty, and an exact value
  // carried or a ball of radius zero (its midpoint).
  bool known() const noexcept { return input == 0 && (exact_ || rounding() == 0); }
  // The exact value of a known ball, in `scratch` when it carries none.
  const fmpq *exact_value(Rational &scratch) const {
    if (exact_) return exact_->get();
    arf_t m;
    arf_init(m);
    arf_get_fmpq(scratch.get(), midpoint(m));
    arf_clear(m);
    return scratch.get();
  }

  double mid = 0;
  double input = 0;

 private:
  void make_arb() {
    if (fast_) {
      arb_init(v_);
      fast_ = false;
    }
  }

  union {
    arb_t v_;
    FastBall f_;
  };
  bool fast_ = false;
  std::unique_ptr<Rational> exact_;
};

// Whether certified searches start in the fast layer (CertifiedArith::fast).
// A test seam: tests switch it off to compare the reports with Arb's alone.
inline std::atomic<bool> certified_fast_layer{true};

// Whether comparisons of balls try CertifiedArith::surely_differ before
// they form the difference. A test seam, as above.
inline std::atomic<bool> certified_difference_filter{true};

struct CertifiedArith {
  using Number = Ball;
  static constexpr const char *name = "certified";
  static constexpr bool legacy_rounding = false;

  long precision = 128;  // bits of every midpoint
  // The inputs are exact rationals and carry their values, so that every
  // value computed from them carries its own (see Ball).
  bool exact_inputs = false;
  // The fast layer: every result a FastBall, Arb's ball in place
  // (precision at most FAST_MAX_PRECISION, no exact values carried); a
  // quotient, and a value out of the fast layer's range, Arb forms.
  bool fast = false;
  // Set once a value is taken as zero only because it lies within the
  // inputs' uncertainty of zero (never by an exact zero or an exact test).
  std::atomic<bool> *within_uncertainty = nullptr;

  // Whether the fast layer can serve this arithmetic.
  bool fast_allowed() const { return !exact_inputs && precision <= FAST_MAX_PRECISION; }

  static Number zero() { return Ball(); }
  static Number one() {
    Ball b;
    arb_one(b.get());
    b.mid = 1.0;
    return b;
  }
  void add(Number &r, const Number &a, const Number &b) const {
    if (a.exact() || b.exact()) [[unlikely]]
      return exactly(r, a, b, Op::add);
    const double input = a.input + b.input;
    inexactly(r, a, b, Op::add);
    r.input = input;
    r.refresh();
  }
  void sub(Number &r, const Number &a, const Number &b) const {
    if (a.exact() || b.exact()) [[unlikely]]
      return exactly(r, a, b, Op::sub);
    const double input = a.input + b.input;
    inexactly(r, a, b, Op::sub);
    r.input = input;
    r.refresh();
  }
  void mul(Number &r, const Number &a, const Number &b) const {
    if (a.exact() || b.exact()) [[unlikely]]
      return exactly(r, a, b, Op::mul);
    const double input = product_input(a, b);
    inexactly(r, a, b, Op::mul);
    r.input = input;
    r.refresh();
  }
  void div(Number &r, const Number &a, const Number &b) const {
    if (a.exact() || b.exact()) [[unlikely]]
      return exactly(r, a, b, Op::div);
    // a/b moves by (da + |a/b| db) / (|b| - db) when a and b move by da, db.
    const double q = std::fabs(a.mid / b.mid);
    const double room = std::fabs(b.mid) - b.input;
    const double input = room > 0 ? (a.input + q * b.input) / room * (1 + 0x1p-50) : HUGE_VAL;
    inexactly(r, a, b, Op::div);
    r.input = input;
    r.refresh();
  }
  static void neg(Number &r, const Number &a) {
    if (a.exact()) [[unlikely]] {
      Rational q;
      fmpq_neg(q.get(), a.exact()->get());
      arb_neg(r.get(), a.get());
      r.set_exact(std::move(q));
    } else if (a.is_fast()) {
      FastBall f = a.fast();
      f.negative = f.n != 0 && !f.negative;
      r.set_fast(f);
      r.forget_exact();
    } else {
      arb_neg(r.get(), a.get());
      r.forget_exact();
    }
    r.input = a.input;
    r.mid = -a.mid;
  }
  // r += a b, leaving r.mid stale until settle(r).
  void addmul(Number &r, const Number &a, const Number &b) const {
    if (r.exact() || a.exact() || b.exact()) [[unlikely]]
      return exactly(r, a, b, Op::addmul);
    r.input += product_input(a, b);
    inexactly(r, a, b, Op::addmul);
  }
  static void settle(Number &r) { r.refresh(); }
  // Non-zero when no value of the ball is zero, zero when it is exactly zero;
  // otherwise zero when the value stays within its input uncertainty of zero
  // even with every rounding error taken out, and for a value without
  // uncertainty that carries its exact value, what that value says. Only a
  // higher precision can tell the rest.
  Decision decide(const Number &x) const {
    const double m = std::fabs(x.mid);
    const double r = x.rounding();
    if (!std::isfinite(m) || !std::isfinite(x.input)) return decide_exactly(x);
    // The double midpoint is within 2^-53 of the ball's midpoint.
    const double slack = m * 0x1p-52;
    if (m - slack > (r + x.input) * (1 + 0x1p-50)) return Decision::nonzero;
    if (m == 0 && r == 0) return Decision::zero;
    if (m + slack + r <= x.input * (1 - 0x1p-50)) {
      if (within_uncertainty != nullptr && !within_uncertainty->load(std::memory_order_relaxed))
        within_uncertainty->store(true, std::memory_order_relaxed);
      return Decision::zero;
    }
    return decide_exactly(x);
  }
  static bool is_exact_zero(const Number &x) { return x.is_zero(); }
  static bool refuses_divisor(const Number &) { return false; }
  static double approx(const Number &x) { return x.mid; }

  // True only when decide(a - b), the difference formed by sub, would say
  // non-zero; false says nothing (form the difference and decide it). A test
  // of the operands' doubles alone: their midpoints within 2^-53 of the
  // balls' (refreshed), their rounding bounds and uncertainties, with room
  // for the subtraction's truncation to `precision` bits and Arb's rounding
  // up of its radius, and for the roundings of decide's own comparison.
  // Operands that carry exact values are left to decide.
  // Sets r to a - b, as sub forms it, where a and b are the same ball of
  // the fast layer (midpoint, radius and uncertainty): a midpoint of exactly
  // zero, the radii summed, the uncertainties summed. False (r unchanged)
  // otherwise, or where sub would leave the fast layer.
  bool sub_same(Number &r, const Number &a, const Number &b) const {
    if (!fast || !a.is_fast() || !b.is_fast() || a.input != b.input) return false;
    const FastBall &x = a.fast();
    if (!same_fast_ball(x, b.fast())) return false;
    if ((x.n != 0 && !fast_detail::in_range(x.exp)) || !fast_detail::rad_in_range(x.rad)) return false;
    FastBall z{};
    fast_detail::mag_sum(z.rad, x.rad, b.fast().rad);
    if (!fast_detail::rad_in_range(z.rad)) return false;
    const double input = a.input + b.input;
    r.set_fast(z);
    r.forget_exact();
    r.input = input;
    r.refresh();
    return true;
  }

  bool surely_differ(const Number &a, const Number &b) const {
    if (precision < 64 || a.exact() || b.exact()) return false;
    const double scale = std::fabs(a.mid) + std::fabs(b.mid);
    // |difference of the balls' midpoints| >= |a.mid - b.mid| - scale 2^-51
    // (and the truncated difference, its nearest double, within 2^-62 and
    // 2^-53 of that).
    const double lower = std::fabs(a.mid - b.mid) - scale * 0x1p-48;
    // The difference's radius: the operands' radii and the last place of a
    // truncated midpoint (2^(2 - precision) of it), each rounded up by
    // Arb's magnitudes (2^-29); then its uncertainty.
    const double upper = (a.rounding() + b.rounding() + scale * 0x1p-60) * (1 + 0x1p-26) + (a.input + b.input);
    // Comparisons with a NaN are false; an infinite bound decides nothing.
    return scale < 0x1p1000 && lower > upper * (1 + 0x1p-44);
  }

 private:
  enum class Op { add, sub, mul, div, addmul };

  // A FastBall of x, in scratch when x is Arb's; null where it has none.
  const FastBall *fast_of(const Number &x, FastBall &scratch) const {
    if (x.is_fast()) return &x.fast();
    return fast_from_arb(scratch, x.get(), precision) ? &scratch : nullptr;
  }

  // r = a op b (r += a b for addmul) without exact values: in the fast layer
  // when it holds the result, else (outside the fast layer) in Arb's balls.
  void inexactly(Number &r, const Number &a, const Number &b, Op op) const {
    if (fast && op != Op::div) {
      FastBall sa, sb, sr, z;
      const FastBall *fa = fast_of(a, sa), *fb = fast_of(b, sb);
      bool done = fa != nullptr && fb != nullptr;
      if (done) {
        switch (op) {
          case Op::add: done = fast_add(z, *fa, *fb, false, precision); break;
          case Op::sub: done = fast_add(z, *fa, *fb, true, precision); break;
          case Op::mul: done = fast_mul(z, *fa, *fb, precision); break;
          default: {
            const FastBall *fr = fast_of(r, sr);
            done = fr != nullptr;
            if (done) {
              z = *fr;
              done = fast_addmul(z, *fa, *fb, precision);
            }
            break;
          }
        }
      }
      if (done) {
        r.set_fast(z);
        r.forget_exact();
        return;
      }
    }
    // Operands the fast layer made, as Arb's balls, and in the fast layer
    // the result too, in balls of this thread whose mantissas Arb keeps
    // from one call to the next (a quotient allocates nothing).
    ArbScratch &scratch = arb_scratch();
    const arb_struct *pa = a.is_fast() ? (a.copy_to(scratch.a), scratch.a) : a.get();
    const arb_struct *pb;
    if (!b.is_fast()) {
      pb = b.get();
    } else if (op == Op::div) {
      // A search divides by the same divisor many times over: it is made
      // Arb's once while it stays the same.
      if (!scratch.divisor_held || !same_fast_ball(scratch.divisor_fast, b.fast())) {
        b.copy_to(scratch.divisor);
        scratch.divisor_fast = b.fast();
        scratch.divisor_held = true;
      }
      pb = scratch.divisor;
    } else {
      b.copy_to(scratch.b);
      pb = scratch.b;
    }
    arb_struct *pr = fast ? scratch.r : r.get();
    if (fast && op == Op::addmul) r.copy_to(pr);
    switch (op) {
      case Op::add: arb_add(pr, pa, pb, precision); break;
      case Op::sub: arb_sub(pr, pa, pb, precision); break;
      case Op::mul: arb_mul(pr, pa, pb, precision); break;
      case Op::div: arb_div(pr, pa, pb, precision); break;
      case Op::addmul: arb_addmul(pr, pa, pb, precision); break;
    }
    r.forget_exact();
    if (!fast) return;
    // Back into the fast layer, where it holds the result.
    FastBall z;
    if (fast_from_arb(z, pr, precision))
      r.set_fast(z);
    else
      arb_swap(r.get(), pr);
  }

  struct ArbScratch {
    arb_t a, b, r;
    // The last fast divisor and divisor_fast, Arb's ball of it, while divisor_held.
    arb_t divisor;
    FastBall divisor_fast{};
    bool divisor_held = false;
    ArbScratch() {
      arb_init(a);
      arb_init(b);
      arb_init(r);
      arb_init(divisor);
    }
    ArbScratch(const ArbScratch &) = delete;
    ArbScratch &operator=(const ArbScratch &) = delete;
    ~ArbScratch() {
      arb_clear(a);
      arb_clear(b);
      arb_clear(r);
      arb_clear(divisor);
    }
  };
  static ArbScratch &arb_scratch() {
    thread_local ArbScratch scratch;
    return scratch;
  }

  static double product_input(const Number &a, const Number &b) {
    return (std::fabs(a.mid) * b.input + std::fabs(b.mid) * a.input + a.input * b.input) * (1 + 0x1p-50);
  }

  static Decision decide_exactly(const Number &x) {
    if (x.input != 0 || x.exact() == nullptr) throw Undecided();
    return fmpq_is_zero(x.exact()->get()) ? Decision::zero : Decision::nonzero;
  }

  // An operation of which an operand carries its exact value: the result
  // carries its own when every operand is known exactly (otherwise it is a
  // ball alone, with the uncertainty of its operands). A result whose ball
  // is less accurate than 64 bits is set anew from its exact value, so that
  // its midpoint stays the exact value's rounding.
  void exactly(Number &r, const Number &a, const Number &b, Op op) const {
    const bool known = a.known() && b.known() && (op != Op::addmul || r.known());
    Rational value, sa, sb;
    if (known) {
      const fmpq *qa = a.exact_value(sa), *qb = b.exact_value(sb);
      switch (op) {
        case Op::add: fmpq_add(value.get(), qa, qb); break;
        case Op::sub: fmpq_sub(value.get(), qa, qb); break;
        case Op::mul: fmpq_mul(value.get(), qa, qb); break;
        case Op::div:
          if (fmpq_is_zero(qb)) throw Undecided();
          fmpq_div(value.get(), qa, qb);
          break;
        case Op::addmul: {
          Rational sr;
          fmpq_set(value.get(), r.exact_value(sr));
          fmpq_addmul(value.get(), qa, qb);
          break;
        }
      }
    }
    double input = 0;
    switch (op) {
      case Op::add: input = a.input + b.input; arb_add(r.get(), a.get(), b.get(), precision); break;
      case Op::sub: input = a.input + b.input; arb_sub(r.get(), a.get(), b.get(), precision); break;
      case Op::mul: input = product_input(a, b); arb_mul(r.get(), a.get(), b.get(), precision); break;
      case Op::div: {
        const double q = std::fabs(a.mid / b.mid);
        const double room = std::fabs(b.mid) - b.input;
        input = room > 0 ? (a.input + q * b.input) / room * (1 + 0x1p-50) : HUGE_VAL;
        arb_div(r.get(), a.get(), b.get(), precision);
        break;
      }
      case Op::addmul: input = r.input + product_input(a, b); arb_addmul(r.get(), a.get(), b.get(), precision); break;
    }
    r.input = input;
    if (!known) {
      r.forget_exact();
    } else {
      if (arb_rel_accuracy_bits(r.get()) < 64) arb_set_fmpq(r.get(), value.get(), precision);
      r.set_exact(std::move(value));
    }
    r.refresh();
  }
};

}  // namespace morvaxin::engine

#endif
