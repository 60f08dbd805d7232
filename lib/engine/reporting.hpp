// What the reports of a search share: how they are run, what they say they
// did, and how a factorization's numbers become values.
#ifndef MORVAXIN_ENGINE_REPORTING_HPP
#define MORVAXIN_ENGINE_REPORTING_HPP

#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>

#include "format.hpp"
#include "render.hpp"
#include "setup.hpp"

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

template <class A>
Run<A> make_run(const Setup<A> &s, const Options &options) {
  return Run<A>{s.ar, s.context, s.m, options.max_steps, options.limit, std::max(options.threads, 1u),
                [&s](const Path<A> &path) { return s.check(path); }};
}

template <class A>
ReportResult result_of(const Setup<A> &s, bool complete, const Tally &t) {
  ReportResult r;
  if constexpr (std::is_same_v<A, LegacyArith>) r.numerics = Numerics::legacy;
  if constexpr (std::is_same_v<A, ExactArith>) r.numerics = Numerics::exact;
  if constexpr (std::is_same_v<A, CertifiedArith>) {
    r.numerics = Numerics::certified;
    r.precision = s.ar.precision;
  }
  r.complete = complete;
  r.written = t.written;
  r.not_written = t.not_written;
  r.undecided = s.undecided.load();
  r.largest_bound = t.largest_bound;
  r.verify_failed = t.beyond;
  r.verify_worst = std::is_same_v<A, LegacyArith> ? t.largest_bound : 0;
  return r;
}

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
      t += std::string(" (tolerance ") + number + ")\n";
    }
    return t;
  }
  if (options.verify) {
    std::snprintf(number, sizeof number, "%.3g", r.largest_bound);
    t += "\n*** checked: " + std::to_string(r.written) + " factorizations multiply back to the polyphase matrix";
    t += r.numerics == Numerics::exact ? std::string(" exactly\n")
                                       : std::string("; largest deviation bound ") + number +
                                             " of its largest coefficient\n";
  }
  if (r.not_written > 0)
    t += "\n*** not written: " + std::to_string(r.not_written) +
         " factorizations whose written coefficients could not be shown to multiply back within 1e-12 of the "
         "polyphase matrix's largest coefficient\n";
  if (r.undecided > 0)
    t += "\n*** not searched: the steps below " + std::to_string(r.undecided) +
         " matrices, whose zero tests stayed undecided at the precision cap\n";
  return t;
}

// A written coefficient as a value.
template <class A>
Coefficient coefficient_of(const typename A::Number &x, int digits) {
  Coefficient c{A::approx(x), {}};
  if constexpr (std::is_same_v<A, ExactArith>) c.text = x.text();
  if constexpr (std::is_same_v<A, CertifiedArith>)
    if (digits > 0) c.text = decimal_digits(x, digits);
  return c;
}

template <class A>
Polynomial polynomial_of(const Laurent<A> &p, int digits) {
  Polynomial out{p.low, {}};
  for (const auto &x : p.c) out.coefficients.push_back(coefficient_of<A>(x, digits));
  return out;
}

}  // namespace morvaxin::engine

#endif
