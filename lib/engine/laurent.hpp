// Laurent polynomials and 2x2 polynomial matrices over an arithmetic A.
//
// Representation invariant (the normal form): c holds the coefficients of the
// powers low, low + 1, ..., low + c.size() - 1; the first and the last count
// as non-zero under A::decide and every coefficient between them that counts
// as zero is an exact zero. The zero polynomial has no coefficients.
#ifndef MORVAXIN_ENGINE_LAURENT_HPP
#define MORVAXIN_ENGINE_LAURENT_HPP

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "arith.hpp"
#include "recycled.hpp"

namespace morvaxin::engine {

// The coefficients' storage: balls, made and dropped by the search at every
// node, in blocks each thread recycles; other numbers on the heap.
template <class A>
using Coefficients = std::conditional_t<std::is_same_v<typename A::Number, Ball>,
                                        std::vector<Ball, Recycled<Ball>>, std::vector<typename A::Number>>;

template <class A>
struct Laurent {
  using Number = typename A::Number;
  int low = 0;
  Coefficients<A> c;

  bool is_zero() const noexcept { return c.empty(); }
  // The highest power minus the lowest; -1 for the zero polynomial.
  int degree() const noexcept { return static_cast<int>(c.size()) - 1; }
  int high() const noexcept { return low + degree(); }
  // True when it holds a coefficient for the power (possibly an exact zero).
  bool covers(int power) const noexcept { return !c.empty() && power >= low && power <= high(); }
  const Number &at(int power) const { return c[static_cast<std::size_t>(power - low)]; }
};

template <class A>
using Matrix = std::array<Laurent<A>, 4>;  // (0,0), (0,1), (1,0), (1,1)

// Brings p into normal form: coefficients that count as zero become exact
// zeros, and those at either end are removed.
template <class A>
void trim(const A &ar, Laurent<A> &p) {
  std::size_t first = p.c.size(), last = 0;
  for (std::size_t k = 0; k < p.c.size(); ++k) {
    if (ar.decide(p.c[k]) == Decision::zero) {
      if (!ar.is_exact_zero(p.c[k])) p.c[k] = ar.zero();
    } else {
      if (first == p.c.size()) first = k;
      last = k;
    }
  }
  if (first == p.c.size()) {
    p.c.clear();
    p.low = 0;
    return;
  }
  if (last + 1 < p.c.size()) p.c.erase(p.c.begin() + static_cast<std::ptrdiff_t>(last + 1), p.c.end());
  if (first > 0) {
    p.c.erase(p.c.begin(), p.c.begin() + static_cast<std::ptrdiff_t>(first));
    p.low += static_cast<int>(first);
  }
}

// a + b, or a - b when subtract is set, each power formed once from the
// operands that have it. When cancel is a power of a, the result's
// coefficient there is an exact zero instead of the computed difference (a
// division step cancels it by construction).
template <class A>
Laurent<A> combine(const A &ar, const Laurent<A> &a, const Laurent<A> &b, bool subtract, int cancel = INT_MIN) {
  if (b.is_zero()) {
    Laurent<A> r = a;
    if (cancel != INT_MIN && r.covers(cancel)) r.c[static_cast<std::size_t>(cancel - r.low)] = ar.zero();
    trim(ar, r);
    return r;
  }
  Laurent<A> r;
  const int low = a.is_zero() ? b.low : std::min(a.low, b.low);
  const int high = a.is_zero() ? b.high() : std::max(a.high(), b.high());
  r.low = low;
  r.c.reserve(static_cast<std::size_t>(high - low + 1));
  for (int power = low; power <= high; ++power) {
    const bool in_a = a.covers(power), in_b = b.covers(power);
    if (power == cancel) {
      r.c.push_back(ar.zero());
    } else if (in_a && in_b) {
      r.c.push_back(ar.zero());
      if (subtract)
        ar.sub(r.c.back(), a.at(power), b.at(power));
      else
        ar.add(r.c.back(), a.at(power), b.at(power));
    } else if (in_a) {
      r.c.push_back(a.at(power));
    } else if (in_b) {
      if (subtract) {
        r.c.push_back(ar.zero());
        ar.neg(r.c.back(), b.at(power));
      } else {
        r.c.push_back(b.at(power));
      }
    } else {
      r.c.push_back(ar.zero());
    }
  }
  trim(ar, r);
  return r;
}

template <class A>
Laurent<A> add(const A &ar, const Laurent<A> &a, const Laurent<A> &b) {
  return combine(ar, a, b, false);
}

template <class A>
Laurent<A> sub(const A &ar, const Laurent<A> &a, const Laurent<A> &b) {
  return combine(ar, a, b, true);
}

// a * b. Under the legacy rounding every single product and every running sum
// that counts as zero is dropped, in the order of the loops (a outer, b
// inner), and a dropped power starts afresh with its next product; otherwise
// the sums are formed whole and decided once.
template <class A>
Laurent<A> mul(const A &ar, const Laurent<A> &a, const Laurent<A> &b) {
  Laurent<A> r;
  if (a.is_zero() || b.is_zero()) return r;
  const std::size_t n = a.c.size() + b.c.size() - 1;
  r.low = a.low + b.low;
  if constexpr (A::legacy_rounding) {
    r.c.assign(n, 0.0);
    std::vector<char> present(n, 0);
    for (std::size_t i = 0; i < a.c.size(); ++i)
      for (std::size_t j = 0; j < b.c.size(); ++j) {
        const double p = a.c[i] * b.c[j];
        if (ar.decide(p) == Decision::zero) continue;
        double &s = r.c[i + j];
        if (present[i + j] == 0) {
          s = p;
          present[i + j] = 1;
        } else {
          s += p;
          if (ar.decide(s) == Decision::zero) present[i + j] = 0;
        }
      }
    for (std::size_t k = 0; k < n; ++k)
      if (present[k] == 0) r.c[k] = 0.0;
  } else {
    r.c.assign(n, ar.zero());
    for (std::size_t i = 0; i < a.c.size(); ++i) {
      if (ar.is_exact_zero(a.c[i])) continue;
      for (std::size_t j = 0; j < b.c.size(); ++j)
        if (!ar.is_exact_zero(b.c[j])) ar.addmul(r.c[i + j], a.c[i], b.c[j]);
    }
    for (auto &x : r.c) ar.settle(x);
  }
  trim(ar, r);
  return r;
}

// p * coeff z^power: a product with a one-term polynomial.
template <class A>
Laurent<A> mul_term(const A &ar, const Laurent<A> &p, const typename A::Number &coeff, int power) {
  Laurent<A> r;
  r.low = p.low + power;
  r.c.reserve(p.c.size());
  for (const auto &x : p.c) {
    r.c.push_back(ar.zero());
    if (!ar.is_exact_zero(x)) ar.mul(r.c.back(), x, coeff);
  }
  trim(ar, r);
  return r;
}

// The one-term polynomial coeff z^power (zero when coeff counts as zero).
template <class A>
Laurent<A> monomial(const A &ar, const typename A::Number &coeff, int power) {
  Laurent<A> r;
  r.low = power;
  r.c.push_back(coeff);
  trim(ar, r);
  return r;
}

// True when both have the same powers and every difference counts as zero.
// The powers are compared in order, each difference decided as A decides
// it; where A can tell from the operands alone that a difference is
// non-zero (surely_differ), it is not formed, and where they are the same
// ball it is made directly (sub_same).
template <class A>
bool equal(const A &ar, const Laurent<A> &a, const Laurent<A> &b) {
  if (a.c.size() != b.c.size()) return false;
  if (a.is_zero()) return true;
  if (a.low != b.low) return false;
  typename A::Number d = ar.zero();
  constexpr bool filtered = requires { ar.surely_differ(a.c[0], b.c[0]); };
  [[maybe_unused]] bool filter = false;
  if constexpr (filtered) filter = certified_difference_filter.load(std::memory_order_relaxed);
  for (std::size_t k = 0; k < a.c.size(); ++k) {
    if constexpr (filtered) {
      if (filter && ar.surely_differ(a.c[k], b.c[k])) return false;
      // Copies of one ball (the entries a row division leaves as they were):
      // their difference made without the subtraction.
      if (!(filter && ar.sub_same(d, a.c[k], b.c[k]))) ar.sub(d, a.c[k], b.c[k]);
    } else {
      ar.sub(d, a.c[k], b.c[k]);
    }
    if (ar.decide(d) != Decision::zero) return false;
  }
  return true;
}

template <class A>
bool equal(const A &ar, const Matrix<A> &a, const Matrix<A> &b) {
  for (std::size_t e = 0; e < 4; ++e)
    if (!equal(ar, a[e], b[e])) return false;
  return true;
}

// (0,0)(1,1) - (1,0)(0,1), the products in that operand order.
template <class A>
Laurent<A> determinant(const A &ar, const Matrix<A> &m) {
  return sub(ar, mul(ar, m[0], m[3]), mul(ar, m[2], m[1]));
}

// x * y.
template <class A>
Matrix<A> product(const A &ar, const Matrix<A> &x, const Matrix<A> &y) {
  Matrix<A> r;
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 2; ++j)
      r[2 * i + j] = add(ar, mul(ar, x[2 * i], y[j]), mul(ar, x[2 * i + 1], y[2 + j]));
  return r;
}

// A filter's polyphase components: even(z) and odd(z) with
// f(z) = even(z^2) + z^-1 odd(z^2).
template <class A>
std::array<Laurent<A>, 2> polyphase_split(const A &ar, const Laurent<A> &f) {
  std::array<Laurent<A>, 2> parts;
  for (int phase = 0; phase < 2; ++phase) {
    Laurent<A> &p = parts[static_cast<std::size_t>(phase)];
    if (f.is_zero()) continue;
    // The powers 2k of f give power k of even, the powers 2k - 1 power k of odd.
    int first = f.low;
    while (((first % 2) + 2) % 2 != phase) ++first;
    if (first > f.high()) continue;
    p.low = phase == 0 ? first / 2 : (first + 1) / 2;
    for (int power = first; power <= f.high(); power += 2) p.c.push_back(f.at(power));
    trim(ar, p);
  }
  return parts;
}

// The polyphase matrix [[h_e, h_o], [g_e, g_o]] of the pair.
template <class A>
Matrix<A> polyphase_matrix(const A &ar, const Laurent<A> &h, const Laurent<A> &g) {
  auto hp = polyphase_split(ar, h);
  auto gp = polyphase_split(ar, g);
  return {std::move(hp[0]), std::move(hp[1]), std::move(gp[0]), std::move(gp[1])};
}

}  // namespace morvaxin::engine

#endif
