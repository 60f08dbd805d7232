// The nearest exactly perfect-reconstruction pair to a typed one, certified
// in ball arithmetic, and the recognition of named pairs among typed ones.
//
// The unknowns are the pair's free parameters p: every non-zero typed tap is
// s p_j for one parameter j and a sign s (taps that the kept structure ties
// together share a parameter). The determinant of the polyphase matrix,
// det(w) = h_e(w) g_o(w) - h_o(w) g_e(w), has the coefficients
//
//     d_k = sum over n + m = 2k - 1 of (-1)^n h_n g_m,
//
// each a quadratic form in p with integer coefficients. The repaired pair is
// the solution of: minimise sum_j w_j (p_j - p0_j)^2 (w_j taps share p_j, p0
// the typed taps' projection onto the structure, so this is the squared
// change of the typed taps up to a constant) subject to d_k(p) = 0 for every
// k but the power kept. The forms that are exact linear combinations of
// others (a symmetric or orthogonal pair's determinant is palindromic) are
// dropped in exact integer arithmetic, so the remaining m equations imply
// them all.
//
// Gauss-Newton on the linearised constraints from p0,
//     p' = p0 - W^-1 J^T (J W^-1 J^T)^-1 (F(p) + J (p0 - p)),
// converges to the point where F = 0 and W (p - p0) lies in the row space of
// J, the conditions of the constrained minimum. Its limit p~ is then
// certified by the Krawczyk test on y -> F(p~ + B y), B = W^-1 J(p~)^T, over
// a box Y: when the Krawczyk image of Y lies inside Y, an exact zero lies in
// p~ + B Y, so within a computed bound r of p~.
#include "morvaxin/repair.hpp"

#include <arb.h>
#include <arb_mat.h>
#include <flint/fmpz_mat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>

#include "engine/format.hpp"
#include "engine/input.hpp"
#include "engine/large.hpp"
#include "engine/memory.hpp"
#include "engine/setup.hpp"
#include "morvaxin/catalogue.hpp"

namespace morvaxin {

using namespace engine;

namespace {

// Bits of the Newton iteration and of the certificate: some 150 digits, far
// beyond the 60 the repaired taps are held to.
constexpr long PRECISION = 512, MOST_PRECISION = 4 * PRECISION;
constexpr int HELD_DIGITS = 60;
constexpr int MAX_ITERATIONS = 200;
// Steps below 2^-SETTLED_BITS of the largest parameter are some 64 bits
// below the held digits' resolution (60 digits, 200 bits).
constexpr int SETTLED_BITS = 264;

// Owning Arb vectors and matrices.
class ArbVec {
 public:
  explicit ArbVec(std::size_t n) : n_(n), v_(_arb_vec_init(static_cast<slong>(n))) {}
  ArbVec(const ArbVec &o) : ArbVec(o.n_) { _arb_vec_set(v_, o.v_, static_cast<slong>(n_)); }
  ArbVec &operator=(const ArbVec &) = delete;
  ~ArbVec() { _arb_vec_clear(v_, static_cast<slong>(n_)); }
  arb_ptr operator[](std::size_t k) { return v_ + k; }
  arb_srcptr operator[](std::size_t k) const { return v_ + k; }
  std::size_t size() const { return n_; }

 private:
  std::size_t n_;
  arb_ptr v_;
};

class ArbMat {
 public:
  ArbMat(std::size_t r, std::size_t c) { arb_mat_init(m_, static_cast<slong>(r), static_cast<slong>(c)); }
  ArbMat(const ArbMat &) = delete;
  ArbMat &operator=(const ArbMat &) = delete;
  ~ArbMat() { arb_mat_clear(m_); }
  arb_ptr at(std::size_t i, std::size_t j) { return arb_mat_entry(m_, static_cast<slong>(i), static_cast<slong>(j)); }
  arb_mat_struct *get() { return m_; }

 private:
  arb_mat_t m_;
};

class Arb {
 public:
  Arb() { arb_init(v_); }
  Arb(const Arb &) = delete;
  Arb &operator=(const Arb &) = delete;
  ~Arb() { arb_clear(v_); }
  arb_ptr get() { return v_; }

 private:
  arb_t v_;
};

// An upper bound of |x|, as a double rounded up.
double upper_abs(arb_srcptr x) {
  arf_t u;
  arf_init(u);
  arb_get_abs_ubound_arf(u, x, 64);
  const double d = arf_get_d(u, ARF_RND_UP);
  arf_clear(u);
  return d;
}

// One typed tap: which filter, its power, its exact value.
struct Tap {
  bool in_g;
  int power;
  Rational value;
  double approx;
};

// Taps tied together by the structure: tap = sign * parameter, as a union of
// classes with signs.
class Ties {
 public:
  explicit Ties(std::size_t n) : parent_(n), sign_(n, 1) { std::iota(parent_.begin(), parent_.end(), 0); }
  // The root of a and the sign with a = sign * root.
  std::pair<std::size_t, int> find(std::size_t a) const {
    int s = 1;
    while (parent_[a] != a) {
      s *= sign_[a];
      a = parent_[a];
    }
    return {a, s};
  }
  // Ties a = sign * b; false (nothing changed) when that contradicts the ties
  // already made, which would force the taps to zero.
  bool tie(std::size_t a, std::size_t b, int sign) {
    const auto [ra, sa] = find(a);
    const auto [rb, sb] = find(b);
    if (ra == rb) return sa == sign * sb;
    parent_[ra] = rb;
    sign_[ra] = sa * sign * sb;  // a = sa ra, a = sign b = sign sb rb
    return true;
  }

 private:
  std::vector<std::size_t> parent_;
  std::vector<int> sign_;
};

// A relation tap a = sign * tap b that a structure asks for.
struct Relation {
  std::size_t a, b;
  int sign;
};

// The relations of a symmetric (sign +1) or antisymmetric (-1) filter, when
// the typed taps satisfy them within `slack`; nothing when they do not.
std::optional<std::vector<Relation>> symmetry(const std::vector<Tap> &taps, bool in_g, int sign, double slack) {
  std::map<int, std::size_t> at;
  for (std::size_t k = 0; k < taps.size(); ++k)
    if (taps[k].in_g == in_g) at[taps[k].power] = k;
  if (at.size() < 2) return std::nullopt;
  const long centre = static_cast<long>(at.begin()->first) + at.rbegin()->first;
  std::vector<Relation> out;
  for (const auto &[power, k] : at) {
    const auto mirror = at.find(static_cast<int>(centre - power));
    if (mirror == at.end()) return std::nullopt;
    if (2L * power == centre) {
      if (sign < 0) return std::nullopt;  // an antisymmetric filter's middle tap would be 0
      continue;
    }
    if (std::fabs(taps[k].approx - sign * taps[mirror->second].approx) > slack) return std::nullopt;
    if (2L * power < centre) out.push_back({k, mirror->second, sign});
  }
  return out;
}

// The relations g_n = sign (-1)^n h_(shift - n) of an orthogonal pair, when
// the typed taps satisfy them within `slack`.
std::optional<std::vector<Relation>> alternating_flip(const std::vector<Tap> &taps, double slack) {
  std::map<int, std::size_t> h, g;
  for (std::size_t k = 0; k < taps.size(); ++k) (taps[k].in_g ? g : h)[taps[k].power] = k;
  if (h.size() != g.size() || h.empty()) return std::nullopt;
  const long shift = static_cast<long>(g.begin()->first) + h.rbegin()->first;
  // The sign from the largest tap of h.
  std::size_t largest = h.begin()->second;
  for (const auto &[power, k] : h)
    if (std::fabs(taps[k].approx) > std::fabs(taps[largest].approx)) largest = k;
  const auto partner = g.find(static_cast<int>(shift - taps[largest].power));
  if (partner == g.end()) return std::nullopt;
  const int parity = (partner->first % 2 == 0) ? 1 : -1;
  const int sign = (taps[partner->second].approx * parity * taps[largest].approx >= 0) ? 1 : -1;
  std::vector<Relation> out;
  for (const auto &[power, k] : g) {
    const auto mirror = h.find(static_cast<int>(shift - power));
    if (mirror == h.end()) return std::nullopt;
    const int s = sign * (power % 2 == 0 ? 1 : -1);
    if (std::fabs(taps[k].approx - s * taps[mirror->second].approx) > slack) return std::nullopt;
    out.push_back({k, mirror->second, s});
  }
  return out;
}

// The typed pair's taps and the structure found in them, tied into
// parameters.
struct Model {
  std::vector<Tap> taps;        // the non-zero typed taps
  std::vector<std::size_t> of;  // the parameter of each tap
  std::vector<int> sign;        // tap = sign * parameter
  std::size_t parameters = 0;
  std::vector<double> weight;  // taps per parameter
  Structure structure;
};

Model model_of(const Pair &pair, double tolerance) {
  Model m;
  double largest = 0;
  for (const auto *filter : {&pair.h, &pair.g})
    for (const Term &t : *filter) {
      Rational v = exact_value(t.text);
      if (fmpq_is_zero(v.get())) continue;
      const double a = v.to_double();
      largest = std::max(largest, std::fabs(a));
      m.taps.push_back({filter == &pair.g, t.power, std::move(v), a});
    }
  const double slack = tolerance * largest;
  Ties ties(m.taps.size());
  const auto apply = [&](const std::optional<std::vector<Relation>> &relations) {
    if (!relations) return false;
    Ties trial = ties;
    for (const Relation &r : *relations)
      if (!trial.tie(r.a, r.b, r.sign)) return false;
    ties = trial;
    return true;
  };
  m.structure.orthogonal = apply(alternating_flip(m.taps, slack));
  for (const int s : {1, -1}) {
    if (m.structure.h_symmetry == 0 && apply(symmetry(m.taps, false, s, slack))) m.structure.h_symmetry = s;
    if (m.structure.g_symmetry == 0 && apply(symmetry(m.taps, true, s, slack))) m.structure.g_symmetry = s;
  }
  std::map<std::size_t, std::size_t> index;
  m.of.resize(m.taps.size());
  m.sign.resize(m.taps.size());
  for (std::size_t k = 0; k < m.taps.size(); ++k) {
    const auto [root, s] = ties.find(k);
    const auto [it, added] = index.emplace(root, index.size());
    m.of[k] = it->second;
    m.sign[k] = s;
  }
  m.parameters = index.size();
  m.weight.assign(m.parameters, 0);
  for (std::size_t k = 0; k < m.taps.size(); ++k) m.weight[m.of[k]] += 1;
  return m;
}

// One coefficient of the determinant as a quadratic form: sum c p_a p_b.
struct Form {
  int power;
  std::map<std::pair<std::size_t, std::size_t>, long> terms;  // (a <= b) -> c
};

std::vector<Form> determinant_forms(const Model &m) {
  std::map<int, Form> by_power;
  for (std::size_t i = 0; i < m.taps.size(); ++i) {
    if (m.taps[i].in_g) continue;
    for (std::size_t j = 0; j < m.taps.size(); ++j) {
      if (!m.taps[j].in_g) continue;
      const long sum = static_cast<long>(m.taps[i].power) + m.taps[j].power;
      if (sum % 2 == 0) continue;  // only n + m odd reaches the determinant
      const int k = static_cast<int>((sum + 1) / 2);
      const long c = (m.taps[i].power % 2 == 0 ? 1 : -1) * m.sign[i] * m.sign[j];
      std::size_t a = m.of[i], b = m.of[j];
      if (a > b) std::swap(a, b);
      Form &f = by_power[k];
      f.power = k;
      f.terms[{a, b}] += c;
    }
  }
  std::vector<Form> out;
  for (auto &[k, f] : by_power) {
    for (auto it = f.terms.begin(); it != f.terms.end();) it = it->second == 0 ? f.terms.erase(it) : std::next(it);
    out.push_back(std::move(f));
  }
  return out;
}

// The forms, among those of every power but `kept`, that are linearly
// independent over the rationals; every other one is a combination of them.
std::vector<Form> independent_forms(const std::vector<Form> &forms, int kept) {
  std::vector<const Form *> candidates;
  std::map<std::pair<std::size_t, std::size_t>, slong> column;
  for (const Form &f : forms) {
    if (f.power == kept || f.terms.empty()) continue;
    candidates.push_back(&f);
    for (const auto &[ab, c] : f.terms) column.emplace(ab, static_cast<slong>(column.size()));
  }
  std::vector<Form> out;
  if (candidates.empty()) return out;
  // Rows: monomials; columns: forms. The pivot columns of its echelon form
  // are a basis of the forms.
  fmpz_mat_t a, r;
  fmpz_t den;
  fmpz_mat_init(a, static_cast<slong>(column.size()), static_cast<slong>(candidates.size()));
  fmpz_mat_init(r, static_cast<slong>(column.size()), static_cast<slong>(candidates.size()));
  fmpz_init(den);
  for (std::size_t j = 0; j < candidates.size(); ++j)
    for (const auto &[ab, c] : candidates[j]->terms) fmpz_set_si(fmpz_mat_entry(a, column[ab], static_cast<slong>(j)), c);
  const slong rank = fmpz_mat_rref(r, den, a);
  slong col = 0;
  for (slong i = 0; i < rank; ++i) {
    while (col < fmpz_mat_ncols(r) && fmpz_is_zero(fmpz_mat_entry(r, i, col))) ++col;
    if (col < fmpz_mat_ncols(r)) out.push_back(*candidates[static_cast<std::size_t>(col)]);
  }
  fmpz_mat_clear(a);
  fmpz_mat_clear(r);
  fmpz_clear(den);
  return out;
}

// F(p) and J(p) of the forms, in balls.
void evaluate(const std::vector<Form> &forms, const ArbVec &p, ArbVec *value, ArbMat *jacobian, long prec) {
  Arb t;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (value != nullptr) arb_zero((*value)[i]);
    if (jacobian != nullptr)
      for (std::size_t j = 0; j < p.size(); ++j) arb_zero(jacobian->at(i, j));
    for (const auto &[ab, c] : forms[i].terms) {
      const auto [a, b] = ab;
      if (value != nullptr) {
        arb_mul(t.get(), p[a], p[b], prec);
        arb_addmul_si((*value)[i], t.get(), c, prec);
      }
      if (jacobian != nullptr) {
        arb_addmul_si(jacobian->at(i, a), p[b], c, prec);
        arb_addmul_si(jacobian->at(i, b), p[a], c, prec);
      }
    }
  }
}

// B = W^-1 J^T, midpoints.
void weighted_transpose(ArbMat &b, ArbMat &j, const Model &m, std::size_t rows, long prec) {
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t k = 0; k < m.parameters; ++k) {
      arb_get_mid_arb(b.at(k, i), j.at(i, k));
      arb_div_si(b.at(k, i), b.at(k, i), static_cast<slong>(m.weight[k]), prec);
      arb_get_mid_arb(b.at(k, i), b.at(k, i));
    }
}

// How Gauss-Newton ended.
enum class Newton { settled, singular, unsettled };

// The Gauss-Newton limit from p0: singular when the linearised conditions
// are not independent (the conditions are degenerate there: a pair whose
// determinant depends on one tap times many others is mended only by losing
// that tap), unsettled when the steps do not shrink to the working
// precision.
Newton gauss_newton(const std::vector<Form> &forms, const Model &m, const ArbVec &p0, ArbVec &p, long prec) {
  const std::size_t n = m.parameters, e = forms.size();
  _arb_vec_set(p[0], p0[0], static_cast<slong>(n));
  ArbVec f(e), rhs(e);
  ArbMat j(e, n), b(n, e), a(e, e), lambda(e, 1), r(e, 1), step(n, 1);
  double scale = 0, previous = HUGE_VAL;
  for (std::size_t k = 0; k < n; ++k) scale = std::max(scale, upper_abs(p0[k]));
  for (int iteration = 0; iteration < MAX_ITERATIONS; ++iteration) {
    evaluate(forms, p, &f, &j, prec);
    weighted_transpose(b, j, m, e, prec);
    arb_mat_mul(a.get(), j.get(), b.get(), prec);
    Arb t;
    for (std::size_t i = 0; i < e; ++i) {
      arb_set(r.at(i, 0), f[i]);
      for (std::size_t k = 0; k < n; ++k) {
        arb_sub(t.get(), p0[k], p[k], prec);
        arb_addmul(r.at(i, 0), j.at(i, k), t.get(), prec);
      }
    }
    for (std::size_t i = 0; i < e; ++i)
      for (std::size_t k = 0; k < e; ++k) arb_get_mid_arb(a.at(i, k), a.at(i, k));
    for (std::size_t i = 0; i < e; ++i) arb_get_mid_arb(r.at(i, 0), r.at(i, 0));
    if (arb_mat_solve(lambda.get(), a.get(), r.get(), prec) == 0) return Newton::singular;
    arb_mat_mul(step.get(), b.get(), lambda.get(), prec);
    double moved = 0;
    for (std::size_t k = 0; k < n; ++k) {
      arb_sub(t.get(), p0[k], step.at(k, 0), prec);
      arb_get_mid_arb(t.get(), t.get());
      Arb d;
      arb_sub(d.get(), t.get(), p[k], prec);
      moved = std::max(moved, upper_abs(d.get()));
      arb_swap(p[k], t.get());
    }
    check_memory();
    if (!std::isfinite(moved)) return Newton::unsettled;
    if (moved <= std::ldexp(scale, -static_cast<int>(prec) + 40)) return Newton::settled;
    // Ill-conditioned conditions (long filters) leave the steps at a floor of
    // the working precision's rounding instead: settled once they stop
    // shrinking there, far below the held digits (the certificate decides).
    if (moved >= previous / 2 && moved <= std::ldexp(scale, -SETTLED_BITS)) return Newton::settled;
    previous = moved;
  }
  return Newton::unsettled;
}

// The Krawczyk certificate around p: a bound r such that an exact zero of
// the forms lies within r of p in every parameter; nothing when the test
// fails.
std::optional<double> certified_distance(const std::vector<Form> &forms, const Model &m, const ArbVec &p, long prec) {
  const std::size_t n = m.parameters, e = forms.size();
  if (e == 0) return 0.0;
  ArbVec f(e);
  ArbMat j(e, n), b(n, e), g(e, e), c(e, e), delta(e, 1), fm(e, 1);
  evaluate(forms, p, &f, &j, prec);
  weighted_transpose(b, j, m, e, prec);
  for (std::size_t i = 0; i < e; ++i)
    for (std::size_t k = 0; k < n; ++k) arb_get_mid_arb(j.at(i, k), j.at(i, k));
  arb_mat_mul(g.get(), j.get(), b.get(), prec);
  for (std::size_t i = 0; i < e; ++i)
    for (std::size_t k = 0; k < e; ++k) arb_get_mid_arb(g.at(i, k), g.at(i, k));
  if (arb_mat_inv(c.get(), g.get(), prec) == 0) return std::nullopt;
  for (std::size_t i = 0; i < e; ++i)
    for (std::size_t k = 0; k < e; ++k) arb_get_mid_arb(c.at(i, k), c.at(i, k));
  for (std::size_t i = 0; i < e; ++i) arb_set(fm.at(i, 0), f[i]);
  arb_mat_mul(delta.get(), c.get(), fm.get(), prec);
  double reach = 0, scale = 0;
  for (std::size_t i = 0; i < e; ++i) reach = std::max(reach, upper_abs(delta.at(i, 0)));
  for (std::size_t k = 0; k < n; ++k) scale = std::max(scale, upper_abs(p[k]));
  double rho = 4 * reach + std::ldexp(1.0, -static_cast<int>(prec) + 8) * std::max(scale, 1.0);
  for (int attempt = 0; attempt < 8; ++attempt, rho *= 16) {
    ArbMat y(e, 1), py(n, 1), step(n, 1), jy(e, n), gy(e, e), cg(e, e), k(e, 1);
    for (std::size_t i = 0; i < e; ++i) {
      arb_zero(y.at(i, 0));
      mag_set_d(arb_radref(y.at(i, 0)), rho);
    }
    arb_mat_mul(step.get(), b.get(), y.get(), prec);
    ArbVec pv(n);
    for (std::size_t q = 0; q < n; ++q) arb_add(pv[q], p[q], step.at(q, 0), prec);
    evaluate(forms, pv, nullptr, &jy, prec);
    arb_mat_mul(gy.get(), jy.get(), b.get(), prec);
    arb_mat_mul(cg.get(), c.get(), gy.get(), prec);
    // I - C G'(Y)
    for (std::size_t i = 0; i < e; ++i)
      for (std::size_t q = 0; q < e; ++q) {
        arb_neg(cg.at(i, q), cg.at(i, q));
        if (i == q) arb_add_ui(cg.at(i, q), cg.at(i, q), 1, prec);
      }
    arb_mat_mul(k.get(), cg.get(), y.get(), prec);
    bool inside = true;
    for (std::size_t i = 0; i < e && inside; ++i) {
      arb_sub(k.at(i, 0), k.at(i, 0), delta.at(i, 0), prec);
      inside = upper_abs(k.at(i, 0)) < rho;
    }
    if (!inside) continue;
    double r = 0;
    for (std::size_t q = 0; q < n; ++q) r = std::max(r, upper_abs(step.at(q, 0)));
    return r;
  }
  return std::nullopt;
}

std::string shortest(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", v);
  return text;
}

}  // namespace

std::string structure_text(const Structure &s) {
  std::string t;
  const auto add = [&](const std::string &part) { t += (t.empty() ? "" : ", ") + part; };
  if (s.orthogonal) add("orthogonal");
  if (s.h_symmetry != 0) add(s.h_symmetry > 0 ? "h symmetric" : "h antisymmetric");
  if (s.g_symmetry != 0) add(s.g_symmetry > 0 ? "g symmetric" : "g antisymmetric");
  return t.empty() ? "none" : t;
}

Defect determinant_defect(const Pair &pair) {
  install_memory_guard();
  const ExactArith ar;
  const Laurent<ExactArith> det = determinant_of_long(ar, exact_matrix(pair));
  check_memory();
  Defect d;
  if (det.is_zero()) {
    d.zero = true;
    return d;
  }
  d.perfect = det.degree() == 0;
  d.power = det.low;
  if (d.perfect) return d;
  // The largest coefficient, by its double (exact ties are far below what matters).
  double largest = 0, other = 0;
  std::size_t at = 0;
  for (std::size_t k = 0; k < det.c.size(); ++k) {
    const double v = std::fabs(det.c[k].to_double());
    if (v > largest) {
      largest = v;
      at = k;
    }
  }
  for (std::size_t k = 0; k < det.c.size(); ++k)
    if (k != at) other = std::max(other, std::fabs(det.c[k].to_double()));
  d.power = det.low + static_cast<int>(at);
  d.defect = largest > 0 ? other / largest : HUGE_VAL;
  return d;
}

Pair repaired_pair(const Pair &typed, double tolerance) {
  install_memory_guard();
  const Defect d = determinant_defect(typed);
  const std::string defect_text = "the determinant of the polyphase matrix is off a single term by " +
                                  shortest(d.defect) + " of its largest coefficient";
  if (d.zero) throw RepairRefused("the determinant of the polyphase matrix is 0: no pair near it is perfect-reconstruction", HUGE_VAL);
  if (!(d.defect <= tolerance))
    throw RepairRefused(defect_text + ", more than the repair tolerance " + shortest(tolerance) + " (repair_tol)",
                        d.defect);
  const Model m = model_of(typed, tolerance);
  if (m.taps.size() > MAX_REPAIR_TAPS)
    throw RepairRefused(defect_text + "; a pair of " + std::to_string(m.taps.size()) + " taps is more than the " +
                            std::to_string(MAX_REPAIR_TAPS) +
                            " a repair takes: type the taps exactly, or declare their uncertainty (input_tol)",
                        d.defect);
  const std::vector<Form> forms = independent_forms(determinant_forms(m), d.power);
  const std::size_t n = m.parameters;
  // p0: the mean of the signed typed taps of each parameter.
  ArbVec p0(n), p(n);
  {
    Arb t;
    for (std::size_t k = 0; k < m.taps.size(); ++k) {
      arb_set_fmpq(t.get(), m.taps[k].value.get(), PRECISION);
      if (m.sign[k] < 0) arb_neg(t.get(), t.get());
      arb_add(p0[m.of[k]], p0[m.of[k]], t.get(), PRECISION);
    }
    for (std::size_t q = 0; q < n; ++q) {
      arb_div_si(p0[q], p0[q], static_cast<slong>(m.weight[q]), PRECISION);
      arb_get_mid_arb(p0[q], p0[q]);
    }
  }
  const std::string refused = defect_text + "; its repair ";
  // Long filters make ill-conditioned conditions, whose iteration settles
  // short of the held digits at the working precision: then again at twice
  // and four times the bits.
  std::optional<double> reach;
  for (long prec = PRECISION;; prec *= 2) {
    const Newton settled = gauss_newton(forms, m, p0, p, prec);
    if (settled == Newton::singular)
      throw RepairRefused(refused + "did not converge: the conditions for a single term are degenerate near these taps",
                          d.defect);
    if (settled == Newton::settled) reach = certified_distance(forms, m, p, prec);
    if (reach) break;
    if (prec >= MOST_PRECISION)
      throw RepairRefused(refused + (settled == Newton::settled ? "could not be certified"
                                                                 : "did not converge (at " + std::to_string(prec) +
                                                                       " bits)"),
                          d.defect);
  }

  // The held taps: each parameter rounded to 60 digits, and how far the
  // rounding went beyond half a unit of the 60th digit (never, but certified).
  std::vector<std::string> held(n);
  double beyond = 0;
  {
    Ball b;
    Arb back;
    Pair sixty_digits;  // the uncertainty of a 60-digit rounding alone
    sixty_digits.rounded = true;
    for (std::size_t q = 0; q < n; ++q) {
      arb_set(b.get(), p[q]);
      b.refresh();
      held[q] = decimal_of(b, HELD_DIGITS).text();
      const Rational exact = exact_value(held[q]);
      arb_set_fmpq(back.get(), exact.get(), PRECISION);
      arb_sub(back.get(), back.get(), p[q], PRECISION);
      beyond = std::max(beyond, upper_abs(back.get()) - uncertainty(held[q], sixty_digits, -1));
    }
  }
  auto record = std::make_shared<RepairRecord>();
  record->typed_h = typed.h;
  record->typed_g = typed.g;
  record->power = d.power;
  record->defect = d.defect;
  record->structure = m.structure;
  record->tolerance = tolerance;
  record->bound = (*reach + std::max(beyond, 0.0)) * (1 + 0x1p-40);

  Pair out{typed.h, typed.g, Origin::repaired, true};
  double largest_tap = 0, change = 0;
  {
    std::size_t k = 0;
    Rational diff;
    for (auto *filter : {&out.h, &out.g})
      for (Term &t : *filter) {
        if (k < m.taps.size() && m.taps[k].in_g == (filter == &out.g) && m.taps[k].power == t.power) {
          std::string text = held[m.of[k]];
          if (m.sign[k] < 0) text = text[0] == '-' ? text.substr(1) : (text == "0" ? text : "-" + text);
          const Rational v = exact_value(text);
          fmpq_sub(diff.get(), v.get(), m.taps[k].value.get());
          change = std::max(change, std::fabs(diff.to_double()));
          largest_tap = std::max(largest_tap, std::fabs(m.taps[k].approx));
          t.text = std::move(text);
          ++k;
        }
      }
  }
  record->largest_change = change;
  record->relative_change = largest_tap > 0 ? change / largest_tap : 0;
  if (!(record->relative_change <= tolerance))
    throw RepairRefused(refused + "changes a tap by " + shortest(record->relative_change) +
                            " of the largest tap, more than the repair tolerance " + shortest(tolerance) +
                            " (repair_tol)",
                        d.defect);
  record->h = out.h;
  record->g = out.g;
  out.repair = std::move(record);
  check_memory();
  return out;
}

std::optional<Recognition> recognise(const Pair &pair) {
  // Dense taps from the first non-zero to the last.
  const auto dense = [](const std::vector<Term> &terms, const auto &value) {
    std::vector<double> out;
    int first = 0;
    bool started = false;
    for (const Term &t : terms) {
      const double v = value(t.text);
      if (!started && v == 0) continue;
      if (!started) first = t.power;
      started = true;
      out.resize(static_cast<std::size_t>(t.power - first + 1), 0.0);
      out.back() = v;
    }
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
  };
  const auto read = [](const std::string &text) { return legacy_value(text); };
  const auto read_c = [](const char *text) { return legacy_value(text); };
  const std::vector<double> h = dense(pair.h, read), g = dense(pair.g, read);
  std::optional<Recognition> best;
  for (const CatalogueEntry &e : catalogue()) {
    std::vector<Term> eh, eg;
    for (std::size_t k = 0; k < e.h.size(); ++k) eh.push_back({e.h_first + static_cast<int>(k), e.h[k]});
    for (std::size_t k = 0; k < e.g.size(); ++k) eg.push_back({e.g_first + static_cast<int>(k), e.g[k]});
    const auto as_text = [&](const std::string &t) { return read_c(t.c_str()); };
    const std::vector<double> nh = dense(eh, as_text), ng = dense(eg, as_text);
    if (nh.size() != h.size() || ng.size() != g.size() || h.empty() || g.empty()) continue;
    double top_h = 0, top_g = 0, dot = 0, norm = 0, dot_h = 0;
    for (std::size_t k = 0; k < h.size(); ++k) {
      top_h = std::max(top_h, std::fabs(nh[k]));
      dot_h += h[k] * nh[k];
    }
    for (std::size_t k = 0; k < g.size(); ++k) {
      top_g = std::max(top_g, std::fabs(ng[k]));
      dot += g[k] * ng[k];
      norm += ng[k] * ng[k];
    }
    const double sign = dot_h < 0 ? -1 : 1, scale = norm > 0 ? dot / norm : 0;
    double worst = 0;
    for (std::size_t k = 0; k < h.size(); ++k) worst = std::max(worst, std::fabs(h[k] - sign * nh[k]) / top_h);
    for (std::size_t k = 0; k < g.size(); ++k)
      worst = std::max(worst, std::fabs(g[k] - scale * ng[k]) / (std::fabs(scale) * top_g));
    if (!(worst <= 1e-9)) continue;
    // Names of the same taps differ from the typed pair alike.
    if (best && std::fabs(worst - best->difference) <= 1e-15) {
      best->also.push_back(e.name);
    } else if (!best || worst < best->difference) {
      best = Recognition{e.name, {}, worst};
    }
  }
  return best;
}

std::string recognition_note(const Recognition &r) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2g", r.difference);
  std::string also;
  for (const std::string &n : r.also) also += (also.empty() ? ", also named " : " and ") + n;
  return "this is " + r.name + " (largest difference " + text + " of a tap" + also + "); the name " + r.name +
         " uses its 60-digit taps";
}

bool repair_applies(const Pair &pair, const Options &options) {
  return pair.origin == Origin::typed && options.input_tol < 0 &&
         (options.numerics == Numerics::automatic || options.numerics == Numerics::certified);
}

Pair repaired_if_needed(const Pair &pair, const Options &options) {
  validate_options(options);
  if (!options.repair || !repair_applies(pair, options)) return pair;
  const Defect d = determinant_defect(pair);
  if (d.perfect || d.zero || !(d.defect <= options.repair_tol)) return pair;
  return repaired_pair(pair, options.repair_tol);
}

std::optional<Unrepaired> unrepaired(const Pair &pair, const Options &options) {
  const Defect d = determinant_defect(pair);
  if (d.perfect || d.zero) return std::nullopt;
  Unrepaired u;
  u.defect = d.defect;
  u.within = d.defect <= options.repair_tol;
  u.text = "its determinant is off a single term by " + shortest(d.defect) + " of its largest coefficient, " +
           (u.within ? "within the repair tolerance " + shortest(options.repair_tol)
                     : "more than the repair tolerance " + shortest(options.repair_tol) +
                           " (repair_tol), so it was not repaired");
  return u;
}

namespace {

std::string taps_text(const std::vector<Term> &terms) {
  std::string t;
  for (const Term &x : terms) {
    if (!t.empty()) t += ',';
    t += std::to_string(x.power);
    t += ':';
    t += x.text;
  }
  return t;
}

void put_taps_json(std::string &t, const std::vector<Term> &terms) {
  t += '[';
  for (std::size_t k = 0; k < terms.size(); ++k)
    t += (k == 0 ? "[" : ", [") + std::to_string(terms[k].power) + ", \"" + terms[k].text + "\"]";
  t += ']';
}

}  // namespace

std::string repair_text(const RepairRecord &r) {
  std::string t = "*** repaired: the typed pair is not exactly perfect-reconstruction (its determinant is off a "
                  "single term by " +
                  shortest(r.defect) + " of its largest coefficient); h and g above are the nearest pair that is, " +
                  "held to " + std::to_string(HELD_DIGITS) + " digits (structure kept: " + structure_text(r.structure) +
                  ")\n";
  t += "*** repair: largest change of a tap " + shortest(r.largest_change) + ", " + shortest(r.relative_change) +
       " of the largest tap; the bounds below are against the repaired pair, and against the typed pair a "
       "factorization deviates by at most its bound + " +
       shortest(r.relative_change) + "\n";
  t += "*** typed h: " + taps_text(r.typed_h) + "\n";
  t += "*** typed g: " + taps_text(r.typed_g) + "\n\n";
  return t;
}

std::string repair_message(const RepairRecord &r) {
  return "the typed pair is not exactly perfect-reconstruction (its determinant is off a single term by " +
         shortest(r.defect) + " of its largest coefficient): factoring the nearest pair that is, largest change of a tap " +
         shortest(r.largest_change) + " (" + shortest(r.relative_change) + " of the largest tap), structure kept: " +
         structure_text(r.structure);
}

std::string repair_json(const RepairRecord &r) {
  const auto number = [](double v) {
    std::string text;
    put_shortest(text, v);
    return text;
  };
  std::string t = "{\"defect\": " + number(r.defect) + ", \"power\": " + std::to_string(r.power) +
                  ", \"largest_change\": " + number(r.largest_change) + ", \"relative_change\": " +
                  number(r.relative_change) + ", \"structure\": \"" + structure_text(r.structure) +
                  "\", \"bound\": " + number(r.bound) + ", \"typed_h\": ";
  put_taps_json(t, r.typed_h);
  t += ", \"typed_g\": ";
  put_taps_json(t, r.typed_g);
  t += ", \"h\": ";
  put_taps_json(t, r.h);
  t += ", \"g\": ";
  put_taps_json(t, r.g);
  t += '}';
  return t;
}

}  // namespace morvaxin
