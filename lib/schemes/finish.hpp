// A factorization finished to a lifting scheme in the arithmetic of its
// search: alternating predict and update steps in the order they act on a
// signal, then a scaling diag(k1 z^low_delay, k2 z^high_delay).
//
// The path gives M = P F_n ... F_1. P is factored further as P = D T_k ... T_1
// by column operations (right multiplications by lifting steps), each of
// which divides by a monomial entry, which is exact; D is diagonal. A step
// that follows one of its own kind is merged into it and a zero step
// vanishes. A P without a monomial entry to pivot on is kept as it is and the
// scheme is incomplete.
#ifndef MORVAXIN_SCHEMES_FINISH_HPP
#define MORVAXIN_SCHEMES_FINISH_HPP

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/check.hpp"
#include "engine/laurent.hpp"
#include "morvaxin/lifting.hpp"
#include "engine/search.hpp"

namespace morvaxin::engine {

// A step of a scheme: an update e <- e + p(o) or a predict o <- o + p(e).
template <class A>
struct SchemeStepIn {
  StepKind kind;
  Laurent<A> poly;
};

template <class A>
struct SchemeIn {
  std::vector<SchemeStepIn<A>> steps;  // steps[0] acts first
  bool complete = false;
  typename A::Number k1 = A::zero(), k2 = A::zero();
  int low_delay = 0, high_delay = 0;
  Matrix<A> remaining;  // incomplete: M = remaining x S_m ... S_1
  Written written;      // its check: how its coefficients are written
};

namespace scheme_detail {

template <class A>
bool is_monomial(const Laurent<A> &p) {
  return p.c.size() == 1;
}

// p / m for a monomial m.
template <class A>
Laurent<A> over(const A &ar, const Laurent<A> &p, const Laurent<A> &m) {
  typename A::Number inverse = A::zero();
  ar.div(inverse, A::one(), m.c[0]);
  return mul_term(ar, p, inverse, -m.low);
}

// What finishes a remaining matrix: the steps T_1, ..., T_k in the order they
// act and the diagonal of D, two monomials.
template <class A>
struct Finish {
  std::vector<SchemeStepIn<A>> steps;
  Laurent<A> low, high;
};

// P = [[a, b], [c, d]] with det = ad - bc, pivoting on a monomial a:
// col1 -= (b/a) col0 leaves (1,1) = det/a, then col0 -= (c/(det/a)) col1.
template <class A>
Finish<A> on_a(const A &ar, const Matrix<A> &p, const Laurent<A> &det) {
  Laurent<A> high = over(ar, det, p[0]);
  Finish<A> f{{{StepKind::update, over(ar, p[1], p[0])}, {StepKind::predict, over(ar, p[2], high)}}, p[0], high};
  return f;
}

// Pivoting on a monomial d: col0 -= (c/d) col1, then col1 -= (b/(det/d)) col0.
template <class A>
Finish<A> on_d(const A &ar, const Matrix<A> &p, const Laurent<A> &det) {
  Laurent<A> low = over(ar, det, p[3]);
  Finish<A> f{{{StepKind::predict, over(ar, p[2], p[3])}, {StepKind::update, over(ar, p[1], low)}}, low, p[3]};
  return f;
}

// Pivoting on a monomial b: col0 += (u - a/b) col1 makes (0,0) = u b, a
// monomial, and on_a finishes. For an anti-diagonal P these are the three
// shears that write the swap.
template <class A>
Finish<A> on_b(const A &ar, const Matrix<A> &p, const Laurent<A> &det, long u) {
  const Laurent<A> unit = monomial(ar, typename A::Number(A::one()), 0);
  Laurent<A> t = over(ar, p[0], p[1]);  // a/b - u: the first step undoes col0 += (u - a/b) col1
  t = u > 0 ? sub(ar, t, unit) : add(ar, t, unit);
  Matrix<A> q = p;
  q[0] = u > 0 ? p[1] : sub(ar, Laurent<A>{}, p[1]);
  q[2] = sub(ar, p[2], mul(ar, t, p[3]));
  Finish<A> rest = on_a(ar, q, det);
  rest.steps.insert(rest.steps.begin(), {StepKind::predict, std::move(t)});
  return rest;
}

// Pivoting on a monomial c: col1 += (u - d/c) col0 makes (1,1) = u c, and
// on_d finishes.
template <class A>
Finish<A> on_c(const A &ar, const Matrix<A> &p, const Laurent<A> &det, long u) {
  const Laurent<A> unit = monomial(ar, typename A::Number(A::one()), 0);
  Laurent<A> t = over(ar, p[3], p[2]);  // d/c - u
  t = u > 0 ? sub(ar, t, unit) : add(ar, t, unit);
  Matrix<A> q = p;
  q[3] = u > 0 ? p[2] : sub(ar, Laurent<A>{}, p[2]);
  q[1] = sub(ar, p[1], mul(ar, t, p[0]));
  Finish<A> rest = on_d(ar, q, det);
  rest.steps.insert(rest.steps.begin(), {StepKind::update, std::move(t)});
  return rest;
}

// Appends more to steps, merging a step into a last one of its kind and
// dropping zero steps; returns the fewest steps the list held on the way.
template <class A>
std::size_t append_merging(const A &ar, std::vector<SchemeStepIn<A>> &steps, std::vector<SchemeStepIn<A>> more) {
  std::size_t fewest = steps.size();
  for (SchemeStepIn<A> &s : more) {
    if (s.poly.is_zero()) continue;
    if (!steps.empty() && steps.back().kind == s.kind) {
      steps.back().poly = add(ar, steps.back().poly, s.poly);
      if (steps.back().poly.is_zero()) steps.pop_back();
      fewest = std::min(fewest, steps.size());
    } else {
      steps.push_back(std::move(s));
    }
  }
  return fewest;
}

template <class A>
double largest_magnitude(const std::vector<SchemeStepIn<A>> &steps) {
  double m = 0;
  for (const auto &s : steps)
    for (const auto &x : s.poly.c) m = std::max(m, std::fabs(A::approx(x)));
  return m;
}

template <class A>
int tap_count(const std::vector<SchemeStepIn<A>> &steps) {
  int n = 0;
  for (const auto &s : steps)
    for (const auto &x : s.poly.c) n += A::is_exact_zero(x) ? 0 : 1;
  return n;
}

}  // namespace scheme_detail

// The scheme of a path's factorization. det is the determinant of the
// polyphase matrix, which every P of the search shares. Pivots on a diagonal
// entry take two steps, on an off-diagonal one three, tried only when no
// diagonal entry is a monomial; among those that apply, the one giving the
// fewest steps is taken (then the fewest taps, the smaller delays, the
// smaller largest coefficient). A pivot whose first step would cancel the
// path's last one is not, so that finishing changes at most the path's last
// step (the pruning of a search relies on it).
template <class A>
SchemeIn<A> finish(const A &ar, const Path<A> &path, const Laurent<A> &det) {
  using namespace scheme_detail;
  SchemeIn<A> s;
  for (std::size_t k = 1; k < path.size(); ++k) s.steps.push_back({path[k]->kind, path[k]->step});
  const Matrix<A> &p = path.back()->P;
  s.remaining = p;
  if (det.degree() != 0) return s;
  const std::size_t n = s.steps.size();
  std::vector<std::function<Finish<A>()>> candidates;
  if (is_monomial(p[0])) candidates.push_back([&] { return on_a(ar, p, det); });
  if (is_monomial(p[3])) candidates.push_back([&] { return on_d(ar, p, det); });
  // The three steps of an off-diagonal pivot only when no diagonal one applies.
  if (candidates.empty())
    for (const long u : {1L, -1L}) {
      if (is_monomial(p[1])) candidates.push_back([&, u] { return on_b(ar, p, det, u); });
      if (is_monomial(p[2])) candidates.push_back([&, u] { return on_c(ar, p, det, u); });
    }
  std::optional<std::vector<SchemeStepIn<A>>> best_steps;
  std::optional<Finish<A>> best;
  std::array<double, 4> best_score{};
  for (const auto &candidate : candidates) {
    try {
      Finish<A> f = candidate();
      if (!is_monomial(f.low) || !is_monomial(f.high)) continue;
      std::vector<SchemeStepIn<A>> steps = s.steps;
      if (append_merging(ar, steps, std::move(f.steps)) < n) continue;
      const std::array<double, 4> score{static_cast<double>(steps.size()), static_cast<double>(tap_count(steps)),
                                        static_cast<double>(std::abs(f.low.low) + std::abs(f.high.low)),
                                        largest_magnitude(steps)};
      if (!best || score < best_score) {
        best_score = score;
        best_steps = std::move(steps);
        best = std::move(f);
      }
    } catch (const Undecided &) {
      // This pivot cannot be taken at the working precision; another may.
    }
  }
  if (!best) return s;
  s.steps = std::move(*best_steps);
  s.complete = true;
  s.k1 = best->low.c[0];
  s.low_delay = best->low.low;
  s.k2 = best->high.c[0];
  s.high_delay = best->high.low;
  s.remaining = Matrix<A>{};
  return s;
}

// The matrix D of a complete scheme, the remaining matrix of an incomplete one.
template <class A>
Matrix<A> last_matrix(const A &ar, const SchemeIn<A> &s) {
  if (!s.complete) return s.remaining;
  Matrix<A> d;
  d[0] = monomial(ar, s.k1, s.low_delay);
  d[3] = monomial(ar, s.k2, s.high_delay);
  return d;
}

// Calls check with the scheme written as a path: its steps from the first to
// act on, its last node's P the scheme's last matrix, so that the check
// multiplies out D S_m ... S_1.
template <class A, class Check>
Written check_scheme(const A &ar, const SchemeIn<A> &s, const Check &check) {
  std::vector<Node<A>> nodes(s.steps.size() + 1);
  for (std::size_t k = 0; k < s.steps.size(); ++k) {
    nodes[k + 1].kind = s.steps[k].kind;
    nodes[k + 1].step = s.steps[k].poly;
  }
  nodes.back().P = last_matrix(ar, s);
  Path<A> path;
  for (const Node<A> &n : nodes) path.push_back(&n);
  return check(static_cast<const Path<A> &>(path));
}

// A step is symmetric when its taps read the same from either end about the
// half-sample point between the samples it adds up and the one it changes:
// a predict step's polynomial has p_k = p_(-1-k) (p(z) = z^-1 p(1/z)), an
// update step's p_k = p_(1-k) (p(z) = z p(1/z)). Equality is decided in A;
// what A cannot decide is not symmetric.
template <class A>
bool symmetric_step(const A &ar, StepKind kind, const Laurent<A> &p) {
  const int ends = kind == StepKind::predict ? -1 : 1;
  if (p.is_zero() || p.low + p.high() != ends) return false;
  typename A::Number d = A::zero();
  try {
    for (std::size_t k = 0, j = p.c.size() - 1; k < j; ++k, --j) {
      ar.sub(d, p.c[k], p.c[j]);
      if (ar.decide(d) != Decision::zero) return false;
    }
  } catch (const Undecided &) {
    return false;
  }
  return true;
}

template <class A>
bool symmetric_scheme(const A &ar, const SchemeIn<A> &s) {
  for (const auto &step : s.steps)
    if (!symmetric_step(ar, step.kind, step.poly)) return false;
  return true;
}

// Equal in A: the same steps, scaling and delays (or remaining matrix); what
// A cannot decide counts as different.
template <class A>
bool same_scheme(const A &ar, const SchemeIn<A> &x, const SchemeIn<A> &y) {
  if (x.complete != y.complete || x.steps.size() != y.steps.size()) return false;
  try {
    for (std::size_t k = 0; k < x.steps.size(); ++k)
      if (x.steps[k].kind != y.steps[k].kind || !equal(ar, x.steps[k].poly, y.steps[k].poly)) return false;
    if (!x.complete) return equal(ar, x.remaining, y.remaining);
    if (x.low_delay != y.low_delay || x.high_delay != y.high_delay) return false;
    typename A::Number d = A::zero();
    ar.sub(d, x.k1, y.k1);
    if (ar.decide(d) != Decision::zero) return false;
    ar.sub(d, x.k2, y.k2);
    return ar.decide(d) == Decision::zero;
  } catch (const Undecided &) {
    return false;
  }
}

// A value that equal numbers share: the nearest double for exact and
// certified numbers (equal balls are far narrower than a double's spacing),
// the legacy doubles on a grid well above their tolerance's reach.
template <class A>
double hash_value(const typename A::Number &x) {
  if constexpr (A::legacy_rounding)
    return std::round(x * 1e6) + 0.0;
  else
    return A::approx(x) + 0.0;
}

template <class A>
std::size_t scheme_hash(const SchemeIn<A> &s) {
  std::size_t h = s.complete ? 0x9e3779b97f4a7c15u : 0;
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2); };
  const auto mix_poly = [&](const Laurent<A> &p) {
    mix(std::hash<int>{}(p.low));
    for (const auto &x : p.c) mix(std::hash<double>{}(hash_value<A>(x)));
  };
  for (const auto &step : s.steps) {
    mix(step.kind == StepKind::update ? 1 : 2);
    mix_poly(step.poly);
  }
  if (s.complete) {
    mix(std::hash<double>{}(hash_value<A>(s.k1)));
    mix(std::hash<double>{}(hash_value<A>(s.k2)));
    mix(std::hash<int>{}(s.low_delay));
    mix(std::hash<int>{}(s.high_delay));
  } else {
    for (const auto &e : s.remaining) mix_poly(e);
  }
  return h;
}

// A polynomial's coefficients as doubles: how a scheme's measures and the
// bounds of a search see them.
template <class A>
Taps doubles_of(const Laurent<A> &p) {
  Taps t{p.low, {}};
  for (const auto &x : p.c) t.taps.push_back(A::approx(x));
  return t;
}

// The scheme in doubles, for its measures.
template <class A>
LiftingScheme lifting_scheme_of(const SchemeIn<A> &s) {
  LiftingScheme out;
  for (const auto &step : s.steps) out.steps.push_back({step.kind, doubles_of(step.poly), {}});
  if (s.complete) {
    out.k1 = A::approx(s.k1);
    out.k2 = A::approx(s.k2);
    out.low_delay = s.low_delay;
    out.high_delay = s.high_delay;
  }
  return out;
}

}  // namespace morvaxin::engine

#endif
