// The check every factorization passes before it is written: multiplied out
// with the coefficients exactly as they will be written, it must give the
// polyphase matrix (exactly in exact arithmetic; within 1e-12 relative to the
// matrix's largest coefficient, by a rigorous bound, in certified arithmetic).
#ifndef MORVAXIN_ENGINE_CHECK_HPP
#define MORVAXIN_ENGINE_CHECK_HPP

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "decimal.hpp"
#include "input.hpp"
#include "search.hpp"

namespace morvaxin::engine {

// How a factorization is written, once checked.
struct Written {
  bool ok = true;       // passed the check
  double bound = 0;     // the deviation of the written product, relative to the matrix's largest coefficient
  int digits = 0;       // certified: 0 writes the nearest doubles, otherwise this many significant digits
  bool beyond = false;  // legacy: the deviation exceeds the tolerance asked for (written all the same)
  // With digits > 0: every coefficient as written, in the order a report
  // writes them (the remaining matrix's four entries, then the steps from
  // the deepest node up), an empty Decimal for each exact zero.
  std::vector<Decimal> decimals = {};
};

// The largest relative deviation a written factorization may have.
inline constexpr double WRITTEN_TOLERANCE = 1e-12;

// Applies a lifting step from the right: Q x [[1, q], [0, 1]] adds
// column 0 times q to column 1; Q x [[1, 0], [q, 1]] column 1 times q to column 0.
template <class A>
void apply_step(const A &ar, Matrix<A> &q, StepKind kind, const Laurent<A> &step) {
  const std::size_t from = kind == StepKind::update ? 0 : 1, to = 1 - from;
  for (std::size_t row = 0; row < 2; ++row)
    q[2 * row + to] = add(ar, q[2 * row + to], mul(ar, q[2 * row + from], step));
}

// The product P_n x F_n x ... x F_1 of a path, in A.
template <class A>
Matrix<A> multiply_out(const A &ar, const Path<A> &path) {
  Matrix<A> q = path.back()->P;
  for (std::size_t k = path.size() - 1; k >= 1; --k) apply_step(ar, q, path[k]->kind, path[k]->step);
  return q;
}

// The polyphase matrix as the checks compare with: its exact coefficients,
// their nearest doubles, how far those are from them, and the largest
// |coefficient|.
// out[i + j] += x[i] y[j] in double-double arithmetic (error-free products
// and sums, the product of the low parts left out), and magnitude[i + j] +=
// x_magnitude[i] y_magnitude[j] (1 + 2^-52)^2 beside it: the check's
// product, in the fused multiply-add kernel where the processor has one
// (`fused`) or in the portable one, which give the same bits.
void multiply_add_double_double(bool fused, DoubleDouble *out, double *magnitude, const DoubleDouble *x,
                                const double *x_magnitude, std::size_t x_size, const DoubleDouble *y,
                                const double *y_magnitude, std::size_t y_size);

struct Reference {
  Matrix<ExactArith> exact;
  // The coefficients of the powers low..high of exact as double-doubles
  // high + low, each part apart.
  std::array<std::vector<double>, 4> high, low;
  double rounding = 0;  // max |exact - (hi + lo)| over every coefficient
  double scale = 0;     // max |coefficient|
  std::uint64_t serial = next_serial();  // tells this reference from any other made in the process (copies keep it)
  explicit Reference(Matrix<ExactArith> m);
};

// Checks a certified factorization: first with the written coefficients the
// nearest doubles, in double arithmetic with a rigorous bound on its rounding
// errors; where that bound is too large, with more significant digits in
// ball arithmetic, giving up (ok false) when even the midpoints' full
// precision does not reach the tolerance.
// Without `forms`, Written::decimals stays empty where the nearest doubles do
// not do (a count needs only the decision and the bound).
Written check_certified(const Path<CertifiedArith> &path, const Reference &ref, bool forms = true);

// The last resort of check_certified, on its own: the coefficients written
// with 40 significant digits (then with all the midpoints' digits), read
// back into balls and multiplied out in Arb's ball arithmetic (the fast
// layer where it holds the balls, which are then Arb's bit for bit).
Written check_in_balls(const Path<CertifiedArith> &path, const Reference &ref, bool forms = true);

// Whether check_in_balls forms its product in FastBalls alone where the fast
// layer holds every operation (otherwise in balls that may each leave it). A
// test seam: both give the same balls.
inline std::atomic<bool> check_in_fast_balls{true};

// The largest deviation of a legacy factorization multiplied out in plain
// double arithmetic from m, relative to m's largest coefficient.
double legacy_deviation(const Path<LegacyArith> &path, const Matrix<LegacyArith> &m);

// Checks an exact factorization: the product equals the matrix exactly.
inline Written check_exact(const Path<ExactArith> &path, const Reference &ref) {
  const Matrix<ExactArith> q = multiply_out(ExactArith{}, path);
  return Written{.ok = equal(ExactArith{}, q, ref.exact)};
}

}  // namespace morvaxin::engine

#endif
