// The checks of written factorizations.
#include "engine/check.hpp"
#include "engine/dense.hpp"

#include <flint/fmpz.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvaxin::engine {

namespace {

using DenseD = Dense<double>;

// to += from x q, with |.| of every product when absolute is set.
void add_product(DenseD &to, const DenseD &from, const DenseD &q, bool absolute) {
  if (from.c.empty() || q.c.empty()) return;
  cover(to, from.low + q.low, from.c.size() + q.c.size() - 1);
  double *out = to.c.data() + (from.low + q.low - to.low);
  for (std::size_t i = 0; i < from.c.size(); ++i)
    for (std::size_t j = 0; j < q.c.size(); ++j)
      out[i + j] += absolute ? std::fabs(from.c[i] * q.c[j]) : from.c[i] * q.c[j];
}

}  // namespace

Reference::Reference(Matrix<ExactArith> m) : exact(std::move(m)) {
  Rational rest;
  for (std::size_t e = 0; e < 4; ++e)
    for (const Rational &x : exact[e].c) {
      DoubleDouble d;
      d.hi = x.to_double();
      fmpq_sub(rest.get(), x.get(), Rational::of_double(d.hi).get());
      d.lo = rest.to_double();
      high[e].push_back(d.hi);
      low[e].push_back(d.lo);
      scale = std::max(scale, std::fabs(d.hi));
      // Each part is within an ulp of what it stands for.
      rounding = std::max(rounding, std::fabs(d.lo) * 0x1p-52 + std::fabs(d.hi) * 0x1p-104);
    }
}

namespace {

using DD = DoubleDouble;
__extension__ typedef __int128 int128;  // GCC and Clang
__extension__ typedef unsigned __int128 uint128;

// How the coefficients of a path are taken: as their nearest doubles; as
// the shortest decimals that read back to those doubles, which is how the
// reports write them; or as their midpoints to double-double precision.
enum class Taking { doubles, shortest, midpoints };

// How far a coefficient taken as its shortest decimal may be from the
// decimal's exact value, relative to the coefficient: the double-double
// arithmetic that forms the decimal's value is good to about 2^-102.
constexpr double SHORTEST_ROUNDING = 0x1p-96;

DD two_product(double a, double b) {
  const double p = a * b;
  return {p, std::fma(a, b, -p)};
}

DD normalised(double hi, double lo) {
  const double s = hi + lo;
  return {s, lo - (s - hi)};
}

// 10^k as an exact double-double, k <= 44: 2^k 5^k with 5^k below 2^103.
DD power_of_ten(int k) {
  static const std::array<DD, 45> powers = [] {
    std::array<DD, 45> t{};
    uint128 five = 1;
    for (int j = 0; j < 45; ++j) {
      const double hi = static_cast<double>(five);
      const double lo = static_cast<double>(static_cast<int128>(five) - static_cast<int128>(hi));
      t[static_cast<std::size_t>(j)] = {std::ldexp(hi, j), std::ldexp(lo, j)};
      five *= 5;
    }
    return t;
  }();
  return powers[static_cast<std::size_t>(k)];
}

// The shortest decimal that reads back to x (x finite, not zero), minus x:
// within SHORTEST_ROUNDING |x| of the exact difference, which is at most
// half an ulp of x.
double shortest_rest(double x) {
  char text[40];
  const auto r = std::to_chars(text, text + sizeof text, std::fabs(x), std::chars_format::scientific);
  // d.ddd...e[+-]xx: at most 17 digits.
  std::uint64_t n = 0;
  int digits = 0;
  const char *c = text;
  for (; c < r.ptr && *c != 'e'; ++c)
    if (*c != '.') {
      n = n * 10 + static_cast<std::uint64_t>(*c - '0');
      ++digits;
    }
  int written = 0;  // the exponent as written, after 'e' and its sign
  std::from_chars(c + 2, r.ptr, written);
  const int exponent = (c[1] == '-' ? -written : written) - (digits - 1);  // |x| rounds to n 10^exponent
  const double m = std::fabs(x);
  DD value;
  if (std::abs(exponent) <= 44 && m > 0x1p-1000 && m < 0x1p1000) {
    const double nh = static_cast<double>(n);
    const double nl = static_cast<double>(static_cast<std::int64_t>(n - static_cast<std::uint64_t>(nh)));
    const DD t = power_of_ten(std::abs(exponent));
    if (exponent >= 0) {
      const DD p = two_product(nh, t.hi);
      value = normalised(p.hi, p.lo + (nh * t.lo + nl * t.hi));
    } else {
      // n / t: the quotient of the high parts and one correction.
      const double q1 = nh / t.hi;
      const DD p = two_product(q1, t.hi);
      const double rest = (((nh - p.hi) - p.lo) + nl) - q1 * t.lo;
      value = normalised(q1, rest / t.hi);
    }
  } else {
    // Far from 1: exactly, in rationals.
    Rational v, ten, d;
    fmpq_set_ui(v.get(), n, 1);
    fmpz_set_ui(fmpq_numref(ten.get()), 10);
    fmpz_pow_ui(fmpq_numref(ten.get()), fmpq_numref(ten.get()), static_cast<ulong>(std::abs(exponent)));
    if (exponent >= 0)
      fmpq_mul(v.get(), v.get(), ten.get());
    else
      fmpq_div(v.get(), v.get(), ten.get());
    fmpq_sub(d.get(), v.get(), Rational::of_double(m).get());
    const double rest = d.to_double();
    return x < 0 ? -rest : rest;
  }
  const double rest = (value.hi - m) + value.lo;
  // The shortest decimal reads back to x, so it lies within half an ulp.
  if (!(std::fabs(rest) <= m * 0x1p-52)) throw std::logic_error("the shortest decimal of a double is not beside it");
  return x < 0 ? -rest : rest;
}

// A coefficient as a double-double, taken as `how` says; for the midpoints,
// the rest rounded to 64 bits and then to a double (within 2^-105 of the
// midpoint; at 64 bits the rest needs no heap limbs).
DD dd_of(const Ball &x, Taking how) {
  DD d{x.mid, 0};
  if (how == Taking::doubles || !std::isfinite(x.mid) || x.mid == 0) return d;
  if (how == Taking::shortest) {
    // Kept per thread by the double's bits: a node's children copy half of
    // its matrix, and the paths checked one after another share their steps.
    struct Kept {
      std::uint64_t bits = 0;
      double rest = 0;
    };
    thread_local std::array<Kept, 1024> kept{};
    const auto bits = std::bit_cast<std::uint64_t>(x.mid);
    Kept &k = kept[(bits ^ (bits >> 29)) * 0x9e3779b97f4a7c15u >> 54];
    if (k.bits != bits) k = {bits, shortest_rest(x.mid)};
    d.lo = k.rest;
  } else if (x.is_fast()) {
    d.lo = fast_rest(x.fast(), x.mid);
  } else if (!x.is_zero()) {
    arf_t rest;
    arf_init(rest);
    arf_set_d(rest, x.mid);
    arf_sub(rest, arb_midref(x.get()), rest, 64, ARF_RND_NEAR);
    d.lo = nearest_double(rest);
    arf_clear(rest);
  }
  return d;
}

// Dense polynomials in double-doubles, the high parts and the low parts
// apart (the product loops then run over whole vectors of each).
struct DenseDD {
  int low = 0;
  std::vector<double> hi, lo;
  std::size_t size() const { return hi.size(); }
  bool empty() const { return hi.empty(); }
};

// Makes room in `to` for the powers low..low + size - 1, as cover does.
void cover(DenseDD &to, int low, std::size_t size) {
  if (to.empty()) {
    to.low = low;
    to.hi.resize(size);
    to.lo.resize(size);
    return;
  }
  if (low < to.low) {
    const auto more = static_cast<std::size_t>(to.low - low);
    to.hi.insert(to.hi.begin(), more, 0.0);
    to.lo.insert(to.lo.begin(), more, 0.0);
    to.low = low;
  }
  const auto end = static_cast<std::size_t>(low - to.low) + size;
  if (to.size() < end) {
    to.hi.resize(end);
    to.lo.resize(end);
  }
}

void copy_into(DenseDD &to, const DenseDD &from) {
  to.low = from.low;
  to.hi.assign(from.hi.begin(), from.hi.end());
  to.lo.assign(from.lo.begin(), from.lo.end());
}

void copy_into(DenseD &to, const DenseD &from) {
  to.low = from.low;
  to.c.assign(from.c.begin(), from.c.end());
}

std::size_t size_of(const DenseDD &p) { return p.size(); }
std::size_t size_of(const DenseD &p) { return p.c.size(); }

// Sets `to` to p in double-doubles, keeping its storage.
void set_dd(DenseDD &to, const Laurent<CertifiedArith> &p, Taking how) {
  const std::size_t size = p.c.size();
  to.low = p.low;
  if (to.hi.size() != size) {
    to.hi.resize(size);
    to.lo.resize(size);
  }
  double *__restrict hi = to.hi.data();
  double *__restrict lo = to.lo.data();
  if (how == Taking::doubles) {
    for (std::size_t k = 0; k < size; ++k) hi[k] = p.c[k].mid, lo[k] = 0;
    return;
  }
  for (std::size_t k = 0; k < size; ++k) {
    const DD d = dd_of(p.c[k], how);
    hi[k] = d.hi;
    lo[k] = d.lo;
  }
}

// Sets `to` to the magnitudes of p's midpoints' nearest doubles, rounded up:
// the same whichever way the coefficients are taken, since every way takes
// those doubles as the high parts.
void set_magnitudes(DenseD &to, const Laurent<CertifiedArith> &p) {
  to.low = p.low;
  to.c.resize(p.c.size());
  for (std::size_t k = 0; k < p.c.size(); ++k) to.c[k] = std::fabs(p.c[k].mid) * (1 + 0x1p-52);
}

// The product of a path's coefficients, taken one of the ways above, in
// double-double arithmetic, measured against the matrix.
struct Chain {
  double bound = 0;    // rigorous bound on max |product - matrix| for these coefficient values
  double largest = 0;  // the largest coefficient of the product of magnitudes
  bool finite = true;
};

// One product to add: out[i + j] += x[i] y[j] for i < x_size, j < y_size,
// in double-doubles held as high and low parts apart.
struct Term {
  double *out_hi, *out_lo;
  const double *x_hi, *x_lo;
  std::size_t x_size;
  const double *y_hi, *y_lo;
  std::size_t y_size;
};

// Adds each term in turn in double-double arithmetic, each product and sum
// formed with error-free transformations (the product of the low parts left
// out): each multiply-add is rounded within 2^-104 of |x y| + |out|. Every
// operation is exact or correctly rounded in a fixed order, so the result
// is the same bit for bit however it is compiled (the file is compiled
// without contraction into fused multiply-adds), vectors or not.
[[gnu::always_inline]] inline void term_body(double *__restrict out_hi, double *__restrict out_lo,
                                              const double *__restrict x_hi, const double *__restrict x_lo,
                                              std::size_t x_size, const double *__restrict y_hi,
                                              const double *__restrict y_lo, std::size_t y_size) {
  for (std::size_t i = 0; i < x_size; ++i) {
    const double fh = x_hi[i], fl = x_lo[i];
    for (std::size_t j = 0; j < y_size; ++j) {
      const double gh = y_hi[j], gl = y_lo[j];
      const double p = fh * gh;
      const double pe = std::fma(fh, gh, -p) + (fh * gl + fl * gh);
      const double th = out_hi[i + j];
      const double s = th + p;
      const double bb = s - th;
      const double se = (th - (s - bb)) + (p - bb) + out_lo[i + j] + pe;
      const double h = s + se;
      out_hi[i + j] = h;
      out_lo[i + j] = se - (h - s);
    }
  }
}

[[gnu::always_inline]] inline void multiply_add_body(const Term *terms, std::size_t count) {
  for (std::size_t t = 0; t < count; ++t) {
    const Term &a = terms[t];
    term_body(a.out_hi, a.out_lo, a.x_hi, a.x_lo, a.x_size, a.y_hi, a.y_lo, a.y_size);
  }
}

// magnitude[i + j] += x_magnitude[i] y_magnitude[j] (1 + 2^-52)^2 in
// doubles, rounded up: the products of the factors' magnitudes, which bound
// every rounding and every perturbation of a coefficient (|y| itself may be
// small through cancellation).
void magnitude_add(double *__restrict magnitude, const double *__restrict x_magnitude, std::size_t x_size,
                   const double *__restrict y_magnitude, std::size_t y_size) {
  for (std::size_t i = 0; i < x_size; ++i) {
    const double mf = x_magnitude[i] * (1 + 0x1p-52);
    for (std::size_t j = 0; j < y_size; ++j) magnitude[i + j] += mf * y_magnitude[j] * (1 + 0x1p-52);
  }
}

using MultiplyAdd = void (*)(const Term *, std::size_t);

void multiply_add_plain(const Term *terms, std::size_t count) { multiply_add_body(terms, count); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same loop where the processor has fused multiply-adds: std::fma is
// then one instruction instead of a call into the C library (which keeps
// every value of the loop in memory across the call); its result is the
// same, correctly rounded either way.
[[gnu::target("fma")]] void multiply_add_fma(const Term *terms, std::size_t count) { multiply_add_body(terms, count); }

MultiplyAdd chosen_multiply_add() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") ? multiply_add_fma : multiply_add_plain;
}
#else
MultiplyAdd chosen_multiply_add() { return multiply_add_plain; }
#endif

// The kernel this processor runs best.
const MultiplyAdd multiply_add = chosen_multiply_add();

}  // namespace

void multiply_add_double_double(bool fused, DoubleDouble *out, double *magnitude, const DoubleDouble *x,
                                const double *x_magnitude, std::size_t x_size, const DoubleDouble *y,
                                const double *y_magnitude, std::size_t y_size) {
  std::vector<double> oh, ol, xh, xl, yh, yl;
  for (std::size_t k = 0; k + 1 < x_size + y_size; ++k) oh.push_back(out[k].hi), ol.push_back(out[k].lo);
  for (std::size_t k = 0; k < x_size; ++k) xh.push_back(x[k].hi), xl.push_back(x[k].lo);
  for (std::size_t k = 0; k < y_size; ++k) yh.push_back(y[k].hi), yl.push_back(y[k].lo);
  const Term term{oh.data(), ol.data(), xh.data(), xl.data(), x_size, yh.data(), yl.data(), y_size};
  (fused ? multiply_add : multiply_add_plain)(&term, 1);
  for (std::size_t k = 0; k < oh.size(); ++k) out[k] = {oh[k], ol[k]};
  magnitude_add(magnitude, x_magnitude, x_size, y_magnitude, y_size);
}

namespace {

// to += x * y, in double-doubles (multiply_add_body) or in magnitudes (magnitude_add).
void add_product(DenseDD &to, const DenseDD &x, const DenseDD &y) {
  if (x.empty() || y.empty()) return;
  cover(to, x.low + y.low, x.size() + y.size() - 1);
  const auto offset = static_cast<std::size_t>(x.low + y.low - to.low);
  const Term term{to.hi.data() + offset, to.lo.data() + offset, x.hi.data(), x.lo.data(), x.size(),
                  y.hi.data(),           y.lo.data(),           y.size()};
  multiply_add(&term, 1);
}

void add_product(DenseD &to, const DenseD &x, const DenseD &y) {
  if (x.c.empty() || y.c.empty()) return;
  cover(to, x.low + y.low, x.c.size() + y.c.size() - 1);
  magnitude_add(to.c.data() + (x.low + y.low - to.low), x.c.data(), x.c.size(), y.c.data(), y.c.size());
}

// The identity's entries.
const DenseDD &one(const DenseDD *) {
  static const DenseDD p{0, {1.0}, {0.0}};
  return p;
}
const DenseD &one(const DenseD *) {
  static const DenseD p{0, {1.0}};
  return p;
}

// One level of the product S_k = F_k x ... x F_1 of the steps from the root
// down to a node, shared by every factorization below the node: F_k's
// polynomial and the row of S_k that F_k changes; S_k's other row is
// S_(k-1)'s, held further up. Poly is DenseDD for the coefficients taken one
// way, DenseD for their magnitudes.
template <class Poly>
struct Level {
  std::uint64_t serial = 0;  // the node's
  Poly step;                 // F_k's polynomial (k >= 1)
  std::array<Poly, 2> row;
  std::array<const Poly *, 4> s{};  // S_k's entries, in this level or above
  std::size_t longest = 1;          // the longest sum of one coefficient so far
};

// A path's levels as this thread last formed them, told apart by the nodes'
// serial numbers, since the paths checked one after another share their
// upper levels. Each level keeps its place (the levels below point into it)
// and its storage.
template <class Poly>
struct Stack {
  std::vector<std::unique_ptr<Level<Poly>>> levels;  // those past depth are spent
  std::size_t depth = 0;
};

// The level of the path's last node, formed from the deepest level still
// valid down; take(step, polynomial) sets a step's coefficients.
template <class Poly, class Take>
const Level<Poly> &prefix_of(Stack<Poly> &stack, const Path<CertifiedArith> &path, const Take &take) {
  static const Poly none{};
  const Poly &identity = one(static_cast<const Poly *>(nullptr));
  std::size_t valid = 0;
  while (valid < stack.depth && valid < path.size() && stack.levels[valid]->serial == path[valid]->serial) ++valid;
  while (stack.levels.size() < path.size()) stack.levels.push_back(std::make_unique<Level<Poly>>());
  for (std::size_t k = valid; k < path.size(); ++k) {
    Level<Poly> &next = *stack.levels[k];
    next.serial = 0;  // no node's, until the level is whole
    if (k == 0) {
      next.s = {&identity, &none, &none, &identity};
      next.longest = 1;
    } else {
      const Level<Poly> &before = *stack.levels[k - 1];
      // F S: an update step adds q times row 1 to row 0, a predict step row 0 times q to row 1.
      take(next.step, path[k]->step);
      next.longest = std::max(before.longest, size_of(next.step) + 1);
      const std::size_t from = path[k]->kind == StepKind::update ? 1 : 0, to = 1 - from;
      for (std::size_t column = 0; column < 2; ++column) {
        Poly &r = next.row[column];
        copy_into(r, *before.s[2 * to + column]);
        add_product(r, next.step, *before.s[2 * from + column]);
        next.s[2 * to + column] = &r;
        next.s[2 * from + column] = before.s[2 * from + column];
      }
    }
    next.serial = path[k]->serial;
  }
  stack.depth = path.size();
  return *stack.levels[path.size() - 1];
}

// What the passes over one path share: the magnitudes, the product Q = P
// S_n's extent and the largest coefficient of |P| |S_n|, formed once.
struct Shared {
  std::uint64_t serial = 0;  // the path's last node's, once formed
  Stack<DenseD> stack;
  std::array<DenseD, 4> p;  // |P|
  std::array<DenseD, 4> q;  // |P| |S_n|
  std::size_t longest = 1;
  double largest = 0;
};

// max(start, x[0], ..., x[n - 1]), the values that are not a number left
// out (as std::max(largest, x) leaves them out one by one): two at a time
// where the processor has vectors of two doubles.
double largest_of(double start, const double *x, std::size_t n) {
  std::size_t k = 0;
  double largest = start;
#if defined(__SSE2__)
  if (n >= 2) {
    __m128d most = _mm_set1_pd(start);
    for (; k + 2 <= n; k += 2) most = _mm_max_pd(_mm_loadu_pd(x + k), most);  // `most` where x is not a number
    double lanes[2];
    _mm_storeu_pd(lanes, most);
    largest = std::max(lanes[0], lanes[1]);
  }
#endif
  for (; k < n; ++k) largest = std::max(largest, x[k]);
  return largest;
}

const Shared &shared_of(const Path<CertifiedArith> &path) {
  thread_local Shared shared;
  if (shared.serial == path.back()->serial && shared.stack.depth == path.size()) return shared;
  shared.serial = 0;
  const Level<DenseD> &prefix = prefix_of(shared.stack, path, set_magnitudes);
  std::size_t longest = prefix.longest;
  for (std::size_t e = 0; e < 4; ++e) {
    set_magnitudes(shared.p[e], path.back()->P[e]);
    longest = std::max(longest, shared.p[e].c.size() + 1);
  }
  // Q_ij = P_i0 S_0j + P_i1 S_1j: its storage covers the powers of both
  // products (of those not zero), zeros to start, the two added in turn.
  double largest = 0;
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 2; ++j) {
      DenseD &to = shared.q[2 * i + j];
      int low = 0, high = -1;
      bool any = false;
      for (std::size_t k = 0; k < 2; ++k) {
        const DenseD &x = shared.p[2 * i + k], &y = *prefix.s[2 * k + j];
        if (x.c.empty() || y.c.empty()) continue;
        const int l = x.low + y.low, h = l + static_cast<int>(x.c.size() + y.c.size()) - 2;
        low = any ? std::min(low, l) : l;
        high = any ? std::max(high, h) : h;
        any = true;
      }
      to.c.assign(any ? static_cast<std::size_t>(high - low + 1) : 0, 0.0);
      to.low = low;
      for (std::size_t k = 0; k < 2; ++k) {
        const DenseD &x = shared.p[2 * i + k], &y = *prefix.s[2 * k + j];
        if (x.c.empty() || y.c.empty()) continue;
        magnitude_add(to.c.data() + (x.low + y.low - low), x.c.data(), x.c.size(), y.c.data(), y.c.size());
      }
      largest = largest_of(largest, to.c.data(), to.c.size());
    }
  shared.longest = longest;
  shared.largest = largest;
  shared.serial = path.back()->serial;
  return shared;
}

// A path's coefficients in double-doubles as this thread last took them each way.
struct Taken {
  Stack<DenseDD> stack;
  std::array<DenseDD, 4> leaf;  // the remaining matrix
};

Taken &taken(Taking how) {
  thread_local Taken kept[3];
  return kept[static_cast<int>(how)];
}

// largest = max(largest, |(hi[k] - want_hi[k]) + (lo[k] - want_lo[k])|)
// over k < n (with `wanted` false, the wanted values zero), the values that
// are not a number left out of the maximum and setting `nan`. A maximum of
// the same values whatever the order, so two at a time where the processor
// has vectors of two doubles: every value is formed by the same operations.
template <bool wanted>
[[gnu::always_inline]] inline void largest_deviation(double &largest, bool &nan, const double *__restrict hi,
                                                     const double *__restrict lo, const double *__restrict want_hi,
                                                     const double *__restrict want_lo, std::size_t n) {
  std::size_t k = 0;
#if defined(__SSE2__)
  if (n >= 2) {
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d most = _mm_set1_pd(largest), odd = _mm_setzero_pd();
    for (; k + 2 <= n; k += 2) {
      __m128d d_hi = _mm_loadu_pd(hi + k), d_lo = _mm_loadu_pd(lo + k);
      if constexpr (wanted) {
        d_hi = _mm_sub_pd(d_hi, _mm_loadu_pd(want_hi + k));
        d_lo = _mm_sub_pd(d_lo, _mm_loadu_pd(want_lo + k));
      }
      const __m128d t = _mm_andnot_pd(sign, _mm_add_pd(d_hi, d_lo));
      odd = _mm_or_pd(odd, _mm_cmpunord_pd(t, t));
      most = _mm_max_pd(t, most);  // `most` where t is not a number
    }
    double lanes[2];
    _mm_storeu_pd(lanes, most);
    largest = std::max(lanes[0], lanes[1]);
    nan = nan || _mm_movemask_pd(odd) != 0;
  }
#endif
  for (; k < n; ++k) {
    const double t = wanted ? std::fabs((hi[k] - want_hi[k]) + (lo[k] - want_lo[k])) : std::fabs(hi[k] + lo[k]);
    nan = nan || t != t;
    largest = std::max(largest, t);
  }
}

// (1 + rounding)^f - 1 for the roundings the passes allow each of the f
// factors of a product, as expm1(f log1p(rounding)): formed once per f by
// the same calls into the C library, kept per thread.
struct Moved {
  bool set = false;
  double doubles = 0;               // a shortest decimal from its double: 2^-53
  double shortest = 0;              // a shortest decimal's value in double-doubles: SHORTEST_ROUNDING
  std::array<double, 32> digits{};  // d significant digits of a double-double: 10^(1-d) / 2 + 2^-101
};

const Moved &moved_by(std::size_t factors) {
  // log1p(rho) for each digit count, formed once by the same calls into
  // the C library (not folded by the compiler: its rounding could differ).
  static const std::array<double, 32> log1p_rho = [] {
    std::array<double, 32> t{};
    volatile double ten = 10.0;
    for (int digits = 17; digits <= 31; ++digits)
      t[static_cast<std::size_t>(digits)] = std::log1p(0.5 * std::pow(ten, 1 - digits) + 0x1p-101);
    return t;
  }();
  thread_local std::vector<Moved> kept;
  if (kept.size() <= factors) kept.resize(factors + 1);
  Moved &m = kept[factors];
  if (!m.set) {
    const double f = static_cast<double>(factors);
    m.doubles = std::expm1(f * std::log1p(0x1p-53));
    m.shortest = std::expm1(f * std::log1p(SHORTEST_ROUNDING));
    for (int digits = 17; digits <= 31; ++digits)
      m.digits[static_cast<std::size_t>(digits)] = std::expm1(f * log1p_rho[static_cast<std::size_t>(digits)]);
    m.set = true;
  }
  return m;
}

Chain multiply_path(const Path<CertifiedArith> &path, const Reference &ref, Taking how) {
  const std::size_t n = path.size() - 1;  // lifting steps
  const Shared &shared = shared_of(path);
  Taken &mine = taken(how);
  const Level<DenseDD> &prefix =
      prefix_of(mine.stack, path, [how](DenseDD &to, const Laurent<CertifiedArith> &p) { set_dd(to, p, how); });
  // Q = P S_n over the extent shared_of found, its entries' high parts and
  // then their low parts in one buffer each thread reuses, zeros to start.
  std::array<DenseDD, 4> &p = mine.leaf;
  for (std::size_t e = 0; e < 4; ++e) set_dd(p[e], path.back()->P[e], how);
  thread_local std::vector<double> buffer;
  std::array<std::size_t, 5> start{};
  for (std::size_t e = 0; e < 4; ++e) start[e + 1] = start[e] + shared.q[e].c.size();
  const std::size_t total = start[4];
  buffer.assign(2 * total, 0.0);
  std::array<double *, 4> q_hi, q_lo;
  for (std::size_t e = 0; e < 4; ++e) q_hi[e] = buffer.data() + start[e], q_lo[e] = buffer.data() + total + start[e];
  std::array<Term, 8> terms;
  std::size_t count = 0;
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 2; ++j)
      for (std::size_t k = 0; k < 2; ++k) {
        const DenseDD &x = p[2 * i + k], &y = *prefix.s[2 * k + j];
        if (x.empty() || y.empty()) continue;
        const auto offset = static_cast<std::size_t>(x.low + y.low - shared.q[2 * i + j].low);
        terms[count++] = {q_hi[2 * i + j] + offset, q_lo[2 * i + j] + offset, x.hi.data(), x.lo.data(), x.size(),
                          y.hi.data(),              y.lo.data(),              y.size()};
      }
  multiply_add(terms.data(), count);
  // The largest deviation from the matrix's coefficients: where the product
  // has no coefficient, the matrix's double alone. A coefficient of the
  // product that is not finite makes a deviation that is not a number (then
  // the pass fails) or infinite (then so is the bound).
  double deviation = 0;
  bool nan = false;
  for (std::size_t e = 0; e < 4; ++e) {
    const double *want_hi = ref.high[e].data(), *want_lo = ref.low[e].data();
    const double *got_hi = q_hi[e], *got_lo = q_lo[e];
    const long size = static_cast<long>(shared.q[e].c.size());
    const long want_size = static_cast<long>(ref.high[e].size());
    if (size == 0) {
      for (long k = 0; k < want_size; ++k) deviation = std::max(deviation, std::fabs(want_hi[k]));
      continue;
    }
    // want[k] stands for the power low + offset + k, got[k] for low + k (low: Q_e's lowest power).
    const long offset = want_size == 0 ? 0 : static_cast<long>(ref.exact[e].low) - shared.q[e].low;
    const long first = std::clamp(offset, 0L, size), last = std::clamp(offset + want_size, 0L, size);
    const auto at = [](long k) { return static_cast<std::size_t>(k); };
    if (first > 0) largest_deviation<false>(deviation, nan, got_hi, got_lo, nullptr, nullptr, at(first));
    largest_deviation<true>(deviation, nan, got_hi + first, got_lo + first, want_hi + (first - offset),
                            want_lo + (first - offset), at(last - first));
    if (last < size)
      largest_deviation<false>(deviation, nan, got_hi + last, got_lo + last, nullptr, nullptr, at(size - last));
    // The matrix's coefficients outside the product's extent.
    for (long k = 0; k < std::min(-offset, want_size); ++k) deviation = std::max(deviation, std::fabs(want_hi[k]));
    for (long k = std::max(size - offset, 0L); k < want_size; ++k)
      deviation = std::max(deviation, std::fabs(want_hi[k]));
  }
  Chain c;
  c.largest = shared.largest;
  c.finite = !nan;
  // n products into S and one into Q, each multiply-add rounded within
  // 2^-104 of the magnitudes it combines, L of them a coefficient: within
  // 2 (n + 2) L 2^-104 of |P| |S_n|, the magnitudes themselves rounded up.
  const double L = static_cast<double>(shared.longest), steps = static_cast<double>(n + 2);
  const double rounding = 2 * steps * L * 0x1p-104 * c.largest * (1 + 2 * steps * L * 0x1p-53);
  c.bound = deviation * (1 + 0x1p-50) + rounding + ref.rounding + 0x1p-1000;
  // The shortest decimals are held within SHORTEST_ROUNDING of each
  // coefficient: the product of n + 1 factors moves by at most
  // ((1 + rounding)^(n + 1) - 1) times the product of magnitudes.
  if (how == Taking::shortest) c.bound += moved_by(path.size()).shortest * c.largest * (1 + 0x1p-40);
  c.finite = c.finite && std::isfinite(c.bound);
  return c;
}

// Every coefficient of a path in the order a report writes them, its
// midpoint's double-double rounded to `digits` significant digits; the
// double-doubles are those multiply_path(path, .., true) took just before.
std::vector<Decimal> decimals_of(const Path<CertifiedArith> &path, int digits) {
  const Taken &mids = taken(Taking::midpoints);
  std::size_t count = 0;
  for (const auto &p : mids.leaf) count += p.size();
  for (std::size_t k = path.size() - 1; k >= 1; --k) count += mids.stack.levels[k]->step.size();
  std::vector<Decimal> out;
  out.reserve(count);
  const auto add = [&](const DenseDD &p) {
    for (std::size_t k = 0; k < p.size(); ++k) out.push_back(decimal_of(DD{p.hi[k], p.lo[k]}, digits));
  };
  for (const auto &p : mids.leaf) add(p);
  for (std::size_t k = path.size() - 1; k >= 1; --k) add(mids.stack.levels[k]->step);
  return out;
}

}  // namespace

Written check_certified(const Path<CertifiedArith> &path, const Reference &ref, bool forms) {
  const double tolerance = WRITTEN_TOLERANCE * ref.scale;
  // The nearest doubles, written as the shortest decimals that read back to
  // them. Those decimals lie within 2^-53 of the doubles, which moves the
  // product of n + 1 factors by at most ((1 + 2^-53)^(n + 1) - 1) times the
  // product of magnitudes: where that leaves the doubles within the
  // tolerance, the digits are too, for a reader who takes them as the
  // decimals they are and for one who parses each into its double. Where it
  // does not, the decimals themselves are multiplied out. The bound stated
  // holds for either reader.
  const Chain doubles = multiply_path(path, ref, Taking::doubles);
  if (doubles.finite && doubles.bound <= tolerance) {
    const double apart = moved_by(path.size()).doubles * doubles.largest * (1 + 0x1p-40);
    if (doubles.bound + apart <= tolerance) return Written{.bound = (doubles.bound + apart) / ref.scale};
    const Chain shortest = multiply_path(path, ref, Taking::shortest);
    if (shortest.finite && shortest.bound <= tolerance)
      return Written{.bound = std::max(shortest.bound, doubles.bound) / ref.scale};
  }
  // The midpoints to double-double precision: written with d significant
  // digits, every coefficient moves by at most rho = 10^(1-d) / 2 of itself
  // (and by 2^-101 more for the double-double and its decimal rounding),
  // which moves the product of n + 1 factors by at most
  // ((1 + rho)^(n + 1) - 1) times the product of magnitudes.
  const Chain mids = multiply_path(path, ref, Taking::midpoints);
  if (mids.finite && mids.bound < tolerance) {
    const Moved &moved = moved_by(path.size());
    for (int digits = 17; digits <= 31; ++digits) {
      const double by = moved.digits[static_cast<std::size_t>(digits)] * mids.largest * (1 + 0x1p-40);
      if (mids.bound + by <= tolerance)
        return Written{.bound = (mids.bound + by) / ref.scale,
                       .digits = digits,
                       .decimals = forms ? decimals_of(path, digits) : std::vector<Decimal>{}};
    }
  }
  return check_in_balls(path, ref, forms);
}

double legacy_deviation(const Path<LegacyArith> &path, const Matrix<LegacyArith> &m) {
  std::array<DenseD, 4> q;
  for (std::size_t e = 0; e < 4; ++e) q[e] = {path.back()->P[e].low, path.back()->P[e].c};
  for (std::size_t k = path.size() - 1; k >= 1; --k) {
    const DenseD step{path[k]->step.low, path[k]->step.c};
    const std::size_t from = path[k]->kind == StepKind::update ? 0 : 1, to = 1 - from;
    for (std::size_t row = 0; row < 2; ++row) add_product(q[2 * row + to], q[2 * row + from], step, false);
  }
  double scale = 0, worst = 0;
  for (std::size_t e = 0; e < 4; ++e) {
    for (double c : m[e].c) scale = std::max(scale, std::fabs(c));
    int low = m[e].is_zero() ? q[e].low : m[e].low;
    int high = m[e].is_zero() ? q[e].low - 1 : m[e].high();
    if (!q[e].c.empty()) {
      low = std::min(low, q[e].low);
      high = std::max(high, q[e].low + static_cast<int>(q[e].c.size()) - 1);
    }
    for (int power = low; power <= high; ++power) {
      const double want = m[e].covers(power) ? m[e].at(power) : 0.0;
      const long slot = static_cast<long>(power) - q[e].low;
      const double got =
          slot >= 0 && static_cast<std::size_t>(slot) < q[e].c.size() ? q[e].c[static_cast<std::size_t>(slot)] : 0.0;
      worst = std::max(worst, std::fabs(want - got));
    }
  }
  return scale > 0 ? worst / scale : worst;
}

}  // namespace morvaxin::engine
