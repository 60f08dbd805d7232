// morvaxin_truth_check NAME...: runs the search of each named pair in the
// default arithmetic and multiplies every factorization out in exact rational
// arithmetic against the pair's exact polyphase matrix twice: with each
// coefficient exactly the decimal the reports write (a double's shortest
// decimal, or the digits given), and with each double as the double it is;
// prints one line per pair:
//   name  factorizations  largest relative deviation  count above 1e-12
// (the two readers' largest, and the factorizations above 1e-12 for either)
// and exits 1 when any factorization deviates more than 1e-12.
#include <charconv>
#include <cstdio>
#include <string>

#include "exact_check.h"
#include "morvaxin/catalogue.hpp"
#include "morvaxin/factorize.hpp"
#include "morvaxin/report.hpp"

namespace {

// A coefficient as written (digits: the shortest decimal of a double, as
// std::to_chars writes it and the reports do) or as its double.
XPoly exact_poly(const morvaxin::Polynomial &p, bool digits) {
  XPoly x;
  fmpq_t c;
  fmpq_init(c);
  for (std::size_t k = 0; k < p.coefficients.size(); ++k) {
    const morvaxin::Coefficient &coefficient = p.coefficients[k];
    if (coefficient.value == 0 && coefficient.text.empty()) continue;
    if (!coefficient.text.empty()) {
      exact_of_text(coefficient.text, c);
    } else if (digits) {
      char text[40];
      exact_of_text(std::string(text, std::to_chars(text, text + sizeof text, coefficient.value).ptr), c);
    } else {
      exact_of(nlohmann::json(coefficient.value), c);
    }
    x.add_term(p.first + static_cast<int>(k), c);
  }
  fmpq_clear(c);
  return x;
}

XMatrix step_matrix(const morvaxin::Step &s, bool digits) {
  XMatrix m;
  fmpq_t one;
  fmpq_init(one);
  fmpq_one(one);
  m[0].add_term(0, one);
  m[3].add_term(0, one);
  fmpq_clear(one);
  m[s.kind == morvaxin::StepKind::update ? 1 : 2] = exact_poly(s.poly, digits);
  return m;
}

}  // namespace

int main(int argc, char **argv) {
  int status = 0;
  for (int a = 1; a < argc; ++a) {
    const morvaxin::Pair pair = morvaxin::named_pair(argv[a]);
    nlohmann::json h = nlohmann::json::array(), g = nlohmann::json::array();
    for (const auto &t : pair.h) h.push_back({t.power, t.text});
    for (const auto &t : pair.g) g.push_back({t.power, t.text});
    const XMatrix m = polyphase_of(h, g);
    long long count = 0, false_ones = 0;
    double worst = 0;
    const morvaxin::ReportResult r = morvaxin::factorize(pair, {}, [&](const morvaxin::Factorization &f) {
      double d = 0;
      for (const bool digits : {true, false}) {
        XMatrix q;
        for (int e = 0; e < 4; ++e) q[e] = exact_poly(f.remaining[e], digits);
        for (const morvaxin::Step &s : f.steps) q = product(q, step_matrix(s, digits));
        d = std::max(d, relative_deviation(q, m));
      }
      worst = std::max(worst, d);
      false_ones += d > 1e-12;
      ++count;
      return true;
    });
    std::printf("%-10s %-9s %10lld  %.3g  %lld  (not written: %lld, undecided: %lld)\n", argv[a],
                morvaxin::numerics_name(r.numerics), count, worst, false_ones,
                static_cast<long long>(r.not_written), static_cast<long long>(r.undecided));
    std::fflush(stdout);
    if (false_ones > 0) status = 1;
  }
  return status;
}
