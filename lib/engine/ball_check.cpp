// The check's last resort: the written coefficients multiplied out in balls.
#include <arb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/check.hpp"
#include "engine/dense.hpp"

namespace morvaxin::engine {

namespace {

using DenseB = Dense<Ball>;

// to += from x q in balls of `ar` (the fast layer where it holds them,
// which gives Arb's balls bit for bit); leaves the midpoints' doubles stale.
void add_product(DenseB &to, const DenseB &from, const DenseB &q, const CertifiedArith &ar) {
  if (from.c.empty() || q.c.empty()) return;
  cover(to, from.low + q.low, from.c.size() + q.c.size() - 1);
  const auto offset = static_cast<std::size_t>(from.low + q.low - to.low);
  for (std::size_t i = 0; i < from.c.size(); ++i)
    for (std::size_t j = 0; j < q.c.size(); ++j) ar.addmul(to.c[offset + i + j], from.c[i], q.c[j]);
}

// The arithmetic of the written coefficients' product at `precision` bits:
// Arb's balls, held in the fast layer where it can hold them.
CertifiedArith written_arith(long precision) {
  CertifiedArith ar;
  ar.precision = precision;
  ar.fast = certified_fast_layer.load(std::memory_order_relaxed) && ar.fast_allowed();
  return ar;
}

// Sets d to the coefficients of p as written with `digits` significant
// digits, read back exactly and held at ar's precision; each written form
// is appended to `decimals`.
void written(DenseB &d, const Laurent<CertifiedArith> &p, int digits, const CertifiedArith &ar,
             std::vector<Decimal> &decimals) {
  d.low = p.low;
  d.c.assign(p.c.size(), Ball());
  for (std::size_t k = 0; k < p.c.size(); ++k) {
    decimals.emplace_back();
    if (p.c[k].is_zero()) continue;
    decimals.back() = decimal_of(p.c[k], digits);
    Ball &b = d.c[k];
    decimals.back().to_ball(b, ar.precision);
    FastBall f;
    if (ar.fast && fast_from_arb(f, b.get(), ar.precision)) b.set_fast(f);
  }
}

// A step's coefficients as written, kept per thread by depth while the
// node, the digits and the precision stay the same: the paths checked one
// after another share their upper steps.
struct WrittenStep {
  std::uint64_t serial = 0;
  int digits = 0;
  long precision = 0;
  bool fast = false;
  std::vector<Decimal> decimals;
  DenseB balls;
  bool all_fast = false;  // every ball in the fast layer, and `held` those
  Dense<FastBall> held;
};

// d as FastBalls, where every ball of d is one; false otherwise.
bool held_fast(Dense<FastBall> &to, const DenseB &d) {
  to.low = d.low;
  to.c.resize(d.c.size());
  for (std::size_t k = 0; k < d.c.size(); ++k) {
    if (!d.c[k].is_fast()) {
      if (!d.c[k].is_zero()) return false;
      to.c[k] = FastBall{};
    } else {
      to.c[k] = d.c[k].fast();
    }
  }
  return true;
}

// to += from x q in the fast layer alone; false where it refuses an
// operation (to is then spent).
bool add_product(Dense<FastBall> &to, const Dense<FastBall> &from, const Dense<FastBall> &q, long precision) {
  if (from.c.empty() || q.c.empty()) return true;
  cover(to, from.low + q.low, from.c.size() + q.c.size() - 1);
  FastBall *out = to.c.data() + (from.low + q.low - to.low);
  for (std::size_t i = 0; i < from.c.size(); ++i)
    for (std::size_t j = 0; j < q.c.size(); ++j)
      if (!fast_addmul(out[i + j], from.c[i], q.c[j], precision)) return false;
  return true;
}

const WrittenStep &written_step(const Path<CertifiedArith> &path, std::size_t k, int digits,
                                const CertifiedArith &ar) {
  thread_local std::vector<WrittenStep> kept;
  if (kept.size() <= k) kept.resize(k + 1);
  WrittenStep &w = kept[k];
  if (w.serial == path[k]->serial && w.digits == digits && w.precision == ar.precision && w.fast == ar.fast)
    return w;
  w.serial = 0;  // no node's, until whole
  w.decimals.clear();
  written(w.balls, path[k]->step, digits, ar, w.decimals);
  w.all_fast = ar.fast && held_fast(w.held, w.balls);
  w.digits = digits;
  w.precision = ar.precision;
  w.fast = ar.fast;
  w.serial = path[k]->serial;
  return w;
}

// The matrix's coefficients as Arb's balls at `precision` bits (each
// covered power's rational rounded as arb_set_fmpq rounds it), kept per
// thread for the reference last asked for.
const std::array<std::vector<Ball>, 4> &wanted(const Reference &ref, long precision) {
  struct Kept {
    std::uint64_t reference = 0;
    long precision = 0;
    std::array<std::vector<Ball>, 4> balls;
  };
  thread_local std::vector<Kept> kept;
  if (!kept.empty() && kept.front().reference != ref.serial) kept.clear();
  for (const Kept &k : kept)
    if (k.precision == precision) return k.balls;
  Kept &k = kept.emplace_back();
  k.reference = ref.serial;
  k.precision = precision;
  for (std::size_t e = 0; e < 4; ++e) {
    k.balls[e].resize(ref.exact[e].c.size());
    for (std::size_t i = 0; i < ref.exact[e].c.size(); ++i)
      arb_set_fmpq(k.balls[e][i].get(), ref.exact[e].c[i].get(), precision);
  }
  return k.balls;
}

// The largest bound on |q - m| over every coefficient, relative to scale;
// want holds m's coefficients as wanted() gives them.
void copy_to(arb_struct *out, const Ball &x) { x.copy_to(out); }
void copy_to(arb_struct *out, const FastBall &x) { fast_to_arb(out, x); }

template <class Number>
double ball_deviation(const std::array<Dense<Number>, 4> &q, const Matrix<ExactArith> &m,
                      const std::array<std::vector<Ball>, 4> &want, long precision) {
  mag_t worst, one;
  mag_init(worst);
  mag_init(one);
  Ball diff, zero;
  for (std::size_t e = 0; e < 4; ++e) {
    int low = q[e].low, high = q[e].low + static_cast<int>(q[e].c.size()) - 1;
    if (q[e].c.empty()) low = m[e].low, high = m[e].high();
    if (!m[e].is_zero()) low = std::min(low, m[e].low), high = std::max(high, m[e].high());
    for (int power = low; power <= high; ++power) {
      const arb_struct *w =
          m[e].covers(power) ? want[e][static_cast<std::size_t>(power - m[e].low)].get() : zero.get();
      const long slot = static_cast<long>(power) - q[e].low;
      if (slot >= 0 && static_cast<std::size_t>(slot) < q[e].c.size())
        copy_to(diff.get(), q[e].c[static_cast<std::size_t>(slot)]);
      else
        arb_zero(diff.get());
      arb_sub(diff.get(), diff.get(), w, precision);
      arb_get_mag(one, diff.get());
      mag_max(worst, worst, one);
    }
  }
  const double d = mag_get_d(worst);
  mag_clear(worst);
  mag_clear(one);
  return d;
}

}  // namespace

Written check_in_balls(const Path<CertifiedArith> &path, const Reference &ref, bool forms) {
  long most_bits = 128;
  for (const auto *node : path)
    for (const auto *p : {&node->step, &node->P[0], &node->P[1], &node->P[2], &node->P[3]})
      for (const Ball &x : p->c) most_bits = std::max<long>(most_bits, x.bits());
  const int full = static_cast<int>(std::ceil(static_cast<double>(most_bits) * 0.30103)) + 2;
  for (const int digits : {40, full}) {
    if (digits > full) continue;
    const long precision = std::max<long>(128, (static_cast<long>(digits * 3.33) + 64 + 63) / 64 * 64);
    const CertifiedArith ar = written_arith(precision);
    std::array<DenseB, 4> q;
    std::vector<Decimal> decimals;
    for (std::size_t e = 0; e < 4; ++e) written(q[e], path.back()->P[e], digits, ar, decimals);
    std::vector<const WrittenStep *> steps(path.size(), nullptr);
    for (std::size_t k = path.size() - 1; k >= 1; --k) {
      steps[k] = &written_step(path, k, digits, ar);
      if (forms) decimals.insert(decimals.end(), steps[k]->decimals.begin(), steps[k]->decimals.end());
    }
    // The product in FastBalls alone while the fast layer holds every
    // operation (Arb's balls bit for bit); where it refuses one, again in
    // balls that leave the fast layer where they must.
    double bound = 0;
    bool done = false;
    if (ar.fast && check_in_fast_balls.load(std::memory_order_relaxed)) {
      thread_local std::array<Dense<FastBall>, 4> held;
      done = true;
      for (std::size_t e = 0; e < 4 && done; ++e) done = held_fast(held[e], q[e]);
      for (std::size_t k = path.size() - 1; k >= 1 && done; --k) {
        const std::size_t from = path[k]->kind == StepKind::update ? 0 : 1, to = 1 - from;
        done = steps[k]->all_fast;
        for (std::size_t row = 0; row < 2 && done; ++row)
          done = add_product(held[2 * row + to], held[2 * row + from], steps[k]->held, precision);
      }
      if (done) bound = ball_deviation(held, ref.exact, wanted(ref, precision), precision);
    }
    if (!done) {
      for (std::size_t k = path.size() - 1; k >= 1; --k) {
        const std::size_t from = path[k]->kind == StepKind::update ? 0 : 1, to = 1 - from;
        for (std::size_t row = 0; row < 2; ++row)
          add_product(q[2 * row + to], q[2 * row + from], steps[k]->balls, ar);
      }
      bound = ball_deviation(q, ref.exact, wanted(ref, precision), precision);
    }
    if (std::isfinite(bound) && bound <= WRITTEN_TOLERANCE * ref.scale)
      return Written{.bound = bound / ref.scale,
                     .digits = digits,
                     .decimals = forms ? std::move(decimals) : std::vector<Decimal>{}};
  }
  return Written{.ok = false};
}

}  // namespace morvaxin::engine
