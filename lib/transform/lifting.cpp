/*
 * Does Laurent polynomial arithmetic on lists of taps, where tap k is the coefficient of z^(first
 * + k) and an empty list is the zero polynomial. From a scheme's steps it builds the 2 x 2
 * polyphase matrix; the two filters and the determinant are both computed from that matrix, and
 * the symmetry questions from the filters. Nothing is cached, so each question rebuilds the
 * matrix. validate_scheme is separate: the calculations here do not call it and take the scheme as
 * it stands.
 */
#include "morvaxin/lifting.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace morvaxin {

namespace {

constexpr int power_limit = 65536;

// An empty list would give first - 1, so taps_sum deals with empty operands before it asks.
int last_power(const Taps &a) { return a.first + static_cast<int>(a.taps.size()) - 1; }

// True when t reads the same backwards, up to sign and tolerance.
bool reads_symmetric(const std::vector<double> &t) {
  if (t.empty()) return false;
  double scale = 0;
  for (double c : t) scale = std::max(scale, std::fabs(c));
  // The tolerance is relative to the largest tap, so scaling a filter does not change the answer.
  // {1, 2, 1} passes as even and {1, -1} as odd.
  const double tol = 1e-9 * scale;
  bool even = true, odd = true;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double mirror = t[t.size() - 1 - i];
    even = even && std::fabs(t[i] - mirror) <= tol;
    odd = odd && std::fabs(t[i] + mirror) <= tol;
  }
  return even || odd;
}

Taps monomial(double c, int power) { return Taps{power, {c}}; }

}  // namespace

double tap_at(const Taps &a, int power) {
  // Powers outside the stored range have coefficient zero, which lets taps_sum ask both operands
  // about every power of their joint range.
  const long k = static_cast<long>(power) - a.first;
  if (k < 0 || k >= static_cast<long>(a.taps.size())) return 0;
  return a.taps[static_cast<std::size_t>(k)];
}

Taps taps_sum(const Taps &a, const Taps &b) {
  // The first of an empty list means nothing and would stretch the range below, so a zero operand
  // returns the other one unchanged.
  if (a.taps.empty()) return b;
  if (b.taps.empty()) return a;
  const int lo = std::min(a.first, b.first), hi = std::max(last_power(a), last_power(b));
  // Two taps from power -1 and one tap at power 1 give lo = -1 and hi = 1, so three taps.
  Taps r{lo, std::vector<double>(static_cast<std::size_t>(hi - lo + 1), 0.0)};
  for (int p = lo; p <= hi; ++p) r.taps[static_cast<std::size_t>(p - lo)] = tap_at(a, p) + tap_at(b, p);
  return r;
}

Taps taps_product(const Taps &a, const Taps &b) {
  if (a.taps.empty() || b.taps.empty()) return Taps{};
  // Powers add and lengths combine as n + m - 1: 3 taps times 2 taps make 4. End taps that cancel
  // stay in the list until taps_trimmed removes them.
  Taps r{a.first + b.first, std::vector<double>(a.taps.size() + b.taps.size() - 1, 0.0)};
  for (std::size_t i = 0; i < a.taps.size(); ++i)
    for (std::size_t j = 0; j < b.taps.size(); ++j) r.taps[i + j] += a.taps[i] * b.taps[j];
  return r;
}

// Cuts small taps from the two ends and leaves small inner ones, moving first along: {0, 1, 2, 0}
// from power -2 becomes {1, 2} from power -1. A list of zeros becomes the empty one.
Taps taps_trimmed(const Taps &a, double tolerance) {
  double scale = 0;
  for (double c : a.taps) scale = std::max(scale, std::fabs(c));
  const double tol = tolerance * scale;
  std::size_t lo = 0, hi = a.taps.size();
  while (lo < hi && std::fabs(a.taps[lo]) <= tol) ++lo;
  while (hi > lo && std::fabs(a.taps[hi - 1]) <= tol) --hi;
  if (lo == hi) return Taps{};
  return Taps{a.first + static_cast<int>(lo),
              std::vector<double>(a.taps.begin() + static_cast<long>(lo), a.taps.begin() + static_cast<long>(hi))};
}

PolyphaseTaps scheme_polyphase(const LiftingScheme &scheme) {
  PolyphaseTaps r;
  // The matrix starts as the identity; the entries left empty are zeros.
  r.m[0][0] = monomial(1, 0);
  r.m[1][1] = monomial(1, 0);
  for (const LiftingStep &s : scheme.steps) {
    // Left-multiplying by the step's matrix adds p times one row to the other.
    const int to = s.kind == StepKind::predict ? 1 : 0, from = 1 - to;
    // Steps apply in list order, each to the rows the earlier ones left. Row from is not written
    // here, so both columns use the same state of it. A predict p and then an update u give the
    // rows {1 + u p, u} and {p, 1}.
    for (int c = 0; c < 2; ++c) r.m[to][c] = taps_sum(r.m[to][c], taps_product(s.poly, r.m[from][c]));
  }
  // Scaling and delay come after the steps: a row is multiplied by k z^delay, which shifts its
  // powers without changing its length.
  const Taps row_scale[2] = {monomial(scheme.k1, scheme.low_delay), monomial(scheme.k2, scheme.high_delay)};
  for (int row = 0; row < 2; ++row)
    for (int c = 0; c < 2; ++c) r.m[row][c] = taps_product(row_scale[row], r.m[row][c]);
  return r;
}

SchemeFilters scheme_filters(const LiftingScheme &scheme) {
  const PolyphaseTaps m = scheme_polyphase(scheme);
  SchemeFilters f;
  Taps *out[2] = {&f.h, &f.g};
  for (int row = 0; row < 2; ++row) {
    const Taps &even = m.m[row][0], &odd = m.m[row][1];
    // h_e(z^2) puts tap k at power 2k, z^-1 h_o(z^2) puts it at 2k - 1.
    Taps a;
    if (!even.taps.empty()) {
      a.first = 2 * even.first;
      // The zeros between taps hold the powers of the other phase, so the sum below interleaves
      // without overlap. The guard on empty lists matters, as 2 * 0 - 1 would wrap around.
      a.taps.assign(2 * even.taps.size() - 1, 0.0);
      for (std::size_t k = 0; k < even.taps.size(); ++k) a.taps[2 * k] = even.taps[k];
    }
    Taps b;
    if (!odd.taps.empty()) {
      b.first = 2 * odd.first - 1;
      b.taps.assign(2 * odd.taps.size() - 1, 0.0);
      for (std::size_t k = 0; k < odd.taps.size(); ++k) b.taps[2 * k] = odd.taps[k];
    }
    *out[row] = taps_sum(a, b);
  }
  return f;
}

Taps scheme_determinant(const LiftingScheme &scheme) {
  const PolyphaseTaps m = scheme_polyphase(scheme);
  Taps minus = taps_product(m.m[0][1], m.m[1][0]);
  // Each step's matrix has determinant 1, so up to rounding the result is k1 * k2 at power
  // low_delay + high_delay. It is not trimmed and may carry tiny taps around that one.
  for (double &c : minus.taps) c = -c;
  return taps_sum(taps_product(m.m[0][0], m.m[1][1]), minus);
}

void validate_scheme(const LiftingScheme &scheme) {
  auto check_k = [](double k, const char *name) {
    if (!std::isfinite(k) || k == 0)
      throw TransformError(std::string("the scaling ") + name + " = " + shortest_decimal(k) +
                           " must be a finite nonzero number");
  };
  check_k(scheme.k1, "k1");
  check_k(scheme.k2, "k2");
  if (std::abs(scheme.low_delay) > power_limit || std::abs(scheme.high_delay) > power_limit)
    throw TransformError("a delay beyond +-65536 is not supported");
  for (std::size_t i = 0; i < scheme.steps.size(); ++i) {
    const LiftingStep &s = scheme.steps[i];
    const std::string where = "step " + std::to_string(i + 1);
    if (s.kind != StepKind::predict && s.kind != StepKind::update)
      throw TransformError(where + " is neither a predict nor an update step");
    if (s.poly.taps.size() > static_cast<std::size_t>(power_limit))
      throw TransformError(where + " has more than 65536 taps");
    // The sum is one past the step's last power; the tap count was bounded just above, before it
    // is used here.
    if (std::abs(s.poly.first) > power_limit ||
        std::abs(static_cast<long>(s.poly.first) + static_cast<long>(s.poly.taps.size())) > power_limit)
      throw TransformError(where + " reaches powers beyond +-65536");
    for (std::size_t k = 0; k < s.poly.taps.size(); ++k)
      if (!std::isfinite(s.poly.taps[k]))
        throw TransformError(where + ": the tap of z^" + std::to_string(s.poly.first + static_cast<int>(k)) +
                             " is not a finite number");
    // Labels are optional, but once there are some, label k must belong to tap k.
    if (!s.labels.empty() && s.labels.size() != s.poly.taps.size())
      throw TransformError(where + " has " + std::to_string(s.labels.size()) + " labels for " +
                           std::to_string(s.poly.taps.size()) + " taps");
  }
}

bool has_symmetric_filters(const LiftingScheme &scheme) {
  const SchemeFilters f = scheme_filters(scheme);
  // Sums and products leave cancelled end taps as zeros or rounding residue, which would spoil
  // both the mirror test and the length parity.
  const Taps h = taps_trimmed(f.h, 1e-12), g = taps_trimmed(f.g, 1e-12);
  return reads_symmetric(h.taps) && reads_symmetric(g.taps) && h.taps.size() % 2 == g.taps.size() % 2;
}

SymmetricKind symmetric_kind(const LiftingScheme &scheme) {
  // A scheme without symmetric filters also gets whole_sample, so the answer describes the filters
  // only when has_symmetric_filters is true.
  if (!has_symmetric_filters(scheme)) return SymmetricKind::whole_sample;
  const SchemeFilters f = scheme_filters(scheme);
  return taps_trimmed(f.h, 1e-12).taps.size() % 2 == 1 ? SymmetricKind::whole_sample : SymmetricKind::half_sample;
}

std::string shortest_decimal(double v) {
  if (v == 0) return "0";  // also for -0: a tap of -0 is written 0
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double; the
  // buffer has ample room for that, so the error code is not looked at.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

std::string tap_text(const LiftingStep &step, std::size_t k) {
  // An empty label counts as none, so single taps of a labelled step can still be shown as
  // numbers.
  if (k < step.labels.size() && !step.labels[k].empty()) return step.labels[k];
  return shortest_decimal(step.poly.taps[k]);
}

std::string k1_text(const LiftingScheme &scheme) {
  return scheme.k1_label.empty() ? shortest_decimal(scheme.k1) : scheme.k1_label;
}

std::string k2_text(const LiftingScheme &scheme) {
  return scheme.k2_label.empty() ? shortest_decimal(scheme.k2) : scheme.k2_label;
}

}  // namespace morvaxin
