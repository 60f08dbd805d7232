// What the reports of a search share: how they are run, what they say they
// did, and how a factorization's numbers become values.
#ifndef MORVAXIN_REPORTS_REPORTING_HPP
#define MORVAXIN_REPORTS_REPORTING_HPP

#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>

#include "engine/format.hpp"
#include "engine/setup.hpp"
#include "engine/threads.hpp"
#include "morvaxin/factorize.hpp"
#include "morvaxin/report.hpp"
#include "reports/render.hpp"

namespace morvaxin::engine {

// The steps of a path in the order the reports write them: the deepest node's
// step first, the first step below the root last.
template <class A, class F>
void for_each_written_step(const Path<A> &path, F &&f) {
  for (std::size_t k = path.size() - 1; k >= 1; --k) f(*path[k]);
}

template <class A>
std::string text_of(const Laurent<A> &p) {
  std::string t;
  put_text(t, p);
  return t;
}

// The text form of the pair's determinant, or what kept it from being decided.
template <class A>
std::string determinant_text(const Setup<A> &s) {
  const auto det = s.decided_determinant();
  return det ? text_of(*det) : std::string("undecided at the precision cap");
}

template <class A>
void put_determinant_json(std::string &t, const Setup<A> &s) {
  const auto det = s.decided_determinant();
  if (det)
    put_json(t, *det);
  else
    t += "null";
}

template <class A>
ReportResult result_of(const Setup<A> &s, bool complete, const Tally &t) {
  ReportResult r;
  r.numerics = numerics_of<A>();
  if constexpr (std::is_same_v<A, CertifiedArith>) r.precision = s.ar.precision;
  r.complete = complete;
  r.written = t.written;
  r.not_written = t.not_written;
  r.undecided = s.undecided.load();
  if constexpr (std::is_same_v<A, CertifiedArith>) r.within_uncertainty = s.within_uncertainty.load();
  r.largest_bound = t.largest_bound;
  r.verify_failed = t.beyond;
  r.verify_worst = std::is_same_v<A, LegacyArith> ? t.largest_bound : 0;
  return r;
}

// What a certified report says when values were taken as zero within the
// inputs' uncertainty (ReportResult::within_uncertainty).
inline constexpr const char *COMPLETE_WITHIN_UNCERTAINTY =
    "complete for the pair within its uncertainty, not for the values as given: values that lie within the "
    "coefficients' stated uncertainty of zero were taken as zero";

// The lines that say what the check did and what was left out, before the
// closing line of a text report.
inline std::string text_notes(const ReportResult &r, const Options &options) {
  std::string t;
  char number[64];
  if (r.numerics == Numerics::legacy) {
    if (options.verify) {
      std::snprintf(number, sizeof number, "%.3g", r.verify_worst);
      t += "\n*** verify: " + std::to_string(r.written - r.verify_failed) + " of " + std::to_string(r.written) +
           " factorizations reproduce the polyphase matrix in double arithmetic; largest relative deviation " +
           number;
      std::snprintf(number, sizeof number, "%.3g", options.verify_tol);
      t += std::string(" (tolerance ") + number + ")";
      t += r.complete ? "\n" : " (the search stopped early, at --limit)\n";
    }
    return t;
  }
  if (options.verify) {
    std::snprintf(number, sizeof number, "%.3g", r.largest_bound);
    t += "\n*** checked: " + std::to_string(r.written) + " factorizations multiply back to the polyphase matrix";
    t += r.numerics == Numerics::exact ? std::string(" exactly") + (r.complete ? "" : ";")
                                       : std::string("; largest deviation bound ") + number +
                                             " of its largest coefficient";
    t += r.complete ? "\n" : " (the search stopped early, at --limit)\n";
  }
  if (r.not_written > 0)
    t += "\n*** not written: " + std::to_string(r.not_written) +
         " factorizations whose written coefficients could not be shown to multiply back within 1e-12 of the "
         "polyphase matrix's largest coefficient\n";
  if (r.undecided > 0)
    t += "\n*** not searched: the steps below " + std::to_string(r.undecided) +
         " matrices, whose zero tests stayed undecided at the precision cap\n";
  if (r.within_uncertainty) t += "\n*** " + std::string(COMPLETE_WITHIN_UNCERTAINTY) + "\n";
  return t;
}

// Sets c to a written coefficient, keeping c's storage.
template <class A>
void set_coefficient(Coefficient &c, const typename A::Number &x, Decimals form) {
  c.value = A::approx(x);
  if (form != nullptr && !form->is_zero()) {
    c.text.clear();
    put_decimal(c.text, *form);
  } else if constexpr (std::is_same_v<A, ExactArith>) {
    c.text = x.text();
  } else {
    c.text.clear();
  }
}

// A written coefficient as a value.
template <class A>
Coefficient coefficient_of(const typename A::Number &x, Decimals form) {
  Coefficient c;
  set_coefficient<A>(c, x, form);
  return c;
}

// Sets out to the polynomial as written, keeping out's storage; the cursor
// as for put_text.
template <class A>
void set_polynomial(Polynomial &out, const Laurent<A> &p, Decimals &cursor) {
  out.first = p.low;
  out.coefficients.resize(p.c.size());
  for (std::size_t k = 0; k < p.c.size(); ++k) {
    set_coefficient<A>(out.coefficients[k], p.c[k], cursor);
    if (cursor != nullptr) ++cursor;
  }
}

// The same where every coefficient is written with `digits` significant digits
// (0: as the arithmetic writes it).
template <class A>
Coefficient coefficient_of(const typename A::Number &x, int digits) {
  if constexpr (std::is_same_v<A, CertifiedArith>) {
    if (digits > 0 && !A::is_exact_zero(x)) {
      const Decimal d = decimal_of(x, digits);
      return coefficient_of<A>(x, &d);
    }
  }
  return coefficient_of<A>(x, Decimals{nullptr});
}

template <class A>
Polynomial polynomial_of(const Laurent<A> &p, int digits) {
  Polynomial out{p.low, {}};
  for (const auto &x : p.c) out.coefficients.push_back(coefficient_of<A>(x, digits));
  return out;
}

}  // namespace morvaxin::engine

#endif
